/*
 * Answers questions about hubs, ports and USB disks by reading sysfs afresh on each call; the
 * object holds nothing but its root folders. Hub and port queries go from a name such as "1-2"
 * straight to its folder under bus/usb/devices. The disk listing works the other way: it starts at
 * the SCSI devices, resolves each link to the real folder and climbs to the USB interface above
 * it. A path from that listing can go back into StorageNumber, which strips the tag and looks the
 * node up by class.
 */
#include "platform/linux/sysfs_usb_topology.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/linux/usb_device_path.h"

namespace kx::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

// SCSI peripheral types the disk driver takes: direct access and reduced block commands.
constexpr long kScsiTypeDisk = 0;
constexpr long kScsiTypeRbc = 14;

// "6:0:0:0" (host:channel:target:lun), as numbers for ordering.
std::optional<std::array<unsigned long, 4>> ScsiAddress(std::string_view name) {
  // The whole name must parse: "6:0:0:0" gives {6, 0, 0, 0}, while other entries of the same
  // folder, such as "host6" or "target6:0:0", give nullopt and are skipped by Disks.
  std::array<unsigned long, 4> address{};
  const char* p = name.data();
  const char* end = name.data() + name.size();
  for (size_t i = 0; i < address.size(); ++i) {
    const auto [next, ec] = std::from_chars(p, end, address[i]);
    if (ec != std::errc() || next == p) return std::nullopt;
    p = next;
    if (i + 1 < address.size()) {
      if (p == end || *p != ':') return std::nullopt;
      ++p;
    }
  }
  if (p != end) return std::nullopt;
  return address;
}

std::string FirstName(const fs::path& dir) {
  const auto names = ListNames(dir);
  return names.empty() ? std::string() : names.front();
}

// The USB interface folder above a SCSI device's folder, or nullopt when it hangs on no USB.
std::optional<fs::path> UsbInterfaceAbove(const fs::path& scsiDevice, const fs::path& sysRoot) {
  // Compares whole paths, so both arguments must be canonical, or the climb would pass the sysfs
  // root unnoticed. From ".../1-2/1-2:1.0/host6/target6:0:0/6:0:0:0" it stops at "1-2:1.0".
  for (fs::path p = scsiDevice.parent_path(); p.has_relative_path() && p != sysRoot;
       p = p.parent_path()) {
    if (IsUsbInterfaceName(p.filename().string())) return p;
  }
  return std::nullopt;
}

}  // namespace

uint16_t ParseUsbVersion(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const size_t dot = text.find('.');
  // One or two digits, a dot and exactly two digits are accepted, so the value fits four hex
  // digits.
  if (dot == std::string_view::npos || dot == 0 || dot > 2 || text.size() != dot + 3) return 0;
  uint16_t value = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == dot) continue;
    const char c = text[i];
    if (c < '0' || c > '9') return 0;
    // Each decimal digit becomes one hex digit: "3.10" goes 0x3, 0x31, 0x310.
    value = static_cast<uint16_t>(value << 4 | (c - '0'));
  }
  return value;
}

// Only joins the path; callers check the form of the name first and find out themselves whether
// the folder exists.
fs::path SysfsUsbTopology::UsbDevice(std::string_view name) const {
  return roots_.sys / "bus/usb/devices" / std::string(name);
}

std::vector<UsbRootHub> SysfsUsbTopology::RootHubs() {
  std::vector<std::pair<long, std::string>> buses;
  for (const std::string& name : ListNames(roots_.sys / "bus/usb/devices")) {
    if (!IsRootHubName(name)) continue;
    long bus = 0;
    // Skips "usb". Sorting by the number puts "usb10" after "usb2", which sorting by text would
    // not.
    std::from_chars(name.data() + 3, name.data() + name.size(), bus);
    buses.emplace_back(bus, name);
  }
  std::sort(buses.begin(), buses.end());
  std::vector<UsbRootHub> hubs;
  for (auto& [bus, name] : buses) {
    const auto version = ReadAttribute(UsbDevice(name) / "version");
    hubs.push_back({name, version ? ParseUsbVersion(*version) : uint16_t{0}});
  }
  return hubs;
}

std::optional<int> SysfsUsbTopology::HubPortCount(std::string_view hub) {
  if (!IsRootHubName(hub) && !IsUsbDeviceName(hub)) return std::nullopt;
  const auto count = ReadDecimal(UsbDevice(hub) / "maxchild");
  // A missing or implausible count gives nullopt, which differs from a hub that reports 0 ports.
  if (!count || *count < 0 || *count > 255) return std::nullopt;
  return static_cast<int>(*count);
}

