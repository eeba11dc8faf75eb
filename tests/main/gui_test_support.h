// The main window on a simulated station for the offscreen view tests: the rig's station,
// drives, records and fake clock, and a MainWindow of its own over them, with scripted prompts
// and watchdog timers the test fires.
#pragma once

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "main/main_window.h"
#include "run/testing/manual_timers.h"
#include "run/testing/station_rig.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "windows/gui_test_support.h"

namespace kx::testing {

inline constexpr std::string_view kTestPassword = "pelmorx";

class WindowFixture {
 public:
  explicit WindowFixture(int drives, std::vector<std::string> commandLine = {"kxstation"},
                         std::string name = "window")
      : dir(name) {
    GuiApp();
    StationRig::Options o;
    o.drives = drives;
    o.folder = dir.Path().string();
    o.console = false;  // the window's station model runs the station
    rig = std::make_unique<StationRig>(o);
    commandLine_ = std::move(commandLine);
  }
  ~WindowFixture() {
    window.reset();
    rig.reset();
  }

  gui::MainWindowSetup Setup() {
    gui::MainWindowSetup s;
    s.steps = &rig->StepsInUse();
    s.watchdogTimers = [this] { return dogs.Make(); };
    rig->SetPaths(s.paths);
    s.programFolder = dir.Path().string() + "/";
    s.ui = &ui;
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

  TempDir dir;
  std::unique_ptr<StationRig> rig;
  ManualTimers dogs;
  ScriptedUi ui;
  std::unique_ptr<gui::MainWindow> window;

 private:
  std::vector<std::string> commandLine_;
};

}  // namespace kx::testing
