// A headless production station on a simulated USB station, for tests, benchmarks and the
// simulated station's demo: N SATA drives behind bridges on root hubs of ten ports (port index p
// is port p % 10 + 1 of root hub p / 10 + 1), the platform on the fake clock (or on real time),
// the port refresh, the production console with a window that notes what it is shown, stand-in
// steps for what the station has not built in (testing/simulated_steps.h), and a program folder
// of its own with the log folder in it. With `realSteps` the station's own step table runs
// instead, on drives with the sample flash and the stand-in program and firmware images; the
// simulated diagnostic program's pre-format writes no flash, so what a pre-format leaves in the
// loader blocks is planted as each pre-format passes. It runs complete rounds on QtCore (a core
// application must exist on the calling thread, which is the station's main thread).
//
// Faults: each drive's fault plan (SimDrive::AddFault) and the stand-ins' failures
// (SimulatedSteps::Fail). A device latency makes every command of every drive take that long in
// real time (the station's own waits stay on the clock it runs on), and so does every removal
// request. The watchdog timers run on the fake clock and fire when the test tells them
// (Watchdogs()); with real time they are QTimers.
#pragma once

#include <QImage>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kxlib/station.h"
#include "platform/platform.h"
#include "platform/testing/capture_console.h"
#include "platform/testing/capture_debug_sink.h"
#include "platform/testing/fake_clock.h"
#include "run/job.h"
#include "run/main_thread_mailbox.h"
#include "run/port_refresh.h"
#include "run/production_console.h"
#include "run/run_records.h"
#include "run/station_events.h"
#include "run/testing/manual_timers.h"
#include "run/testing/no_file_dialogs.h"
#include "run/testing/run_to_end.h"
#include "run/testing/simulated_steps.h"
#include "run/ui_port.h"
#include "sim/host_disk.h"
#include "sim/sim_station.h"

namespace kx::testing {

inline constexpr int kRigHubPorts = 10;

// The main window as the rig sees it: what it was shown and asked, and the few answers it gives.
class RecordingWindow final : public StationEvents, public NoFileDialogs {
 public:
  // StationEvents
  void PortProgressed(int port, const PortProgress& progress) override {
    ++progressDraws;
    if (onProgress) onProgress(port, progress);
  }
  void PanelsChanged() override { ++redraws; }
  void PortCleared(int) override {}
  void YieldChanged() override {}
  void RefreshDone() override {}
  void RoundStarted() override {}
  void RoundEnded() override {}
  void WaitPanelShown(bool shown) override {
    waitPanel = shown;
    if (onWaitPanel) onWaitPanel(shown);
  }
  void ElapsedTimeShown(uint64_t elapsedMs) override { elapsed = ElapsedText(elapsedMs); }
  void DriveChecksShown(bool running) override { driveChecks.push_back(running); }
  void SerialNumbersShown(std::string_view serial, std::string_view uid) override {
    shownSerial = serial;
    shownUid = uid;
  }
  void BatchRoundShown(std::string_view text) override { batchLabels.emplace_back(text); }
  void BatchPanelColourShown(uint32_t colour) override { batchColour = colour; }
  void WindowLocked(bool locked) override { this->locked = locked; }
  void StartEnabled(bool enabled) override { startEnabled = enabled; }
  bool StartVisibleAndEnabled() const override { return startEnabled; }
  void FocusStart() override {}
  void SafeRemoveColourShown(SafeRemoveColour) override {}
  void CaptionShown(std::string_view) override {}
  void AutoStartEnabled() override {}
  bool FlashAutoDetectEnabled() const override { return true; }
  bool PortChecked(int port) const override { return !unchecked.contains(port); }
  // No input box window: the refresh asks through UiPort.
  bool ShowInputBox(int, InputBoxMode) override { return false; }
  bool InputBoxVisible() const override { return false; }
  // No settings controls: the settings stay as the rig set them.
  bool TakeFormParameters() override { return true; }
  void ApplyFlashChoice() override {}
  void ShowFormParameters() override {}
  bool ReadControls(ConsoleControls&) override { return true; }
  void CloseRequested() override { ++closes; }
  void QuitRequested() override { ++quits; }
  bool CaptureForegroundWindow(QImage& image) override;
  // UiPort: every text noted; inputs answered from `inputs` (cancelled when it is empty), every
  // question with its first button.
  Answer Ask(std::string_view text, std::string_view caption, Icon icon, Buttons buttons) override;
  std::optional<std::string> Input(std::string_view caption, std::string_view prompt,
                                   std::string_view initial, bool masked) override;

  std::vector<std::string> messages;  // "caption: text"
  std::vector<std::string> asked;     // the input boxes' "caption: prompt"
  std::deque<std::optional<std::string>> inputs;
  bool waitPanel = false;
  std::function<void(bool shown)> onWaitPanel;  // each show and hide of the wait panel
  std::string elapsed;
  std::vector<bool> driveChecks;  // each begin (true) and end (false) of START's drive checks
  std::string shownSerial;
  std::string shownUid;
  int progressDraws = 0;
  std::function<void(int port, const PortProgress&)> onProgress;  // each panel drawn
  int redraws = 0;
  bool locked = false;
  bool startEnabled = true;
  std::set<int> unchecked;
  std::vector<std::string> batchLabels;
  uint32_t batchColour = 0;
  int closes = 0;
  int quits = 0;
  bool captureWindow = false;  // whether a foreground window can be captured
};

class StationRig {
 public:
  struct Options {
    int drives = 4;
    uint64_t userSectors = 65'536;
    bool realTime = false;          // the real clock, sleeps and QTimers
    uint32_t commandLatencyUs = 0;  // every command of every drive takes this long (real time)
    std::string folder;             // the program folder; the log folder is folder + "log/"
    bool realSteps = false;         // the station's own steps (no stand-ins)
    // Changes every drive's configuration as it is plugged (a flash the station's part matches).
    std::function<void(sim::SimDriveConfig&)> driveConfig;
    // The rig's own refresh and console with its recording window; without them the caller
    // builds its own over the rig's station (Paths, StepsInUse) and runs the first refresh.
    bool console = true;
  };
  explicit StationRig(const Options& options);
  ~StationRig();
  StationRig(const StationRig&) = delete;
  StationRig& operator=(const StationRig&) = delete;

