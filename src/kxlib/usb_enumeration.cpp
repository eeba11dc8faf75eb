/*
 * Numbers the ports of the USB hub tree by a depth-first walk, and lists the USB mass-storage
 * disks with the USB device each hangs on. One object per walk carries the running base, the port
 * total and the holder of each index, so no numbering is left over for the next walk. The disk
 * listing takes the paths first, then gets the parents from a second listing and joins the two by
 * lower-cased path.
 */
#include "kxlib/usb_enumeration.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "kxlib/debug_print.h"
#include "platform/platform.h"

namespace kx {

namespace {

constexpr uint16_t kUsb20 = 0x0200;
constexpr int kHubPortsMax = 255;  // a hub descriptor's port count is one byte

// The lock of the disk listing (the station's only lister runs on the main thread; the lock
// keeps a second caller from interleaving with it).
std::mutex g_diskListing;

// A device's text as the record keeps it: cut to the field, control characters shown as "?"
// (the text is shown and logged, never interpreted).
std::string RecordText(std::string_view text, size_t max) {
  std::string kept(text.substr(0, max));
  // The cast keeps bytes from 0x80 up: as a signed char they would be negative and turn into "?".
  for (char& c : kept)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return kept;
}

std::string PortName(std::string_view hub, int port) {
  return std::string(hub) + " port " + std::to_string(port);
}

// The state of one walk: the running base, the port total and who holds each recorded index.
class HubWalk {
 public:
  HubWalk(platform::UsbTopology& usb, UsbPortScanTable& table) : usb_(usb), table_(table) {}

  uint32_t Total() const { return total_; }

  // Walks one root hub; false when it cannot be queried (it adds no ports).
  bool EnumerateRootHub(const std::string& hub) {
    const auto count = PortCount(hub);
    if (!count) return false;
    GetPortData(hub, *count, 0);
    base_ += uint32_t(*count);
    return true;
  }

 private:
  std::optional<int> PortCount(std::string_view hub) {
    const auto count = usb_.HubPortCount(hub);
    if (!count || *count < 0 || *count > kHubPortsMax) {
      DebugPrint(" *** ERROR *** Node information not returned\n");
      return std::nullopt;
    }
    return count;
  }

  void GetPortData(const std::string& hub, int n, int tier) {
    // Added before the ports are looked at, so empty ports and ports past the table count too.
    total_ += uint32_t(n);
    for (int p = 1; p <= n; ++p) {
      platform::UsbPortInfo port = usb_.PortAt(hub, p);
      if (port.state == platform::UsbPortState::Empty) continue;
      if (port.state == platform::UsbPortState::Hub) {
        // The root hub is tier 0, so hubs on tiers 1 to 5 are walked and one found on a tier-5 hub
        // is skipped, which also bounds the recursion. A skipped hub adds to neither the base nor
        // the total.
        if (tier >= kHubTierMax) {
          DebugPrint("BuildUsbPortMap: hub %s is below the last hub tier, not walked\r\n",
                     port.hub.c_str());
          continue;
        }
        const auto count = PortCount(port.hub);
        if (!count) continue;
        GetPortData(port.hub, *count, tier + 1);
        // Moved on only after the inner walk, which numbers its own ports from the old base. With
        // a 4-port hub on root port 1 and no hub below it, that hub gets 0 to 3 and a device on
        // root port 2 gets 4 + 2 - 1 = 5.
        base_ += uint32_t(*count);
        continue;
      }
      Record(base_ + uint32_t(p) - 1, hub, p, port);
    }
  }

  void Record(uint32_t index, const std::string& hub, int p, platform::UsbPortInfo& port) {
    if (index >= uint32_t(kPortCount)) return;  // counted, not recorded
    std::string name = PortName(hub, p);
    std::string& holder = holders_[index];
    // A port name is never empty, so an empty holder means the index is still free in this walk.
    if (!holder.empty()) {
      DebugPrint("BuildUsbPortMap: port index %u of %s overwrites %s\r\n", index, name.c_str(),
                 holder.c_str());
      platform::TheConsole().Write("Port" + std::to_string(index + 1) +
                                   " is shared by the devices on " + holder + " and on " + name +
                                   "; only the one on " + name +
                                   " is used. Move the other to another port.\n");
    }
    holder = name;
    UsbPortScanEntry& entry = table_[index];
    // Reset whole, so that nothing of an overwritten device, such as its instance id, stays beside
    // the new one's data.
    entry = UsbPortScanEntry{};
    entry.Present = 1;
    entry.HubHandle = hub;
    if (!port.instanceId.empty() && !port.driver.empty()) {
      entry.DriverKeyName = std::move(port.driver);
      entry.DeviceId = std::move(port.instanceId);
    }
    entry.VendorId = port.vendorId;
    entry.ProductId = port.productId;
    entry.UsbSerial = RecordText(port.serial, kUsbSerialMax);
  }

