/*
 * Answers device calls, USB topology queries, events and eject requests from one table of hubs and
 * ports and a map from device path to drive. Changes to the topology are made under mutex_ held
 * exclusively, and queries share it; the private lookup and attach helpers take no lock and rely
 * on their caller's. Where a change is announced, the lock is released first and Notify then runs
 * the handler under eventsMutex_. A command copies the drive's pointer out of the map, runs
 * without the station's lock, and afterwards compares the drive's loader restart count to decide
 * whether a removal and an arrival must be reported.
 */
#include "sim/sim_station.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "sim/scsi_reply.h"

namespace kx::sim {

using platform::CallOutcome;
using platform::PassThroughResult;

namespace {
constexpr std::string_view kPathPrefix = "sim/usbstor/";
}

// Shares the range checks of the const overload; the cast is valid because this object is not
// const.
SimStation::Port& SimStation::PortOf(HubId hub, int port) {
  return const_cast<Port&>(std::as_const(*this).PortOf(hub, port));
}

// Throws for a hub or port out of range. Ports count from 1, so port 3 is element 2.
const SimStation::Port& SimStation::PortOf(HubId hub, int port) const {
  if (hub < 0 || static_cast<size_t>(hub) >= hubs_.size())
    throw std::invalid_argument("no such hub");
  const auto& ports = hubs_[static_cast<size_t>(hub)].ports;
  if (port < 1 || static_cast<size_t>(port) > ports.size())
    throw std::invalid_argument("no such port");
  return ports[static_cast<size_t>(port) - 1];
}

// Does no range check of its own: callers go through PortOf or check the range first.
std::string SimStation::PortLocation(HubId hub, int port) const {
  const std::string& location = hubs_[static_cast<size_t>(hub)].location;
  // Only a root hub's location lacks a hyphen: "1" with port 2 gives "1-2", and that hub's port 3
  // gives "1-2.3".
  const char separator = location.find('-') == std::string::npos ? '-' : '.';
  return location + separator + std::to_string(port);
}

std::string SimStation::HubName(HubId hub) const {
  const Hub& h = hubs_[static_cast<size_t>(hub)];
  return h.root ? "usb" + h.location : h.location;
}

// The pointer goes into hubs_, so it holds only while the caller keeps the lock; adding a hub may
// move the elements.
const SimStation::Hub* SimStation::HubByName(std::string_view name) const {
  for (HubId id = 0; id < static_cast<HubId>(hubs_.size()); ++id)
    if (HubName(id) == name) return &hubs_[static_cast<size_t>(id)];
  return nullptr;
}

HubId SimStation::AddRootHub(int portCount, uint16_t usbVersion) {
  if (portCount < 1) throw std::invalid_argument("a hub has at least one port");
  std::unique_lock lock(mutex_);
  // Root numbers count root hubs alone, while a HubId counts all hubs: after a root, an external
  // hub and another root, the last one is "2" with id 2.
  hubs_.push_back({std::to_string(++rootHubs_), std::vector<Port>(static_cast<size_t>(portCount)),
                   true, usbVersion});
  // Hubs are never removed, so an index stays valid as an id.
  return static_cast<HubId>(hubs_.size() - 1);
}

HubId SimStation::AddHub(HubId parent, int port, int portCount) {
  if (portCount < 1) throw std::invalid_argument("a hub has at least one port");
  std::string location;
  HubId id;
  {
    std::unique_lock lock(mutex_);
    Port& p = PortOf(parent, port);
    // Checked before anything is added, so a refused call leaves the table as it was.
    if (p.usb || p.hub >= 0) throw std::invalid_argument("port taken");
    location = PortLocation(parent, port);
    hubs_.push_back({location, std::vector<Port>(static_cast<size_t>(portCount))});
    id = static_cast<HubId>(hubs_.size() - 1);
    // PortOf again: push_back may have moved the parent's port vector's owner.
    PortOf(parent, port).hub = id;
  }
  // Sent after the lock is released, because a handler that queries the topology takes mutex_
  // itself.
  Notify(platform::DeviceChange::Arrival, location);
  return id;
}

// With defaultSerial the serial number in usb is overwritten; otherwise it is kept as given, empty
// included.
void SimStation::Attach(HubId hub, int port, std::shared_ptr<SimDrive> drive, SimUsbDevice usb,
                        bool defaultSerial) {
  Port& p = PortOf(hub, port);
  if (p.usb || p.hub >= 0) throw std::invalid_argument("port taken");
  p.instance = nextInstance_;
  // Steps by two to leave the next number for the disk: the first plug gets 1 and 2, the second 3
  // and 4. Hubs use up no instance.
  nextInstance_ += 2;
  if (defaultSerial) {
    // "KX", ten digits and the terminator take 13 bytes, and no 32-bit value needs more than ten
    // digits. Instance 3 gives "KX0000000003".
    char serial[16];
    std::snprintf(serial, sizeof serial, "KX%010u", p.instance);
    usb.serial = serial;
  }
  p.usb = std::move(usb);
  // A device without a drive gets no path entry, so calls to its location end as OpenFailed.
  if (drive) byPath_[std::string(kPathPrefix) + PortLocation(hub, port)] = drive;
  p.drive = std::move(drive);
}

std::shared_ptr<SimDrive> SimStation::Plug(HubId hub, int port, const SimDriveConfig& config) {
  // Built before the lock is taken: a configuration that makes the constructor throw leaves the
  // port empty and uses no instance.
  auto drive = std::make_shared<SimDrive>(config);
  std::string location;
  {
    std::unique_lock lock(mutex_);
    Attach(hub, port, drive, SimUsbDevice{}, true);
    location = PortLocation(hub, port);
  }
  Notify(platform::DeviceChange::Arrival, location);
  return drive;
}

std::shared_ptr<SimDrive> SimStation::Plug(HubId hub, int port, const SimDriveConfig& config,
                                           const SimUsbDevice& usb) {
  auto drive = std::make_shared<SimDrive>(config);
  std::string location;
  {
    std::unique_lock lock(mutex_);
    Attach(hub, port, drive, usb, false);
    location = PortLocation(hub, port);
  }
  Notify(platform::DeviceChange::Arrival, location);
  return drive;
}

void SimStation::PlugDevice(HubId hub, int port, const SimUsbDevice& usb) {
  std::string location;
  {
    std::unique_lock lock(mutex_);
    Attach(hub, port, nullptr, usb, false);
    location = PortLocation(hub, port);
  }
  Notify(platform::DeviceChange::Arrival, location);
}

// Leaves an external hub on the port in place and does nothing harmful on an empty port. The drive
// is handed back so that the caller can detach it after releasing the station's lock.
std::shared_ptr<SimDrive> SimStation::Detach(HubId hub, int port) {
  Port& p = PortOf(hub, port);
  std::shared_ptr<SimDrive> drive = std::move(p.drive);
  p.drive.reset();
  p.usb.reset();
  p.instance = 0;
  // Pending vetoes go with the device, so the next one plugged here does not inherit them.
  p.vetoes = 0;
  p.vetoReason.clear();
  byPath_.erase(std::string(kPathPrefix) + PortLocation(hub, port));
  return drive;
}

void SimStation::Unplug(HubId hub, int port) {
  std::shared_ptr<SimDrive> drive;
  std::string location;
  bool removed = false;
  {
    std::unique_lock lock(mutex_);
    // Must be read before Detach clears the device; an empty port or one holding a hub then sends
    // no removal.
    removed = PortOf(hub, port).usb.has_value();
    drive = Detach(hub, port);
    location = PortLocation(hub, port);
  }
  // Stalled calls are ended before the removal is announced.
  if (drive) drive->Detach();
  if (removed) Notify(platform::DeviceChange::Removal, location);
}

void SimStation::ScriptEjectVeto(HubId hub, int port, int times, std::string reason) {
  std::unique_lock lock(mutex_);
  Port& p = PortOf(hub, port);
  // Replaces the pending count instead of adding to it; zero cancels it.
  p.vetoes = times;
  p.vetoReason = std::move(reason);
}

void SimStation::SetHubFailsQueries(HubId hub, bool fails) {
  std::unique_lock lock(mutex_);
  if (hub < 0 || static_cast<size_t>(hub) >= hubs_.size())
    throw std::invalid_argument("no such hub");
  hubs_[static_cast<size_t>(hub)].failsQueries = fails;
}

int SimStation::PortCount(HubId hub) const {
  std::shared_lock lock(mutex_);
  if (hub < 0 || static_cast<size_t>(hub) >= hubs_.size())
    throw std::invalid_argument("no such hub");
  return static_cast<int>(hubs_[static_cast<size_t>(hub)].ports.size());
}

std::shared_ptr<SimDrive> SimStation::DriveAt(HubId hub, int port) const {
  std::shared_lock lock(mutex_);
  return PortOf(hub, port).drive;
}

std::shared_ptr<SimDrive> SimStation::DriveByPath(std::string_view devicePath) const {
  std::shared_lock lock(mutex_);
  // The map's transparent comparison finds a string_view without building a string. The returned
  // pointer keeps the drive alive even if it is unplugged meanwhile.
  auto it = byPath_.find(devicePath);
  return it == byPath_.end() ? nullptr : it->second;
}

std::string SimStation::DevicePath(HubId hub, int port) const {
  std::shared_lock lock(mutex_);
  PortOf(hub, port);  // validates
  return std::string(kPathPrefix) + PortLocation(hub, port);
}

namespace {

uint64_t LoaderRestarts(SimDrive& drive) {
  return drive.WithState([](SimDriveState& s) { return s.controller.LoaderRestarts(); });
}

}  // namespace

void SimStation::NoteReenumeration(std::string_view devicePath, uint64_t before, SimDrive& drive) {
  // For a drive unplugged during the call, Unplug or Eject reports the removal, and an arrival
  // here would announce a device that is gone.
  if (LoaderRestarts(drive) == before || drive.Detached()) return;
  // The restarted controller's USB device leaves the bus and comes back on the same port.
  const std::string location(devicePath.substr(kPathPrefix.size()));
  Notify(platform::DeviceChange::Removal, location);
  Notify(platform::DeviceChange::Arrival, location);
}

PassThroughResult SimStation::Scsi(std::string_view devicePath,
                                   const platform::ScsiCommand& command) {
  auto drive = DriveByPath(devicePath);
  if (!drive) return OutcomeOnly(CallOutcome::OpenFailed);
  // Read before the command, since only a change of the count shows a restart.
  const uint64_t before = LoaderRestarts(*drive);
  PassThroughResult result = drive->Scsi(command);
  NoteReenumeration(devicePath, before, *drive);
  return result;
}

PassThroughResult SimStation::Ata(std::string_view devicePath, platform::AtaCommand& command) {
  auto drive = DriveByPath(devicePath);
  if (!drive) return OutcomeOnly(CallOutcome::OpenFailed);
  const uint64_t before = LoaderRestarts(*drive);
  PassThroughResult result = drive->Ata(command);
  NoteReenumeration(devicePath, before, *drive);
  return result;
}

// ---- UsbTopology ----

std::vector<platform::UsbRootHub> SimStation::RootHubs() {
  std::shared_lock lock(mutex_);
  std::vector<platform::UsbRootHub> roots;
  for (HubId id = 0; id < static_cast<HubId>(hubs_.size()); ++id) {
    const Hub& h = hubs_[static_cast<size_t>(id)];
    if (h.root) roots.push_back({HubName(id), h.usbVersion});
  }
  return roots;
}

std::optional<int> SimStation::HubPortCount(std::string_view hub) {
  std::shared_lock lock(mutex_);
  const Hub* h = HubByName(hub);
  // An unknown hub and one scripted to fail look the same to the caller.
  if (!h || h->failsQueries) return std::nullopt;
  return static_cast<int>(h->ports.size());
}

// An unknown hub, a bad port and an empty port all return the default info. A hub set to fail its
// port count query still answers here.
platform::UsbPortInfo SimStation::PortAt(std::string_view hub, int port) {
  std::shared_lock lock(mutex_);
  platform::UsbPortInfo info;
  const Hub* h = HubByName(hub);
  if (!h || port < 1 || static_cast<size_t>(port) > h->ports.size()) return info;
  const Port& p = h->ports[static_cast<size_t>(port) - 1];
  if (p.hub >= 0) {
    info.state = platform::UsbPortState::Hub;
    info.hub = HubName(p.hub);
  } else if (p.usb) {
    info.state = platform::UsbPortState::Device;
    // Recovers the hub's id from its position in hubs_.
    info.instanceId = PortLocation(static_cast<HubId>(h - hubs_.data()), port);
    info.driver = p.usb->driver;
    info.vendorId = p.usb->vendorId;
    info.productId = p.usb->productId;
    info.serial = p.usb->serial;
  }
  return info;
}

std::optional<std::vector<platform::UsbDisk>> SimStation::Disks() {
  std::shared_lock lock(mutex_);
  std::vector<platform::UsbDisk> disks;
  for (HubId id = 0; id < static_cast<HubId>(hubs_.size()); ++id) {
    const auto& ports = hubs_[static_cast<size_t>(id)].ports;
    for (int port = 1; port <= static_cast<int>(ports.size()); ++port) {
      const Port& p = ports[static_cast<size_t>(port) - 1];
      if (!p.drive) continue;
      const std::string location = PortLocation(id, port);
      // The disk's instance comes first, then that of its USB device, which is the one Eject
      // accepts.
      disks.push_back({std::string(kPathPrefix) + location, location,
                       platform::UsbDiskDriver::UsbStorage, p.instance + 1, p.instance});
    }
  }
  return disks;
}

std::optional<platform::StorageDeviceNumber> SimStation::StorageNumber(std::string_view path) {
  std::shared_lock lock(mutex_);
  const auto it = byPath_.find(path);
  if (it == byPath_.end()) return std::nullopt;
  // The map yields only the drive, so its port is searched for by pointer to get the instance.
  // Mapped drives are never null, so empty ports cannot match.
  for (const Hub& h : hubs_)
    for (const Port& p : h.ports)
      if (p.drive == it->second)
        return platform::StorageDeviceNumber{platform::kStorageDeviceTypeDisk, p.instance + 1, 0};
  return std::nullopt;
}

// ---- DeviceEvents ----

bool SimStation::Start(Handler handler) {
  std::lock_guard lock(eventsMutex_);
  events_ = std::move(handler);
  return true;
}

void SimStation::Stop() {
  // Waits for a running handler to return, and none starts afterwards. Calling this from the
  // handler would lock the same mutex twice.
  std::lock_guard lock(eventsMutex_);
  events_ = nullptr;
}

void SimStation::Notify(platform::DeviceChange change, const std::string& location) {
  std::lock_guard lock(eventsMutex_);
  if (events_) events_(platform::DeviceEvent{change, location});
}

// ---- Ejector ----

platform::EjectResult SimStation::Eject(uint32_t devInst) {
  std::shared_ptr<SimDrive> drive;
  std::string location;
  {
    // Search, veto and removal share one exclusive lock, so the port cannot change hands between
    // them.
    std::unique_lock lock(mutex_);
    HubId found = -1;
    int foundPort = 0;
    for (HubId id = 0; id < static_cast<HubId>(hubs_.size()) && found < 0; ++id) {
      const auto& ports = hubs_[static_cast<size_t>(id)].ports;
      for (int port = 1; port <= static_cast<int>(ports.size()); ++port) {
        const Port& p = ports[static_cast<size_t>(port) - 1];
        // Matches the USB device's number only: after the first plug, 1 is found and the disk's 2
        // is not.
        if (p.usb && devInst != 0 && p.instance == devInst) {
          found = id;
          foundPort = port;
          break;
        }
      }
    }
    if (found < 0) return {platform::EjectStatus::NotFound, "no USB device has this instance", 0};
    Port& p = PortOf(found, foundPort);
    // With two vetoes pending, two requests are refused and the third removes the device.
    if (p.vetoes > 0) {
      --p.vetoes;
      return {platform::EjectStatus::Vetoed, p.vetoReason, 0};
    }
    drive = Detach(found, foundPort);
    location = PortLocation(found, foundPort);
  }
  if (drive) drive->Detach();
  Notify(platform::DeviceChange::Removal, location);
  return {platform::EjectStatus::Removed, {}, 0};
}

}  // namespace kx::sim
