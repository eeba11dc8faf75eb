/*
 * Builds the table of platform backends, installs it, and prepares what a session needs to run on
 * it. The constructor starts from the Linux table and, for a simulated station, puts the simulated
 * parts in its place where they exist. SessionOptionsFor then hands the session two callbacks that
 * finish the simulated station once its folder and its settings are ready. Those callbacks and the
 * options point back into the StationStartup, so it must outlive the session.
 */
#include "app/startup.h"

#include <algorithm>
#include <filesystem>

#include "console/flash_choice.h"
#include "console/program_files.h"
#include "kxlib/station.h"
#include "platform/linux/stderr_debug_sink.h"
#include "sim/planted_preformat.h"
#include "sim/stand_in_images.h"

namespace kx::app {

// The simulated flash has no dies of its own, so they are folded into the chip enables and the
// blocks are divided to match. With 2 banks, 2 dies and 4,096 total blocks this gives 4 chip
// enables of 2,048 blocks. A die count of 0 divides by 1.
void ModelFlashPart(const FlashParamRecord& flash, sim::SimDriveConfig& config) {
  config.flash.channels = flash.Channels;
  config.flash.chipEnables = static_cast<uint8_t>(flash.Banks * flash.Dies);
  config.flash.blocks = flash.TotalBlocks / std::max<uint32_t>(flash.Dies, 1);
  config.flash.pagesPerBlock = flash.PagesPerBlock;
  config.flash.sectorsPerPage = flash.SectorsPerPage;
  // The id is zeroed to 8 bytes first, so a shorter FlashId leaves zeros after it; the copy needs
  // FlashId to hold no more than 8.
  config.controller.flashId.assign(8, 0);
  std::copy(flash.FlashId.begin(), flash.FlashId.end(), config.controller.flashId.begin());
}

namespace {

class DiscardedDebug final : public platform::DebugSink {
 public:
  void Write(std::string_view) override {}
};

}  // namespace

std::optional<sim::StationDescription> LoadStartupDescription(const std::string& path,
                                                              std::string& error) {
  DiscardedDebug debug;
  platform::Backends backends = platform::Installed();
  // A debug sink that is already installed is kept; only an empty slot gets the discarding one.
  if (backends.debug == nullptr) backends.debug = &debug;
  // Declared after `debug`, so the previous table is back before the sink it points to is
  // destroyed.
  const platform::ScopedPlatform installed(backends);
  return sim::LoadStationDescription(path, error);
}

StationFiles StationFilesFor(const std::string& folder, bool simulated) {
  if (!simulated) return {};
  // Made absolute so that a later change of the current folder does not move the files: "." in
  // /srv/kx gives /srv/kx/pc.ini.
  const std::filesystem::path base = std::filesystem::absolute(folder).lexically_normal();
  return {(base / "pc.ini").string(), (base / "station.key").string()};
}

StationStartup::StationStartup(const StartupOptions& options) : steps_(DefaultProductionSteps()) {
  platform::Backends backends = linux_.Table();
  if (!options.debugFile.empty()) {
    linux_.DebugChannel().SetFile(options.debugFile);
    linux_.DebugChannel().SetStderr(false);
  }
  if (options.clock != nullptr) backends.clock = options.clock;
  if (options.sleeper != nullptr) backends.sleeper = options.sleeper;
  if (options.simulate) {
    std::string error;
    auto description = options.description;
    if (!description) description = LoadStartupDescription(*options.simulate, error);
    // Nothing of this object is installed yet, so a throw here leaves the earlier backends in
    // place.
    if (!description) throw StartupError(error);
    simulated_ = std::make_unique<SimulatedParts>();
    simulated_->description = std::move(*description);
    // One SimStation stands behind four of the backends, so they share the same drives. It lives
    // on the heap in `simulated_`, which keeps these pointers valid.
    backends.io = &simulated_->station;
    backends.usb = &simulated_->station;
    backends.events = &simulated_->station;
    backends.ejector = &simulated_->station;
    backends.disks = &simulated_->disks;
    // A passing pre-format leaves its code pages planted, as the drive's own would; code page 3
    // when the port's flash parameters turn block remapping on.
    const auto preformat = steps_.Preformat;
    sim::SimStation* station = &simulated_->station;
    // Wraps the default step, which was copied out beforehand; calling steps_.Preformat from
    // inside would call this lambda again.
    steps_.Preformat = [station, preformat](int port, ProductionSteps::Buffer buffer, bool erase,
                                            bool laterBad, bool repairUsed, uint32_t address) {
      if (!preformat(port, buffer, erase, laterBad, repairUsed, address)) return false;
      const std::shared_ptr<const PortRoute> route = PortRouteOf(port);
      // A port without a route or a simulated drive gets nothing planted, but the step still
      // counts as passed.
      const auto drive = route ? station->DriveByPath(route->DevicePath) : nullptr;
      const PortRunContext* context = FindRunContext(port);
      if (drive)
        sim::PlantPassedPreformat(*drive, context != nullptr && context->Flash.ConfigFlags[0] != 0);
      return true;
    };
  }
  // Installed last, when every slot has its final value.
  installed_ = std::make_unique<platform::ScopedPlatform>(backends);
}

StationStartup::~StationStartup() {
  // The previous backends return before `linux_` and `simulated_`, which the installed table
  // points into, are destroyed.
  installed_.reset();
}

void StationStartup::PlugSimulatedDrives(const FlashParamRecord& flash) {
  // Does nothing on a real station or once drives are plugged, so a repeated settings load does
  // not build them twice.
  if (!simulated_ || !drives_.empty()) return;
  sim::SimDriveConfig base;
  base.identity.model = "KXR30X SATA SSD";
  base.identity.firmware = "KX1.00";
  base.userSectors = kSimulatedSectors;
  try {
    drives_ = sim::BuildStation(simulated_->description, simulated_->station, base,
                                [&flash](sim::SimDriveConfig& c) { ModelFlashPart(flash, c); });
  } catch (const std::exception& e) {
    // Every standard exception becomes a StartupError, the one type the settingsLoaded callback
    // turns into text for the session.
    throw StartupError(std::string("the simulated station cannot be built: ") + e.what());
  }
  for (auto& drive : drives_) drive->SetLogEnabled(false);
}

console::SessionOptions StationStartup::SessionOptionsFor(const std::string& folder,
                                                          const std::string& samples, UiPort& ui) {
  console::SessionOptions o;
  o.programFolder = folder;
  o.samplesFolder = samples;
  o.ui = &ui;
  o.steps = &steps_;
  if (!Simulated()) return o;
  o.stationFiles = StationFilesFor(folder, true);
  o.folderReady = [this](console::StationSession& session) {
    std::string error;
    if (!sim::WriteStandInProgramImages(session.ProgramFolder(), error,
                                        sim::kStandInProgramFlashCode,
                                        simulated_->description.missingPrograms))
      return error;
    return std::string();
  };
  // The order matters: the part named by the settings is applied first, because both the drives'
  // flash and the firmware file names are taken from station.FlashParam. An empty string means
  // success, any other text is the reason of the failure.
  o.settingsLoaded = [this](console::StationSession& session) {
    Station& station = TheStation();
    console::ChangeGlobalParameter(session.Pages()->Pages());
    try {
      PlugSimulatedDrives(station.FlashParam);
    } catch (const StartupError& e) {
      return std::string(e.what());
    }
    // The stand-in firmware images under the names the firmware file choice gives the part.
    const std::string sata = console::SataFirmwareName(station.FlashParam, false);
    std::string error;
    if (!sim::WriteStandInImages(session.ProgramFolder(),
                                 sim::StandInFirmwareImages(sata, console::UsbFirmwareName(sata)),
                                 error))
      return error;
    // The same 65,536 sectors that PlugSimulatedDrives gives a drive by default.
    station.SettingBlock.LBACapacity = static_cast<uint32_t>(kSimulatedSectors);
    return std::string();
  };
  return o;
}

}  // namespace kx::app
