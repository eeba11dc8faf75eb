// The program: the command line read, the program folder locked for this station, the backends
// installed (app/startup.h), SIGINT, SIGTERM and SIGHUP turned into a close request, then the main
// window, or without one the headless round (app/headless_round.h). Errors go to `err` prefixed
// with the program's name; the return value is the exit code (app/program_options.h).
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "app/program_options.h"
#include "app/startup.h"
#include "platform/close_signals.h"

namespace kx::app {

// Needs a QCoreApplication (or a subclass) on the calling thread. `stationFiles` is the folder
// of the station's sample files. `time` lets a test run the program on its own clock.
// `closeSignals`: the program's close-signal handler, installed before anything else (none:
// RunProgram installs its own for its run).
int RunProgram(std::span<const std::string_view> args, const std::string& stationFiles,
               std::ostream& out, std::ostream& err, platform::Clock* clock = nullptr,
               platform::Sleeper* sleeper = nullptr,
               platform::CloseSignals* closeSignals = nullptr);

// The station's session in its main window: the folder prepared, then the window (whose
// constructor runs the session's start-up load) until the operator closes it. Its exit code; a
// start that ends is shown in a message box and on `err`. Needs a QApplication.
// SIGINT, SIGTERM and SIGHUP (`closeSignals`) close an open start-up prompt as its Cancel and the
// window as its Close button does; the exit code is then kExitStopped.
int StartMainWindow(StationStartup& startup, const ProgramOptions& options,
                    const std::string& stationFiles, platform::CloseSignals& closeSignals,
                    std::ostream& err);

}  // namespace kx::app
