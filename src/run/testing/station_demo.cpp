#include "run/testing/station_demo.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kxlib/station.h"
#include "platform/platform.h"
#include "production/flash_part_apply.h"
#include "production/flash_part_list.h"
#include "production/settings_file.h"
#include "run/ap_global.h"
#include "run/test_item_table.h"
#include "run/testing/station_rig.h"

namespace kx::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSettingsFile = "KXMPTOOL.ini";
constexpr std::string_view kPartListFile = "Flash.ini";
constexpr std::string_view kTimingFile = "TMC.ini";

// This product's choices, written into a new program folder's settings file over the sample's.
// START accepts 1 to 4 channels (the sample settings have 8), and the sample's defect share (48
// per mille) is too close to its reserve (68) for START's reserve check. The part is the list's
// SLC part, 2,048 blocks of 64 pages of 4 KiB: the simulated flash keeps only what is written,
// so the round takes no longer than on a smaller part.
struct DemoProduct {
  std::string_view part = "WBS";
  uint8_t channels = 4;
  uint8_t banks = 2;
  uint8_t defectPerMille = 30;  // reserve 68 - 30 = 38, START's default least difference
  std::string_view firstSerial = "KX0000000001";
};
constexpr DemoProduct kDemoProduct;

std::string PathIn(const fs::path& folder, std::string_view name) {
  return (folder / name).string();
}

// The station's files in a program folder that has none of its own: the part list and timing
// profile as they are, the settings from the sample with this product's choices.
bool PrepareProgramFolder(const fs::path& folder, const fs::path& samples,
                          const StationFiles& stationFiles, std::ostream& out) {
  for (std::string_view name : {kPartListFile, kTimingFile}) {
    if (fs::exists(folder / name)) continue;
    std::error_code error;
    fs::copy_file(samples / name, folder / name, error);
    if (error) {
      out << "cannot copy " << PathIn(samples, name) << ": " << error.message() << "\n";
      return false;
    }
  }
  if (fs::exists(folder / kSettingsFile)) return true;
  // (The load also sets the station's device options; the station's own load of the new file
  // sets them again.)
  IniText text;
  SettingBlockRecord settings;
  FlashParamRecord flash;
  if (!LoadToolIni(PathIn(samples, kSettingsFile), text, settings, flash, stationFiles)) {
    out << "cannot read the sample settings " << PathIn(samples, kSettingsFile) << "\n";
    return false;
  }
  settings.FlashUniName = kDemoProduct.part;
  settings.Channel = kDemoProduct.channels;
  settings.Bank = kDemoProduct.banks;
  settings.DefPercentage = kDemoProduct.defectPerMille;
  settings.SerialNum = kDemoProduct.firstSerial;
  settings.SNAutoInc = 1;
  settings.UIDAutoInc = 1;
  flash.EnSPI = 1;  // the simulated drives have SPI flash
  if (!SaveToolIni(PathIn(folder, kSettingsFile), text, settings, flash, stationFiles)) {
    out << "cannot write " << PathIn(folder, kSettingsFile) << "\n";
    return false;
  }
  return true;
}

// The settings file loaded and the flash part it names applied, as the station starts up; then
// the item list ticked.
bool LoadStationSettings(StationRig& rig, const fs::path& folder, std::ostream& out) {
  Station& st = rig.TheRigStation();
  ProductionConsole& console = rig.Console();
  if (!LoadToolIni(console.Paths.IniPath, console.Ini, st.SettingBlock, st.FlashParam,
                   console.Paths.Station)) {
    out << "cannot read the settings " << console.Paths.IniPath << "\n";
    return false;
  }
  int vendors = 0, parts = 0;
  if (!LoadFlashList(PathIn(folder, kPartListFile), st.FlashList, vendors, parts)) {
    out << "cannot read the flash part list " << PathIn(folder, kPartListFile) << "\n";
    return false;
  }
  const std::string& name = st.SettingBlock.FlashUniName;
  const auto row = static_cast<size_t>(
      FindFlashByName(st.FlashList.FlashPartTable, static_cast<size_t>(parts), name));
  if (st.FlashList.FlashPartTable[row].UniName != name) {
    out << "the flash part " << name << " is not in " << kPartListFile << "\n";
    return false;
  }
  st.TimingProfilePath = PathIn(folder, kTimingFile);
  if (!ApplyFlashPart(row)) {
    out << "the flash part " << name << " has an unusable geometry\n";
    return false;
  }
  SettingBlockRecord& s = st.SettingBlock;
  s.TestItemEnable.fill(0);
  for (int id : kDemoItems) s.TestItemEnable[static_cast<size_t>(id)] = 1;
  s.CheckedItemCount = static_cast<uint32_t>(std::size(kDemoItems));
  return true;
}

// A drive built with the part's flash: every channel, bank and die a chip enable of its own.
void ModelFlashPart(const FlashParamRecord& flash, sim::SimDriveConfig& config) {
  config.flash.channels = flash.Channels;
  config.flash.chipEnables = static_cast<uint8_t>(flash.Banks * flash.Dies);
  config.flash.blocks = flash.TotalBlocks / flash.Dies;
  config.flash.pagesPerBlock = flash.PagesPerBlock;
  config.flash.sectorsPerPage = flash.SectorsPerPage;
  config.controller.flashId.assign(8, 0);
  std::copy(flash.FlashId.begin(), flash.FlashId.end(), config.controller.flashId.begin());
}

