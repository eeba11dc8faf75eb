#include "app/headless_round.h"

#include <QImage>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_options.h"
#include "kxlib/station.h"
#include "platform/platform.h"
#include "platform/regular_file.h"
#include "production/flash_part_apply.h"
#include "production/flash_part_list.h"
#include "production/settings_file.h"
#include "run/error_reports.h"
#include "run/one_shot_timer.h"
#include "run/port_refresh.h"
#include "run/production_console.h"
#include "run/result_log.h"
#include "run/run_records.h"
#include "run/station_events.h"
#include "run/test_item_table.h"
#include "run/ui_port.h"
#include "sim/stand_in_images.h"

namespace kx::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSettingsFile = "KXMPTOOL.ini";
constexpr std::string_view kPartListFile = "Flash.ini";
constexpr std::string_view kTimingFile = "TMC.ini";
// How often the elapsed time is printed while the round waits for its drives.
constexpr uint64_t kProgressEveryMs = 10'000;

// The sample product, written into a new program folder's settings over the sample's. START
// accepts 1 to 4 channels (the sample settings have 8), and the sample's defect share (48 per
// mille) is too close to its reserve (68) for START's reserve check. The part is the list's SLC
// part, 2,048 blocks of 64 pages of 4 KiB.
struct SampleProduct {
  std::string_view part = "WBS";
  uint8_t channels = 4;
  uint8_t banks = 2;
  uint8_t defectPerMille = 30;  // reserve 68 - 30 = 38, START's default least difference
  std::string_view firstSerial = "KX0000000001";
  // The identity the simulated drives answer.
  std::string_view model = "KXR30X SATA SSD";
  std::string_view firmware = "KX1.00";
};
constexpr SampleProduct kSampleProduct;

// The firmware image the round downloads and its version number (the settings pages that
// choose them are the main window's).
constexpr std::string_view kSataImage = "SYS_TEST.bin";
constexpr std::string_view kUsbImage = "SYS_TEST_U.bin";
constexpr std::string_view kFirmwareVersion = "123";

std::string PathIn(const fs::path& folder, std::string_view name) {
  return (folder / name).string();
}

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

