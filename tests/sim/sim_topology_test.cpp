// The simulated station as the platform's USB topology, event source and ejector.
#include <gtest/gtest.h>

#include "support/sim_test_support.h"

namespace kx::sim::testing {
namespace {

using platform::DeviceChange;
using platform::EjectStatus;
using platform::UsbPortState;

// Root hubs are named usb1, usb2 in the order they are added; below them a name is the root's
// number and the chain of ports. The hub on port 4 of 2-2 is therefore 2-2.4.
TEST(SimTopology, NamesHubsAndDevicesAsTheKernelDoes) {
  SimStation station;
  const HubId root1 = station.AddRootHub(4, kUsb11);
  const HubId root2 = station.AddRootHub(3, kUsb30);
  const HubId ext = station.AddHub(root2, 2, 4);
  station.AddHub(ext, 4, 2);
  station.Plug(ext, 1);
  station.PlugDevice(root1, 1, {0x1234, 0x5678, "", "usbhid"});
  // Failing queries take away this hub's port count only: the cases below still expect PortAt to
  // describe its ports, and the hub beneath it still gives its own count.
  station.SetHubFailsQueries(ext, true);

  std::vector<std::pair<std::string, uint16_t>> roots;
  for (const auto& r : station.RootHubs()) roots.emplace_back(r.hub, r.usbVersion);
  EXPECT_EQ(roots,
            (std::vector<std::pair<std::string, uint16_t>>{{"usb1", kUsb11}, {"usb2", kUsb30}}));
  EXPECT_EQ(station.HubPortCount("usb2"), 3);
  EXPECT_EQ(station.HubPortCount("2-2"), std::nullopt);  // fails its queries
  EXPECT_EQ(station.HubPortCount("2-2.4"), 2);
  EXPECT_EQ(station.HubPortCount("2-9"), std::nullopt);

  struct Case {
    const char* hub;
    int port;
    UsbPortState state;
    const char* name;
    const char* driver;
  };
  // Port 5 of the four-port usb1 and any port of the absent usb3 read as Empty, so a caller can't
  // tell a bad hub or port number from a free port.
  const Case cases[] = {
      {"usb2", 2, UsbPortState::Hub, "2-2", ""},
      {"2-2", 4, UsbPortState::Hub, "2-2.4", ""},
      {"2-2", 1, UsbPortState::Device, "2-2.1", "usb-storage"},
      {"2-2", 2, UsbPortState::Empty, "", ""},
      {"usb1", 1, UsbPortState::Device, "1-1", "usbhid"},
      {"usb1", 5, UsbPortState::Empty, "", ""},
      {"usb3", 1, UsbPortState::Empty, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hub) + " port " + std::to_string(c.port));
    const auto info = station.PortAt(c.hub, c.port);
    EXPECT_EQ(info.state, c.state);
    // A hub's name comes back in hub and a device's in instanceId. For an empty port this checks
    // that instanceId is empty.
    EXPECT_EQ(c.state == UsbPortState::Hub ? info.hub : info.instanceId, c.name);
    EXPECT_EQ(info.driver, c.driver);
  }
  const auto keyboard = station.PortAt("usb1", 1);
  EXPECT_EQ(keyboard.vendorId, 0x1234);
  EXPECT_EQ(keyboard.productId, 0x5678);
  EXPECT_EQ(keyboard.serial, "");
}

TEST(SimTopology, DrivesAreDisksOfTheirUsbDeviceWithFreshInstancesOnEveryPlug) {
  // Hubs take no instance number, but each plug uses up two, even for a device without a disk: the
  // keyboard gets 3, 4 stays unused, and the next drive starts at 5.
  SimStation station;
  const HubId root = station.AddRootHub(2);
  const HubId ext = station.AddHub(root, 1, 4);
  station.Plug(ext, 3);                    // instances 1 (USB device) and 2 (disk)
  station.PlugDevice(root, 2, {});         // 3: no disk
  station.Plug(ext, 1, {}, {1, 2, "S1"});  // 5 and 6
  EXPECT_EQ(station.PortAt("1-1", 3).serial, "KX0000000001");
  EXPECT_EQ(station.PortAt("1-1", 1).serial, "S1");

  auto disks = station.Disks();
  ASSERT_TRUE(disks);
  ASSERT_EQ(disks->size(), 2u);
  // The list follows the ports, not the order of plugging: port 1 was filled last and comes first.
  EXPECT_EQ((*disks)[0].devicePath, "sim/usbstor/1-1.1");
  EXPECT_EQ((*disks)[0].parentId, "1-1.1");
  EXPECT_EQ((*disks)[0].devInst, 6u);
  EXPECT_EQ((*disks)[0].parentDevInst, 5u);
  EXPECT_EQ((*disks)[1].devicePath, "sim/usbstor/1-1.3");
  EXPECT_EQ((*disks)[1].parentDevInst, 1u);

  const auto number = station.StorageNumber("sim/usbstor/1-1.3");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->deviceType, platform::kStorageDeviceTypeDisk);
  // The storage device number is the disk's own instance, 2, and not that of its USB parent, 1.
  EXPECT_EQ(number->deviceNumber, 2u);
  EXPECT_EQ(number->partitionNumber, 0u);
  EXPECT_EQ(station.StorageNumber("sim/usbstor/1-2"), std::nullopt);  // the keyboard

