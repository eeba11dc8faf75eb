/*
 * Builds tagged disk paths and takes the node back out of them.
 */
#include "platform/linux/usb_device_path.h"

namespace kx::platform::linux_backend {

std::string UsbDiskPath(std::string_view tag, std::string_view usbDevice, std::string_view node) {
  std::string path;
  path.reserve(tag.size() + usbDevice.size() + node.size() + 2);
  path.append(tag).append(":").append(usbDevice).append(":").append(node);
  return path;
}

std::string_view DeviceNodeOf(std::string_view path) {
  if (path.empty() || path.front() == '/') return path;
  // The tag and USB device hold no ":/", so "usbstor:1-2.1:/dev/sg2" yields "/dev/sg2".
  const size_t at = path.find(":/");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

}  // namespace kx::platform::linux_backend
