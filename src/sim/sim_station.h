// The simulated station: USB hubs with numbered ports and drives plugged on them, reached through
// platform::DeviceIo by device path exactly as the Linux backend reaches real drives.
//
// Topology: root hubs (numbered 1, 2, ... in the order they are added) and external hubs, each
// on a port of a hub already there. Ports are numbered from 1, as USB numbers them. A port holds
// a drive or a hub, or nothing.
//
// Device paths: a drive's path is "sim/usbstor/" followed by its port's location in the USB
// style: the root hub's number, "-", then the port numbers from the root down joined by "."
// (a drive on port 3 of the hub on port 2 of root hub 1 is "sim/usbstor/1-2.3"). Every drive of
// this station hangs on a USB port, so every path contains "usb" (the transport's 300 s rule)
// and "usbstor", and never "ide" or "scsi". The path belongs to the port: a drive plugged again
// on the same port gets the same path.
//
// Routing: a call to a path with no drive plugged (never plugged, unplugged, or not a path of
// this station) gives OpenFailed without touching any drive. A call that is out while its drive
// is unplugged ends as the drive says (see SimDrive::Detach).
//
// Threads: the topology has its own lock, held only to find the drive; the call itself runs
// under the drive's lock, so up to one call per drive runs in parallel with all other drives.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_io.h"
#include "sim/sim_drive.h"

namespace kx::sim {

using HubId = int;

class SimStation final : public platform::DeviceIo {
 public:
  // Both throw std::invalid_argument for a port that does not exist or is taken.
  HubId AddRootHub(int portCount);
  HubId AddHub(HubId parent, int port, int portCount);
  // Plugs a new drive on an empty port and returns it.
  std::shared_ptr<SimDrive> Plug(HubId hub, int port, const SimDriveConfig& config = {});
  // Removes the drive from the port (nothing when the port holds none).
  void Unplug(HubId hub, int port);

  int PortCount(HubId hub) const;
  std::shared_ptr<SimDrive> DriveAt(HubId hub, int port) const;
  std::shared_ptr<SimDrive> DriveByPath(std::string_view devicePath) const;
  // The device path a drive on this port has.
  std::string DevicePath(HubId hub, int port) const;

  platform::PassThroughResult Scsi(std::string_view devicePath,
                                   const platform::ScsiCommand& command) override;
  platform::PassThroughResult Ata(std::string_view devicePath,
                                  platform::AtaCommand& command) override;

 private:
  struct Port {
    std::shared_ptr<SimDrive> drive;
    HubId hub = -1;  // an external hub plugged here
  };
  struct Hub {
    std::string location;  // "1" for root hub 1, "1-2" for the hub on its port 2, ...
    std::vector<Port> ports;
  };
  Port& PortOf(HubId hub, int port);
  const Port& PortOf(HubId hub, int port) const;
  std::string PortLocation(HubId hub, int port) const;

  mutable std::shared_mutex mutex_;
  std::vector<Hub> hubs_;  // HubId = index
  int rootHubs_ = 0;
  std::map<std::string, std::shared_ptr<SimDrive>, std::less<>> byPath_;
};

}  // namespace kx::sim
