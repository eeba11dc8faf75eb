// UsbTopology from sysfs.
//
// Hubs are named as the kernel names their USB devices: root hubs "usb<bus>" (in bus order; an
// xHCI controller shows as two buses, its USB 2 and its SuperSpeed root hub), external hubs by
// their location ("1-2", "1-2.4"). A hub's port count is its "maxchild"; port p of root hub
// usbN holds device "N-p", of hub "1-2" device "1-2.p". A device whose maxchild is above 0 is a
// hub. A device's instance id is its location name, which is also the parent of its disks.
//
// Disks are the SCSI disks (types 0 and 14) below a USB interface bound to usb-storage or uas,
// with paths as usb_device_path.h says. Device instances: a disk's is the kernel's number of its
// block device, a USB device's its bus and device number (sysfs.h).
//
// The storage device number of a path: device type 7, the whole disk's block device number,
// the partition number (0 for the disk, its sg node or its block node).
#pragma once

#include "platform/linux/sysfs.h"
#include "platform/usb_topology.h"

namespace kx::platform::linux_backend {

class SysfsUsbTopology final : public UsbTopology {
 public:
  explicit SysfsUsbTopology(LinuxRoots roots = {}) : roots_(std::move(roots)) {}

  std::vector<UsbRootHub> RootHubs() override;
  std::optional<int> HubPortCount(std::string_view hub) override;
  UsbPortInfo PortAt(std::string_view hub, int port) override;
  std::optional<std::vector<UsbDisk>> Disks() override;
  std::optional<StorageDeviceNumber> StorageNumber(std::string_view path) override;

 private:
  std::filesystem::path UsbDevice(std::string_view name) const;

  LinuxRoots roots_;
};

// "2.00" (a "version" attribute, leading blank trimmed) as bcdUSB 0x0200; 0 when malformed.
uint16_t ParseUsbVersion(std::string_view text);

}  // namespace kx::platform::linux_backend
