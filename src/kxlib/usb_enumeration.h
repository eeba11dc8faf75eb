// Disk and USB port enumeration: the hub walk that gives every USB hub port of the station its
// port index, the listing of the USB mass-storage disks with the USB device each hangs on, and
// the storage device number of a path. The port matching joins the two by that USB device's
// instance id. Everything here reads the installed platform::UsbTopology and runs on the main
// thread.
//
// Port numbering: the ports of one hub get consecutive indexes from a running base; a hub found
// on a port is walked before the higher ports of its parent and moves their base on by its own
// port count; a root hub's port count is added to the base after its walk. Only root hubs of
// USB 2.0 and later are walked (devices on a USB 1.1 root hub get no port). A 4-port root hub
// with 4-port hubs on its ports 1 and 2: the first hub's ports are 0..3, the second's 4..7, the
// root hub's ports 3 and 4 are 10 and 11, and the walk counts 12 ports.
//
// This numbering can give a device on a low port of a hub and a device on a later hub the same
// index (a device on root port 1 and one on port 1 of a hub on root port 2 both get index 0).
// The later device is recorded, as it always lies on the deeper hub, where the station's
// drives sit; the collision goes to the debug channel and, as a warning, to the console.
//
// Device paths: a listed disk's path is the platform's (usb_topology.h): it contains "usb" and
// "usbstor", which is how the transport and the matching know a USB mass-storage disk; the
// listing takes only paths that contain "usbstor" (so UAS disks are not listed).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kxlib/port_device.h"
#include "platform/usb_topology.h"

namespace kx {

constexpr size_t kUsbSerialMax = 79;         // characters of a port's USB serial-number text
constexpr uint32_t kDiskInterfaceMax = 256;  // disk records of the port scan
constexpr size_t kRootHubMax = 80;           // root hubs a walk looks at
constexpr int kHubTierMax = 5;               // external hub tiers below a root hub (USB's limit)

// What the hub walk records for one port that holds a device (a hub's port holds none).
struct UsbPortScanEntry {
  uint32_t Present = 0;
  std::string HubHandle;      // the name of the hub the device hangs on (a value after the walk)
  std::string DriverKeyName;  // the driver(s) bound to the device; set together with DeviceId
  std::string DeviceId;       // the device's instance id: its disks name it as their parent
  uint16_t VendorId = 0;
  uint16_t ProductId = 0;
  std::string UsbSerial;  // serial-number string, at most kUsbSerialMax characters
};
using UsbPortScanTable = std::array<UsbPortScanEntry, kPortCount>;

// The hub walk. Writes only the entries of ports that hold a device (the caller clears the
// table first) and returns the number of ports of every walked hub, counted also past the
// kPortCount ports it records.
uint32_t BuildUsbPortMap(UsbPortScanTable& table);

// The ports a per-port loop goes over after a walk that counted `total`.
inline int PortsToVisit(uint32_t total) {
  return total < uint32_t(kPortCount) ? int(total) : kPortCount;
}

struct DiskInterfaceRecord {
  std::string ParentId;       // lower-cased instance id of the USB device; empty: not found
  std::string InterfacePath;  // the device path every command to the drive opens
  uint32_t DevInst = 0;
  uint32_t ParentDevInst = 0;  // what safe removal ejects
  uint32_t Matched = 0;        // set by the port matching
};

struct UsbStorDiskEntry {
  std::string ParentId;     // lower-cased instance id of the disk's USB device
  std::string InstanceKey;  // how the disk's interface path names it: that path, lower-cased
  uint32_t DevInst = 0;
  uint32_t ParentDevInst = 0;
};

// Fills records with the USB mass-storage disks: *count gives the room on entry (at most the
// span's size) and the records filled on return. 1 success; 0 without count, or when the
// platform refuses the listing. Holds the listing lock while it works.
int EnumDiskDevicePaths(std::span<DiskInterfaceRecord> records, uint32_t* count);

// Lists the usb-storage disks into entries (at most the span's size) with their USB parents;
// *count gets the number listed. Returns 1.
int EnumUsbStorDisks(std::span<UsbStorDiskEntry> entries, uint32_t* count);

// The storage device number of a device path, disk or partition node; false when the path
// names no disk.
bool GetStorageDeviceNumber(std::string_view devicePath, platform::StorageDeviceNumber* number);

// Lower-cases ASCII letters in place and returns the text.
std::string& StrToLower(std::string& text);

}  // namespace kx
