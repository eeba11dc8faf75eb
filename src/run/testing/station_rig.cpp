#include "run/testing/station_rig.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/linux/system_clock.h"
#include "run/result_log.h"
#include "sim/loader_blocks.h"
#include "sim/stand_in_images.h"

namespace kx::testing {

void RecordingWindow::ShowMessage(std::string_view text, std::string_view caption, Icon) {
  messages.push_back(std::string(caption) + ": " + std::string(text));
}

void RecordingWindow::ShowWarning(std::string_view text, std::string_view caption) {
  messages.push_back(std::string(caption) + ": " + std::string(text));
}

bool RecordingWindow::CaptureForegroundWindow(QImage& image) {
  if (!captureWindow) return false;
  image = QImage(32, 24, QImage::Format_RGB32);
  image.fill(Qt::gray);
  return true;
}

StationRig::StationRig(const Options& options) : options_(options) {
  if (options.realTime) {
    realClock_ = std::make_unique<platform::linux_backend::SystemClock>();
    realSleeper_ = std::make_unique<platform::linux_backend::SystemSleeper>();
  }
  platform_ = std::make_unique<platform::ScopedPlatform>(Backends());
  std::filesystem::create_directories(options.folder);

  const int hubs = (options.drives + kRigHubPorts - 1) / kRigHubPorts;
  for (int h = 0; h < std::max(hubs, 1); ++h) roots_.push_back(sim_.AddRootHub(kRigHubPorts));
  drives_.resize(static_cast<size_t>(options.drives));
  for (int port = 0; port < options.drives; ++port) PlugDrive(port);

  // The erase of all data leaves the drive zeroed, as the zero-value test expects after it.
  steps_.OnStep("EraseAllData", [this](int port) {
    if (port >= 0 && port < Drives())
      Drive(port).WithState([](sim::SimDriveState& d) { d.userArea.Erase(); });
  });

  Station& st = *station_;
  st.GdpProgramPath = options.folder + "/GDP.bin";  // none: the start checks skip the SPI state
  st.TestProgramPath = options.folder + "/satatest.bin";
  SettingBlockRecord& s = st.SettingBlock;
  s.Channel = 4;
  s.Bank = 2;
  s.ModelNum = "KXR30X SATA SSD";
  s.FirmwareVer = "KX1.00";
  s.LBACapacity = static_cast<uint32_t>(options.userSectors);
  s.SerialNum = "KX0000000001";
  s.UID = "500000000";
  s.RWTestPercentageValue = 10;
  s.RWTestPercentageCycle = 1;
  s.WTestFullCycle = 1;
  s.RWTestFullCycle = 1;
  records_->BinFilesOk = 1;
  records_->APGlobal.SataBinName = "SYS_TEST.bin";
  records_->APGlobal.FwVersionNumber = "123";
  std::ofstream(options.folder + "/SYS_TEST.bin", std::ios::binary) << std::string(4096, 'F');
  if (!st.AllocPortBuffers()) throw std::runtime_error("no memory for the port buffers");

  if (options.realSteps) UseRealSteps();

  rescanTimer_ = rescan_.Make();
  refresh_ = std::make_unique<PortRefresh>(window_, window_, *rescanTimer_);
  Watchdogs::TimerFactory factory;
  if (!options.realTime) factory = [this] { return watchdogs_.Make(); };
  console_ = std::make_unique<ProductionConsole>(
      *refresh_, window_, options.realSteps ? realSteps_ : steps_.Steps(), factory);
  ConsolePaths& paths = console_->Paths;
  paths.ProgramFolder = options.folder + "/";
  paths.LogDir = paths.ProgramFolder + "log/";
  paths.IniPath = paths.ProgramFolder + "KXMPTOOL.ini";
  paths.PlugInCountPath = paths.ProgramFolder + "KXPlugInCount.log";
  console_->ChooseDailyLogFile();
  Refresh();
}

StationRig::~StationRig() {
  console_.reset();
  refresh_.reset();
}

sim::SimDriveConfig StationRig::DriveConfig() const {
  sim::SimDriveConfig config;
  config.userSectors = options_.userSectors;
  config.inquiry.chipId = sim::ChipId("k704");
  config.identity.model = "KXR30X SATA SSD";
  config.identity.firmware = "KX1.00";
  return config;
}

platform::Backends StationRig::Backends() {
  platform::Backends b;
  b.io = &io_;
  b.clock = realClock_ ? realClock_.get() : static_cast<platform::Clock*>(&clock_);
  b.sleeper = realSleeper_ ? realSleeper_.get() : static_cast<platform::Sleeper*>(&clock_);
  if (options_.realSteps) b.disks = &hostDisks_;
  b.debug = &debug_;
  b.console = &console_lines_;
  b.usb = &sim_;
  b.events = &sim_;
  b.ejector = &sim_;
  return b;
}

platform::PassThroughResult StationRig::LatentIo::Scsi(std::string_view path,
                                                       const platform::ScsiCommand& command) {
  if (latencyUs_ != 0) std::this_thread::sleep_for(std::chrono::microseconds(latencyUs_));
  return inner_.Scsi(path, command);
}

platform::PassThroughResult StationRig::LatentIo::Ata(std::string_view path,
                                                      platform::AtaCommand& command) {
  if (latencyUs_ != 0) std::this_thread::sleep_for(std::chrono::microseconds(latencyUs_));
  return inner_.Ata(path, command);
}

void StationRig::EnableAllItems() {
  SettingBlockRecord& s = Settings();
  for (int id = 1; id <= 32; ++id) s.TestItemEnable[static_cast<size_t>(id)] = id != 21;
  s.CheckedItemCount = 30;
}

void StationRig::PlugDrive(int port, const std::function<void(sim::SimDriveConfig&)>& edit) {
  sim::SimDriveConfig config = DriveConfig();
  config.identity.serial = "SIMDRIVE" + std::to_string(1000 + port);
  if (options_.driveConfig) options_.driveConfig(config);
  if (edit) edit(config);
  auto drive = sim_.Plug(roots_.at(static_cast<size_t>(port / kRigHubPorts)),
                         port % kRigHubPorts + 1, config);
  drive->SetLogEnabled(false);
  drives_.at(static_cast<size_t>(port)) = std::move(drive);
}

void StationRig::UseRealSteps() {
  Station& st = *station_;
  std::string error;
  if (!sim::WriteStandInProgramImages(options_.folder, error) ||
      !sim::WriteStandInImages(
          options_.folder,
          sim::StandInFirmwareImages(records_->APGlobal.SataBinName, "SYS_TEST_U.bin"), error))
    throw std::runtime_error(error);
  st.GdpProgramPath = options_.folder + "/GDP.bin";
  st.TestProgramPath = options_.folder + "/satatest.bin";
  st.RawDumpFolder = options_.folder;
  realSteps_ = DefaultProductionSteps();
  // The simulated pre-format task changes no flash: a passing pre-format leaves its code pages
  // in the loader blocks here, as the drive's own would.
  const auto preformat = realSteps_.Preformat;
  realSteps_.Preformat = [this, preformat](int port, ProductionSteps::Buffer buffer, bool erase,
                                           bool laterBad, bool repairUsed, uint32_t address) {
    if (!preformat(port, buffer, erase, laterBad, repairUsed, address)) return false;
    sim::SimDrive& drive = Drive(port);
    const sim::SimDriveConfig& config = drive.Config();
    sim::PreformatLayout layout;
    layout.loaderBlocks.assign(config.controller.diagnostic.loaderBlocks.begin(),
                               config.controller.diagnostic.loaderBlocks.end());
    layout.defects.resize(config.flash.channels);
    layout.earlyBad.resize(config.flash.channels);
    layout.unitBlocks = {{0x0020, 0x0021}};
    // Code page 3 is written when the station's flash parameters turn block remapping on.
    if (const PortRunContext* context = FindRunContext(port))
      layout.codePage3 = context->Flash.ConfigFlags[0] != 0;
    drive.WithState([&](sim::SimDriveState& d) { sim::PlantPreformat(d.flash, layout); });
    return true;
  };
}

void StationRig::Replug(int port, const std::function<void(sim::SimDriveConfig&)>& edit) {
  sim_.Unplug(roots_.at(static_cast<size_t>(port / kRigHubPorts)), port % kRigHubPorts + 1);
  PlugDrive(port, edit);
}

void StationRig::Refresh() {
  refresh_->EnumUSBDevice();
}

void StationRig::PostWatchdogTime(uint64_t ms) {
  PostToMain([this, ms] {
    clock_.Advance(ms);
    watchdogs_.FireDue();
  });
}

std::string StationRig::LogText() const {
  std::ifstream in(console_->Log.LogFileName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kx::testing