std::string TimeText(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

std::string_view Trimmed(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

bool IsRecordFailure(std::string_view text) {
  return text == kLogOpenFailedText || text == kLogDirFailedText ||
         text == kCounterSaveFailedText || text == kErrorReportFailedText ||
         text.starts_with(kSettingsSaveFailedText) || text.starts_with(kPlugInSaveFailedText);
}

// The main window as text: what the round shows is printed, nothing is asked.
class TextWindow final : public StationEvents, public UiPort {
 public:
  TextWindow(std::ostream& out, uint64_t startTick) : out_(out), startTick_(startTick) {}

  // StationEvents
  void ElapsedTimeShown(std::string_view text) override {
    const uint64_t now = platform::TheClock().TickMs();
    if (text.empty() || now < lastShown_ + kProgressEveryMs) return;
    lastShown_ = now;
    out_ << Seconds(now - startTick_) << "  still running: " << text << std::endl;
  }
  void PortProgressed(int port, const PortProgress& p) override {
    if (port < 0 || port >= kPortCount) return;
    uint32_t& last = gauges_[static_cast<size_t>(port)];
    if (last == p.MainGauge) return;
    last = p.MainGauge;
    char gauge[16];
    std::snprintf(gauge, sizeof gauge, "%3u%%", p.MainGauge);
    out_ << Seconds(platform::TheClock().TickMs() - startTick_) << "  " << PortLabel(port) << "  "
         << gauge << "  " << p.Caption << std::endl;
    if (onProgress) onProgress();
  }
  void StartEnabled(bool enabled) override { startEnabled_ = enabled; }
  bool StartVisibleAndEnabled() const override { return startEnabled_; }

  // UiPort: every message printed; nobody is there to answer a question or an input box.
  Answer Ask(std::string_view text, std::string_view caption, Icon, Buttons buttons) override {
    Note(text, caption);
    return buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
  }
  std::optional<std::string> Input(std::string_view, std::string_view, std::string_view,
                                   bool) override {
    return std::nullopt;
  }
  std::optional<std::string> OpenFileName(std::string_view, std::string_view,
                                          std::string_view) override {
    return std::nullopt;
  }
  std::optional<std::string> SaveFileName(std::string_view, std::string_view,
                                          std::string_view) override {
    return std::nullopt;
  }

  bool recordFailed = false;
  std::function<void()> onProgress;  // after each port's progress is shown

 private:
  void Note(std::string_view text, std::string_view caption) {
    out_ << "Station: " << (caption.empty() ? "" : std::string(caption) + ": ") << text
         << std::endl;
    if (IsRecordFailure(text)) recordFailed = true;
  }

  std::ostream& out_;
  uint64_t startTick_;
  uint64_t lastShown_ = 0;
  bool startEnabled_ = true;
  std::array<uint32_t, kPortCount> gauges_ = [] {
    std::array<uint32_t, kPortCount> g;
    g.fill(~0u);
    return g;
  }();
};

}  // namespace

struct HeadlessRound::State {
  State(StationStartup& startup, fs::path folder, fs::path samples, std::ostream& out,
        std::ostream& err)
      : startup(startup),
        folder(std::move(folder)),
        samples(std::move(samples)),
        out(out),
        err(err) {}

  StationStartup& startup;
  fs::path folder;
  fs::path samples;
  std::ostream& out;
  std::ostream& err;
  uint64_t startTick = platform::TheClock().TickMs();
  TextWindow window{out, startTick};
  QtOneShotTimer rescanTimer;
  std::unique_ptr<PortRefresh> refresh;
  std::unique_ptr<ProductionConsole> console;
  bool closeRequested = false;
  bool closeDelivered = false;

  // A close request reaches the round once its workers run (one that came while START's
  // checks ran is delivered with the first progress).
  void DeliverClose() {
    if (!closeRequested || closeDelivered || TheRunRecords().RunInProgress == 0) return;
    closeDelivered = true;
    console->CloseRequest();
  }

  // A setup problem: on stderr, and the exit code.
  int Refuse(const std::string& why) {
    for (size_t at = 0; at < why.size();) {
      const size_t end = std::min(why.find('\n', at), why.size());
      err << kProgramName << ": " << why.substr(at, end - at) << "\n";
      at = end + 1;
    }
    err.flush();
    return kExitSetup;
  }
  std::string PrepareFolder();
  std::string LoadSettings();
  int Prepare();
  int RunRound();
};

// A new folder gets the sample files; the station's own folder keeps its files, and one that
// is missing is reported.
std::string HeadlessRound::State::PrepareFolder() {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return "cannot make the program folder " + folder.string() + ": " + error.message();
  const std::string_view files[] = {kSettingsFile, kPartListFile, kTimingFile};
  const bool isNew = std::ranges::none_of(
      files, [&](std::string_view f) { return fs::exists(folder / f, error); });
  if (!isNew) {
    for (std::string_view f : files)
      if (!fs::exists(folder / f, error))
        return PathIn(folder, f) + " is missing from the program folder";
    return {};
  }
  out << "A new program folder: the station's sample files are copied into it\n";
  for (std::string_view name : {kPartListFile, kTimingFile}) {
    fs::copy_file(samples / name, folder / name, error);
    if (error) return "cannot copy " + PathIn(samples, name) + ": " + error.message();
  }
  IniText text;
  SettingBlockRecord settings;
  FlashParamRecord flash;
  const StationFiles& stationFiles = console->Paths.Station;
  if (!LoadToolIni(PathIn(samples, kSettingsFile), text, settings, flash, stationFiles))
    return "cannot read the sample settings " + PathIn(samples, kSettingsFile);
  settings.FlashUniName = kSampleProduct.part;
  settings.Channel = kSampleProduct.channels;
  settings.Bank = kSampleProduct.banks;
  settings.DefPercentage = kSampleProduct.defectPerMille;
  settings.SerialNum = kSampleProduct.firstSerial;
  settings.ModelNum = kSampleProduct.model;
  settings.FirmwareVer = kSampleProduct.firmware;
  settings.SNAutoInc = 1;
  settings.UIDAutoInc = 1;
  flash.EnSPI = 1;  // the simulated drives have SPI flash
  if (!SaveToolIni(PathIn(folder, kSettingsFile), text, settings, flash, stationFiles))
    return "cannot write " + PathIn(folder, kSettingsFile);
  return {};
}

// The settings file loaded and the flash part it names applied, as the station starts up.
std::string HeadlessRound::State::LoadSettings() {
  Station& st = TheStation();
  const ToolIniLoad load = LoadToolIni(console->Paths.IniPath, console->Ini, st.SettingBlock,
                                       st.FlashParam, console->Paths.Station);
  if (!load.problems.empty()) {
    std::string text;
    for (const std::string& p : load.problems) text += (text.empty() ? "" : "\n") + p;
    return text;
  }
  if (!load) return "cannot read the settings " + console->Paths.IniPath;
  int vendors = 0, parts = 0;
  if (!LoadFlashList(PathIn(folder, kPartListFile), st.FlashList, vendors, parts))
    return "cannot read the flash part list " + PathIn(folder, kPartListFile);
  const std::string& name = st.SettingBlock.FlashUniName;
  const auto row = static_cast<size_t>(
      FindFlashByName(st.FlashList.FlashPartTable, static_cast<size_t>(parts), name));
  if (st.FlashList.FlashPartTable[row].UniName != name)
    return "the flash part " + name + " is not in " + PathIn(folder, kPartListFile);
  st.TimingProfilePath = PathIn(folder, kTimingFile);
  if (!ApplyFlashPart(row)) return "the flash part " + name + " has an unusable geometry";
  if (startup.Simulated()) {
    SettingBlockRecord& s = st.SettingBlock;
    s.TestItemEnable.fill(0);
    for (int id : kSimulatedItems) s.TestItemEnable[static_cast<size_t>(id)] = 1;
    s.CheckedItemCount = static_cast<uint8_t>(std::size(kSimulatedItems));
    s.LBACapacity = static_cast<uint32_t>(kSimulatedSectors);
  }
  return {};
}

int HeadlessRound::State::Prepare() {
  Station& st = TheStation();
  RunRecords& run = TheRunRecords();
  const bool simulated = startup.Simulated();
  out << "KX production station on " << (simulated ? "the simulated station" : "this machine")
      << "\nProgram folder: " << folder.string() << "\n";

  ConsolePaths& paths = console->Paths;
  paths.ProgramFolder = folder.string() + "/";
  paths.LogDir = paths.ProgramFolder + "log/";
  paths.IniPath = PathIn(folder, kSettingsFile);
  paths.PlugInCountPath = PathIn(folder, "KXPlugInCount.log");
  if (simulated) paths.Station = {PathIn(folder, "pc.ini"), PathIn(folder, "station.key")};

  if (std::string why = PrepareFolder(); !why.empty()) return Refuse(why);
  if (std::string why = LoadSettings(); !why.empty()) return Refuse(why);
  try {
    console->ChooseDailyLogFile();
  } catch (const LogDirectoryError& e) {
    return Refuse(std::string(e.what()) + " (" + paths.LogDir + ")");
  }

  st.GdpProgramPath = PathIn(folder, "GDP.bin");
  st.TestProgramPath = PathIn(folder, "satatest.bin");
  st.RawDumpFolder = folder.string();
  run.APGlobal.SataBinName = kSataImage;
  run.APGlobal.FwVersionNumber = kFirmwareVersion;
  if (simulated) {
    std::string error;
    if (!sim::WriteStandInProgramImages(folder, error) ||
        !sim::WriteStandInImages(folder, sim::StandInFirmwareImages(kSataImage, kUsbImage), error))
      return Refuse(error);
    try {
      startup.PlugSimulatedDrives(st.FlashParam);
    } catch (const StartupError& e) {
      return Refuse(e.what());
    }
  }
  run.BinFilesOk = fs::exists(st.GdpProgramPath) && fs::exists(st.TestProgramPath) ? 1 : 0;
  if (!st.AllocPortBuffers()) return Refuse("no memory for the port buffers");
  return kExitPassed;
}

int HeadlessRound::State::RunRound() {
  if (const int refused = Prepare(); refused != kExitPassed) return refused;
  Station& st = TheStation();
  RunRecords& run = TheRunRecords();
  refresh->EnumUSBDevice();
  const SettingBlockRecord& s = st.SettingBlock;
  const FlashParamRecord& flash = st.FlashParam;
  out << "Flash part: " << s.FlashUniName << " (" << s.FlashName << "), "
      << unsigned{flash.Channels} << " channels x " << unsigned{flash.Banks} << " banks, "
      << flash.TotalBlocks << " blocks of " << flash.PagesPerBlock << " pages\n";
  out << "Drives found:\n";
  const int ports = PortsToVisit(run.HubPortCount);
  for (int port = 0; port < ports; ++port) {
    const PortRecord& r = run.PortStatusTable[static_cast<size_t>(port)];
    if (r.Supported != 0)
      out << "  " << PortLabel(port) << "  " << r.DevicePath << "  " << r.CapacityMB << " MB\n";
  }
  if (closeRequested) {
    out << "Stopped before the round\n";
    return kExitStopped;
  }

  // This round's rows: what the day's log gains from here on.
  const std::string logBefore = console->Log.LogFileName;
  std::error_code error;
  const uintmax_t sizeBefore = fs::exists(logBefore, error) ? fs::file_size(logBefore, error) : 0;
  const uint64_t roundStart = platform::TheClock().TickMs();
  const auto items = std::count_if(s.TestItemEnable.begin() + kFirstTestItem,
                                   s.TestItemEnable.begin() + kLastTestItem + 1,
                                   [](uint32_t on) { return on != 0; });
  out << "START: " << items << " test items on every drive" << std::endl;
  console->ExecuteBtnClick();
  const uint64_t roundMs = platform::TheClock().TickMs() - roundStart;

  int passed = 0, failed = 0;
  out << "Results:\n";
  for (int port = 0; port < ports; ++port) {
    const PortRecord& r = run.PortStatusTable[static_cast<size_t>(port)];
    if (r.FinalResult == RunNone) continue;
    const bool pass = r.FinalResult == RunPass;
    ++(pass ? passed : failed);
    out << "  " << PortLabel(port) << "  " << RunResultText(r.FinalResult);
    if (!pass) {
      const TestItemRow* row = FindTestItem(r.ErrorCode);
      out << "  " << (row != nullptr ? row->Code : "") << " "
          << (row != nullptr ? row->FailText : "");
    }
    out << "  serial " << Trimmed(r.SerialNumber) << "  WWN " << r.WWN << "\n";
  }
  out << "Passed " << passed << ", failed " << failed << ", time " << TimeText(roundMs) << "\n";

  const std::string logNow = console->Log.LogFileName;
  // The log is read as a picked file is: a name that is not a regular file reads as nothing.
  const std::string text = platform::ReadRegularFile(logNow).content;
  const size_t headerEnd = text.find('\n');
  out << "Result log: " << logNow << "\n";
  if (headerEnd != std::string::npos) {
    out << text.substr(0, headerEnd + 1);
    const size_t from =
        logNow == logBefore ? std::max<size_t>(sizeBefore, headerEnd + 1) : headerEnd + 1;
    if (from < text.size()) out << text.substr(from);
  }
  out.flush();

  if (window.recordFailed) return kExitRecordFailed;
  if (closeRequested) return kExitStopped;
  return passed > 0 && failed == 0 ? kExitPassed : kExitDriveFailed;
}

HeadlessRound::HeadlessRound(StationStartup& startup, std::string folder, std::string stationFiles,
                             std::ostream& out, std::ostream& err)
    : state_(std::make_unique<State>(startup, fs::absolute(folder).lexically_normal(),
                                     fs::path(stationFiles), out, err)) {
  state_->refresh =
      std::make_unique<PortRefresh>(state_->window, state_->window, state_->rescanTimer);
  state_->console = std::make_unique<ProductionConsole>(*state_->refresh, state_->window,
                                                        state_->window, startup.Steps());
  state_->window.onProgress = [state = state_.get()] { state->DeliverClose(); };
}

HeadlessRound::~HeadlessRound() {
  state_->console.reset();
  state_->refresh.reset();
}

int HeadlessRound::Run() {
  return state_->RunRound();
}

int HeadlessRound::Prepare() {
  return state_->Prepare();
}

const ConsolePaths& HeadlessRound::Paths() const {
  return state_->console->Paths;
}

const IniText& HeadlessRound::Ini() const {
  return state_->console->Ini;
}

void HeadlessRound::RequestClose() {
  state_->closeRequested = true;
  state_->DeliverClose();
}

}  // namespace kx::app
