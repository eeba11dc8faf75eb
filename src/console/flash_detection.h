// Flash auto-detection: the first selected drive tells which flash it carries. The diagnostic
// program is loaded into its controller, the flash information block (and, for an ONFI flash,
// the flash's own model name from its parameter page) is read, the five id bytes are looked up
// in the flash part list, and the match becomes the settings pages' flash choice, written into
// [FlashSetting] of "KXMPTOOL.ini" beside the program; the result window shows the candidates.
//
// A job: the drive commands (loader check, partition check, the program's reads, the final
// vendor-command enable) are its drive work, off the main thread with the job's stop token; the
// steps between them run on the main thread, which serves its event loop meanwhile and never
// waits on the drive. The port's run context is set up on the main thread before each drive phase
// and released after it (also when the job is dropped mid-way). Cancel ends the detection after
// its running drive phase without applying, showing or asking anything more.
//
// Once at a time: DetectionGate holds the detection's running state. While a detection runs the
// re-scan timer (through GatedRescanTimer) and the device notices defer to it, START, Refresh and
// Auto Detect are disabled, and when it ends one port refresh runs.
//
// Decisions of this implementation:
// - The neutral values the program is loaded with (bank map 0..7, drive current 2, bank count 0)
//   are set in the examined port's run context only: a detection that finds nothing leaves the
//   station's flash parameters as they were.
// - Without a matching part nothing is applied: channel, bank, drive current, bank map, the page
//   and the settings file stay as they were (only the not-found messages are shown).
// - A settings file that cannot be written is reported to the operator.
#pragma once

#include <QObject>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/form_state.h"
#include "kxlib/flash_part.h"
#include "kxlib/setting_block.h"
#include "run/job.h"
#include "run/one_shot_timer.h"
#include "run/ui_port.h"

namespace kx::console {

inline constexpr size_t kFlashIdTableBytes = 1024;
inline constexpr size_t kMaxDetectedParts = 50;
inline constexpr size_t kOnfiNameAt = 44;
inline constexpr size_t kOnfiNameBytes = 20;
inline constexpr uint8_t kDetectedDrvCurrent = 3;  // " 8 mA"
inline constexpr std::string_view kFlashSettingFile = "KXMPTOOL.ini";

inline constexpr std::string_view kNoDeviceText = "No connected device for detecting!!";
inline constexpr std::string_view kNotFoundText = "Not found, check your flash list!!";

// The results the result window shows.
struct DetectionResults {
  uint32_t DetectedCount = 0;
  std::array<int32_t, kMaxDetectedParts> DetectedVendor{};
  std::array<int32_t, kMaxDetectedParts> DetectedPartInVendor{};
  std::string OnfiPartName;  // the ONFI flash's model text (20 characters), else empty
};

// The vendors the part list holds (up to the first without a name); their parts are the rows
// 0 .. FlashVendorPartCount[count] - 1.
size_t FlashVendorCount(const FlashPartList& list);

// The look-up of the id bytes (table bytes 0..4) in the part list.
struct FlashMatch {
  bool found = false;
  int vendor = -1;  // the last match: its vendor and position within the vendor
  int part = -1;
  DetectionResults candidates;  // DetectedCount and the candidates; OnfiPartName untouched
};
// onfi: the part number must also agree with the ONFI name in all but its last character.
FlashMatch MatchFlashParts(const FlashPartList& list, size_t partCount, size_t vendorCount,
                           std::span<const uint8_t> table, bool onfi, std::string_view onfiName);

// The detail message after "Not found, check your flash list!!".
std::string NotFoundDetail(bool onfi, std::string_view onfiName, std::span<const uint8_t> table);

// Writes [FlashSetting] FlashUniName, Channel, Bank and DrvCurrent of the settings into the
// file (a relative path is taken in the program's folder), leaving every other line alone.
bool SaveFlashSetting(const std::string& path, const std::string& programFolder,
                      const SettingBlockRecord& settings);

// What the settings pages are to select after a successful detection.
struct DetectedChoice {
  int vendor = 0;  // FlashVendorCmbx
  int part = 0;    // FlashCodeCmBx
  uint8_t channel = 0;
  uint8_t bank = 0;
  int channelIndex = 0;  // FlashChanCmBx: the channel count's choice (0 when not offered)
  int bankIndex = 0;     // FlashBankCmBx
  uint8_t drvCurrent = kDetectedDrvCurrent;
  bool bankMapSet = false;  // FwBankSet0..7 take bankMap (a diagnostic program of flash code 08)
  std::array<uint8_t, 8> bankMap{};
};

// The choice into the pages' state and the settings: the vendor and the part to preselect, then
// `rebuildPartList` (the vendor's part list made again; empty: none), then the part, channel,
// bank and drive-current choices, the settings' Channel, Bank and DrvCurrent, and FwBankSet0..7
// when the choice carries a bank map.
void ApplyDetectedChoice(const DetectedChoice& choice, SettingBlockRecord& settings,
                         FormState& form, const std::function<void()>& rebuildPartList = {});

// The detection's once-at-a-time state, which the station model and the main window consult:
// the port refresh is made with a GatedRescanTimer over the re-scan timer (so a device notice's
// re-scan waits), the model's FlashAutoDetectEnabled and the window's actions follow
// onRunningChanged (so a removal arms nothing meanwhile, START and Refresh are held), and the
// gate's refresh is the refresh's OnRescanTimer.
class DetectionGate {
 public:
  // refresh: the port refresh that runs once after each detection.
  explicit DetectionGate(std::function<void()> refresh = {}) : refresh_(std::move(refresh)) {}
  void SetRefresh(std::function<void()> refresh) { refresh_ = std::move(refresh); }

