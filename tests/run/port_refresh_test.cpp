// The port scan, matching and refresh on a simulated station: which port holds which drive, the
// command path chosen, records kept or cleared across re-plugging, the prompts, the START rule,
// device notices and re-entry of the refresh while a modal prompt is open.
#include "run/port_refresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

#include "platform/stop.h"
#include "refresh_test_support.h"
#include "run/host_rw_tests.h"
#include "run/worker_param.h"

namespace kx {
namespace {

using platform::DeviceChange;
using testing::FakePrompts;
using testing::ProcessEvents;

class PortRefreshTest : public testing::RefreshFixture {
 protected:
  using RouteFields = std::tuple<std::string, uint8_t, uint8_t, BridgeType>;
  static RouteFields Route(std::string path, uint8_t usbCmdPath, BridgeType bridge) {
    return {std::move(path), usbCmdPath, 0, bridge};
  }
  // Vendor packets 0x83 (EnableVendorCmd) the drive received.
  static int VendorEnables(sim::SimDrive& drive) {
    const auto calls = drive.LoggedCalls();
    return static_cast<int>(std::ranges::count_if(calls, [](const sim::LoggedCall& c) {
      return c.dataOut.size() >= 3 && c.dataOut[0] == 0xFF && c.dataOut[2] == 0x83;
    }));
  }
  RouteFields RouteOf(int port) {
    const auto r = st->Route(port);
    return {r->DevicePath, r->UsbCmdPath, r->NativeAta, r->Bridge};
  }
};

TEST_F(PortRefreshTest, PortsAreMatchedToTheirDisksAndGetACommandPath) {
  auto bridge = PlugDrive(1, "k704");
  auto usb = PlugDrive(2, "R10X");
  station.PlugDevice(root, 3, {0x1234, 0x5678, "", "usbhid"});  // a keyboard
  testing::RunToEnd(refresh.EnumUSBDevice());

  EXPECT_EQ(run->HubPortCount, 8u);
  EXPECT_EQ(run->MatchedDeviceCount, 2u);
  EXPECT_EQ(run->ConnectedDrives, 2u);

  const PortRecord& p0 = Live(0);
  EXPECT_EQ(p0.Present, 1u);
  EXPECT_EQ(p0.Supported, 1u);
  EXPECT_EQ(p0.DeviceKind, 7u);
  EXPECT_EQ(p0.InterfaceType, kInterfaceUsbStor);
  EXPECT_EQ(p0.DeviceId, "1-1");
  EXPECT_EQ(p0.DevicePath, "sim/usbstor/1-1");
  EXPECT_EQ(p0.CapacityMB, 2048u);
  EXPECT_NE(p0.ParentDevInst, 0u);
  EXPECT_EQ(p0.DevInst, p0.ParentDevInst + 1);
  EXPECT_EQ(RouteOf(0), Route("sim/usbstor/1-1", 0, 7));
  EXPECT_TRUE(bridge->VendorMode());

  EXPECT_EQ(Live(1).DeviceKind, uint32_t(kBridgeUsbCommandPath));
  EXPECT_EQ(RouteOf(1), Route("sim/usbstor/1-2", 1, kBridgeUsbCommandPath));

  EXPECT_EQ(Live(2).Present, 1u);  // a device, not a usable drive
  EXPECT_EQ(Live(2).Supported, 0u);
  EXPECT_EQ(Live(2).DeviceKind, 0u);
  EXPECT_EQ(st->Route(2)->DevicePath, "");
  EXPECT_EQ(Live(3).Present, 0u);

  EXPECT_TRUE(platform.debug.Contains("SATA PATH\r\n"));
  EXPECT_TRUE(platform.debug.Contains("USB PATH\r\n"));
  EXPECT_EQ(view.captionWord, "USB");  // the last drive matched
  EXPECT_EQ(view.safeRemove, SafeRemoveColour::WindowText);
  EXPECT_TRUE(view.startEnabled);
}

TEST_F(PortRefreshTest, StartRule) {
  struct Case {
    const char* name;
    int drives;
    uint8_t connectDevNum;
    uint8_t binFilesOk;
    bool start;
  };
  const Case cases[] = {
      {"three of three", 3, 3, 1, true},        {"two of three", 2, 3, 1, false},
      {"don't care, one", 1, 0, 1, true},       {"don't care, three", 3, 0, 1, true},
      {"no drive, don't care", 0, 0, 1, false}, {"no drive, zero expected", 0, 0, 1, false},
      {"no program files", 3, 3, 0, false},     {"no program files, don't care", 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int p = 1; p <= 3; ++p) station.Unplug(root, p);
    for (int p = 1; p <= c.drives; ++p) PlugDrive(p);
    st->SettingBlock.ConnectDevNum = c.connectDevNum;
    run->BinFilesOk = c.binFilesOk;
    view.startEnabled = !c.start;
    testing::RunToEnd(refresh.EnumUSBDevice());
    EXPECT_EQ(run->MatchedDeviceCount, uint32_t(c.drives));
    EXPECT_EQ(view.startEnabled, c.start);
    EXPECT_EQ(view.safeRemove,
              c.drives == 0 ? SafeRemoveColour::Green : SafeRemoveColour::WindowText);
  }
}

TEST_F(PortRefreshTest, ADriveThatStaysKeepsItsRecordAndAReplugAfterAnEmptyScanStartsAfresh) {
  st->SettingBlock.EnBarCode = 1;
  st->SettingBlock.EnPPID = 1;
  st->SettingBlock.EnBarCodeWWN = 1;
  int next = 1;
  prompts.answer = [&](int, InputBoxMode mode) -> std::optional<std::string> {
    const std::string n = std::to_string(next++);
    if (mode == InputBoxMode::SerialNumber) return "SN" + n;
    if (mode == InputBoxMode::PPID) return "PPID" + n;
    return "WWN" + n;
  };
  PlugDrive(4);
  testing::RunToEnd(refresh.EnumUSBDevice());
  using Asked = FakePrompts::Asked;
  EXPECT_EQ(prompts.asked,
            (std::vector<Asked>{
                {3, InputBoxMode::SerialNumber}, {3, InputBoxMode::PPID}, {3, InputBoxMode::WWN}}));
  Live(3).ItemStatus[10] = ItemPass;  // a round's results
  Live(3).FinalResult = RunPass;

  // Stays plugged: refreshed again (a round, another drive coming), nothing asked, all kept.
  PlugDrive(5);
  prompts.asked.clear();
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_EQ(prompts.asked.size(), 3u);  // only the new drive on port index 4
  EXPECT_EQ(prompts.asked[0].port, 4);
  EXPECT_EQ(Live(3).SerialNumber, "SN1");
  EXPECT_EQ(Live(3).PPID, "PPID2");
  EXPECT_EQ(Live(3).WWN, "WWN3");
  EXPECT_EQ(Live(3).ItemStatus[10], ItemPass);
  EXPECT_EQ(Live(3).FinalResult, RunPass);
  EXPECT_EQ(Live(3).Supported, 1u);

  // Unplugged: the removal's refresh sees the port empty and clears it whole.
  station.Unplug(root, 4);
  refresh.WMDeviceChange({DeviceChange::Removal, "1-4"});
  EXPECT_EQ(timer.armedMs, kRescanAfterRemovalMs);
  EXPECT_FALSE(view.startEnabled);
  ASSERT_TRUE(timer.Fire());
  EXPECT_EQ(Live(3).SerialNumber, "");
  EXPECT_EQ(Live(3).ItemStatus[10], ItemOff);
  EXPECT_EQ(Live(3).FinalResult, RunNone);
  EXPECT_EQ(Live(3).Present, 0u);
  EXPECT_EQ(st->Route(3)->DevicePath, "");
  EXPECT_TRUE(view.cleared.contains(3));
  EXPECT_EQ(Live(4).SerialNumber, "SN4");  // the other port keeps its drive's

  // Another drive on the same port: empty values, asked again.
  PlugDrive(4);
  refresh.WMDeviceChange({DeviceChange::Arrival, "1-4"});
  EXPECT_EQ(timer.armedMs, kRescanAfterArrivalMs);
  prompts.asked.clear();
  ASSERT_TRUE(timer.Fire());
  EXPECT_EQ(prompts.asked,
            (std::vector<Asked>{
                {3, InputBoxMode::SerialNumber}, {3, InputBoxMode::PPID}, {3, InputBoxMode::WWN}}));
  EXPECT_EQ(Live(3).SerialNumber, "SN7");
}

TEST_F(PortRefreshTest, TwoDisksOfOneUsbParentGoToTheTwoLowestPortsThatCarryItsId) {
  // A USB device with two disks: ports 2, 5 and 7 all report its instance id, its two disks
  // name it as their parent.
  PlugDrive(2);
  PlugDrive(5);
  PlugDrive(7);
  topology.instanceIds = {{"1-5", "1-2"}, {"1-7", "1-2"}};
  topology.editDisks = [](std::vector<platform::UsbDisk>& disks) {
    std::erase_if(disks, [](const platform::UsbDisk& d) { return d.parentId == "1-7"; });
    for (auto& d : disks) d.parentId = "1-2";
  };
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_EQ(Live(1).DevicePath, "sim/usbstor/1-2");
  EXPECT_EQ(Live(4).DevicePath, "sim/usbstor/1-5");
  EXPECT_EQ(Live(1).Supported, 1u);
  EXPECT_EQ(Live(4).Supported, 1u);
  EXPECT_EQ(Live(6).Supported, 0u);  // the third port finds no disk left
  EXPECT_EQ(Live(6).DevicePath, "");
  EXPECT_EQ(run->MatchedDeviceCount, 2u);
}

TEST_F(PortRefreshTest, UnusableDisksAndDevicesAreNeverMatched) {
  PlugDrive(1, "zzzz");  // a bridge nobody knows
  PlugDrive(2);
  PlugDrive(3);
  // Port 2's disk path does not fit the record; port 3's device and disk have no ids.
  topology.instanceIds = {{"1-3", ""}};
  topology.editDisks = [](std::vector<platform::UsbDisk>& disks) {
    for (auto& d : disks) {
      if (d.parentId == "1-2") d.devicePath = "sim/usbstor/" + std::string(260, 'x');
      if (d.parentId == "1-3") d.parentId.clear();
    }
  };
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_EQ(Live(0).Present, 1u);
  EXPECT_EQ(Live(0).Supported, 0u);  // type 0: no vendor mode, no capacity, not counted
  EXPECT_EQ(Live(0).CapacityMB, 0u);
  EXPECT_FALSE(station.DriveAt(root, 1)->VendorMode());
  EXPECT_EQ(Live(1).Supported, 0u);
  EXPECT_EQ(Live(1).DevicePath, "");
  EXPECT_EQ(st->Route(1)->DevicePath, "");
  EXPECT_EQ(Live(2).Supported, 0u);
  EXPECT_EQ(run->MatchedDeviceCount, 0u);
  EXPECT_TRUE(platform.debug.Contains("too long"));

  // A failed disk listing: nothing matched, START stays off.
  topology.editDisks = nullptr;
  topology.instanceIds.clear();
  topology.failListing = true;
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_EQ(run->MatchedDeviceCount, 0u);
  EXPECT_EQ(Live(1).Present, 1u);
  EXPECT_EQ(Live(1).Supported, 0u);
  EXPECT_FALSE(view.startEnabled);
}

TEST_F(PortRefreshTest, BridgesThatTakeOnlyPioSwitchTheWholeStation) {
  for (const char* chip : {"k701", "\x3C\x91\x5A\x22"}) {
    SCOPED_TRACE(chip);
    ScopedStation fresh;
    station.Unplug(root, 1);
    PlugDrive(1, chip);
    testing::RunToEnd(refresh.EnumUSBDevice());
    EXPECT_EQ(fresh->Route(0)->UsbCmdPath, 0);
    EXPECT_EQ(fresh->DeviceOptions.SataBusMode.load(), 1);
    EXPECT_EQ(fresh->DeviceOptions.ForcePioTransfer.load(), 1);
    EXPECT_EQ(fresh->TransferMode, 1);
    fresh->BeginPortRun(5);
    EXPECT_EQ(fresh->RunContext(5).TransferMode, 1);
    fresh->EndPortRun(5);
  }
  // Another bridge leaves the mode alone.
  station.Unplug(root, 1);
  PlugDrive(1, "k703");
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_EQ(st->DeviceOptions.SataBusMode.load(), 2);
  EXPECT_EQ(st->TransferMode, 2);
}

TEST_F(PortRefreshTest, SharedScannerBuffersAndTheAdvancePrompt) {
  auto& s = st->SettingBlock;
  s.EnBarCode = 1;
  s.EnBarCodeWWN = 1;
  s.BarCodeInputMode = 1;
  s.BarCodeInputMaxCnt = 3;
  s.EnAutoExecuteAfterInputSn = 1;
  run->APGlobal.BarcodeSN = "SCANNED-0001";
  prompts.answer = [&](int, InputBoxMode mode) -> std::optional<std::string> {
    if (mode == InputBoxMode::WWN) return "WWN";
    return std::nullopt;  // the advance prompt is cancelled
  };
  PlugDrive(1);
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_EQ(Live(0).SerialNumber, "SCANNED-0001");
  EXPECT_EQ(run->APGlobal.PortBarcodeSN[0], "SCANNED-0001");
  EXPECT_EQ(run->APGlobal.AutoExecute, 1);
  EXPECT_EQ(view.autoStarts, 1);
  using Asked = FakePrompts::Asked;
  // The WWN is asked with a dialog all the same, then the box opens for the next scan (one
  // drive of three).
  EXPECT_EQ(prompts.asked, (std::vector<Asked>{{0, InputBoxMode::WWN},
                                               {kNoInputBoxPort, InputBoxMode::SerialNumber}}));

  // Armed for the run: no advance prompt. Both kinds: mode 4.
  prompts.asked.clear();
  run->APGlobal.BarcodeQueueArmed = 1;
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_TRUE(prompts.asked.empty());
  run->APGlobal.BarcodeQueueArmed = 0;
  s.EnPPID = 1;
  Live(0).PPID = "PPID";
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_EQ(prompts.asked,
            (std::vector<Asked>{{kNoInputBoxPort, InputBoxMode::SerialNumberAndPPID}}));

  // No drive at all: the box opens for the first scan and the queue is disarmed.
  station.Unplug(root, 1);
  prompts.asked.clear();
  run->APGlobal.BarcodeQueueArmed = 1;
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_EQ(prompts.asked,
            (std::vector<Asked>{{kNoInputBoxPort, InputBoxMode::SerialNumberAndPPID}}));
  EXPECT_EQ(run->APGlobal.BarcodeQueueArmed, 0);
}

TEST_F(PortRefreshTest, FirmwareUpdateModeTakesTheDrivesOwnSerialNumber) {
  st->SettingBlock.EnUpdateFirmwareMode = 1;
  PlugDrive(1);
  testing::RunToEnd(refresh.EnumUSBDevice());
  const std::string serial = Live(0).SerialNumber;
  EXPECT_EQ(serial.size(), 20u);  // as IDENTIFY has it, blanks and all
  EXPECT_EQ(run->APGlobal.PortBarcodeSN[0], serial);
  const auto expected = station.DriveAt(root, 1)->Config().identity.serial;
  EXPECT_EQ(serial.substr(0, expected.size()), expected);
}

TEST_F(PortRefreshTest, KeptEraseCountsAndSmartAreReadForEveryUsableDrive) {
  st->SettingBlock.EnKeepSmartInfo = 1;
  st->PortDevice[0].SmartBuf.AllocateZeroed(kSmartBufSize);
  PlugDrive(1);
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_EQ(st->PortDevice[0].SmartKept, 1);
  station.DriveAt(root, 1)->AddFault(
      sim::Fault(sim::FaultKind::CallFailed, sim::OnAtaCommand(0xB0)));
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_EQ(st->PortDevice[0].SmartKept, 0);
}

TEST_F(PortRefreshTest, PortLoopsStopAtFiftyWhenTheWalkCountsMore) {
  // Four hubs of 15 ports on a 4-port root hub: 64 ports counted, 50 recorded.
  sim::HubId hubs[4];
  for (int h = 0; h < 4; ++h) hubs[h] = station.AddHub(root, h + 1, 15);
  PlugDrive(15, "k704", hubs[3]);  // index 59: counted, never recorded
  PlugDrive(5, "k704", hubs[3]);   // index 49: the last recorded port
  PlugDrive(1, "k704", hubs[0]);   // index 0
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_EQ(run->HubPortCount, 8u + 60u);  // the root's own 8 ports count too
  EXPECT_EQ(run->MatchedDeviceCount, 2u);
  EXPECT_EQ(Live(0).Supported, 1u);
  EXPECT_EQ(Live(49).Supported, 1u);
  EXPECT_EQ(Live(49).DeviceId, "1-4.5");
}

TEST_F(PortRefreshTest, PortsOfAHubThatWentAwayAreCleared) {
  // The hub on root port 1 is walked first (indexes 0..3), the root's ports follow from 4.
  const sim::HubId ext = station.AddHub(root, 1, 4);
  PlugDrive(4, "k704", ext);
  PlugDrive(8);
  testing::RunToEnd(refresh.EnumUSBDevice());
  ASSERT_EQ(Live(3).Supported, 1u);
  ASSERT_EQ(Live(11).Supported, 1u);
  Live(3).SerialNumber = "DEEP";

  station.SetHubFailsQueries(ext, true);  // the hub is gone for the walk, its drive with it
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_EQ(run->HubPortCount, 8u);
  EXPECT_EQ(Live(7).Supported, 1u);  // root port 8 is index 7 now
  EXPECT_EQ(Live(3).SerialNumber, "");
  EXPECT_EQ(Live(11).Present, 0u);  // no walk reaches index 11 any more
  EXPECT_EQ(st->Route(11)->DevicePath, "");
  EXPECT_EQ(run->MatchedDeviceCount, 1u);
}

// --- device notices ----------------------------------------------------------------------

TEST_F(PortRefreshTest, DeviceNoticesArmOneRefreshAfterTheLastAndNoneDuringARound) {
  ASSERT_TRUE(refresh.StartDeviceEvents());
  PlugDrive(1);
  PlugDrive(2);
  station.Unplug(root, 2);
  EXPECT_FALSE(timer.armedMs);  // handed to the main thread, not yet seen
  ProcessEvents();
  EXPECT_EQ(timer.armedMs, kRescanAfterRemovalMs);  // the last of the burst
  EXPECT_TRUE(platform.debug.Contains("Normal Plug-in event captured\r\n"));
  EXPECT_TRUE(platform.debug.Contains("Normal Unplug event captured\r\n"));
  ASSERT_TRUE(timer.Fire());
  EXPECT_EQ(RefreshesRun(), 1);
  EXPECT_EQ(run->MatchedDeviceCount, 1u);

  // During a round nothing is armed and START is left alone.
  run->RunInProgress = 1;
  view.startEnabled = true;
  platform.debug.Clear();
  PlugDrive(3);
  ProcessEvents();
  EXPECT_FALSE(timer.armedMs);
  EXPECT_TRUE(view.startEnabled);
  EXPECT_EQ(platform.debug.Lines(),
            (std::vector<std::string>{"DeviceChange in \r\n", "DeviceChange out \r\n"}));
  // A re-scan armed just before START fires during the round: killed, no refresh.
  timer.Arm(kRescanAfterArrivalMs, [this] { refresh.OnRescanTimer(); });
  ASSERT_TRUE(timer.Fire());
  EXPECT_EQ(RefreshesRun(), 0);
  EXPECT_EQ(run->MatchedDeviceCount, 1u);
  run->RunInProgress = 0;

  // A removal while flash auto-detection runs arms nothing.
  view.flashAutoDetectEnabled = false;
  station.Unplug(root, 3);
  ProcessEvents();
  EXPECT_FALSE(timer.armedMs);
  EXPECT_TRUE(platform.debug.Contains("DeviceChange by FlashAutoDetectBtn \r\n"));
  refresh.StopDeviceEvents();
}

TEST_F(PortRefreshTest, TimerAndRefreshButtonRefreshAndFocusStart) {
  PlugDrive(1);
  RefreshBtnClick();
  EXPECT_EQ(view.focused, 1);
  run->APGlobal.SNPromptOpen = 1;  // a prompt left open: the button clears the flags first
  st->SettingBlock.EnBarCode = 1;
  Live(0).SerialNumber = "SN";
  RefreshBtnClick();
  EXPECT_EQ(RefreshesRun(), 2);
  EXPECT_EQ(run->APGlobal.SNPromptOpen, 0u);
  refresh.WMDeviceChange({DeviceChange::Arrival, "1-1"});
  ASSERT_TRUE(timer.Fire());
  EXPECT_EQ(RefreshesRun(), 3);
  EXPECT_EQ(view.focused, 3);
}

// --- re-entry ------------------------------------------------------------------------------

TEST_F(PortRefreshTest, ARefreshAskedForDuringAPromptRunsAfterItNotInsideIt) {
  st->SettingBlock.EnBarCode = 1;
  st->SettingBlock.EnBarCodeWWN = 1;
  st->SettingBlock.BarCodeInputMode = 1;  // the per-port guard does not cover this mode
  run->APGlobal.BarcodeSN = "SN-SHARED";
  PlugDrive(1);
  int nestedAttempts = 0;
  prompts.answer = [&](int port, InputBoxMode mode) -> std::optional<std::string> {
    if (mode != InputBoxMode::WWN) return std::nullopt;
    // While the box is open: the re-scan timer fires, a drive arrives, Refresh is pressed.
    station.Unplug(root, 1);
    refresh.WMDeviceChange({DeviceChange::Removal, "1-1"});
    timer.Fire();
    RefreshBtnClick();
    Job nested("nested");
    nested.Start(refresh.EnumUSBDevice());  // remembered, not run inside the prompt
    EXPECT_FALSE(nested.Running());
    nestedAttempts += 3;
    EXPECT_EQ(RefreshesRun(), 1) << "no refresh ran inside the prompt";
    EXPECT_EQ(Live(port).Supported, 1u) << "the record under the prompt is untouched";
    return "WWN";
  };
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_EQ(nestedAttempts, 3);
  EXPECT_EQ(RefreshesRun(), 1);
  EXPECT_EQ(Live(0).WWN, "WWN");
  // The asked-for refresh is armed once the outer one has ended, and sees the removal.
  ASSERT_TRUE(timer.armedMs);
  ASSERT_TRUE(timer.Fire());
  EXPECT_EQ(RefreshesRun(), 2);
  EXPECT_EQ(Live(0).Present, 0u);
  EXPECT_FALSE(timer.armedMs);
}

TEST_F(PortRefreshTest, PerPortPromptGuardReturnsAtOnceAndTriesAgainLater) {
  st->SettingBlock.EnBarCode = 1;
  run->APGlobal.SNPromptOpen = 1;  // the input box asks a serial number (opened elsewhere)
  PlugDrive(1);
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_EQ(RefreshesRun(), 0);
  EXPECT_EQ(timer.armedMs, kRescanRetryMs);
  run->APGlobal.SNPromptOpen = 0;
  prompts.answer = [&](int, InputBoxMode) -> std::optional<std::string> { return "SN"; };
  ASSERT_TRUE(timer.Fire());
  EXPECT_EQ(RefreshesRun(), 1);
  EXPECT_EQ(Live(0).SerialNumber, "SN");
}

// --- before a round --------------------------------------------------------------------------

TEST_F(PortRefreshTest, WaitPortsReadySwitchesSelectedDrivesAndWaitsForTheCount) {
  auto a = PlugDrive(1);
  auto b = PlugDrive(2);
  testing::RunToEnd(refresh.EnumUSBDevice());
  a->SetVendorMode(false);
  b->SetVendorMode(false);
  view.unchecked = {1};
  uint64_t paused = 0;  // the pauses between passes (Delay's steps), not the drives' own waits
  platform.clock.OnSleep([&](uint32_t ms) {
    if (ms <= kDelayStepMs) paused += ms;
  });

  a->ClearLog();
  b->ClearLog();
  testing::RunToEnd(refresh.WaitPortsReady());
  EXPECT_TRUE(a->VendorMode());
  EXPECT_EQ(VendorEnables(*a), 1);
  EXPECT_EQ(VendorEnables(*b), 0);  // not selected
  EXPECT_EQ(paused, 0u);            // all there: one pass, no pause

  // A drive that does not come back: seven passes, six pauses of 3 s.
  station.Unplug(root, 2);
  testing::RunToEnd(refresh.WaitPortsReady());
  platform.clock.OnSleep(nullptr);
  EXPECT_EQ(paused, 6u * kReadyPauseMs);
  EXPECT_EQ(run->ConnectedDrives, 1u);
}

TEST_F(PortRefreshTest, WaitPortsReadyStopsAsSoonAsTheDriveAnswers) {
  PlugDrive(1);
  PlugDrive(2);
  testing::RunToEnd(refresh.EnumUSBDevice());
  station.Unplug(root, 2);
  // The drive comes back during the second pause.
  uint64_t paused = 0;
  platform.clock.OnSleep([&](uint32_t ms) {
    if (ms > kDelayStepMs) return;
    paused += ms;
    if (paused == 2 * kReadyPauseMs - kDelayStepMs) PlugDrive(2);
  });
  testing::RunToEnd(refresh.WaitPortsReady());
  platform.clock.OnSleep(nullptr);
  EXPECT_EQ(paused, 2u * kReadyPauseMs);
  EXPECT_EQ(run->ConnectedDrives, 2u);
}

// --- workers on other ports ---------------------------------------------------------------

// Workers test their drives on ports 0 and 1 while the main thread refreshes again and again,
// replacing the routes of the ports around them as drives come and go.
TEST_F(PortRefreshTest, RefreshReplacesRoutesWhileWorkersOnOtherPortsRun) {
  for (int p = 1; p <= 4; ++p) PlugDrive(p);
  testing::RunToEnd(refresh.EnumUSBDevice());
  ASSERT_EQ(run->MatchedDeviceCount, 4u);
  Live(0).SerialNumber = "W0";
  const auto route0 = RouteOf(0);

  std::vector<WorkerParam> params = {MakeWorkerParam(0, kRoundNormal),
                                     MakeWorkerParam(1, kRoundNormal)};
  std::atomic<int> passed = 0;
  std::vector<std::thread> workers;
  for (const WorkerParam& param : params) {
    workers.emplace_back([&, param] {
      platform::StopScope scope(param.Stop);
      std::vector<uint8_t> buffer(65536);
      for (int k = 0; k < 3; ++k)
        if (RWTestPercentageWithProgress(param.Port, buffer, 1, false, 1)) ++passed;
      param.Form->WriteResult(param.Port, [](PortRecord& r) { r.FinalResult = RunPass; });
    });
  }
  for (int k = 0; k < 6; ++k) {
    if (k % 2 == 0)
      station.Unplug(root, 3 + k % 4 / 2);
    else
      PlugDrive(3 + k % 4 / 2);
    testing::RunToEnd(refresh.EnumUSBDevice());
    EXPECT_EQ(RouteOf(0), route0);
    EXPECT_EQ(Live(0).SerialNumber, "W0");
  }
  for (auto& w : workers) w.join();
  for (const WorkerParam& param : params) ReleaseWorkerParam(param);
  EXPECT_EQ(passed.load(), 6);
  EXPECT_EQ(Live(0).FinalResult, RunPass);
  EXPECT_EQ(Live(1).FinalResult, RunPass);
  testing::RunToEnd(refresh.EnumUSBDevice());  // idle again: the ports are refreshed as usual
  EXPECT_EQ(Live(0).Supported, 1u);
}

}  // namespace
}  // namespace kx