UsbPortInfo SysfsUsbTopology::PortAt(std::string_view hub, int port) {
  UsbPortInfo info;
  std::string child;
  // Port 3 of "usb1" is "1-3"; port 4 of "1-2" is "1-2.4". A name of neither form returns the
  // default info.
  if (IsRootHubName(hub))
    child = std::string(hub.substr(3)) + "-" + std::to_string(port);
  else if (IsUsbDeviceName(hub))
    child = std::string(hub) + "." + std::to_string(port);
  else
    return info;
  const fs::path dir = UsbDevice(child);
  std::error_code ec;
  if (port < 1 || !fs::is_directory(dir, ec)) return info;
  // A device without a readable maxchild counts as 0 and is reported as a plain device.
  if (ReadDecimal(dir / "maxchild").value_or(0) > 0) {
    info.state = UsbPortState::Hub;
    info.hub = child;
    return info;
  }
  info.state = UsbPortState::Device;
  info.instanceId = child;
  for (const std::string& name : ListNames(dir)) {
    // The colon belongs to the prefix: for "1-2", the folder "1-2:1.0" passes. Interfaces with no
    // driver bound add nothing to the driver list.
    if (!IsUsbInterfaceName(name) || name.compare(0, child.size() + 1, child + ":") != 0) continue;
    const std::string driver = LinkTargetName(dir / name / "driver");
    if (driver.empty() || info.driver.find(driver) != std::string::npos) continue;
    if (!info.driver.empty()) info.driver += ",";
    info.driver += driver;
  }
  info.vendorId = ReadHex16(dir / "idVendor").value_or(0);
  info.productId = ReadHex16(dir / "idProduct").value_or(0);
  info.serial = ReadAttribute(dir / "serial").value_or("");
  return info;
}

// Returns nullopt when sysfs itself cannot be used, and an empty list when it can but holds no
// matching disk. A device that fails one of the checks is left out without failing the listing.
std::optional<std::vector<UsbDisk>> SysfsUsbTopology::Disks() {
  std::error_code ec;
  if (!fs::is_directory(roots_.sys / "bus", ec)) return std::nullopt;
  const auto sysRoot = Canonical(roots_.sys);
  if (!sysRoot) return std::nullopt;

  std::vector<std::pair<std::array<unsigned long, 4>, UsbDisk>> found;
  const fs::path scsiDevices = roots_.sys / "bus/scsi/devices";
  for (const std::string& name : ListNames(scsiDevices)) {
    const auto address = ScsiAddress(name);
    if (!address) continue;
    // The entry is a link; its real folder has the USB interface among its parents, which the
    // climb below relies on.
    const auto device = Canonical(scsiDevices / name);
    if (!device) continue;
    const long type = ReadDecimal(*device / "type").value_or(-1);
    if (type != kScsiTypeDisk && type != kScsiTypeRbc) continue;
    // Without a block name there is no disk to number and no node to fall back on.
    const std::string block = FirstName(*device / "block");
    if (block.empty()) continue;
    const auto interface = UsbInterfaceAbove(*device, *sysRoot);
    if (!interface) continue;
    const std::string driver = LinkTargetName(*interface / "driver");
    std::string_view tag;
    UsbDisk disk;
    if (driver == "usb-storage") {
      tag = kUsbStorageTag;
      disk.driver = UsbDiskDriver::UsbStorage;
    } else if (driver == "uas") {
      tag = kUasTag;
      disk.driver = UsbDiskDriver::Uas;
    } else {
      continue;
    }
    // The interface folder lies directly in its USB device's folder, so "1-2.1:1.0" leads to the
    // parent id "1-2.1".
    const fs::path usbDevice = interface->parent_path();
    disk.parentId = usbDevice.filename().string();
    const std::string sg = FirstName(*device / "scsi_generic");
    // Falls back to the block node only when there is no sg name. With sg2 below 1-2.1 on
    // usb-storage, the path becomes "usbstor:1-2.1:/dev/sg2".
    const fs::path node = roots_.dev / (sg.empty() ? block : sg);
    disk.devicePath = UsbDiskPath(tag, disk.parentId, node.string());
    // The number is the block device's even when the path names the sg node; 0 stands for
    // unreadable.
    disk.devInst = ReadDevNumber(*device / "block" / block).value_or(0);
    disk.parentDevInst = UsbDeviceInstance(usbDevice).value_or(0);
    found.emplace_back(*address, std::move(disk));
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<UsbDisk> disks;
  for (auto& entry : found) disks.push_back(std::move(entry.second));
  return disks;
}

std::optional<StorageDeviceNumber> SysfsUsbTopology::StorageNumber(std::string_view path) {
  const std::string name = fs::path(std::string(DeviceNodeOf(path))).filename().string();
  // These names would lead out of the class folder instead of to an entry in it.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::error_code ec;
  fs::path blockDir;
  const fs::path sg = roots_.sys / "class/scsi_generic" / name;
  if (fs::exists(sg, ec)) {
    // An sg node has no storage number of its own, so it takes that of the disk on the same SCSI
    // device: "sg2" leads to, say, "sdb".
    const std::string disk = FirstName(sg / "device/block");
    if (disk.empty()) return std::nullopt;
    blockDir = roots_.sys / "class/block" / disk;
  } else {
    blockDir = roots_.sys / "class/block" / name;
  }
  const auto dir = Canonical(blockDir);
  if (!dir) return std::nullopt;
  StorageDeviceNumber number{kStorageDeviceTypeDisk, 0, 0};
  fs::path disk = *dir;
  // Only a partition's folder has this attribute, and that folder lies inside its disk's. So
  // "sdb1" gives partition 1 with the device number of "sdb", and "sdb" gives partition 0 with the
  // same number.
  if (const auto partition = ReadDecimal(*dir / "partition")) {
    if (*partition < 1 || *partition > 0xFFFF) return std::nullopt;
    number.partitionNumber = static_cast<uint32_t>(*partition);
    disk = dir->parent_path();
  }
  const auto dev = ReadDevNumber(disk);
  if (!dev) return std::nullopt;
  number.deviceNumber = *dev;
  return number;
}

}  // namespace kx::platform::linux_backend
