// The installed backends of the platform layer. The program installs the Linux backends (or
// the simulated station) once at start-up; each test fixture installs its own with
// ScopedPlatform. Until something is installed the Linux backends serve.
#pragma once

#include "platform/clock.h"
#include "platform/debug_sink.h"
#include "platform/device_events.h"
#include "platform/device_io.h"
#include "platform/ejector.h"
#include "platform/usb_topology.h"

namespace kx::platform {

struct Backends {
  DeviceIo* io = nullptr;
  Clock* clock = nullptr;
  Sleeper* sleeper = nullptr;
  DebugSink* debug = nullptr;
  UsbTopology* usb = nullptr;
  DeviceEvents* events = nullptr;
  Ejector* ejector = nullptr;
};

// Installs the given backends; a null member keeps the Linux default for it.
void Install(const Backends& backends);
Backends Installed();

DeviceIo& Io();
Clock& TheClock();
Sleeper& TheSleeper();
DebugSink& Debug();
UsbTopology& Usb();
DeviceEvents& Events();
Ejector& TheEjector();

// Installs backends for a scope (a test, a demo run) and restores the previous ones after.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(const Backends& backends) : previous_(Installed()) { Install(backends); }
  ~ScopedPlatform() { Install(previous_); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Backends previous_;
};

}  // namespace kx::platform
