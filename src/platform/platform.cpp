#include "platform/platform.h"

#include <atomic>

#include "platform/linux/block_disk_control.h"
#include "platform/linux/sg_device_io.h"
#include "platform/linux/stderr_debug_sink.h"
#include "platform/linux/system_clock.h"

namespace kx::platform {

namespace {

struct Defaults {
  linux_backend::SgDeviceIo io;
  linux_backend::SystemClock clock;
  linux_backend::SystemSleeper sleeper;
  linux_backend::StderrDebugSink debug;
  linux_backend::BlockDiskControl disks;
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
std::atomic<DiskControl*> g_disks{nullptr};

}  // namespace

void Install(const Backends& b) {
  g_io = b.io;
  g_clock = b.clock;
  g_sleeper = b.sleeper;
  g_debug = b.debug;
  g_disks = b.disks;
}

Backends Installed() {
  return {g_io.load(), g_clock.load(), g_sleeper.load(), g_debug.load(), g_disks.load()};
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

DiskControl& Disks() {
  DiskControl* p = g_disks.load();
  return p ? *p : TheDefaults().disks;
}

}  // namespace kx::platform
