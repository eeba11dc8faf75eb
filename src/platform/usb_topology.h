// The station's USB tree and the disks that hang on it, as the platform sees them: root hubs,
// their ports and the hubs and devices on those ports, and the USB disks with the USB device
// each one hangs on. The enumeration of the device library numbers the ports and joins disks to
// ports from this alone.
//
// Device paths: a disk's path is what every command to the drive opens, and it says by its
// text what the station tests for in it: every disk that hangs on USB has "usb" in its path
// (the transport's long read time-out), a usb-storage disk also "usbstor" (the disk listing
// takes only those), and no USB disk has "ide" or "scsi". Each backend documents its form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::platform {

struct UsbRootHub {
  std::string hub;          // the backend's name of the hub, given back to the port queries
  uint16_t usbVersion = 0;  // bcdUSB: 0x0110 USB 1.1, 0x0200 USB 2.0, 0x0300 USB 3.0, 0 unknown
};

enum class UsbPortState : uint8_t { Empty, Device, Hub };

struct UsbPortInfo {
  UsbPortState state = UsbPortState::Empty;
  std::string hub;         // Hub: the name of the hub on the port
  std::string instanceId;  // Device: its instance id, the parent id its disks name; may be empty
  std::string driver;     // Device: the driver(s) bound to its interfaces ("usb-storage"), or empty
  uint16_t vendorId = 0;  // Device: idVendor and idProduct of its device descriptor
  uint16_t productId = 0;
  std::string serial;  // Device: its serial-number string; empty when it has none
};

enum class UsbDiskDriver : uint8_t { UsbStorage, Uas };

struct UsbDisk {
  std::string devicePath;  // the path commands to the drive open (see the top of this file)
  std::string parentId;    // instance id of the USB device the disk hangs on
  UsbDiskDriver driver = UsbDiskDriver::UsbStorage;
  uint32_t devInst = 0;        // the disk's device instance
  uint32_t parentDevInst = 0;  // its USB device's instance: what Ejector::Eject removes
};

// A volume or device path's place among the disks: equal device type and number mean the
// same physical disk; partition 0 is the whole disk.
struct StorageDeviceNumber {
  uint32_t deviceType = 0;
  uint32_t deviceNumber = 0;
  uint32_t partitionNumber = 0;
};
constexpr uint32_t kStorageDeviceTypeDisk = 7;

class UsbTopology {
 public:
  virtual ~UsbTopology() = default;
  // Every root hub, in bus order.
  virtual std::vector<UsbRootHub> RootHubs() = 0;
  // The hub's number of downstream ports; nullopt when the hub cannot be opened or queried.
  virtual std::optional<int> HubPortCount(std::string_view hub) = 0;
  // What hangs on port `port` (numbered from 1) of the hub.
  virtual UsbPortInfo PortAt(std::string_view hub, int port) = 0;
  // Every disk that hangs on a USB device (usb-storage and UAS); nullopt when the platform
  // refuses the listing.
  virtual std::optional<std::vector<UsbDisk>> Disks() = 0;
  // The storage device number of a device path, a disk node or a partition node; nullopt when
  // the path names no disk.
  virtual std::optional<StorageDeviceNumber> StorageNumber(std::string_view path) = 0;
};

}  // namespace kx::platform
