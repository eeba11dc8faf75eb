// Device paths of USB disks on Linux.
//
// A kernel node (/dev/sg2, /dev/sdb) names no bus, while the station reads a path's text: the
// transport gives reads on a path with "usb" in it the long time-out of a USB bridge, and the
// disk listing takes the paths with "usbstor". So a USB disk's path is its node behind a tag
// that names the disk's driver and the USB device it hangs on:
//
//   "usbstor:<usb device>:<node>"   a usb-storage disk, e.g. "usbstor:1-2.1:/dev/sg2"
//   "usbuas:<usb device>:<node>"    a UAS disk,         e.g. "usbuas:2-2:/dev/sg0"
//
// The node is the disk's SCSI generic node where it has one: a command there can be cancelled
// and keeps its own time-out. Only a disk without one (the sg driver not loaded) gets its block
// node, where every time-out is rounded up to 7 s and a command cannot be cancelled. Neither
// form holds "ide" or "scsi". Every Linux backend opens DeviceNodeOf(path); a bare node path
// (an AHCI disk, a test) is its own node.
#pragma once

#include <string>
#include <string_view>

namespace kx::platform::linux_backend {

inline constexpr std::string_view kUsbStorageTag = "usbstor";
inline constexpr std::string_view kUasTag = "usbuas";

std::string UsbDiskPath(std::string_view tag, std::string_view usbDevice, std::string_view node);

// The node a path opens: the part from the first ":/" on for a tagged path, else the path.
std::string_view DeviceNodeOf(std::string_view path);

}  // namespace kx::platform::linux_backend
