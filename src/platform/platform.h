// The installed backends of the platform layer. The program installs the Linux backends once at
// start-up (platform/linux/linux_backends.h); each test fixture or demo installs its own with
// ScopedPlatform. An interface used while no backend is installed for it ends the process with
// a message that names it: nothing falls back to real devices behind a test's back.
#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/debug_sink.h"
#include "platform/device_events.h"
#include "platform/device_io.h"
#include "platform/disk_control.h"
#include "platform/ejector.h"
#include "platform/usb_topology.h"

namespace kx::platform {

// The table of platform interfaces: the interface, its member in Backends and the accessor that
// returns the installed backend. A new interface is one more line here.
#define KX_PLATFORM_INTERFACES(X) \
  X(DeviceIo, io, Io)             \
  X(Clock, clock, TheClock)       \
  X(Sleeper, sleeper, TheSleeper) \
  X(DebugSink, debug, Debug)      \
  X(Console, console, TheConsole) \
  X(UsbTopology, usb, Usb)        \
  X(DeviceEvents, events, Events) \
  X(Ejector, ejector, TheEjector) \
  X(DiskControl, disks, Disks)

// One backend per interface; null: none installed.
struct Backends {
#define KX_PLATFORM_MEMBER(Interface, member, accessor) Interface* member = nullptr;
  KX_PLATFORM_INTERFACES(KX_PLATFORM_MEMBER)
#undef KX_PLATFORM_MEMBER
};

// Installs the given backends (all of them: a null member uninstalls that interface).
void Install(const Backends& backends);
Backends Installed();

// The installed backend of each interface; aborts with a message when none is installed.
#define KX_PLATFORM_ACCESSOR(Interface, member, accessor) Interface& accessor();
KX_PLATFORM_INTERFACES(KX_PLATFORM_ACCESSOR)
#undef KX_PLATFORM_ACCESSOR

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
