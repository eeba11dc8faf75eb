// The Linux USB topology, storage numbers and device paths, on sysfs trees captured from a real
// kernel (tests/fixtures/sysfs, see capture.sh there).
#include "platform/linux/sysfs_usb_topology.h"

#include <gtest/gtest.h>

#include "platform/linux/sg_device_io.h"
#include "platform/linux/usb_device_path.h"
#include "test_paths.h"

namespace kx::platform::linux_backend {
namespace {

// The sys and proc roots lie in the captured tree, but the device root is plain /dev, so the
// expected paths do not depend on where the fixtures are. A name without a tree still gives roots,
// which is how the missing-tree checks work.
LinuxRoots Fixture(const std::string& name) {
  const std::filesystem::path root = std::filesystem::path(KX_FIXTURES) / "sysfs" / name;
  return {root / "sys", root / "proc", "/dev"};
}

// The major number sits above 20 bits of minor, so 8:17 becomes 0x800011. That leaves 12 bits for
// the major; a larger minor would run into it.
constexpr uint32_t Dev(uint32_t major, uint32_t minor) {
  return major << 20 | minor;
}
// Bus number above 16 bits of device number: bus 1 device 4 is 0x10004. The device number is not
// the port, as 1-1.1 is device 4 in the fixture.
constexpr uint32_t UsbInstance(uint32_t bus, uint32_t devnum) {
  return bus << 16 | devnum;
}

TEST(UsbDevicePath, TagsCarryUsbAndUsbstorAndOpenTheirNode) {
  EXPECT_EQ(UsbDiskPath(kUsbStorageTag, "1-2.1", "/dev/sg2"), "usbstor:1-2.1:/dev/sg2");
  EXPECT_EQ(UsbDiskPath(kUasTag, "2-2", "/dev/sdb"), "usbuas:2-2:/dev/sdb");
  struct Case {
    const char* path;
    const char* node;
  };
  // Only a leading tag is taken off. A path without one comes back unchanged, even if it has
  // usbstor in the middle, and so does an empty path.
  for (const Case& c :
       {Case{"usbstor:1-2.1:/dev/sg2", "/dev/sg2"}, Case{"usbuas:2-2:/dev/sdb", "/dev/sdb"},
        Case{"/dev/sg0", "/dev/sg0"}, Case{"sim/usbstor/1-2", "sim/usbstor/1-2"}, Case{"", ""}})
    EXPECT_EQ(DeviceNodeOf(c.path), c.node) << c.path;
}

// The two outcomes together show that the tag is removed before the open: with the tag still on,
// the /dev/null case would end as OpenFailed too.
TEST(UsbDevicePath, SgDeviceIoOpensTheNodeBehindTheTag) {
  const uint8_t tur[6] = {};
  ScsiCommand command;
  command.cdb = tur;
  SgDeviceIo io;
  // /dev/null opens but takes no SG_IO: the call fails after the open, not at it.
  EXPECT_EQ(io.Scsi("usbstor:1-1:/dev/null", command).outcome, CallOutcome::CallFailed);
  EXPECT_EQ(io.Scsi("usbstor:1-1:/dev/no-such-node", command).outcome, CallOutcome::OpenFailed);
}

TEST(SysfsUsbTopology, ParsesVersionsAndDeviceNumbers) {
  // The digits are kept as binary-coded decimal, so 3.20 becomes 0x0320, not a number computed
  // from 3.2. A leading space is accepted, but two digits must follow the point and 123 is too
  // long before it; text that does not fit gives 0.
  for (auto [text, bcd] : {std::pair{" 2.00", 0x0200},
                           {" 3.00", 0x0300},
                           {" 1.10", 0x0110},
                           {"3.20", 0x0320},
                           {"", 0},
                           {"2.0", 0},
                           {"x.00", 0},
                           {"123.00", 0}})
    EXPECT_EQ(ParseUsbVersion(text), bcd) << text;
  EXPECT_EQ(ParseDevNumber("8:17"), Dev(8, 17));
  EXPECT_EQ(ParseDevNumber("259:0"), Dev(259, 0));
  // 4096 and 1048576 are each one past what the 12-bit major and the 20-bit minor can hold. They
  // must be refused, since packing them would yield another device's number.
  for (const char* bad : {"", "8", "8:", ":1", "8:x", "4096:0", "8:1048576", "-1:2"})
    EXPECT_EQ(ParseDevNumber(bad), std::nullopt) << bad;
}

TEST(SysfsUsbTopology, RootHubsInBusOrderWithTheirVersions) {
  struct Case {
    const char* fixture;
    std::vector<std::pair<std::string, uint16_t>> roots;
  };
  const Case cases[] = {
      // xHCI: its USB 2 root hub and its SuperSpeed one.
      {"xhci_two_hubs", {{"usb1", 0x0200}, {"usb2", 0x0300}}},
      // EHCI with three USB 1.1 companions.
      {"ehci_with_uhci", {{"usb1", 0x0200}, {"usb2", 0x0110}, {"usb3", 0x0110}, {"usb4", 0x0110}}},
  };
  for (const Case& c : cases) {
    SysfsUsbTopology usb(Fixture(c.fixture));
    std::vector<std::pair<std::string, uint16_t>> roots;
    for (const UsbRootHub& r : usb.RootHubs()) roots.emplace_back(r.hub, r.usbVersion);
    EXPECT_EQ(roots, c.roots) << c.fixture;
  }
  // A missing tree gives an empty list here, whereas Disks() reports it as nullopt.
  EXPECT_TRUE(SysfsUsbTopology(Fixture("no_such_tree")).RootHubs().empty());
}

TEST(SysfsUsbTopology, HubsPortsAndDevices) {
  SysfsUsbTopology usb(Fixture("xhci_two_hubs"));
  EXPECT_EQ(usb.HubPortCount("usb1"), 8);
  EXPECT_EQ(usb.HubPortCount("1-2"), 8);
  EXPECT_EQ(usb.HubPortCount("1-1.1"), 0);  // a disk: no ports
  // Nullopt means there is no such device, unlike the 0 of a device without ports. Besides absent
  // names, a path leading out of the folder, an interface name (1-1:1.0) and an empty name are
  // refused.
  for (const char* bad : {"1-9", "usb9", "../usb1", "1-1:1.0", ""})
    EXPECT_EQ(usb.HubPortCount(bad), std::nullopt) << bad;

  struct Case {
    const char* hub;
    int port;
    UsbPortState state;
    const char* name;  // the hub's name or the device's instance id
    const char* driver;
    uint16_t vendorId, productId;
    const char* serial;
  };
  // A port on a root hub is named bus-port, so usb1 port 2 is 1-2; below another hub the port is
  // added after a point, so 1-1 port 2 is 1-1.2. Port 0 and an unknown hub also answer Empty, so
  // that state does not prove that the port exists.
  const Case cases[] = {
      {"usb1", 1, UsbPortState::Hub, "1-1", "", 0, 0, ""},
      {"usb1", 2, UsbPortState::Hub, "1-2", "", 0, 0, ""},
      {"usb1", 3, UsbPortState::Empty, "", "", 0, 0, ""},
      {"1-1", 1, UsbPortState::Device, "1-1.1", "usb-storage", 0x46f4, 0x0001, "QSUSB0000001"},
      {"1-1", 2, UsbPortState::Device, "1-1.2", "usb-storage", 0x46f4, 0x0001, "QSUSB0000003"},
      {"1-1", 3, UsbPortState::Empty, "", "", 0, 0, ""},
      {"1-2", 1, UsbPortState::Device, "1-2.1", "usb-storage", 0x46f4, 0x0001, "QSUSB0000002"},
      {"usb2", 1, UsbPortState::Empty, "", "", 0, 0, ""},
      {"usb1", 0, UsbPortState::Empty, "", "", 0, 0, ""},
      {"nohub", 1, UsbPortState::Empty, "", "", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hub) + " port " + std::to_string(c.port));
    const UsbPortInfo info = usb.PortAt(c.hub, c.port);
    EXPECT_EQ(info.state, c.state);
    // A hub's name and a device's id are in different fields, so the expected state picks which to
    // compare. An empty port is checked to have an empty instance id.
    EXPECT_EQ(c.state == UsbPortState::Hub ? info.hub : info.instanceId, c.name);
    EXPECT_EQ(info.driver, c.driver);
    EXPECT_EQ(info.vendorId, c.vendorId);
    EXPECT_EQ(info.productId, c.productId);
    EXPECT_EQ(info.serial, c.serial);
  }

