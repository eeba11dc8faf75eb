// Ejector on Linux: removes a USB device through sysfs once nothing on the host uses its disks.
//
// Eject(instance) finds the USB device by its bus and device number, then:
// 1. refuses (Vetoed) while a block device of the device (a disk or a partition) is mounted
//    (the mount table, <proc>/self/mountinfo), is held by another block device (its "holders",
//    e.g. a device-mapper or RAID member), or while a process holds one of its disk, partition
//    or sg nodes open (<proc>/<pid>/fd; processes we may not look into are not seen);
// 2. flushes every disk's block node (fsync: the kernel writes what is cached for it and has
//    the drive flush its own cache); a failed flush fails the eject and removes nothing;
// 3. writes "1" to the device's "remove" attribute, or, where that cannot be written, "0" to its
//    "authorized" attribute (the device stays on the bus but its interfaces and disks go away,
//    so no port matches it any more). Both need write access to sysfs (root, or a udev rule).
#pragma once

#include <vector>

#include "platform/ejector.h"
#include "platform/linux/sysfs.h"

namespace kx::platform::linux_backend {

class SysfsEjector final : public Ejector {
 public:
  explicit SysfsEjector(LinuxRoots roots = {}) : roots_(std::move(roots)) {}
  EjectResult Eject(uint32_t devInst) override;

 private:
  struct Node {
    std::string name;  // "sdb", "sdb1", "sg2"
    uint32_t dev = 0;
    bool block = false;
    bool partition = false;
    std::filesystem::path dir;  // its sysfs folder
  };
  std::optional<std::filesystem::path> FindUsbDevice(uint32_t devInst) const;
  std::vector<Node> NodesBelow(const std::filesystem::path& usbDevice) const;
  // Why the nodes may not go now, or empty.
  std::string Veto(const std::vector<Node>& nodes) const;

  LinuxRoots roots_;
};

}  // namespace kx::platform::linux_backend
