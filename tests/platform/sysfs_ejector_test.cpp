// Safe removal on Linux, on a copy of a sysfs tree captured from a real kernel: drive 1-1.1
// (sdb) has its partition sdb1 mounted, drive 1-2.1 (sdd) is held open by a shell, drive 1-1.2
// (sdc) is free.
#include "platform/linux/sysfs_ejector.h"

#include <gtest/gtest.h>

#include "platform/linux/sysfs_usb_topology.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace kx::platform::linux_backend {
namespace {

namespace fs = std::filesystem;

class SysfsEjectorTest : public ::testing::Test {
 protected:
  SysfsEjectorTest() : dir_("ejector"), root_(dir_.Path() / "tree") {
    fs::copy(fs::path(KX_FIXTURES) / "sysfs/xhci_two_hubs", root_,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The nodes the flush opens.
    fs::create_directories(root_ / "dev");
    for (const char* node : {"sdb", "sdc", "sdd"}) dir_.Write("tree/dev/" + std::string(node), "");
    roots_ = {root_ / "sys", root_ / "proc", root_ / "dev"};
  }

  // The instance the disk listing gives for the disk on this USB device.
  uint32_t InstanceOf(const std::string& usbDevice) {
    const auto disks = SysfsUsbTopology(roots_).Disks();
    for (const UsbDisk& disk : disks.value_or(std::vector<UsbDisk>{}))
      if (disk.parentId == usbDevice) return disk.parentDevInst;
    ADD_FAILURE() << "no disk on " << usbDevice;
    return 0;
  }
  fs::path Attribute(const std::string& usbDevice, const char* name) {
    return root_ / "sys/bus/usb/devices" / usbDevice / name;
  }
  std::string Written(const std::string& usbDevice, const char* name) {
    return kx::testing::TempDir::Read(Attribute(usbDevice, name));
  }

  kx::testing::TempDir dir_;
  fs::path root_;
  LinuxRoots roots_;
};

TEST_F(SysfsEjectorTest, RemovesAFreeDriveThroughItsRemoveAttribute) {
  SysfsEjector ejector(roots_);
  const EjectResult result = ejector.Eject(InstanceOf("1-1.2"));
  EXPECT_EQ(result.status, EjectStatus::Removed) << result.reason;
  EXPECT_EQ(Written("1-1.2", "remove"), "1");
  EXPECT_EQ(Written("1-1.1", "remove"), "");
  EXPECT_EQ(Written("1-2.1", "remove"), "");
}

TEST_F(SysfsEjectorTest, RefusesWhileMountedOrHeldOpenAndChangesNothing) {
  SysfsEjector ejector(roots_);
  struct Case {
    const char* device;
    const char* reason;
  };
  for (const Case& c : {Case{"1-1.1", "sdb1 is mounted on /mnt/a"},
                        Case{"1-2.1", "sdd is held open by process 189"}}) {
    SCOPED_TRACE(c.device);
    const EjectResult result = ejector.Eject(InstanceOf(c.device));
    EXPECT_EQ(result.status, EjectStatus::Vetoed);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(Written(c.device, "remove"), "");
    EXPECT_EQ(Written(c.device, "authorized"), "1\n");
  }
}

TEST_F(SysfsEjectorTest, RefusesADiskHeldByAnotherBlockDevice) {
  fs::create_directories(root_ / "sys/class/block/sdc/holders/dm-0");
  const EjectResult result = SysfsEjector(roots_).Eject(InstanceOf("1-1.2"));
  EXPECT_EQ(result.status, EjectStatus::Vetoed);
  EXPECT_EQ(result.reason, "sdc is held by dm-0");
}

TEST_F(SysfsEjectorTest, FallsBackToDeauthorizingAndFailsWhenNeitherCanBeWritten) {
  const uint32_t instance = InstanceOf("1-1.2");
  // A remove attribute that cannot be written (an older kernel has none).
  fs::remove(Attribute("1-1.2", "remove"));
  fs::create_directory(Attribute("1-1.2", "remove"));
  EXPECT_EQ(SysfsEjector(roots_).Eject(instance).status, EjectStatus::Removed);
  EXPECT_EQ(Written("1-1.2", "authorized"), "0\n");

  fs::remove(Attribute("1-1.2", "authorized"));
  fs::create_directory(Attribute("1-1.2", "authorized"));
  const EjectResult result = SysfsEjector(roots_).Eject(instance);
  EXPECT_EQ(result.status, EjectStatus::Failed);
  EXPECT_EQ(result.systemError, EISDIR);
}

TEST_F(SysfsEjectorTest, AFailedFlushRemovesNothing) {
  fs::remove(root_ / "dev/sdc");
  const EjectResult result = SysfsEjector(roots_).Eject(InstanceOf("1-1.2"));
  EXPECT_EQ(result.status, EjectStatus::Failed);
  EXPECT_EQ(result.systemError, ENOENT);
  EXPECT_EQ(Written("1-1.2", "remove"), "");
}

TEST_F(SysfsEjectorTest, UnknownInstancesAndRootHubsAreNotFound) {
  SysfsEjector ejector(roots_);
  // Bus 1 device 1 is the root hub, which is never ejected; device 77 does not exist.
  for (uint32_t instance : {0u, 1u << 16 | 1, 1u << 16 | 77})
    EXPECT_EQ(ejector.Eject(instance).status, EjectStatus::NotFound) << instance;
}

}  // namespace
}  // namespace kx::platform::linux_backend