  // A device no driver took (the tablet: no HID driver in that kernel) has no driver name.
  const UsbPortInfo tablet = SysfsUsbTopology(Fixture("tablet_and_hub")).PortAt("usb1", 1);
  EXPECT_EQ(tablet.state, UsbPortState::Device);
  EXPECT_EQ(tablet.instanceId, "1-1");
  EXPECT_EQ(tablet.driver, "");
  EXPECT_EQ(tablet.vendorId, 0x0627);
}

TEST(SysfsUsbTopology, DisksOnUsbWithTheirNodesParentsAndInstances) {
  // One disk as the listing should give it: devInst packs the block device's major and minor,
  // parentDevInst the bus and device number of the USB device it sits on.
  struct Expected {
    std::string path, parent;
    UsbDiskDriver driver;
    uint32_t devInst, parentDevInst;
  };
  struct Case {
    const char* fixture;
    std::vector<Expected> disks;
  };
  // The path names the sg node, while devInst belongs to the sd disk: /dev/sg1 goes with 8:16,
  // which is sdb. Entries are compared by position, and in the last fixture the disk on bus 2
  // comes first because it is 8:0 and the one on bus 1 is 8:16.
  const Case cases[] = {
      // The AHCI disk (sda, sg0) is no USB disk.
      {"xhci_two_hubs",
       {{"usbstor:1-1.1:/dev/sg1", "1-1.1", UsbDiskDriver::UsbStorage, Dev(8, 16),
         UsbInstance(1, 4)},
        {"usbstor:1-1.2:/dev/sg2", "1-1.2", UsbDiskDriver::UsbStorage, Dev(8, 32),
         UsbInstance(1, 5)},
        {"usbstor:1-2.1:/dev/sg3", "1-2.1", UsbDiskDriver::UsbStorage, Dev(8, 48),
         UsbInstance(1, 6)}}},
      {"uas",
       {{"usbuas:2-2:/dev/sg0", "2-2", UsbDiskDriver::Uas, Dev(8, 0), UsbInstance(2, 2)},
        {"usbuas:2-3:/dev/sg1", "2-3", UsbDiskDriver::Uas, Dev(8, 16), UsbInstance(2, 3)}}},
      // A disk on a USB 1.1 companion is still a USB disk; the walk decides about its port.
      {"ehci_with_uhci",
       {{"usbstor:2-1.1:/dev/sg0", "2-1.1", UsbDiskDriver::UsbStorage, Dev(8, 0),
         UsbInstance(2, 3)},
        {"usbstor:1-3:/dev/sg1", "1-3", UsbDiskDriver::UsbStorage, Dev(8, 16), UsbInstance(1, 3)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto disks = SysfsUsbTopology(Fixture(c.fixture)).Disks();
    ASSERT_TRUE(disks);
    // Stops the test on a wrong count, since the loop below indexes both lists with the same i.
    ASSERT_EQ(disks->size(), c.disks.size());
    for (size_t i = 0; i < c.disks.size(); ++i) {
      const UsbDisk& d = (*disks)[i];
      const Expected& e = c.disks[i];
      EXPECT_EQ(d.devicePath, e.path);
      EXPECT_EQ(d.parentId, e.parent);
      EXPECT_EQ(d.driver, e.driver);
      EXPECT_EQ(d.devInst, e.devInst);
      EXPECT_EQ(d.parentDevInst, e.parentDevInst);
    }
  }
  // Nullopt tells a listing that could not be made from one that found no disks.
  EXPECT_EQ(SysfsUsbTopology(Fixture("no_such_tree")).Disks(), std::nullopt);
}

TEST(SysfsUsbTopology, StorageNumbersOfNodesPathsAndPartitions) {
  SysfsUsbTopology usb(Fixture("xhci_two_hubs"));
  struct Case {
    const char* path;
    std::optional<uint32_t> disk;
    uint32_t partition;
  };
  // The sg node and the sd node of one disk must give the same number, so that paths of either
  // kind can be matched. A partition reports its whole disk plus its own index: sdb1 gives 8:16
  // and 1, not a device number of its own.
  const Case cases[] = {
      {"usbstor:1-1.1:/dev/sg1", Dev(8, 16), 0},
      {"/dev/sg1", Dev(8, 16), 0},
      {"/dev/sdb", Dev(8, 16), 0},
      {"/dev/sdb1", Dev(8, 16), 1},
      {"/dev/sg0", Dev(8, 0), 0},  // the AHCI disk has its number too
      {"usbstor:1-2.1:/dev/sg3", Dev(8, 48), 0},
      {"/dev/sg9", std::nullopt, 0},
      {"/dev/..", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto number = usb.StorageNumber(c.path);
    // Presence must agree before either value is read; the rows without a disk then have nothing
    // more to compare and are skipped.
    ASSERT_EQ(number.has_value(), c.disk.has_value());
    if (!number) continue;
    EXPECT_EQ(number->deviceType, kStorageDeviceTypeDisk);
    EXPECT_EQ(number->deviceNumber, *c.disk);
    EXPECT_EQ(number->partitionNumber, c.partition);
  }
}

}  // namespace
}  // namespace kx::platform::linux_backend
