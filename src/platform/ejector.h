// Safe removal of one drive: the USB device a disk hangs on is stopped and taken off the bus,
// unless something on the host still uses the drive.
#pragma once

#include <cstdint>
#include <string>

namespace kx::platform {

enum class EjectStatus : uint8_t {
  Removed,   // the device is off the bus
  Vetoed,    // the host still uses the drive (mounted, held open); nothing was changed
  NotFound,  // no device has that instance (already gone, or a stale instance)
  Failed,    // flushing or removing failed; see systemError
};

struct EjectResult {
  EjectStatus status = EjectStatus::Failed;
  std::string reason;  // what vetoed or failed, for the debug channel
  int systemError = 0;
  bool Removed() const { return status == EjectStatus::Removed; }
};

class Ejector {
 public:
  virtual ~Ejector() = default;
  // Removes the USB device with this device instance (UsbDisk::parentDevInst).
  virtual EjectResult Eject(uint32_t devInst) = 0;
};

}  // namespace kx::platform
