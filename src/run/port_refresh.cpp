#include "run/port_refresh.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "kxlib/bridge_chip.h"
#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "kxlib/text_and_bytes.h"
#include "kxlib/usb_enumeration.h"
#include "platform/platform.h"
#include "platform/stop.h"
#include "production/drive_state.h"
#include "run/ap_global.h"
#include "run/job_support.h"
#include "run/main_thread.h"
#include "run/run_records.h"

namespace kx {

namespace {

constexpr uint32_t kRescanDeferredMs = 200;  // a refresh asked for while one ran
constexpr BridgeType kBridgePio1 = 1;        // bridges that take only PIO vendor transfers
constexpr BridgeType kBridgePio14 = 14;
constexpr size_t kIdentifySerialOffset = 20;  // IDENTIFY words 10..19
constexpr size_t kIdentifySerialBytes = 20;

RunRecords& Run() {
  return TheRunRecords();
}

const SettingBlockRecord& Settings() {
  return TheStation().SettingBlock;
}

// The ports a per-port loop of the last walk visits: never past the 50 recorded.
int VisitedPorts() {
  return PortsToVisit(Run().HubPortCount);
}

// Gives the port's run context fresh copies of the station's records (settings, flash
// parameters, transfer mode) without pinning a route, before the main thread talks to the port.
void FreshContext(int port) {
  Station& station = TheStation();
  station.BeginPortRun(port);
  station.EndPortRun(port);
}

void CopyScanEntry(const UsbPortScanEntry& entry, PortRecord& record) {
  using Size = PortRecord::TextSize;
  record.Present = entry.Present;
  record.VendorId = entry.VendorId;
  record.ProductId = entry.ProductId;
  record.HubHandle = entry.HubHandle;
  SetBoundedText(record.UsbSerial, entry.UsbSerial, Size::UsbSerial);
  SetBoundedText(record.DriverKeyName, entry.DriverKeyName, Size::DriverKeyName);
  SetBoundedText(record.DeviceId, entry.DeviceId, Size::DeviceId);
}

uint32_t InterfaceTypeOf(std::string path, uint32_t current) {
  StrToLower(path);
  if (path.find("ide") != std::string::npos) return kInterfaceIde;
  if (path.find("scsi") != std::string::npos) return kInterfaceScsi;
  if (path.find("usbstor") != std::string::npos) return kInterfaceUsbStor;
  return current;
}

// The input box mode of the shared scanner buffers: serial number, PPID or both.
std::optional<InputBoxMode> SharedBufferMode(const SettingBlockRecord& s) {
  if (s.EnBarCode && s.EnPPID) return InputBoxMode::SerialNumberAndPPID;
  if (s.EnBarCode) return InputBoxMode::SerialNumber;
  if (s.EnPPID) return InputBoxMode::PPID;
  return std::nullopt;
}

// Notes the port the drive work asks while it lives (then the one noted before it again).
class OnDrive {
 public:
  OnDrive(std::atomic<int>& port, int asked) : port_(port), before_(port.exchange(asked)) {}
  ~OnDrive() { port_ = before_; }
  OnDrive(const OnDrive&) = delete;
  OnDrive& operator=(const OnDrive&) = delete;

