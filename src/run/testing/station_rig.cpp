#include "run/testing/station_rig.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/linux/system_clock.h"
#include "run/result_log.h"
#include "run/testing/rig_station.h"
#include "sim/planted_preformat.h"

namespace kx::testing {

UiPort::Answer RecordingWindow::Ask(std::string_view text, std::string_view caption, Icon,
                                    Buttons buttons) {
  messages.push_back(std::string(caption) + ": " + std::string(text));
  return buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel ? Answer::Yes : Answer::Ok;
}

std::optional<std::string> RecordingWindow::Input(std::string_view caption, std::string_view prompt,
                                                  std::string_view, bool) {
  asked.push_back(std::string(caption) + ": " + std::string(prompt));
  if (inputs.empty()) return std::nullopt;
  // A queued nullopt cancels in its turn: with "A" and then nullopt queued, the first box gets "A"
  // and the second is cancelled.
  std::optional<std::string> text = std::move(inputs.front());
  inputs.pop_front();
  return text;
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

  // Rounded up to whole hubs: 25 drives give (25 + 9) / 10 = 3. No drives give 0, which the loop
  // raises to one hub.
  const int hubs = (options.drives + kRigHubPorts - 1) / kRigHubPorts;
  for (int h = 0; h < std::max(hubs, 1); ++h) roots_.push_back(sim_.AddRootHub(kRigHubPorts));
  drives_.resize(static_cast<size_t>(options.drives));
  for (int port = 0; port < options.drives; ++port) PlugDrive(port);

  // The erase of all data leaves the drive zeroed, as the zero-value test expects after it.
  steps_.OnStep("EraseAllData", [this](int port) {
    if (port >= 0 && port < Drives())
      Drive(port).WithState([](sim::SimDriveState& d) { d.userArea.Erase(); });
  });

  SetUpRigStation(*station_, *records_, options.folder, options.userSectors);

  if (options.realSteps) UseRealSteps();

  // Without a console, refresh_ and console_ stay null, so Refresh, Start and Console must not be
  // used; LogText then returns an empty string.
  if (!options.console) return;
  rescanTimer_ = rescan_.Make();
  refresh_ = std::make_unique<PortRefresh>(window_, window_, *rescanTimer_);
  Watchdogs::TimerFactory factory;
  if (!options.realTime) factory = [this] { return watchdogs_.Make(); };
  console_ =
      std::make_unique<ProductionConsole>(*refresh_, window_, window_, StepsInUse(), factory);
  SetPaths(console_->Paths);
  console_->ChooseDailyLogFile();
  Refresh();
}

const ProductionSteps& StationRig::StepsInUse() const {
  return options_.realSteps ? realSteps_ : steps_.Steps();
}

void StationRig::SetPaths(ConsolePaths& paths) const {
  paths.ProgramFolder = options_.folder + "/";
  paths.LogDir = paths.ProgramFolder + "log/";
  paths.IniPath = paths.ProgramFolder + "KXMPTOOL.ini";
  paths.PlugInCountPath = paths.ProgramFolder + "KXPlugInCount.log";
}

StationRig::~StationRig() {
  // The console was given the refresh by reference, so it goes first. Left to the member order,
  // mailbox_ would be destroyed before both.
  console_.reset();
  refresh_.reset();
}

sim::SimDriveConfig StationRig::DriveConfig() const {
  sim::SimDriveConfig config;
  config.userSectors = options_.userSectors;
  config.identity.model = "KXR30X SATA SSD";
  config.identity.firmware = "KX1.00";
  return config;
}

platform::Backends StationRig::Backends() {
  // These are plain pointers to the rig's own members, which are declared before platform_ and so
  // outlive the installed platform; keep that order.
  platform::Backends b;
  b.io = &io_;
  b.clock = realClock_ ? realClock_.get() : static_cast<platform::Clock*>(&clock_);
  b.sleeper = realSleeper_ ? realSleeper_.get() : static_cast<platform::Sleeper*>(&clock_);
  if (options_.realSteps) b.disks = &hostDisks_;
  b.debug = &debug_;
  b.console = &console_lines_;
  b.usb = &sim_;
  b.events = &sim_;
  b.ejector = &ejector_;
  return b;
}

platform::PassThroughResult StationRig::LatentIo::Scsi(std::string_view path,
                                                       const platform::ScsiCommand& command) {
  // Sleeps in real time even when the station runs on the fake clock, and on the calling thread,
  // so commands from different threads wait side by side.
  if (latencyUs_ != 0) std::this_thread::sleep_for(std::chrono::microseconds(latencyUs_));
  return inner_.Scsi(path, command);
}

platform::PassThroughResult StationRig::LatentIo::Ata(std::string_view path,
                                                      platform::AtaCommand& command) {
  if (latencyUs_ != 0) std::this_thread::sleep_for(std::chrono::microseconds(latencyUs_));
  return inner_.Ata(path, command);
}

platform::EjectResult StationRig::LatentEjector::Eject(uint32_t devInst) {
  if (latencyUs_ != 0) std::this_thread::sleep_for(std::chrono::microseconds(latencyUs_));
  return inner_.Eject(devInst);
}

void StationRig::EnableAllItems() {
  SettingBlockRecord& s = Settings();
  for (int id = 1; id <= 32; ++id) s.TestItemEnable[static_cast<size_t>(id)] = id != 21;
  s.CheckedItemCount = 30;
}

void StationRig::PlugDrive(int port, const std::function<void(sim::SimDriveConfig&)>& edit) {
  sim::SimDriveConfig config = DriveConfig();
  config.identity.serial = "SIMDRIVE" + std::to_string(1000 + port);
  // The edits run last and in this order, so a replug's edit wins over the rig-wide one. Either
  // may change the serial, which is SIMDRIVE1003 for port 3.
  if (options_.driveConfig) options_.driveConfig(config);
  if (edit) edit(config);
  // The hub list counts from 0 and hub ports from 1: port 13 goes to roots_[1], hub port 4.
  auto drive = sim_.Plug(roots_.at(static_cast<size_t>(port / kRigHubPorts)),
                         port % kRigHubPorts + 1, config);
  drive->SetLogEnabled(false);
  // This drops the rig's hold on the old drive, so a reference taken from Drive before a replug
  // must not be used after it.
  drives_.at(static_cast<size_t>(port)) = std::move(drive);
}

void StationRig::UseRealSteps() {
  UseStandInImages(*station_, *records_, options_.folder);
  realSteps_ = DefaultProductionSteps();
  // The simulated pre-format task changes no flash: a passing pre-format leaves its code pages
  // planted here, as the drive's own would.
  const auto preformat = realSteps_.Preformat;
  realSteps_.Preformat = [this, preformat](int port, ProductionSteps::Buffer buffer, bool erase,
                                           bool laterBad, bool repairUsed, uint32_t address) {
    if (!preformat(port, buffer, erase, laterBad, repairUsed, address)) return false;
    // Code page 3 is written when the station's flash parameters turn block remapping on.
    const PortRunContext* context = FindRunContext(port);
    sim::PlantPassedPreformat(Drive(port),
                              context != nullptr && context->Flash.ConfigFlags[0] != 0);
    return true;
  };
}

void StationRig::Replug(int port, const std::function<void(sim::SimDriveConfig&)>& edit) {
  // The hub port has to be free before the new drive takes it. The new drive starts from the rig's
  // defaults, not from the old drive's edits.
  sim_.Unplug(roots_.at(static_cast<size_t>(port / kRigHubPorts)), port % kRigHubPorts + 1);
  PlugDrive(port, edit);
}

void StationRig::Refresh() {
  RunToEnd(refresh_->EnumUSBDevice());
}

void StationRig::Start() {
  RunToEnd(console_->ExecuteBtnClick());
}

void StationRig::PostWatchdogTime(uint64_t ms) {
  PostToMain([this, ms] {
    // Time moves on before the due timers are looked for; in the other order, a watchdog falling
    // due within these ms would not fire on this call.
    clock_.Advance(ms);
    watchdogs_.FireDue();
  });
}

std::string StationRig::LogText() const {
  if (!console_) return {};
  std::ifstream in(console_->Log.LogFileName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kx::testing
