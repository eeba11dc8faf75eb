// The hub walk's port numbering and the disk listing, on the simulated station and on sysfs
// trees captured from a real kernel.
#include "kxlib/usb_enumeration.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/linux/sysfs_usb_topology.h"
#include "platform/testing/test_platform.h"
#include "sim/sim_station.h"
#include "sim/station_description.h"
#include "test_paths.h"

namespace kx {
namespace {

using sim::HubId;
using sim::SimStation;

// The walk's and listing's platform: the test doubles and a USB topology.
struct EnumPlatform {
  platform::TestPlatform tp;
  platform::ScopedPlatform scope;
  explicit EnumPlatform(platform::UsbTopology& usb) : scope(WithUsb(tp, usb)) {}
  static platform::Backends WithUsb(platform::TestPlatform& tp, platform::UsbTopology& usb) {
    platform::Backends backends = tp.With(nullptr);
    backends.usb = &usb;
    return backends;
  }
};

platform::linux_backend::LinuxRoots Fixture(const std::string& name) {
  const std::filesystem::path root = std::filesystem::path(KX_FIXTURES) / "sysfs" / name;
  return {root / "sys", root / "proc", "/dev"};
}

struct Walk {
  uint32_t total = 0;
  std::map<int, std::string> recorded;  // port index -> the device's instance id
  std::vector<std::string> warnings;
  UsbPortScanTable table;
};

Walk RunWalk(const EnumPlatform& platform) {
  Walk w;
  w.total = BuildUsbPortMap(w.table);
  w.warnings = platform.tp.console.Lines();
  for (int i = 0; i < kPortCount; ++i) {
    const UsbPortScanEntry& e = w.table[size_t(i)];
    if (e.Present) w.recorded[i] = e.DeviceId.empty() ? "(no id)" : e.DeviceId;
  }
  return w;
}

// A hub of `ports` ports on every port of `hub` from..to, each with drives on ports 1..drives.
void HubsWithDrives(SimStation& s, HubId hub, int from, int to, int ports, int drives) {
  for (int p = from; p <= to; ++p) {
    const HubId ext = s.AddHub(hub, p, ports);
    for (int d = 1; d <= drives; ++d) s.Plug(ext, d);
  }
}

// Seven 8-port hubs on root ports 1..7, drives on their ports 1..3: hub 7's third port would be
// index 50, so it is not recorded.
std::map<int, std::string> SevenHubsOfThreeDrives() {
  std::map<int, std::string> recorded;
  for (int hub = 1; hub <= 7; ++hub)
    for (int port = 1; port <= 3; ++port) {
      const int index = (hub - 1) * 8 + port - 1;
      if (index < kPortCount)
        recorded[index] = "1-" + std::to_string(hub) + "." + std::to_string(port);
    }
  return recorded;
}

TEST(BuildUsbPortMap, NumbersPortsAsTheWalkMeetsThem) {
  struct Case {
    const char* name;
    std::function<void(SimStation&)> build;
    uint32_t total;
    std::map<int, std::string> recorded;
    size_t warnings;
  };
  const Case cases[] = {
      {"worked example: 4-port root hub, 4-port hubs on its ports 1 and 2",
       [](SimStation& s) {
         const HubId root = s.AddRootHub(4);
         HubsWithDrives(s, root, 1, 2, 4, 4);
         s.Plug(root, 3);
         s.Plug(root, 4);
       },
       12,
       {{0, "1-1.1"},
        {1, "1-1.2"},
        {2, "1-1.3"},
        {3, "1-1.4"},
        {4, "1-2.1"},
        {5, "1-2.2"},
        {6, "1-2.3"},
        {7, "1-2.4"},
        {10, "1-3"},
        {11, "1-4"}},
       0},
      {"a later root hub starts after every port of the earlier ones",
       [](SimStation& s) {
         const HubId root1 = s.AddRootHub(2);
         HubsWithDrives(s, root1, 2, 2, 3, 1);
         const HubId root2 = s.AddRootHub(2, sim::kUsb30);
         s.Plug(root2, 2);
       },
       7,
       {{0, "1-2.1"}, {6, "2-2"}},
       0},
      {"a USB 1.1 root hub is not walked",
       [](SimStation& s) {
         const HubId old = s.AddRootHub(4, sim::kUsb11);
         s.Plug(old, 1);
         HubsWithDrives(s, old, 2, 2, 4, 2);
         s.Plug(s.AddRootHub(2), 2);
       },
       2,
       {{1, "2-2"}},
       0},
      {"more than 50 ports: all counted, 0..49 recorded",
       [](SimStation& s) {
         const HubId root = s.AddRootHub(8);
         HubsWithDrives(s, root, 1, 7, 8, 3);  // hub 7's third port would be index 50
         s.Plug(root, 8);                      // index 56 + 8 - 1
       },
       64, SevenHubsOfThreeDrives(), 0},
      {"a device on a low root port and the first port of a later hub collide",
       [](SimStation& s) {
         const HubId root = s.AddRootHub(4);
         s.PlugDevice(root, 1, {0x1111, 0x2222, "", "usbhid"});  // a keyboard
         HubsWithDrives(s, root, 2, 2, 4, 2);
       },
       8,
       {{0, "1-2.1"}, {1, "1-2.2"}},
       1},
      {"a hub that answers no query adds no ports",
       [](SimStation& s) {
         const HubId root = s.AddRootHub(3);
         const HubId dead = s.AddHub(root, 1, 4);
         s.Plug(dead, 1);
         s.SetHubFailsQueries(dead, true);
         s.Plug(root, 3);
       },
       3,
       {{2, "1-3"}},
       0},
      {"hubs below the last tier are not walked",
       [](SimStation& s) {
         HubId hub = s.AddRootHub(1);
         for (int tier = 1; tier <= 6; ++tier) {
           hub = s.AddHub(hub, 1, 2);
           s.Plug(hub, 2);
         }
       },
       11,  // the root hub's port and five hubs' two ports; the sixth hub's drive has none
       {{1, "1-1.1.1.1.1.2"}, {3, "1-1.1.1.1.2"}, {5, "1-1.1.1.2"}, {7, "1-1.1.2"}, {9, "1-1.2"}},
       0},
      {"no hub", [](SimStation&) {}, 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimStation station;
    c.build(station);
    EnumPlatform platform(station);
    const Walk w = RunWalk(platform);
    EXPECT_EQ(w.total, c.total);
    EXPECT_EQ(w.recorded, c.recorded);
    EXPECT_EQ(w.warnings.size(), c.warnings);
  }
}

TEST(BuildUsbPortMap, ReportsACollisionAndRecordsTheDeviceOnTheDeeperHub) {
  SimStation station;
  const HubId root = station.AddRootHub(4);
  station.PlugDevice(root, 1, {0x1111, 0x2222, "", "usbhid"});
  const HubId hub = station.AddHub(root, 2, 4);
  station.Plug(hub, 1, {}, {0x4b58, 0x3330, "DRIVE1"});
  EnumPlatform platform(station);
  const Walk w = RunWalk(platform);
  ASSERT_EQ(w.warnings.size(), 1u);
  EXPECT_EQ(w.warnings[0],
            "Port1 is shared by the devices on usb1 port 1 and on 1-2 port 1; only the one on "
            "1-2 port 1 is used. Move the other to another port.\n");
  EXPECT_TRUE(platform.tp.debug.Contains("port index 0 of 1-2 port 1 overwrites usb1 port 1"));
  // The whole entry is the later device's: nothing of the keyboard is left in it.
  EXPECT_EQ(w.table[0].DeviceId, "1-2.1");
  EXPECT_EQ(w.table[0].UsbSerial, "DRIVE1");
  EXPECT_EQ(w.table[0].VendorId, 0x4b58);
}

TEST(BuildUsbPortMap, RecordsTheDevicesDescriptorDataOnly) {
  SimStation station;
  const HubId root = station.AddRootHub(4);
  const HubId hub = station.AddHub(root, 1, 4);
  station.Plug(hub, 2, {}, {0x4b58, 0x3331, std::string(100, 'S') + "\x01"});
  station.Plug(hub, 3, {}, {0x4b58, 0x3332, ""});
  station.Plug(hub, 4, {}, {0x4b58, 0x3333, "A\tB\nC\x7f"});
  station.PlugDevice(root, 3, {0x1111, 0x2222, "K", ""});  // no driver bound
  EnumPlatform platform(station);

  UsbPortScanTable table;
  // The caller clears the table; the walk leaves entries of empty and hub ports alone.
  for (auto& e : table) e.UsbSerial = "untouched";
  BuildUsbPortMap(table);

  const UsbPortScanEntry& drive = table[1];
  EXPECT_EQ(drive.Present, 1u);
  EXPECT_EQ(drive.HubHandle, "1-1");
  EXPECT_EQ(drive.DeviceId, "1-1.2");
  EXPECT_EQ(drive.DriverKeyName, "usb-storage");
  EXPECT_EQ(drive.VendorId, 0x4b58);
  EXPECT_EQ(drive.ProductId, 0x3331);
  EXPECT_EQ(drive.UsbSerial, std::string(kUsbSerialMax, 'S'));
  EXPECT_EQ(table[2].UsbSerial, "");  // no serial-number string
  EXPECT_EQ(table[3].UsbSerial, "A?B?C?");
  // A device without a driver is present with neither driver key nor instance id: no disk
  // can match it.
  const UsbPortScanEntry& bare = table[6];
  EXPECT_EQ(bare.Present, 1u);
  EXPECT_EQ(bare.DeviceId, "");
  EXPECT_EQ(bare.DriverKeyName, "");
  EXPECT_EQ(bare.UsbSerial, "K");
  for (int i : {0, 4, 5, 7}) {
    EXPECT_EQ(table[size_t(i)].Present, 0u) << i;
    EXPECT_EQ(table[size_t(i)].UsbSerial, "untouched") << i;
  }
  EXPECT_EQ(PortsToVisit(8), 8);
  EXPECT_EQ(PortsToVisit(50), 50);
  EXPECT_EQ(PortsToVisit(51), 50);
}

TEST(BuildUsbPortMap, OnSysfsTreesOfARealKernel) {
  struct Case {
    const char* fixture;
    uint32_t total;
    std::map<int, std::string> recorded;
    size_t warnings;
  };
  const Case cases[] = {
      // usb1 (USB 2) with hubs on ports 1 and 2, then usb2 (SuperSpeed), empty.
      {"xhci_two_hubs", 32, {{0, "1-1.1"}, {1, "1-1.2"}, {8, "1-2.1"}}, 0},
      // Only the EHCI root hub is walked; the hub on a USB 1.1 companion (2-1) is not.
      {"ehci_with_uhci", 6, {{2, "1-3"}}, 0},
      // The tablet on root port 1 has no driver; the drive on port 1 of the hub on root port 2
      // takes its index.
      {"tablet_and_hub", 24, {{0, "1-2.1"}}, 1},
      // Hubs chained on the last port: each hub's ports start at the same base again.
      {"chained_hubs", 28, {{0, "1-1.4.4.1"}, {1, "1-1.4.2"}}, 3},
      // Seven 8-port hubs: hub 7's third port would be index 50.
      {"xhci_seven_hubs", 72, SevenHubsOfThreeDrives(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    platform::linux_backend::SysfsUsbTopology usb(Fixture(c.fixture));
    EnumPlatform platform(usb);
    const Walk w = RunWalk(platform);
    EXPECT_EQ(w.total, c.total);
    EXPECT_EQ(w.recorded, c.recorded);
    EXPECT_EQ(w.warnings.size(), c.warnings);
  }
}

// What the port matching does with the two lists: a port's DeviceId is its disk's ParentId.
std::map<int, std::string> PortsToDisks(const UsbPortScanTable& table,
                                        std::span<const DiskInterfaceRecord> disks) {
  std::map<int, std::string> joined;
  for (int i = 0; i < kPortCount; ++i) {
    std::string id = table[size_t(i)].DeviceId;
    StrToLower(id);
    for (const DiskInterfaceRecord& d : disks)
      if (table[size_t(i)].Present && !id.empty() && d.ParentId == id) joined[i] = d.InterfacePath;
  }
  return joined;
}

TEST(EnumDiskDevicePaths, ListsUsbStorageDisksWithTheirParentsOnARealKernelTree) {
  platform::linux_backend::SysfsUsbTopology usb(Fixture("xhci_two_hubs"));
  EnumPlatform platform(usb);
  std::vector<DiskInterfaceRecord> records(kDiskInterfaceMax);
  uint32_t count = kDiskInterfaceMax;
  ASSERT_EQ(EnumDiskDevicePaths(records, &count), 1);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(records[0].InterfacePath, "usbstor:1-1.1:/dev/sg1");
  EXPECT_EQ(records[0].ParentId, "1-1.1");
  EXPECT_EQ(records[0].DevInst, 8u << 20 | 16);
  EXPECT_EQ(records[0].ParentDevInst, 1u << 16 | 4);
  EXPECT_EQ(records[0].Matched, 0u);

  UsbPortScanTable table;
  BuildUsbPortMap(table);
  EXPECT_EQ(PortsToDisks(table, std::span(records).first(count)),
            (std::map<int, std::string>{{0, "usbstor:1-1.1:/dev/sg1"},
                                        {1, "usbstor:1-1.2:/dev/sg2"},
                                        {8, "usbstor:1-2.1:/dev/sg3"}}));

  platform::StorageDeviceNumber number;
  ASSERT_TRUE(GetStorageDeviceNumber(records[0].InterfacePath, &number));
  EXPECT_EQ(number.deviceNumber, records[0].DevInst);
  EXPECT_FALSE(GetStorageDeviceNumber("/dev/sg9", &number));
  EXPECT_FALSE(GetStorageDeviceNumber(records[0].InterfacePath, nullptr));
}

TEST(EnumDiskDevicePaths, LeavesOutUasDisksAndFailsOnlyWhenTheListingIsRefused) {
  std::vector<DiskInterfaceRecord> records(4);
  records[0].InterfacePath = "stale";
  uint32_t count = 4;
  {
    platform::linux_backend::SysfsUsbTopology usb(Fixture("uas"));
    EnumPlatform platform(usb);
    EXPECT_EQ(EnumDiskDevicePaths(records, &count), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(records[0].InterfacePath, "");
    EXPECT_EQ(EnumDiskDevicePaths(records, nullptr), 0);
  }
  platform::linux_backend::SysfsUsbTopology none(Fixture("no_such_tree"));
  EnumPlatform platform(none);
  count = 4;
  EXPECT_EQ(EnumDiskDevicePaths(records, &count), 0);
}

TEST(EnumDiskDevicePaths, OnTheSimulatedStationWithinTheRoomGiven) {
  SimStation station;
  const HubId root = station.AddRootHub(2);
  const HubId hub = station.AddHub(root, 1, 12);
  // Port 1's path begins port 10's: each disk still gets its own parent.
  for (int port : {10, 1, 12}) station.Plug(hub, port);
  station.PlugDevice(root, 2, {});
  EnumPlatform platform(station);

  std::vector<DiskInterfaceRecord> records(kDiskInterfaceMax);
  uint32_t count = kDiskInterfaceMax;
  ASSERT_EQ(EnumDiskDevicePaths(records, &count), 1);
  ASSERT_EQ(count, 3u);
  for (uint32_t i = 0; i < count; ++i)
    EXPECT_EQ("sim/usbstor/" + records[i].ParentId, records[i].InterfacePath);
  EXPECT_NE(records[0].ParentDevInst, records[1].ParentDevInst);

  UsbPortScanTable table;
  BuildUsbPortMap(table);
  EXPECT_EQ(PortsToDisks(table, std::span(records).first(count)),
            (std::map<int, std::string>{
                {0, "sim/usbstor/1-1.1"}, {9, "sim/usbstor/1-1.10"}, {11, "sim/usbstor/1-1.12"}}));

  count = 2;
  ASSERT_EQ(EnumDiskDevicePaths(records, &count), 1);
  EXPECT_EQ(count, 2u);
  std::vector<UsbStorDiskEntry> entries(1);
  EXPECT_EQ(EnumUsbStorDisks(entries, &count), 1);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(entries[0].InstanceKey, "sim/usbstor/1-1.1");

  platform::StorageDeviceNumber a, b;
  ASSERT_TRUE(GetStorageDeviceNumber(records[0].InterfacePath, &a));
  ASSERT_TRUE(GetStorageDeviceNumber(records[1].InterfacePath, &b));
  EXPECT_EQ(a.deviceType, platform::kStorageDeviceTypeDisk);
  EXPECT_NE(a.deviceNumber, b.deviceNumber);
}

// What a station description accepts, the walk finds: every drive on a port of its own, at the
// edges the description checks (station port 50, the fifth chained hub).
TEST(BuildUsbPortMap, FindsEveryDriveOfAnAcceptedDescription) {
  const std::string text =
      "hub deep 3\nhub h1 2 on deep 1\nhub h2 2 on h1 1\nhub h3 2 on h2 1\nhub h4 2 on h3 1\n"
      "hub h5 2 on h4 1\ndrive h5 2\ndrive h3 2\ndrive deep 2\n"
      "hub r 8\nhub x 15 on r 1\nhub y 15 on r 2\nhub z 1 on r 3\ndrive r 6\n"
      "drive x 1\ndrive y 15\ndrive z 1\n";
  std::string error;
  const auto description = sim::ParseStationDescription(text, error);
  ASSERT_TRUE(description) << error;
  SimStation s;
  const auto drives = sim::BuildStation(*description, s, {});
  EnumPlatform platform(s);
  const Walk w = RunWalk(platform);
  EXPECT_EQ(w.recorded.size(), drives.size());
  EXPECT_TRUE(w.recorded.contains(49));  // drive r 6: station port 50
  EXPECT_TRUE(w.warnings.empty());
}

}  // namespace
}  // namespace kx
