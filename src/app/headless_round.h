// The station without its main window: one production round with the station's own steps on
// the installed backends (the Linux ones or the simulated station), shown as text: the drives
// found on each port, each port's progress as its items end, the elapsed time during long
// waits, each port's result with its serial number, a summary (passed, failed, time) and this
// round's rows of the day's result log.
//
// The program folder holds the station's files as a real station's folder does. A new folder
// (none of "KXMPTOOL.ini", "Flash.ini" and "TMC.ini" in it) gets the station's sample files:
// "Flash.ini" and "TMC.ini" as they are, and "KXMPTOOL.ini" from the sample settings with the
// sample product's choices (kSampleProduct, in the .cpp). A folder that has any of them is the
// station's own: a missing one is reported, never replaced by a sample. The settings choose the
// flash part from the part list (FlashUniName); on the simulated station the drives are then
// plugged with that part's flash, the stand-in program and firmware images are written into the
// folder, the round runs the items the simulated drives pass (kSimulatedItems) and the station's
// own files (pc.ini, station.key) are kept in the folder rather than in /etc/kxstation, so the
// simulated station needs no root and leaves the machine's station files alone.
//
// A record the station cannot write is never a pass: a result-log row, an error report, the
// counters, the settings written back after the round or the plug-in counter file that cannot be
// written give kExitRecordFailed, whatever the drives did (each is told as the window tells it).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "app/startup.h"
#include "production/ini_text.h"
#include "run/production_console.h"

namespace kx::app {

// The items the simulated drives pass with the station's own steps.
inline constexpr int kSimulatedItems[] = {1,  3,  4,  5,  6,  7,  8,  9, 10,
                                          11, 17, 18, 23, 24, 25, 29, 30};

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
  // The session's start without the round: the folder ready, the settings loaded and the flash
  // part applied, the day's log chosen, the program images and (simulated) the drives plugged.
  // kExitPassed, or the exit code of a station that cannot start (the reason printed). The
  // main window starts from here.
  int Prepare();
  const ConsolePaths& Paths() const;
  const IniText& Ini() const;
  // SIGINT/SIGTERM (on the main thread): a running round stops its workers as their watchdogs
  // would and ends with every started drive's row; no round starts after it.
  void RequestClose();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kx::app
