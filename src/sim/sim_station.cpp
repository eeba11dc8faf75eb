#include "sim/sim_station.h"

#include <mutex>
#include <stdexcept>

#include "sim/scsi_reply.h"

namespace kx::sim {

using platform::CallOutcome;
using platform::PassThroughResult;

namespace {
constexpr std::string_view kPathPrefix = "sim/usbstor/";
}

SimStation::Port& SimStation::PortOf(HubId hub, int port) {
  return const_cast<Port&>(std::as_const(*this).PortOf(hub, port));
}

const SimStation::Port& SimStation::PortOf(HubId hub, int port) const {
  if (hub < 0 || static_cast<size_t>(hub) >= hubs_.size())
    throw std::invalid_argument("no such hub");
  const auto& ports = hubs_[static_cast<size_t>(hub)].ports;
  if (port < 1 || static_cast<size_t>(port) > ports.size())
    throw std::invalid_argument("no such port");
  return ports[static_cast<size_t>(port) - 1];
}

std::string SimStation::PortLocation(HubId hub, int port) const {
  const std::string& location = hubs_[static_cast<size_t>(hub)].location;
  const char separator = location.find('-') == std::string::npos ? '-' : '.';
  return location + separator + std::to_string(port);
}

HubId SimStation::AddRootHub(int portCount) {
  if (portCount < 1) throw std::invalid_argument("a hub has at least one port");
  std::unique_lock lock(mutex_);
  hubs_.push_back({std::to_string(++rootHubs_), std::vector<Port>(static_cast<size_t>(portCount))});
  return static_cast<HubId>(hubs_.size() - 1);
}

HubId SimStation::AddHub(HubId parent, int port, int portCount) {
  if (portCount < 1) throw std::invalid_argument("a hub has at least one port");
  std::unique_lock lock(mutex_);
  Port& p = PortOf(parent, port);
  if (p.drive || p.hub >= 0) throw std::invalid_argument("port taken");
  hubs_.push_back({PortLocation(parent, port), std::vector<Port>(static_cast<size_t>(portCount))});
  // PortOf again: push_back may have moved the parent's port vector's owner.
  PortOf(parent, port).hub = static_cast<HubId>(hubs_.size() - 1);
  return static_cast<HubId>(hubs_.size() - 1);
}

std::shared_ptr<SimDrive> SimStation::Plug(HubId hub, int port, const SimDriveConfig& config) {
  auto drive = std::make_shared<SimDrive>(config);
  std::unique_lock lock(mutex_);
  Port& p = PortOf(hub, port);
  if (p.drive || p.hub >= 0) throw std::invalid_argument("port taken");
  p.drive = drive;
  byPath_[std::string(kPathPrefix) + PortLocation(hub, port)] = drive;
  return drive;
}

void SimStation::Unplug(HubId hub, int port) {
  std::shared_ptr<SimDrive> drive;
  {
    std::unique_lock lock(mutex_);
    Port& p = PortOf(hub, port);
    drive = std::move(p.drive);
    p.drive.reset();
    byPath_.erase(std::string(kPathPrefix) + PortLocation(hub, port));
  }
  if (drive) drive->Detach();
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
  auto it = byPath_.find(devicePath);
  return it == byPath_.end() ? nullptr : it->second;
}

std::string SimStation::DevicePath(HubId hub, int port) const {
  std::shared_lock lock(mutex_);
  PortOf(hub, port);  // validates
  return std::string(kPathPrefix) + PortLocation(hub, port);
}

PassThroughResult SimStation::Scsi(std::string_view devicePath,
                                   const platform::ScsiCommand& command) {
  auto drive = DriveByPath(devicePath);
  if (!drive) return OutcomeOnly(CallOutcome::OpenFailed);
  return drive->Scsi(command);
}

PassThroughResult SimStation::Ata(std::string_view devicePath, platform::AtaCommand& command) {
  auto drive = DriveByPath(devicePath);
  if (!drive) return OutcomeOnly(CallOutcome::OpenFailed);
  return drive->Ata(command);
}

}  // namespace kx::sim
