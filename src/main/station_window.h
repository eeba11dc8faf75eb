// The station with its main window: the window built over the station's session (whose folder
// the program has prepared once the one-station-per-user lock and the network-folder check let
// it start), shown, and the event loop run until it closes. A QApplication must exist.
#pragma once

#include "main/main_window.h"

namespace kx::gui {

inline constexpr int kExitRefused = 1;  // a second station of this user, a network folder

// The exit code: 0, or the window's start failure (1 for too many hub ports, the session's
// status when its start-up load ended the start); none of them shows the window.
// `ready` runs once the window is built, before it is shown (the program hands it what it
// loaded and connects its close signals).
int RunStationWindow(MainWindowSetup setup, const std::function<void(MainWindow&)>& ready = {});

// The caption's texts readable from outside: each QLabel gets its text as accessible
// description when it has an accessible name of its own.
void InstallAccessibleLabelTexts();

}  // namespace kx::gui
