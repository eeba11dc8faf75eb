// DiskControl on Linux: block device nodes, their ioctls and sysfs.
//
// - A disk path is a device path (usb_device_path.h: its node behind the USB tag, or a bare
//   node) whose node is the disk's block node (/dev/sdb, or a link to it) or its SCSI generic
//   node (/dev/sg2): a generic node is taken as the block node sysfs gives for it. Nodes are
//   named after the kernel's names under the device folder (udev's rule).
// - A disk's volume is its partition 1 (/dev/sdb1), there once the kernel has re-read the
//   partition table (BLKRRPART) and udev has made the node.
// - Access: the node's permissions for the program's effective user, groups and rights
//   (faccessat), without opening it: udev's watch takes the close of a write handle for a change
//   of the device and probes it again.
// - An exclusive open and the volume lock are exclusive opens (O_EXCL) of the block node: they
//   fail while a file system of the disk is mounted or another program holds it exclusively.
// - A handle that changes the partition table (CreateMbrDisk, SetLayout, RereadPartitions)
//   holds the BSD lock (flock LOCK_EX) on its node from then until it closes, so udev neither
//   probes the disk nor opens its new partitions in between, which would make the next re-read
//   fail with EBUSY. It waits up to 2 s for udev to finish an event of the disk (udev holds
//   LOCK_SH while it handles one), through the installed Sleeper.
// - A handle drops the kernel's cached blocks of the disk when it opens and when it flushes
//   (BLKFLSBUF), so its reads see what pass-through commands wrote and the other way round.
// - The geometry is the standard translation of the disk's size (disk_control.h), not HDIO_GETGEO:
//   the kernel's answer for SCSI disks follows whatever partition table is already on the disk.
// - The storage device number is the USB topology's (sysfs_usb_topology.h).
// - Kinds: sr* CD-ROM; ram*, zram*, pmem* RAM disk; nbd*, rbd*, drbd* remote; a disk whose
//   "removable" attribute is 1 removable; other block devices fixed; anything else no volume.
// - The system disk: the disk that holds the file system of "/".
// - A volume's space is that of its first mount (mountinfo under the proc root), by statvfs.
// - A regular file stands in for a disk (images, tests): its size, 512-byte sectors, no
//   partitions of its own; re-read and lock have nothing to do and succeed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/disk_control.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/sysfs_usb_topology.h"

namespace kx::platform::linux_backend {

class BlockDiskControl final : public DiskControl {
 public:
  // systemRoot: the path whose disk is the system disk.
  explicit BlockDiskControl(LinuxRoots roots = {}, std::filesystem::path systemRoot = "/")
      : roots_(roots), systemRoot_(std::move(systemRoot)), numbers_(std::move(roots)) {}

  std::unique_ptr<DiskHandle> Open(std::string_view path, DiskAccess access,
                                   DiskShare share) override;
  std::optional<std::string> FirstPartition(std::string_view diskPath) override;
  int AccessError(std::string_view path) override;
  VolumeKind KindOf(std::string_view volumePath) override;
  bool IsSystemDisk(std::string_view path) override;
  std::optional<StorageDeviceNumber> DeviceNumber(std::string_view path) override;
  std::optional<VolumeSpace> SpaceOf(std::string_view volumePath) override;

  // The kernel name of the block device a device path names (sdb, sdb1), through a generic node
  // too.
  std::optional<std::string> BlockName(std::string_view path) const;
  // The whole disk of a block device name (sdb for sdb1 and for sdb).
  std::optional<std::string> DiskOf(const std::string& blockName) const;

 private:
  std::filesystem::path ClassBlock(const std::string& name) const {
    return roots_.sys / "class" / "block" / name;
  }
  LinuxRoots roots_;
  std::filesystem::path systemRoot_;
  SysfsUsbTopology numbers_;
};

}  // namespace kx::platform::linux_backend
