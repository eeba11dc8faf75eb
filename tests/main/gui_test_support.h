// The main window on a simulated station for the offscreen view tests: the rig's station,
// drives, records and fake clock, and the station's session and MainWindow over them, built as
// the program builds them: a new program folder gets the station's sample files, the stand-in
// program images are added, and the window's start-up loads the settings from the folder.
// Prompts are scripted and the watchdog timers fire when the test tells them.
#pragma once

#include <QApplication>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/flash_choice.h"
#include "console/program_files.h"
#include "console/station_session.h"
#include "kxlib/station.h"
#include "main/main_window.h"
#include "platform/profile_ini.h"
#include "run/job_support.h"
#include "run/testing/manual_timers.h"
#include "run/testing/station_rig.h"
#include "sim/stand_in_images.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "test_paths.h"
#include "windows/gui_test_support.h"

namespace kx::testing {

// Serves the event loop until the action the window started (a job of its model) has ended and
// the panels it changed are drawn.
inline void Settle(gui::MainWindow& window) {
  ASSERT_TRUE(
      ServeEventsUntil([&window] { return !window.Model().Busy() && !window.PanelsWaiting(); }));
}

// Closes the window as the operator would once the station is idle (a close asked for while a
// refresh runs closes the window at its end).
inline bool SettledClose(gui::MainWindow& window) {
  Settle(window);
  return window.close();
}

inline constexpr std::string_view kTestPassword = "pelmorx";
inline const std::string kStationSamples = std::string(KX_TOOLS) + "/station";
// The settings file with every key at its default (the part list's first part, WBG, on 8
// channels; no test item), where a test starts from the defaults rather than the sample product.
inline const std::string kDefaultSettings =
    std::string(KX_FIXTURES) + "/settings/default_KXMPTOOL.ini";

class WindowFixture {
 public:
  explicit WindowFixture(int drives, std::vector<std::string> commandLine = {"kxstation"},
                         std::string name = "window")
      : dir(name) {
    GuiApp();
    StationRig::Options o;
    o.drives = drives;
    o.folder = dir.Path().string();
    o.console = false;  // the session's station model runs the station
    rig = std::make_unique<StationRig>(o);
    commandLine_ = std::move(commandLine);
  }
  ~WindowFixture() {
    window.reset();
    session.reset();
    rig.reset();
  }

  // The session as the program makes it on the simulated station (the stand-in program images
  // in the folder, the stand-in firmware images under the names of the loaded part).
  console::SessionOptions SessionOptions() {
    console::SessionOptions o;
    o.programFolder = dir.Path().string();
    o.samplesFolder = kStationSamples;
    o.ui = &ui;
    o.steps = &rig->StepsInUse();
    o.watchdogTimers = [this] { return dogs.Make(); };
    o.rescanTimer = [this] { return rescan.Make(); };
    o.folderReady = [](console::StationSession& s) {
      std::string error;
      sim::WriteStandInProgramImages(s.ProgramFolder(), error);
      return error;
    };
    o.settingsLoaded = [this](console::StationSession& s) {
      console::ChangeGlobalParameter(s.Pages()->Pages());
      // The drives' size, as the program's simulated station sets it.
      if (rig->Drives() > 0)
        TheStation().SettingBlock.LBACapacity =
            static_cast<uint32_t>(rig->Drive(0).Config().userSectors);
      const std::string sata = console::SataFirmwareName(TheStation().FlashParam, false);
      std::string error;
      sim::WriteStandInImages(s.ProgramFolder(),
                              sim::StandInFirmwareImages(sata, console::UsbFirmwareName(sata)),
                              error);
      return error;
    };
    return o;
  }
  // The session with its folder prepared; a folder without the plug-in counter file gets one
  // (the answer to the start-up's prompt for the counters' limit) unless `askPlugInLimit`.
  console::StationSession& Session(bool askPlugInLimit = false) {
    if (session) return *session;
    session = std::make_unique<console::StationSession>(SessionOptions());
    EXPECT_TRUE(session->PrepareFolder()) << session->Failure();
    if (!askPlugInLimit && !std::filesystem::exists(dir.File("KXPlugInCount.log")))
      dir.Write("KXPlugInCount.log", "[PlugInRecord]\nMaxPlugInCount=1000\n");
    return *session;
  }
  // A key of the folder's settings file, as an engineer edits it before the station starts.
  void SetKey(std::string_view section, std::string_view key, std::string_view value) {
    Session();
    platform::ProfileIni(dir.File("KXMPTOOL.ini")).WriteString(section, key, value);
  }
  // Every item the simulated drives pass (all but the IDEMA capacity check, which wants a 50 GB
  // drive), shown on the window's pages so that START's take of the controls keeps them.
  void EnableAllItems() {
    rig->EnableAllItems();
    window->ShowForm();
  }
  gui::MainWindowSetup Setup() {
    gui::MainWindowSetup s;
    s.session = &Session();
    s.password = [](std::string_view typed) { return typed == kTestPassword; };
    s.commandLine = commandLine_;
    s.deviceEvents = false;
    return s;
  }
  gui::MainWindow& Open() {
    window = std::make_unique<gui::MainWindow>(Setup());
    return *window;
  }

  // The whole text of the day's current log.
  std::string LogText() const { return TempDir::Read(window->Console().Log.LogFileName); }

  // Fires the port re-scan's timer when it is armed (the window arms it at its start, a device
  // notice arms it again) and serves the loop until the refresh it starts has ended.
  void Rescan() {
    rescan.Fire(0);
    Settle(*window);
  }

  TempDir dir;
  std::unique_ptr<StationRig> rig;
  ManualTimers dogs;
  // The re-scan fires only when the test says: a refresh falling due at a machine's own pace
  // would hold START, Refresh and a close in the middle of what a test watches.
  ManualTimers rescan;
  ScriptedUi ui;
  std::unique_ptr<console::StationSession> session;
  std::unique_ptr<gui::MainWindow> window;

 private:
  std::vector<std::string> commandLine_;
};

}  // namespace kx::testing
