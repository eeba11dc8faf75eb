// What a press of START came to, as the program's exit status: the headless run ends with it,
// and the window with AutoExecuteQuit (its automatic START) too, so a script that runs either
// gets the same answer.
#pragma once

#include "run/production_console.h"

namespace kx::app {

// kExitRecordFailed when a record was not written, kExitStartRefused when START ran no round's
// drives, kExitDriveFailed when a drive failed or was not tested or a later batch round was
// refused, kExitPassed when every drive passed with its row (app/program_options.h).
int ExitStatusOf(const ProductionConsole::StartOutcome& start);

}  // namespace kx::app
