#include "platform/platform.h"

#include <atomic>

#include "platform/linux/sg_device_io.h"
#include "platform/linux/stderr_debug_sink.h"
#include "platform/linux/sysfs_ejector.h"
#include "platform/linux/sysfs_usb_topology.h"
#include "platform/linux/system_clock.h"
#include "platform/linux/udev_device_events.h"

namespace kx::platform {

namespace {

struct Defaults {
  linux_backend::SgDeviceIo io;
  linux_backend::SystemClock clock;
  linux_backend::SystemSleeper sleeper;
  linux_backend::StderrDebugSink debug;
  linux_backend::SysfsUsbTopology usb;
  linux_backend::UdevDeviceEvents events;
  linux_backend::SysfsEjector ejector;
};

Defaults& TheDefaults() {
  static Defaults defaults;
  return defaults;
}

// Backends are installed between runs, read from every thread.
std::atomic<DeviceIo*> g_io{nullptr};
std::atomic<Clock*> g_clock{nullptr};
std::atomic<Sleeper*> g_sleeper{nullptr};
std::atomic<DebugSink*> g_debug{nullptr};
std::atomic<UsbTopology*> g_usb{nullptr};
std::atomic<DeviceEvents*> g_events{nullptr};
std::atomic<Ejector*> g_ejector{nullptr};

}  // namespace

void Install(const Backends& b) {
  g_io = b.io;
  g_clock = b.clock;
  g_sleeper = b.sleeper;
  g_debug = b.debug;
  g_usb = b.usb;
  g_events = b.events;
  g_ejector = b.ejector;
}

Backends Installed() {
  return {g_io.load(),  g_clock.load(),  g_sleeper.load(), g_debug.load(),
          g_usb.load(), g_events.load(), g_ejector.load()};
}

DeviceIo& Io() {
  DeviceIo* p = g_io.load();
  return p ? *p : TheDefaults().io;
}
Clock& TheClock() {
  Clock* p = g_clock.load();
  return p ? *p : TheDefaults().clock;
}
Sleeper& TheSleeper() {
  Sleeper* p = g_sleeper.load();
  return p ? *p : TheDefaults().sleeper;
}
DebugSink& Debug() {
  DebugSink* p = g_debug.load();
  return p ? *p : TheDefaults().debug;
}

UsbTopology& Usb() {
  UsbTopology* p = g_usb.load();
  return p ? *p : TheDefaults().usb;
}
DeviceEvents& Events() {
  DeviceEvents* p = g_events.load();
  return p ? *p : TheDefaults().events;
}
Ejector& TheEjector() {
  Ejector* p = g_ejector.load();
  return p ? *p : TheDefaults().ejector;
}

}  // namespace kx::platform
