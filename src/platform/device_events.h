// Device arrival and removal: the platform's notice that the station's USB tree changed, so
// the ports are scanned again. A notice says only that something came or went; the scan finds
// out what.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kx::platform {

enum class DeviceChange : uint8_t { Arrival, Removal };

struct DeviceEvent {
  DeviceChange change = DeviceChange::Arrival;
  std::string device;  // the node that came or went, for the debug channel ("1-2.1", "sdb")
};

class DeviceEvents {
 public:
  using Handler = std::function<void(const DeviceEvent&)>;
  virtual ~DeviceEvents() = default;
  // Delivers every later arrival and removal to handler until Stop. The handler runs on the
  // backend's own thread (or on the thread that changed the simulated station): it hands the
  // event to the main thread and returns. False when the event source cannot be had.
  virtual bool Start(Handler handler) = 0;
  // No handler call is running or follows once Stop has returned.
  virtual void Stop() = 0;
};

}  // namespace kx::platform
