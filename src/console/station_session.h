// One station session: what the program's two modes (the main window and the headless round)
// and the tests build in the same way over the installed backends. It holds the station model
// (the round, START, the refresh, the safe removal), the settings pages' state and cores, the
// settings files and the flash detection's gate, and runs the start-up steps that need no
// window, in the station's order:
//
//   PrepareFolder   a new program folder gets copies of the station's sample files; a folder
//                   that holds any station file, result logs or counter files is the station's
//                   own and is never seeded again (so the serial numbers in its logs are not
//                   reused)
//   LoadAtStart     the program files checked ("GDP.bin", "satatest.bin"), the vendor transfer
//                   mode, the Flash page's channel and bank choices {1, 2, 3, 4}, the settings
//                   block zeroed, "KXMPTOOL.ini" loaded through the one load path (with the
//                   counter files, the log folder, the flash part list the settings name and
//                   the timing profile), then the program files checked again
//   ChooseDailyLog  the day's result log (unless the settings name it at the end)
//
// A step that ends the start says why through the UiPort (a message box in the window) and
// keeps the text in Failure() for the program's standard error.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "console/flash_detection.h"
#include "console/form_state.h"
#include "console/pages_form_port.h"
#include "console/settings_files.h"
#include "console/settings_pages.h"
#include "console/station_model.h"
#include "run/one_shot_timer.h"
#include "run/production_steps.h"
#include "run/ui_port.h"
#include "run/watchdog.h"

namespace kx::console {

// The program's exit status when its folder or its settings cannot be used.
inline constexpr int kExitStartFailed = 3;

inline constexpr std::string_view kPartListFileName = "Flash.ini";
inline constexpr std::string_view kPlugInCountFileName = "KXPlugInCount.log";
inline constexpr std::string_view kLogFolderName = "log";

class StationSession;

struct SessionOptions {
  std::string programFolder;  // where the station's files are
  // The station's sample files a new program folder gets (empty: none).
  std::string samplesFolder;
  // The station's own files (pc.ini, station.key); empty: the machine's.
  StationFiles stationFiles;
  UiPort* ui = nullptr;                    // every message and prompt of the session (required)
  const ProductionSteps* steps = nullptr;  // null: the station's own
  Watchdogs::TimerFactory watchdogTimers;  // empty: Qt timers
  // The port re-scan's timer (the start-up re-scan, a device notice's re-scan); empty: a Qt timer.
  std::function<std::unique_ptr<OneShotTimer>()> rescanTimer;
  // Once the folder is ready, before the program files are checked: what the station adds to
  // its folder (the simulated station's stand-in program images). Returns why it could not.
  std::function<std::string(StationSession&)> folderReady;
  // Right after the settings load (the simulated station plugs its drives with the part's
  // flash). Returns why the start must end.
  std::function<std::string(StationSession&)> settingsLoaded;
};

class StationSession {
 public:
  // Made on the main thread, with a core application present and the backends installed.
  explicit StationSession(SessionOptions options);
  ~StationSession();
  StationSession(const StationSession&) = delete;
  StationSession& operator=(const StationSession&) = delete;

  // The folder made ready; false when it cannot be (Failure()). Seeded() tells whether the
  // sample files were copied into it.
  bool PrepareFolder();
  bool Seeded() const { return seeded_; }
  // What turns Caps Lock off after a settings load with EnBarCode on (the window's display
  // knows how); set before LoadAtStart.
  void SetCapsLockOff(std::function<void()> off) { capsLockOff_ = std::move(off); }
  // The settings loaded at start-up (steps above); false when the program must end.
  bool LoadAtStart();
  // The day's result log; false when the log folder cannot be made.
  bool ChooseDailyLog();
  // The per-port buffers; false when there is no memory for them.
  bool AllocatePortBuffers();
  // The flash part of the settings applied when its list is there, then the test-item list's
  // check handler (which chooses the firmware files): the main window's first show.
  void ApplyChoices();

  // Why the start ended (each line a reason), empty while it goes on, and the program's exit
  // status for it.
  const std::string& Failure() const { return failure_; }
  int FailureStatus() const { return failureStatus_; }

  UiPort& Ui() { return ui_; }
  StationModel& Model() { return *model_; }
  const std::shared_ptr<StationModel>& ModelPtr() const { return model_; }
  DetectionGate& Gate() { return gate_; }
  // The re-scan timer, deferring to a running detection.
  OneShotTimer& RescanTimer() { return *gatedRescan_; }
  FormState& Form() { return form_; }
  // The settings pages' cores and the settings files (null before LoadAtStart made them).
  SettingsPages* Pages() { return pages_.get(); }
  // What START and the round read of the pages' state (null before LoadAtStart made it).
  PagesFormPort* PagesPort() { return pagesPort_.get(); }
  SettingsFiles* Files() { return files_.get(); }
  const std::string& ProgramFolder() const { return folder_; }  // ends in a separator

 private:
  bool Fail(std::string why);

  SessionOptions options_;
  UiPort& ui_;
  std::string folder_;
  DetectionGate gate_;
  std::unique_ptr<OneShotTimer> rescan_;
  OneShotTimer* gatedRescan_ = nullptr;
  std::shared_ptr<StationModel> model_;
  FormState form_;
  std::unique_ptr<SettingsPages> pages_;
  // What START and the round read of the pages until a window gives the model its own.
  std::unique_ptr<PagesFormPort> pagesPort_;
  std::unique_ptr<SettingsFiles> files_;
  std::string failure_;
  int failureStatus_ = kExitStartFailed;
  bool seeded_ = false;
  std::function<void()> capsLockOff_;
};

}  // namespace kx::console
