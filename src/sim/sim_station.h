// The simulated station: USB hubs with numbered ports and drives plugged on them, reached through
// platform::DeviceIo by device path exactly as the Linux backend reaches real drives. It is also
// the station's platform::UsbTopology, DeviceEvents and Ejector.
//
// Topology: root hubs (numbered 1, 2, ... in the order they are added, each of a USB version,
// 2.0 unless told) and external hubs, each on a port of a hub already there. Ports are numbered
// from 1, as USB numbers them. A port holds a drive, another USB device (a keyboard: no disk),
// a hub, or nothing.
//
// As a UsbTopology it names hubs as the Linux kernel does: root hub n is "usb<n>", an external
// hub is named by its location ("1-2"). A device's instance id is its location ("1-2.3"), which
// is its drive's parent id. Every plug gives the USB device a new device instance (odd numbers
// from 1 on) and its disk the next number, so an instance kept from before a re-plug finds
// nothing. A drive's storage device number is type 7, its disk's instance, partition 0.
//
// Events: plugging a drive, a device or a hub is an arrival, unplugging a removal, of the
// port's location; the handler runs on the thread that changed the station, after the change,
// and must not change the station itself. A command that restarts a drive's controller into its
// loader (0x83 mode 10) re-enumerates it: a removal and then an arrival of its port's location,
// on the thread that sent the command, after the command; the drive keeps its path and instance.
//
// Eject: removes the USB device of an instance as Unplug does, unless a veto scripted for its
// port (ScriptEjectVeto) is still pending: each pending veto refuses one request, with its
// reason, and changes nothing.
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
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_events.h"
#include "platform/device_io.h"
#include "platform/ejector.h"
#include "platform/usb_topology.h"
#include "sim/sim_drive.h"

namespace kx::sim {

using HubId = int;

constexpr uint16_t kUsb11 = 0x0110;
constexpr uint16_t kUsb20 = 0x0200;
constexpr uint16_t kUsb30 = 0x0300;

// What the USB device on a port says of itself.
struct SimUsbDevice {
  uint16_t vendorId = 0x4B58;
  uint16_t productId = 0x3330;
  std::string serial;                  // empty: the device has no serial-number string
  std::string driver = "usb-storage";  // what the host binds to it ("usbhid" for a keyboard)
};

class SimStation final : public platform::DeviceIo,
                         public platform::UsbTopology,
                         public platform::DeviceEvents,
                         public platform::Ejector {
 public:
  // Both throw std::invalid_argument for a port that does not exist or is taken.
  HubId AddRootHub(int portCount, uint16_t usbVersion = kUsb20);
  HubId AddHub(HubId parent, int port, int portCount);
  // Plugs a new drive on an empty port and returns it. Without a USB device description the
  // drive's serial-number string is "KX" and its device instance in ten digits.
  std::shared_ptr<SimDrive> Plug(HubId hub, int port, const SimDriveConfig& config = {});
  std::shared_ptr<SimDrive> Plug(HubId hub, int port, const SimDriveConfig& config,
                                 const SimUsbDevice& usb);
  // Plugs a USB device that carries no disk on an empty port.
  void PlugDevice(HubId hub, int port, const SimUsbDevice& usb);
  // Removes the drive or device from the port (nothing when the port holds none).
  void Unplug(HubId hub, int port);
  // The next `times` eject requests for the device on this port are refused with `reason`.
  void ScriptEjectVeto(HubId hub, int port, int times, std::string reason);
  // A hub that fails (or again answers) the query of its port count.
  void SetHubFailsQueries(HubId hub, bool fails);

  int PortCount(HubId hub) const;
  std::shared_ptr<SimDrive> DriveAt(HubId hub, int port) const;
  std::shared_ptr<SimDrive> DriveByPath(std::string_view devicePath) const;
  // The device path a drive on this port has.
  std::string DevicePath(HubId hub, int port) const;

  platform::PassThroughResult Scsi(std::string_view devicePath,
                                   const platform::ScsiCommand& command) override;
  platform::PassThroughResult Ata(std::string_view devicePath,
                                  platform::AtaCommand& command) override;

  std::vector<platform::UsbRootHub> RootHubs() override;
  std::optional<int> HubPortCount(std::string_view hub) override;
  platform::UsbPortInfo PortAt(std::string_view hub, int port) override;
  std::optional<std::vector<platform::UsbDisk>> Disks() override;
  std::optional<platform::StorageDeviceNumber> StorageNumber(std::string_view path) override;

  bool Start(Handler handler) override;
  void Stop() override;

  platform::EjectResult Eject(uint32_t devInst) override;

 private:
  struct Port {
    std::shared_ptr<SimDrive> drive;
    std::optional<SimUsbDevice> usb;  // the USB device plugged here (a drive's or another)
    uint32_t instance = 0;            // its device instance; its disk's is the next number
    int vetoes = 0;                   // eject requests still to refuse
    std::string vetoReason;
    HubId hub = -1;  // an external hub plugged here
  };
  struct Hub {
    std::string location;  // "1" for root hub 1, "1-2" for the hub on its port 2, ...
    std::vector<Port> ports;
    bool root = false;
    uint16_t usbVersion = kUsb20;
    bool failsQueries = false;
  };
  Port& PortOf(HubId hub, int port);
  const Port& PortOf(HubId hub, int port) const;
  std::string PortLocation(HubId hub, int port) const;
  std::string HubName(HubId hub) const;
  const Hub* HubByName(std::string_view name) const;
  // Puts a device (and its drive, if any) on an empty port; the caller holds the lock.
  void Attach(HubId hub, int port, std::shared_ptr<SimDrive> drive, SimUsbDevice usb,
              bool defaultSerial);
  // Takes the port's device off; returns its drive. The caller holds the lock.
  std::shared_ptr<SimDrive> Detach(HubId hub, int port);
  void Notify(platform::DeviceChange change, const std::string& location);
  // A call that restarted the drive's controller into its loader: the removal and the arrival.
  void NoteReenumeration(std::string_view devicePath, uint64_t before, SimDrive& drive);

  mutable std::shared_mutex mutex_;
  std::vector<Hub> hubs_;  // HubId = index
  int rootHubs_ = 0;
  uint32_t nextInstance_ = 1;
  std::map<std::string, std::shared_ptr<SimDrive>, std::less<>> byPath_;

  std::mutex eventsMutex_;  // held while the handler runs
  Handler events_;
};

}  // namespace kx::sim
