// The simulated station as a program: a headless production station on simulated drives that
// runs one production round with the station's own steps and prints, as text, what an operator
// would see: the drives found on each port, each port's progress as its items end, each port's
// result and the day's result log.
//
// The program folder holds the station's files as a real station's folder does. A folder
// without them gets the station's sample files: "Flash.ini" and "TMC.ini" as they are, and
// "KXMPTOOL.ini" from the sample settings with this product's choices (kDemoProduct, in the
// .cpp). A folder that has them keeps them, so a second run goes on with the serial numbers and
// the day's log the first one left. The settings choose the flash part from the part list as the
// station does (FlashUniName), and the simulated drives are built with that part's flash
// (geometry and flash id). The station's own files (pc.ini, station.key) are kept in the program
// folder rather than in /etc/kxstation, so the simulated station needs no root and leaves the
// machine's station files alone.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kx::testing {

// The test items the round runs: those the station's own steps pass on the simulated drives.
inline constexpr int kDemoItems[] = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 17, 18, 23, 24, 25, 29, 30};

inline constexpr int kDemoDefaultDrives = 4;
inline constexpr int kDemoMaxDrives = 50;

struct DemoOptions {
  std::string folder = "kx-station";  // the program folder, made when missing
  int drives = kDemoDefaultDrives;    // 1..kDemoMaxDrives
  // The program runs on real time; a test runs the same round on the fake clock, which moves at
  // once past the station's waits (no command-line option sets it).
  bool realTime = true;
};

// The command line after the program's name: [--simulated] [--folder DIR] [--drives N].
// nullopt, with the reason in `error`, for anything else.
std::optional<DemoOptions> ParseDemoArguments(std::span<const std::string_view> args,
                                              std::string& error);
inline constexpr std::string_view kDemoUsage =
    "usage: kxstation [--simulated] [--folder DIR] [--drives N]\n"
    "  runs one production round on the simulated station: N simulated drives (1..50, default\n"
    "  4) with the station's program folder DIR (default ./kx-station)\n";

// One round on the simulated station (a QCoreApplication must exist on the calling thread).
// `stationFiles` is the folder of the station's sample files. Returns 0 when every drive
// passed, 1 otherwise (no drive, a refused round, a failed drive, an unusable folder).
int RunSimulatedStation(const DemoOptions& options, const std::string& stationFiles,
                        std::ostream& out);

}  // namespace kx::testing