  station.Unplug(ext, 3);
  station.Plug(ext, 3);
  disks = station.Disks();
  // The last plug used 5 and 6, so the replugged drive gets 7 for the USB device and 8 for the
  // disk while its path stays the same.
  EXPECT_EQ((*disks)[1].parentDevInst, 7u);
  EXPECT_EQ(station.StorageNumber("sim/usbstor/1-1.3")->deviceNumber, 8u);
}

TEST(SimTopology, PlugsAndUnplugsAreEventsUntilStopped) {
  SimStation station;
  // Events carry the location, such as 1-2.1, and not the device path. A hub's arrival is reported
  // like a device's.
  std::vector<std::pair<DeviceChange, std::string>> seen;
  const HubId root = station.AddRootHub(4);  // before Start: no event
  ASSERT_TRUE(station.Start(
      [&](const platform::DeviceEvent& e) { seen.emplace_back(e.change, e.device); }));
  const HubId ext = station.AddHub(root, 2, 4);
  station.Plug(ext, 1);
  station.PlugDevice(root, 1, {});
  station.Unplug(ext, 1);
  station.Unplug(ext, 2);  // empty: nothing happens
  station.Unplug(root, 1);
  station.Stop();
  // Plugged after Stop, so 1-2.4 must be missing from the list below.
  station.Plug(ext, 4);
  EXPECT_EQ(seen, (std::vector<std::pair<DeviceChange, std::string>>{
                      {DeviceChange::Arrival, "1-2"},
                      {DeviceChange::Arrival, "1-2.1"},
                      {DeviceChange::Arrival, "1-1"},
                      {DeviceChange::Removal, "1-2.1"},
                      {DeviceChange::Removal, "1-1"},
                  }));
}

TEST(SimTopology, EjectHonoursScriptedVetoesThenUnplugs) {
  SimStation station;
  const HubId root = station.AddRootHub(2);
  auto drive = station.Plug(root, 2);
  // Eject takes the instance of the USB device, the disk's parent, not that of the disk.
  const uint32_t instance = station.Disks()->front().parentDevInst;
  std::vector<std::pair<DeviceChange, std::string>> seen;
  station.Start([&](const platform::DeviceEvent& e) { seen.emplace_back(e.change, e.device); });
  // The script holds two vetoes and each refused Eject uses one up, so the third call goes
  // through. A veto must leave the drive attached and report no event.
  station.ScriptEjectVeto(root, 2, 2, "volume in use");
  for (int i = 0; i < 2; ++i) {
    const auto r = station.Eject(instance);
    EXPECT_EQ(r.status, EjectStatus::Vetoed);
    EXPECT_EQ(r.reason, "volume in use");
  }
  EXPECT_FALSE(drive->Detached());
  EXPECT_TRUE(seen.empty());

  EXPECT_EQ(station.Eject(instance).status, EjectStatus::Removed);
  EXPECT_TRUE(drive->Detached());
  EXPECT_EQ(station.DriveAt(root, 2), nullptr);
  EXPECT_EQ(Send(station, "sim/usbstor/1-2", {0x00, 0, 0, 0, 0, 0}).outcome,
            CallOutcome::OpenFailed);
  // Checked without waiting and without Stop, so the removal has to be reported before Eject
  // returns.
  EXPECT_EQ(seen,
            (std::vector<std::pair<DeviceChange, std::string>>{{DeviceChange::Removal, "1-2"}}));
  // Gone, and a new drive on the same port is another instance.
  EXPECT_EQ(station.Eject(instance).status, EjectStatus::NotFound);
  // Instance numbers start at 1, so 0 names no device.
  EXPECT_EQ(station.Eject(0).status, EjectStatus::NotFound);
  station.Plug(root, 2);
  // The port is filled again, but the old number must not reach the new drive; a stale instance
  // can't eject its successor.
  EXPECT_EQ(station.Eject(instance).status, EjectStatus::NotFound);
  // A veto left for a device goes with it when it is unplugged.
  station.ScriptEjectVeto(root, 2, 1, "busy");
  station.Unplug(root, 2);
  station.Plug(root, 2);
  // The instance is read afresh because the replug changed it. A veto tied to the port instead of
  // the device would make this Vetoed.
  EXPECT_EQ(station.Eject(station.Disks()->front().parentDevInst).status, EjectStatus::Removed);
}

}  // namespace
}  // namespace kx::sim::testing
