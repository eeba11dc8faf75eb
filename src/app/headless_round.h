// The station without its main window: one production round with the station's own steps on
// the installed backends (the Linux ones or the simulated station), shown as text: the drives
// found on each port, each port's progress as its items end, the elapsed time during long
// waits (each second while START checks the drives, counted from START; each second the port a
// refresh waits on), each port's result with its serial number, a summary (passed, failed, time)
// and this round's rows of the day's result log, when it wrote any. Why START refuses the round
// goes to standard error, as the start's errors do.
//
// The round builds the station's session as the main window does (console/station_session.h,
// StationStartup::SessionOptionsFor): a new program folder gets the station's sample files, a
// folder of the station's own keeps its files; the settings are loaded through the one load
// path, the flash part they name (the list's first when they name none) is applied and the
// firmware files are chosen as at the window's first show. A start that ends is told on
// standard error with the exit status of app/program_options.h.
//
// A record the station cannot write is never a pass: a result-log row, an error report, the
// counters, the settings written back after the round or the plug-in counter file that cannot be
// written give kExitRecordFailed, whatever the drives did (each is told as the window tells it).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "app/startup.h"

namespace kx::app {

class HeadlessRound {
 public:
  // `stationFiles`: the folder of the station's sample files. Needs a QCoreApplication on the
  // calling thread (the station's main thread).
  HeadlessRound(StationStartup& startup, std::string folder, std::string stationFiles,
                std::ostream& out, std::ostream& err);
  ~HeadlessRound();
  HeadlessRound(const HeadlessRound&) = delete;
  HeadlessRound& operator=(const HeadlessRound&) = delete;

  // Prepares the folder, loads the settings, refreshes the ports and runs the round; the
  // program's exit code (app/program_options.h).
  int Run();
  // SIGINT/SIGTERM/SIGHUP (on the main thread), said with what it does in the phase it comes in:
  // the refresh and START's checks stop and the run ends "Stopped before the round"; a running
  // round stops its workers as their watchdogs would and ends with every started drive's row;
  // a round writing its results finishes them. No round starts after it.
  void RequestClose();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kx::app
