// The station with its main window: the one-station-per-user lock, the network-folder check,
// then the main window shown and the event loop run until it closes. The program calls it once
// its backends are installed and its settings loaded; a QApplication must exist.
#pragma once

#include "main/main_window.h"

namespace kx::gui {

inline constexpr int kExitRefused = 1;  // a second station of this user, a network folder

// The exit code: 0, or 1 for a second start, a program folder on a network file system or
// too many hub ports (none of them shows a window).
// `ready` runs once the window is built, before it is shown (the program hands it what it
// loaded and connects its close signals).
int RunStationWindow(MainWindowSetup setup, const std::function<void(MainWindow&)>& ready = {});

// The caption's texts readable from outside: each QLabel gets its text as accessible
// description when it has an accessible name of its own.
void InstallAccessibleLabelTexts();

}  // namespace kx::gui
