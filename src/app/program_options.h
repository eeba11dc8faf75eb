// The program's command line. Options take their value as "--option value" or "--option=value".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kx::app {

inline constexpr std::string_view kProgramName = "kxstation";
inline constexpr std::string_view kProgramVersion = "0.1.0";

// What the program exits with (the README lists them).
enum ExitCode : int {
  kExitPassed = 0,        // the round ran and every drive passed (or --help, --version)
  kExitDriveFailed = 1,   // a drive failed, no drive was found, or START refused the round
  kExitUsage = 2,         // the command line is wrong (or --set-password's entries differ)
  kExitSetup = 3,         // the program folder, its settings or the station cannot be used
  kExitRecordFailed = 4,  // a log row, report, settings or counter file was not written
  kExitFolderLocked = 5,  // another station runs on the program folder
  kExitStopped = 6,       // SIGINT, SIGTERM or SIGHUP stopped it (a round's drives have rows)
  kExitStartRefused = 7,  // START refused, or was kept from, its round: no drive was worked on
};

struct ProgramOptions {
  bool help = false;
  bool version = false;
  // The program folder: settings, part list, timing profile, counters and the log folder.
  std::string folder = ".";
  // A station description file: run on the simulated station it describes.
  std::optional<std::string> simulate;
  // Run one production round without the main window, reported as text.
  bool headless = false;
  // Ask for a new engineering password (twice) and keep its salted hash; nothing else runs.
  bool setPassword = false;
};

inline constexpr std::string_view kUsage =
    "usage: kxstation [--folder DIR] [--simulate FILE] [--headless] [--set-password]\n"
    "                 [--help] [--version]\n"
    "  --folder DIR     the program folder (default: the current folder); a new folder gets\n"
    "                   the sample settings, flash part list and timing profile\n"
    "  --simulate FILE  run on the simulated station the description FILE describes\n"
    "  --headless       run one production round without the main window, as text\n"
    "  --set-password   ask twice for a new engineering password and keep its hash in the\n"
    "                   station's station.ini (with --simulate: the one in the folder)\n"
    "  --help           show this text;  --version  show the program's version\n"
    "  InitFunc<n> ClearInitFunc AutoExecute AutoExecuteQuit CaptureAppImage\n"
    "  SingleExecuteResult   the main window's switches (test items, automatic START)\n"
    "exit status: 0 every drive passed, 1 a drive failed or was not tested, 2 wrong command\n"
    "  line or two different passwords, 3 the program folder or station cannot be used (or\n"
    "  no display and no --headless on this machine's drives), 4 a result record was not\n"
    "  written, 5 another station runs on the folder, 6 stopped by SIGINT, SIGTERM or\n"
    "  SIGHUP, 7 START refused the round or was kept from it (the reason on standard error;\n"
    "  no drive was worked on)\n";

// The arguments after the program's name; nullopt with the reason in `error`.
std::optional<ProgramOptions> ParseProgramOptions(std::span<const std::string_view> args,
                                                  std::string& error);

}  // namespace kx::app