std::string_view Trimmed(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// "port  1": the station's port number (index + 1), aligned for 50 ports.
std::string PortLabel(int port) {
  char text[24];
  std::snprintf(text, sizeof text, "port %2d", port + 1);
  return text;
}

std::string Seconds(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%6.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

void PrintDrives(StationRig& rig, std::ostream& out) {
  out << "Drives found:\n";
  for (int port = 0; port < rig.Drives(); ++port) {
    const PortRecord& r = rig.Record(port);
    out << "  " << PortLabel(port) << "  ";
    if (r.Supported == 0)
      out << "no drive\n";
    else
      out << r.DevicePath << "  " << r.CapacityMB << " MB\n";
  }
}

// Each port's panel when it is first drawn and whenever its gauge moves, that is as items end:
// the gauge and the caption the panel shows then (the item that ended, or one after it when the
// worker moved on before the panel was drawn).
void ShowProgress(StationRig& rig, std::ostream& out) {
  constexpr uint32_t kNotDrawn = ~0u;
  auto gauges =
      std::make_shared<std::vector<uint32_t>>(static_cast<size_t>(rig.Drives()), kNotDrawn);
  platform::Clock& clock = platform::TheClock();
  const uint64_t start = clock.TickMs();
  rig.Window().onProgress = [&out, &clock, gauges, start](int port, const PortProgress& p) {
    if (port < 0 || static_cast<size_t>(port) >= gauges->size()) return;
    uint32_t& last = (*gauges)[static_cast<size_t>(port)];
    if (last == p.MainGauge) return;
    last = p.MainGauge;
    char gauge[16];
    std::snprintf(gauge, sizeof gauge, "%3u%%", p.MainGauge);
    out << Seconds(clock.TickMs() - start) << "  " << PortLabel(port) << "  " << gauge << "  "
        << p.Caption << std::endl;
  };
}

// Each port's result; true when every drive passed.
bool PrintResults(StationRig& rig, std::ostream& out) {
  for (const std::string& message : rig.Window().messages) out << "Station: " << message << "\n";
  out << "Results:\n";
  bool allPassed = true;
  for (int port = 0; port < rig.Drives(); ++port) {
    const PortRecord& r = rig.Record(port);
    const bool passed = r.FinalResult == RunPass;
    allPassed = allPassed && passed;
    out << "  " << PortLabel(port) << "  ";
    if (r.FinalResult == RunNone) {
      out << "not run\n";
      continue;
    }
    out << RunResultText(r.FinalResult);
    if (!passed) {
      const TestItemRow* row = FindTestItem(r.ErrorCode);
      out << "  " << (row != nullptr ? row->Code : "") << " "
          << (row != nullptr ? row->FailText : "");
    }
    out << "  serial " << Trimmed(r.SerialNumber) << "  WWN " << r.WWN << "\n";
  }
  return allPassed;
}

}  // namespace

std::optional<DemoOptions> ParseDemoArguments(std::span<const std::string_view> args,
                                              std::string& error) {
  DemoOptions options;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    if (arg == "--simulated") continue;
    if (arg != "--folder" && arg != "--drives") {
      error = "unknown argument: " + std::string(arg);
      return std::nullopt;
    }
    if (k + 1 == args.size() || args[k + 1].empty()) {
      error = std::string(arg) + " needs a value";
      return std::nullopt;
    }
    const std::string_view value = args[++k];
    if (arg == "--folder") {
      options.folder = value;
      continue;
    }
    int drives = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), drives);
    if (ec != std::errc() || end != value.data() + value.size() || drives < 1 ||
        drives > kDemoMaxDrives) {
      error = "--drives takes a number from 1 to 50, not " + std::string(value);
      return std::nullopt;
    }
    options.drives = drives;
  }
  return options;
}

int RunSimulatedStation(const DemoOptions& options, const std::string& stationFiles,
                        std::ostream& out) {
  std::error_code error;
  const fs::path folder = fs::absolute(options.folder, error);
  if (error) {
    out << "cannot use the folder " << options.folder << ": " << error.message() << "\n";
    return 1;
  }
  try {
    StationRig::Options o;
    o.drives = options.drives;
    o.folder = folder.string();
    o.realTime = options.realTime;
    o.realSteps = true;
    StationRig rig(o);
    ProductionConsole& console = rig.Console();
    console.Paths.Station = {PathIn(folder, "pc.ini"), PathIn(folder, "station.key")};
    out << "KX production station on the simulated station\nProgram folder: " << folder.string()
        << "\n";
    if (!PrepareProgramFolder(folder, stationFiles, console.Paths.Station, out) ||
        !LoadStationSettings(rig, folder, out))
      return 1;

    const FlashParamRecord flash = rig.TheRigStation().FlashParam;
    for (int port = 0; port < rig.Drives(); ++port)
      rig.Replug(port, [&flash](sim::SimDriveConfig& c) { ModelFlashPart(flash, c); });
    rig.Refresh();
    const SettingBlockRecord& s = rig.Settings();
    out << "Flash part: " << s.FlashUniName << " (" << s.FlashName << "), "
        << unsigned{flash.Channels} << " channels x " << unsigned{flash.Banks} << " banks, "
        << flash.TotalBlocks << " blocks of " << flash.PagesPerBlock << " pages\n";
    PrintDrives(rig, out);

    out << "START: " << std::size(kDemoItems) << " test items on every drive\n";
    ShowProgress(rig, out);
    rig.Start();
    rig.Window().onProgress = nullptr;
    const bool allPassed = PrintResults(rig, out);
    out << "Result log: " << console.Log.LogFileName << "\n" << rig.LogText();
    return allPassed ? 0 : 1;
  } catch (const std::exception& e) {
    out << "the simulated station cannot run: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace kx::testing
