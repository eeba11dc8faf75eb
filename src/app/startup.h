// The program's start-up: the platform's backends chosen and installed before anything else
// runs. A real station runs on the Linux backends; asked for the simulated station, the program
// builds it from a station description file (sim/station_description.h) and installs it as the
// station's devices, hubs, device events, eject and disks, with the system clock, the debug
// channel and the console of the Linux backend. The drives are plugged once the settings have
// chosen the flash part, so they carry that part's flash (PlugSimulatedDrives).
//
// The simulated drives' pre-format writes no flash, so on the simulated station the production
// steps plant what a passing pre-format leaves (sim/planted_preformat.h) once it has passed.
//
// The backends stay installed for the life of this object; it puts the previous ones back when
// it ends (nothing, in the program).
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/station_session.h"
#include "kxlib/flash_param.h"
#include "platform/linux/linux_backends.h"
#include "platform/platform.h"
#include "run/production_steps.h"
#include "sim/host_disk.h"
#include "sim/sim_station.h"
#include "sim/station_description.h"

namespace kx::app {

// The user area of a simulated drive whose description names none (32 MiB).
inline constexpr uint64_t kSimulatedSectors = 65'536;

// The station cannot be started (what() says why).
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct StartupOptions {
  // A station description file: the simulated station; none: the Linux backends.
  std::optional<std::string> simulate;
  // The description already read from `simulate` (LoadStartupDescription); none: it is read here.
  std::optional<sim::StationDescription> description;
  // The debug channel's file (empty: none); with one, the channel stays off standard error.
  std::string debugFile;
  // Time for a test of the program (none: the system clock and sleeps).
  platform::Clock* clock = nullptr;
  platform::Sleeper* sleeper = nullptr;
};

// The station description file at `path`, read and checked before any backend is installed
// (its read's own debug line goes nowhere); nullopt with "<path>: why" in `error`.
std::optional<sim::StationDescription> LoadStartupDescription(const std::string& path,
                                                              std::string& error);

// The station's own files (pc.ini, station.key; "station.ini" beside the key): the machine's,
// or on the simulated station the ones in the program folder.
StationFiles StationFilesFor(const std::string& folder, bool simulated);

class StationStartup {
 public:
  // Installs every backend; throws StartupError when the description cannot be used.
  explicit StationStartup(const StartupOptions& options);
  ~StationStartup();
  StationStartup(const StationStartup&) = delete;
  StationStartup& operator=(const StationStartup&) = delete;

  bool Simulated() const { return simulated_ != nullptr; }
  // The simulated station's drives, in the description's order (none before they are plugged).
  const std::vector<std::shared_ptr<sim::SimDrive>>& SimulatedDrives() const { return drives_; }
  // Plugs the described drives with the flash of the station's part (simulated station only;
  // once). Throws StartupError when the simulated station refuses them.
  void PlugSimulatedDrives(const FlashParamRecord& flash);
  // The production steps the round runs.
  const ProductionSteps& Steps() const { return steps_; }
  // The station's session on these backends, for the program folder `folder` (the sample files
  // in `samples`), telling the operator through `ui`. On the simulated station the folder keeps
  // the station's own files (pc.ini, station.key) and gets the stand-in program images; once
  // the settings are loaded the part they name is applied, the drives are plugged with its
  // flash and the stand-in firmware images are written under the names the firmware file choice
  // gives the part. The test items are the settings' own, as on the machine's drives.
  console::SessionOptions SessionOptionsFor(const std::string& folder, const std::string& samples,
                                            UiPort& ui);

 private:
  struct SimulatedParts {
    sim::StationDescription description;
    sim::SimStation station;
    sim::HostDisks disks{station};
  };

  platform::LinuxBackendSet linux_;
  std::unique_ptr<SimulatedParts> simulated_;
  std::vector<std::shared_ptr<sim::SimDrive>> drives_;
  ProductionSteps steps_;
  std::unique_ptr<platform::ScopedPlatform> installed_;
};

// The simulated drives' configuration for a flash part: every channel, bank and die a chip
// enable of its own, and the part's flash id.
void ModelFlashPart(const FlashParamRecord& flash, sim::SimDriveConfig& config);

}  // namespace kx::app