 private:
  std::atomic<int>& port_;
  int before_;
};

}  // namespace

// Marks a refresh (or WaitPortsReady) as running; at its end the re-scan timer is armed for a
// refresh that was asked for meanwhile, and a step waiting for the refresh goes on.
class PortRefresh::Busy {
 public:
  explicit Busy(PortRefresh& refresh) : refresh_(refresh) {
    refresh_.running_ = true;
    if (refresh_.jobNotice_) refresh_.jobNotice_();  // WaitPortsReady runs in another's job
  }
  ~Busy() {
    refresh_.running_ = false;
    if (refresh_.closing_) return;  // the refresh is being destroyed with its job
    if (refresh_.jobNotice_) refresh_.jobNotice_();
    if (std::exchange(refresh_.idleWaiter_, false)) refresh_.idle_.Fire();
    if (!refresh_.pending_) return;
    refresh_.pending_ = false;
    refresh_.ArmRescan(kRescanDeferredMs);
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  PortRefresh& refresh_;
};

PortRefresh::PortRefresh(StationEvents& events, UiPort& ui, OneShotTimer& rescanTimer)
    : view_(events), ui_(ui), prompts_(ui), timer_(rescanTimer) {}

PortRefresh::~PortRefresh() {
  closing_ = true;
  // The job first: its steps and drive work use every member below.
  job_.Drop();
  StopDeviceEvents();
  timer_.Kill();
}

void PortRefresh::SetJobNotice(std::function<void()> changed) {
  jobNotice_ = std::move(changed);
}

void PortRefresh::StopForClose() {
  stopped_ = true;
  timer_.Kill();
}

void PortRefresh::DropJob() {
  closing_ = true;
  job_.Drop();
}

bool PortRefresh::StartRefreshJob(bool focusStart) {
  AssertMainThread("PortRefresh::StartRefreshJob");
  if (stopped_) return false;
  if (job_.Running()) {
    pending_ = true;  // runs once the running one has ended
    return false;
  }
  job_.Start(RefreshSteps(focusStart), [this](std::exception_ptr failure) {
    if (failure) ReportJobFailure(ui_, job_.Name(), failure);
    if (jobNotice_) jobNotice_();
  });
  if (job_.Running() && jobNotice_) jobNotice_();
  return true;
}

Task<void> PortRefresh::RefreshSteps(bool focusStart) {
  // The refresh works on every drive no other job holds.
  job_.HoldFree(kPortCount);
  co_await EnumUSBDevice();
  if (focusStart && view_.StartVisibleAndEnabled()) view_.FocusStart();
}

Task<void> PortRefresh::Idle() {
  while (running_) {
    idleWaiter_ = true;
    co_await idle_;
  }
}

uint32_t PortRefresh::ScanPorts() {
  RunRecords& run = Run();
  run.PortScanTable.fill(PortRecord{});
  UsbPortScanTable walk{};
  run.HubPortCount = BuildUsbPortMap(walk);
  for (size_t i = 0; i < walk.size(); ++i)
    if (walk[i].Present != 0) CopyScanEntry(walk[i], run.PortScanTable[i]);
  uint32_t count = kDiskInterfaceMax;
  if (EnumDiskDevicePaths(run.APGlobal.DiskInterface, &count) != 1) return 0;
  return count;
}

std::string_view PortRefresh::ChooseDevicePath(int port) {
  const OnDrive asking(drivePort_, port);
  Station& station = TheStation();
  const BridgeType type = GetBridgeChipType(port);
  PortRoute route = *station.Route(port);
  route.Bridge = type;
  std::string_view word;  // empty: the caption keeps its word
  if (IsSupportedBridgeType(type)) {
    route.UsbCmdPath = 0;
    DebugPrint("SATA PATH\r\n");
    word = "SATA";
  } else if (type == kBridgeUsbCommandPath) {
    route.UsbCmdPath = 1;
    DebugPrint("USB PATH\r\n");
    word = "USB";
  }
  station.SetRoute(port, std::move(route));
  if (type == kBridgePio1 || type == kBridgePio14) {
    // The whole station uses PIO vendor transfers from now on: the bus mode until the settings
    // are read again, the forced PIO of download and upload until the program ends.
    station.DeviceOptions.SataBusMode = 1;
    station.DeviceOptions.ForcePioTransfer = 1;
    station.TransferMode = 1;
  }
  return word;
}

Task<void> PortRefresh::SelectDevicePath(int port) {
  AssertMainThread("PortRefresh::SelectDevicePath");
  std::string_view word;
  co_await OffMainThread([this, port, &word] { word = ChooseDevicePath(port); });
  view_.CaptionShown(word);
}

void PortRefresh::ShowCaptionWords() {
  AssertMainThread("PortRefresh::ShowCaptionWords");
  for (std::string_view word : captionWords_) view_.CaptionShown(word);
  captionWords_.clear();
}

bool PortRefresh::MatchPort(int port, uint32_t diskCount) {
  RunRecords& run = Run();
  PortRecord& live = run.PortStatusTable[static_cast<size_t>(port)];
  StrToLower(live.DeviceId);
  // A device without an instance id is never matched: a disk whose parent was not found has an
  // empty parent id as well.
  if (live.DeviceId.empty()) return false;
  const auto disks =
      std::span(run.APGlobal.DiskInterface).first(std::min(diskCount, kDiskInterfaceMax));
  for (DiskInterfaceRecord& disk : disks) {
    if (disk.Matched != 0 || disk.ParentId != live.DeviceId) continue;
    if (disk.InterfacePath.size() >= PortRecord::TextSize::DevicePath) {
      DebugPrint("MatchPortDevices: port %d: the disk path is too long, not used\r\n", port);
      continue;
    }
    live.DevicePath = disk.InterfacePath;
    live.DevInst = disk.DevInst;
    live.ParentDevInst = disk.ParentDevInst;
    // The bridge identification's INQUIRY travels as a raw command block.
    TheStation().SetRoute(port, {live.DevicePath, 1, 0, kBridgeUnknown});
    live.DeviceKind = static_cast<uint32_t>(GetBridgeChipType(port));
    disk.Matched = 1;
    captionWords_.push_back(ChooseDevicePath(port));
    return true;
  }
  return false;
}

PortRefresh::ActivePorts PortRefresh::ActiveWorkers() {
  ActivePorts active{};
  for (int i = 0; i < kPortCount; ++i) active[static_cast<size_t>(i)] = Run().WorkerActive(i);
  return active;
}

uint32_t PortRefresh::MatchScannedPorts(uint32_t diskCount, const ActivePorts& active) {
  RunRecords& run = Run();
  run.ConnectedDrives = 0;
  for (int i = 0; i < VisitedPorts(); ++i) {
    PortRecord& live = run.PortStatusTable[static_cast<size_t>(i)];
    // A cancelled job asks no further drive; the ports not reached keep what they showed.
    if (platform::StopRequested()) break;
    if (active[static_cast<size_t>(i)]) {
      // Left as it is; its disk stays its own.
      if (live.Supported == 0) continue;
      ++run.ConnectedDrives;
      for (DiskInterfaceRecord& disk : run.APGlobal.DiskInterface)
        if (!disk.InterfacePath.empty() && disk.InterfacePath == live.DevicePath) disk.Matched = 1;
      continue;
    }
    const PortRecord& scan = run.PortScanTable[static_cast<size_t>(i)];
    if (scan.Present != 0) {
      live.Present = scan.Present;
      live.DeviceId = scan.DeviceId;
      live.Supported = 0;
    }
    live.DeviceKind = 0;
    if (live.Present != 1) continue;
    const OnDrive asking(drivePort_, i);
    FreshContext(i);
    const bool matched = MatchPort(i, diskCount);
    if (live.DeviceKind == 0) {
      live.Supported = 0;  // a device that is not a usable drive
      continue;
    }
    SetVendorMode(i, true);
    live.Supported = 1;
    ++run.ConnectedDrives;
    if (matched) {
      live.InterfaceType = InterfaceTypeOf(live.DevicePath, live.InterfaceType);
      live.CapacityMB = GetCapacityMB(i);
    }
  }
  return run.ConnectedDrives;
}

Task<uint32_t> PortRefresh::MatchPortDevices() {
  AssertMainThread("PortRefresh::MatchPortDevices");
  uint32_t count = 0;
  co_await OffMainThread([this, active = ActiveWorkers(), &count] {
    std::lock_guard lock(Run().PortAccessMutex);
    count = MatchScannedPorts(ScanPorts(), active);
  });
  ShowCaptionWords();
  co_return count;
}

void PortRefresh::KeepOrClear() {
  RunRecords& run = Run();
  Station& station = TheStation();
  // Every port: one that no walk reaches any more (its hub went away) is empty too.
  for (int i = 0; i < kPortCount; ++i) {
    if (run.WorkerActive(i)) continue;
    const PortRecord& scan = run.PortScanTable[static_cast<size_t>(i)];
    PortRecord& live = run.PortStatusTable[static_cast<size_t>(i)];
    if (scan.Present != 0) {
      live.Present = scan.Present;
      live.DeviceId = scan.DeviceId;
      live.Supported = 0;
      continue;
    }
    live = PortRecord{};
    station.SetRoute(i, {});
    run.APGlobal.PortFlag[static_cast<size_t>(i)] = 0;
    view_.PortCleared(i);
  }
}

void PortRefresh::AskPerPort(int port, const PerPortPrompt& kind) {
  RunRecords& run = Run();
  APGlobalRecord& g = run.APGlobal;
  const auto i = static_cast<size_t>(port);
  g.*kind.open = 1;
  (g.*kind.slot)[i].clear();
  if (Settings().BarCodeInputMode == 1) {
    SetBoundedText(run.PortStatusTable[i].*kind.field, g.*kind.shared, kind.fieldSize);
    SetBoundedText((g.*kind.slot)[i], g.*kind.shared, kind.slotSize);
  } else {
    AskInputBox(port, kind.mode);
  }
  g.*kind.open = 0;
}

void PortRefresh::AskInputBox(int port, InputBoxMode mode) {
  if (!view_.ShowInputBox(port, mode)) prompts_.Ask(port, mode);
}

bool PortRefresh::InputBoxVisible() const {
  return prompts_.Visible() || view_.InputBoxVisible();
}

void PortRefresh::AskSerialNumber(int port) {
  static constexpr PerPortPrompt kSerialNumber = {
      &APGlobalRecord::SNPromptOpen,      &APGlobalRecord::PortBarcodeSN,
      &APGlobalRecord::BarcodeSN,         &PortRecord::SerialNumber,
      PortRecord::TextSize::SerialNumber, APGlobalRecord::TextSize::SerialNumber,
      InputBoxMode::SerialNumber};
  AskPerPort(port, kSerialNumber);
  APGlobalRecord& g = Run().APGlobal;
  if (Settings().BarCodeInputMode == 1 && !g.BarcodeWWN.empty()) {
    // The MES WWN goes with the shared serial number it was asked for.
    const auto i = static_cast<size_t>(port);
    SetBoundedText(Run().PortStatusTable[i].WWN, g.BarcodeWWN, PortRecord::TextSize::WWN);
    SetBoundedText(g.PortBarcodeWWN[i], g.BarcodeWWN, APGlobalRecord::TextSize::WWN);
  }
  if (Settings().EnAutoExecuteAfterInputSn) {
    Run().APGlobal.AutoExecute = 1;
    view_.AutoStartEnabled();
  }
}

void PortRefresh::AskPpid(int port) {
  static constexpr PerPortPrompt kPpid = {&APGlobalRecord::PPIDPromptOpen,
                                          &APGlobalRecord::PortBarcodePPID,
                                          &APGlobalRecord::BarcodePPID,
                                          &PortRecord::PPID,
                                          PortRecord::TextSize::PPID,
                                          APGlobalRecord::TextSize::PPID,
                                          InputBoxMode::PPID};
  AskPerPort(port, kPpid);
}

void PortRefresh::AskWwn(int port) {
  APGlobalRecord& g = Run().APGlobal;
  g.WWNPromptOpen = 1;
  AskInputBox(port, InputBoxMode::WWN);  // a dialog in every bar-code input mode
  g.WWNPromptOpen = 0;
}

void PortRefresh::PreRead(int port, bool askSerialNumber) {
  RunRecords& run = Run();
  const SettingBlockRecord& s = Settings();
  PortDeviceRecord& device = TheStation().PortDevice[static_cast<size_t>(port)];
  const OnDrive asking(drivePort_, port);
  FreshContext(port);
  if (s.EnKeepEraseCount && !IsLoaderDevice(port))
    device.EraseCountKept = ReadEraseCountTables(port, buffer_, false) ? 1 : 0;
  if (s.EnKeepSmartInfo && !IsLoaderDevice(port))
    device.SmartKept = GetSmartInfo(port, buffer_) ? 1 : 0;
  if (askSerialNumber || !s.EnUpdateFirmwareMode || IsLoaderDevice(port) ||
      !GetIdentifyData(port, buffer_, 1))
    return;
  // The drive's own serial number, as IDENTIFY holds it (not trimmed).
  auto field = std::span(buffer_).subspan(kIdentifySerialOffset, kIdentifySerialBytes);
  SwapBytePairs(field);
  const std::string serial(
      reinterpret_cast<const char*>(field.data()),
      BoundedLength({reinterpret_cast<const char*>(field.data()), field.size()}, field.size()));
  SetBoundedText(run.PortStatusTable[static_cast<size_t>(port)].SerialNumber, serial,
                 PortRecord::TextSize::SerialNumber);
  SetBoundedText(run.APGlobal.PortBarcodeSN[static_cast<size_t>(port)], serial,
                 APGlobalRecord::TextSize::SerialNumber);
}

Task<void> PortRefresh::PreReadAndPrompt(int port) {
  const SettingBlockRecord& s = Settings();
  const PortRecord& live = Run().PortStatusTable[static_cast<size_t>(port)];
  // The serial-number prompt and the drive's own serial number exclude each other, so the
  // reads go first and the prompts follow in their order.
  const bool askSerialNumber = s.EnBarCode && live.SerialNumber.empty();
  if (s.EnKeepEraseCount || s.EnKeepSmartInfo || (!askSerialNumber && s.EnUpdateFirmwareMode))
    co_await OffMainThread([this, port, askSerialNumber] {
      std::lock_guard lock(Run().PortAccessMutex);
      PreRead(port, askSerialNumber);
    });
  else
    FreshContext(port);  // nothing to read
  // A close request ends the prompts: the open box closes as its Cancel, no further box opens.
  if (askSerialNumber && !JobCancelRequested()) AskSerialNumber(port);
  if (s.EnPPID && live.PPID.empty() && !JobCancelRequested()) AskPpid(port);
  if (s.EnBarCodeWWN && live.WWN.empty() && !JobCancelRequested()) AskWwn(port);
}

void PortRefresh::AdvancePrompt() {
  const SettingBlockRecord& s = Settings();
  RunRecords& run = Run();
  if (s.BarCodeInputMode != 1 || s.BarCodeInputMaxCnt <= run.MatchedDeviceCount ||
      run.APGlobal.BarcodeQueueArmed != 0 || InputBoxVisible())
    return;
  if (const auto mode = SharedBufferMode(s)) AskInputBox(kNoInputBoxPort, *mode);
}

bool PortRefresh::PromptOpenGuard() const {
  const SettingBlockRecord& s = Settings();
  const APGlobalRecord& g = Run().APGlobal;
  return s.BarCodeInputMode == 0 &&
         ((s.EnBarCode && g.SNPromptOpen) || (s.EnBarCodeWWN && g.WWNPromptOpen) ||
          (s.EnPPID && g.PPIDPromptOpen));
}

void PortRefresh::ArmRescan(uint32_t ms) {
  if (stopped_) return;
  timer_.Arm(ms, [this] { OnRescanTimer(); });
}

StartOff StartOffAfterRefresh(uint8_t binFilesOk, uint32_t matched, uint32_t connectDevNum) {
  if (binFilesOk == 0) return StartOff::ProgramFiles;
  if (matched == 0) return StartOff::NoDrive;
  if (connectDevNum != 0 && connectDevNum != matched) return StartOff::DriveCount;
  return StartOff::None;
}

Task<void> PortRefresh::EnumUSBDevice() {
  if (running_) {
    pending_ = true;  // runs once the running one has ended
    co_return;
  }
  if (PromptOpenGuard()) {
    ArmRescan(kRescanRetryMs);
    co_return;
  }
  AssertMainThread("PortRefresh::EnumUSBDevice");
  Busy busy(*this);
  RunRecords& run = Run();
  // The drive work takes the port mutex while it writes the port table; the main thread's steps
  // between run while no drive work does, and no lock is held across a wait.
  view_.StartEnabled(false);
  DebugPrint("EnumUSBDevice 1 \r\n");
  uint32_t diskCount = 0;
  co_await OffMainThread([this, &diskCount] {
    std::lock_guard lock(Run().PortAccessMutex);
    diskCount = ScanPorts();
  });
  // A cancelled refresh (a close request) ends between its phases: nothing more is asked of the
  // drives or the operator.
  if (JobCancelRequested()) co_return;
  KeepOrClear();
  view_.SafeRemoveColourShown(SafeRemoveColour::WindowText);
  uint32_t matched = 0;
  co_await OffMainThread([this, diskCount, active = ActiveWorkers(), &matched] {
    std::lock_guard lock(Run().PortAccessMutex);
    matched = MatchScannedPorts(diskCount, active);
  });
  if (JobCancelRequested()) co_return;
  run.MatchedDeviceCount = matched;
  ShowCaptionWords();
  for (int i = 0; i < VisitedPorts(); ++i) {
    if (run.WorkerActive(i) || run.PortStatusTable[static_cast<size_t>(i)].Supported == 0) continue;
    co_await PreReadAndPrompt(i);
    if (JobCancelRequested()) co_return;
  }
  view_.PanelsChanged();

  const SettingBlockRecord& s = Settings();
  if (run.MatchedDeviceCount != 0) {
    DebugPrint("EnumUSBDevice 4 \r\n");
    view_.StartEnabled(StartOffAfterRefresh(run.BinFilesOk, run.MatchedDeviceCount,
                                            s.ConnectDevNum) == StartOff::None);
    AdvancePrompt();
    DebugPrint("EnumUSBDevice 5 \r\n");
    view_.RefreshDone();
    co_return;
  }
  view_.SafeRemoveColourShown(SafeRemoveColour::Green);
  view_.StartEnabled(false);
  view_.PanelsChanged();
  if (s.BarCodeInputMode == 1) {
    if (!InputBoxVisible())
      if (const auto mode = SharedBufferMode(s)) AskInputBox(kNoInputBoxPort, *mode);
    run.APGlobal.BarcodeQueueArmed = 0;
  }
  view_.RefreshDone();
}

Task<void> PortRefresh::WaitPortsReady() {
  AssertMainThread("PortRefresh::WaitPortsReady");
  co_await Idle();  // a refresh that runs ends first
  Busy busy(*this);
  RunRecords& run = Run();
  std::vector<int> ports;  // the ticked drives, asked on the main thread
  for (int i = 0; i < VisitedPorts(); ++i)
    if (!run.WorkerActive(i) && run.PortStatusTable[static_cast<size_t>(i)].Supported != 0 &&
        view_.PortChecked(i))
      ports.push_back(i);
  co_await OffMainThread([this, &run, &ports, active = ActiveWorkers()] {
    std::lock_guard lock(run.PortAccessMutex);
    // The job's cancel (a close request, an abort) ends the loop before the next drive.
    for (int i : ports) {
      if (platform::StopRequested()) return;
      const OnDrive asking(drivePort_, i);
      FreshContext(i);
      SetVendorMode(i, true);
      if (!IsLoaderDevice(i)) EnableVendorCmd(i, 10, 0);
    }
    for (int pass = 1; pass <= kReadyPasses && !platform::StopRequested(); ++pass) {
      if (MatchScannedPorts(ScanPorts(), active) == run.MatchedDeviceCount) return;
      if (pass < kReadyPasses && !Delay(kReadyPauseMs)) return;
    }
  });
  ShowCaptionWords();
}

void PortRefresh::WMDeviceChange(const platform::DeviceEvent& event) {
  DebugPrint("DeviceChange in \r\n");
  AssertMainThread("PortRefresh::WMDeviceChange");
  if (Run().RunInProgress == 0) {
    view_.StartEnabled(false);
    timer_.Kill();
    if (event.change == platform::DeviceChange::Arrival) {
      DebugPrint("Normal Plug-in event captured\r\n");
      ArmRescan(kRescanAfterArrivalMs);
    } else {
      DebugPrint("Normal Unplug event captured\r\n");
      if (view_.FlashAutoDetectEnabled())
        ArmRescan(kRescanAfterRemovalMs);
      else
        DebugPrint("DeviceChange by FlashAutoDetectBtn \r\n");
    }
  }
  DebugPrint("DeviceChange out \r\n");
}

void PortRefresh::RefreshBtnClick() {
  APGlobalRecord& g = Run().APGlobal;
  g.SNPromptOpen = 0;
  g.WWNPromptOpen = 0;
  g.PPIDPromptOpen = 0;
  StartRefreshJob(true);
}

void PortRefresh::OnRescanTimer() {
  timer_.Kill();
  // Armed shortly before START: the round's drives are being worked on, no refresh now.
  if (Run().RunInProgress != 0) return;
  StartRefreshJob(true);
}

bool PortRefresh::StartDeviceEvents() {
  StopDeviceEvents();
  events_ = std::make_unique<MainThreadMailbox<platform::DeviceEvent>>(
      [this](const platform::DeviceEvent& event) { WMDeviceChange(event); });
  MainThreadMailbox<platform::DeviceEvent>* mailbox = events_.get();
  if (platform::Events().Start([mailbox](const platform::DeviceEvent& e) { mailbox->Post(e); }))
    return true;
  events_.reset();
  return false;
}

void PortRefresh::StopDeviceEvents() {
  if (!events_) return;
  platform::Events().Stop();
  events_.reset();
}

}  // namespace kx