  platform::UsbTopology& usb_;
  UsbPortScanTable& table_;
  uint32_t base_ = 0;
  uint32_t total_ = 0;
  std::array<std::string, kPortCount> holders_;
};

}  // namespace

uint32_t BuildUsbPortMap(UsbPortScanTable& table) {
  platform::UsbTopology& usb = platform::Usb();
  HubWalk walk(usb, table);
  std::vector<platform::UsbRootHub> roots = usb.RootHubs();
  // The cap counts root hubs of every version, as the older ones are dropped only in the loop.
  if (roots.size() > kRootHubMax) roots.resize(kRootHubMax);
  for (const platform::UsbRootHub& root : roots) {
    if (root.usbVersion < kUsb20) continue;
    walk.EnumerateRootHub(root.hub);
  }
  return walk.Total();
}

int EnumUsbStorDisks(std::span<UsbStorDiskEntry> entries, uint32_t* count) {
  uint32_t listed = 0;
  if (const auto disks = platform::Usb().Disks()) {
    for (const platform::UsbDisk& disk : *disks) {
      if (disk.driver != platform::UsbDiskDriver::UsbStorage) continue;
      if (listed >= entries.size()) break;
      UsbStorDiskEntry& entry = entries[listed++];
      entry.InstanceKey = disk.devicePath;
      StrToLower(entry.InstanceKey);
      entry.ParentId = disk.parentId;
      StrToLower(entry.ParentId);
      entry.DevInst = disk.devInst;
      entry.ParentDevInst = disk.parentDevInst;
    }
  }
  if (count) *count = listed;
  return 1;
}

int EnumDiskDevicePaths(std::span<DiskInterfaceRecord> records, uint32_t* count) {
  if (!count) return 0;
  std::lock_guard lock(g_diskListing);
  const size_t room = std::min<size_t>(*count, records.size());
  for (size_t i = 0; i < room; ++i) records[i] = DiskInterfaceRecord{};

  const auto disks = platform::Usb().Disks();
  // On a refusal the records are already cleared but *count still holds the caller's room, so the
  // result has to be checked first.
  if (!disks) return 0;
  uint32_t filled = 0;
  for (const platform::UsbDisk& disk : *disks) {
    if (filled >= room) break;
    if (disk.devicePath.find("usbstor") == std::string::npos) continue;
    records[filled++].InterfacePath = disk.devicePath;
  }
  *count = filled;

  if (filled > 0) {
    std::vector<UsbStorDiskEntry> entries(kDiskInterfaceMax);
    uint32_t listed = 0;
    // This call takes no lock and must stay so: the listing lock is held here, and one thread
    // cannot lock a std::mutex twice.
    EnumUsbStorDisks(entries, &listed);
    for (uint32_t r = 0; r < filled; ++r) {
      // A lower-cased copy is compared, as the keys are lower-cased; the record keeps the
      // platform's spelling. A disk without a matching key keeps its empty ParentId.
      std::string path = records[r].InterfacePath;
      StrToLower(path);
      // A whole-path comparison: one path may begin with another ("...1-2.1:" and "1-2.10").
      for (uint32_t e = 0; e < listed; ++e) {
        if (path != entries[e].InstanceKey) continue;
        records[r].ParentId = entries[e].ParentId;
        records[r].DevInst = entries[e].DevInst;
        records[r].ParentDevInst = entries[e].ParentDevInst;
      }
    }
  }
  return 1;
}

bool GetStorageDeviceNumber(std::string_view devicePath, platform::StorageDeviceNumber* number) {
  if (!number) return false;
  const auto found = platform::Usb().StorageNumber(devicePath);
  if (!found) return false;
  *number = *found;
  return true;
}

std::string& StrToLower(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

}  // namespace kx