  sim::SimStation& Sim() { return sim_; }
  sim::HostDisks& HostDisks() { return hostDisks_; }
  sim::SimDrive& Drive(int port) { return *drives_.at(static_cast<size_t>(port)); }
  // The root hub and its 1-based port that carry the port index's drive.
  sim::HubId HubOf(int port) const { return roots_.at(static_cast<size_t>(port / kRigHubPorts)); }
  static int HubPortOf(int port) { return port % kRigHubPorts + 1; }
  int Drives() const { return static_cast<int>(drives_.size()); }
  Station& TheRigStation() { return *station_; }
  RunRecords& Records() { return *records_; }
  SettingBlockRecord& Settings() { return station_->SettingBlock; }
  PortRecord& Record(int port) { return records_->PortStatusTable.at(static_cast<size_t>(port)); }
  ProductionConsole& Console() { return *console_; }
  RecordingWindow& Window() { return window_; }
  SimulatedSteps& Steps() { return steps_; }
  ManualTimers& Watchdogs() { return watchdogs_; }
  platform::FakeClock& Clock() { return clock_; }
  platform::CaptureDebugSink& Debug() { return debug_; }
  std::string LogDir() const { return options_.folder + "/log/"; }

  // Every item the simulated drives pass, counted (all but the IDEMA capacity check, which
  // wants a 50 GB drive).
  void EnableAllItems();
  // Plugs a new drive on the port in place of the old one (fresh state, no faults), its
  // configuration changed by `edit`; the next refresh sees it.
  void Replug(int port, const std::function<void(sim::SimDriveConfig&)>& edit = {});
  // The port refresh (as the re-scan timer or the Refresh button runs it), run to its end.
  void Refresh();
  // START, run to its end.
  void Start();
  // Runs fn on the main thread from its event loop (any thread may post).
  void PostToMain(std::function<void()> fn) { mailbox_.Post(std::move(fn)); }
  // From any thread: on the main thread, moves the fake clock on and fires the due watchdogs.
  void PostWatchdogTime(uint64_t ms);
  // The whole text of the day's current log.
  std::string LogText() const;
  // The step table the rig's drives run with, and the rig's folders for a console of the
  // caller's own.
  const ProductionSteps& StepsInUse() const;
  void SetPaths(ConsolePaths& paths) const;

 private:
  sim::SimDriveConfig DriveConfig() const;
  void PlugDrive(int port, const std::function<void(sim::SimDriveConfig&)>& edit = {});
  platform::Backends Backends();
  // The station's own steps, the stand-in images and the pre-format's planted code pages.
  void UseRealSteps();

  Options options_;
  ScopedStation station_;
  ScopedRunRecords records_;
  platform::FakeClock clock_;
  std::unique_ptr<platform::Clock> realClock_;
  std::unique_ptr<platform::Sleeper> realSleeper_;
  platform::CaptureDebugSink debug_;
  platform::CaptureConsole console_lines_;
  sim::SimStation sim_;
  sim::HostDisks hostDisks_{sim_};  // the host's disks, for the real steps' disk format
  // The station's device calls, each made to take the latency first.
  class LatentIo final : public platform::DeviceIo {
   public:
    LatentIo(platform::DeviceIo& inner, uint32_t latencyUs)
        : inner_(inner), latencyUs_(latencyUs) {}
    platform::PassThroughResult Scsi(std::string_view path,
                                     const platform::ScsiCommand& command) override;
    platform::PassThroughResult Ata(std::string_view path, platform::AtaCommand& command) override;

   private:
    platform::DeviceIo& inner_;
    uint32_t latencyUs_;
  };
  LatentIo io_{sim_, options_.commandLatencyUs};
  // A removal request takes the latency as well.
  class LatentEjector final : public platform::Ejector {
   public:
    LatentEjector(platform::Ejector& inner, uint32_t latencyUs)
        : inner_(inner), latencyUs_(latencyUs) {}
    platform::EjectResult Eject(uint32_t devInst) override;

   private:
    platform::Ejector& inner_;
    uint32_t latencyUs_;
  };
  LatentEjector ejector_{sim_, options_.commandLatencyUs};
  std::unique_ptr<platform::ScopedPlatform> platform_;
  std::vector<sim::HubId> roots_;
  std::vector<std::shared_ptr<sim::SimDrive>> drives_;
  SimulatedSteps steps_;
  ProductionSteps realSteps_;
  RecordingWindow window_;
  ManualTimers rescan_;
  ManualTimers watchdogs_;
  std::unique_ptr<OneShotTimer> rescanTimer_;
  std::unique_ptr<PortRefresh> refresh_;
  std::unique_ptr<ProductionConsole> console_;
  MainThreadMailbox<std::function<void()>> mailbox_{[](std::function<void()> fn) { fn(); }};
};

}  // namespace kx::testing