  bool Running() const { return running_; }

  // A refresh asked for (re-scan timer, device notice, Refresh) while a detection runs: it waits
  // for the refresh after the detection. True when it was deferred, false when it may run now.
  bool Defer();
  int Deferred() const { return deferred_; }

  // Called when the running state changes (START, Refresh and Auto Detect follow it).
  std::function<void(bool running)> onRunningChanged;

  bool Begin();  // false when a detection already runs
  void End();    // the state back, then the one refresh
  void Drop();   // the state back without the refresh (the detection went with its window)

 private:
  std::function<void()> refresh_;
  bool running_ = false;
  int deferred_ = 0;
};

// The re-scan timer as the refresh sees it: a timer that fires while a detection runs defers to
// it instead of refreshing.
class GatedRescanTimer final : public OneShotTimer {
 public:
  GatedRescanTimer(OneShotTimer& inner, DetectionGate& gate) : inner_(inner), gate_(gate) {}
  void Arm(uint32_t ms, std::function<void()> fire) override;
  void Kill() override { inner_.Kill(); }

 private:
  OneShotTimer& inner_;
  DetectionGate& gate_;
};

// What the detection needs from the main window.
class FlashDetectionView {
 public:
  virtual ~FlashDetectionView() = default;
  virtual bool PortChecked(int port) const = 0;
  // The partition guard stopped the detection: the window's idle state (RunInProgress 0, the
  // panels, pages, START and Auto Detect enabled, the pages locked again while not unlocked).
  virtual void SetIdle() = 0;
  // Switches the selected drives to vendor mode and re-matches the ports (the refresh's
  // WaitPortsReady); the detection goes on, on the main thread, when it has ended.
  virtual Task<void> WaitPortsReady() = 0;
  // Selects the choice on the flash page and applies the flash change (the page's round trip:
  // settings taken from the controls, the part applied, the settings shown again).
  virtual void ApplyDetected(const DetectedChoice& choice) = 0;
  // The result window, modally.
  virtual void ShowResult(const DetectionResults& results) = 0;
  // The system firmware file names for the new flash type.
  virtual void ChooseFirmwareFiles() = 0;
};

class FlashAutoDetect {
 public:
  FlashAutoDetect(DetectionGate& gate, FlashDetectionView& view, UiPort& ui,
                  std::string programFolder);
  // A running detection is dropped: its drive work is stopped and waited for, nothing more is
  // shown and the gate is released without its refresh.
  ~FlashAutoDetect();
  FlashAutoDetect(const FlashAutoDetect&) = delete;
  FlashAutoDetect& operator=(const FlashAutoDetect&) = delete;

  // The Auto Detect button. Returns at once; the detection goes on from the event loop and
  // releases the gate when it has ended.
  void FlashAutoDetectBtnClick();
  // Main thread: the running drive phase ends at its next wait or device call and the detection
  // ends after it (the gate's refresh runs); nothing is applied or shown.
  void Cancel() { job_->Cancel(); }
  bool Running() const { return job_->Running(); }
  const Job& DetectionJob() const { return *job_; }

  const DetectionResults& Results() const { return results_; }
  const std::array<uint8_t, kFlashIdTableBytes>& Table() const { return table_; }
  bool Found() const { return found_; }
  int Port() const { return port_; }

 private:
  struct DriveReads;
  Task<void> Detect();
  void AfterReads();
  void Finish();
  void Ended(const std::exception_ptr& failure);

  DetectionGate& gate_;
  FlashDetectionView& view_;
  UiPort& ui_;
  std::string programFolder_;

  DetectionResults results_;
  std::array<uint8_t, kFlashIdTableBytes> table_{};
  bool found_ = false;
  bool onfi_ = false;
  int port_ = -1;
  std::unique_ptr<DriveReads> reads_;

  std::unique_ptr<Job> job_;
};

}  // namespace kx::console
