/*
 * Builds one object of each Linux backend in a single heap block and hands out a table of raw
 * pointers into it, so a table is usable only while its set lives.
 */
#include "platform/linux/linux_backends.h"

#include "platform/linux/block_disk_control.h"
#include "platform/linux/sg_device_io.h"
#include "platform/linux/stderr_debug_sink.h"
#include "platform/linux/stdout_console.h"
#include "platform/linux/sysfs_ejector.h"
#include "platform/linux/sysfs_usb_topology.h"
#include "platform/linux/system_clock.h"
#include "platform/linux/udev_device_events.h"

namespace kx::platform {

struct LinuxBackendSet::Members {
  linux_backend::SgDeviceIo io;
  linux_backend::SystemClock clock;
  linux_backend::SystemSleeper sleeper;
  linux_backend::StderrDebugSink debug;
  linux_backend::StdoutConsole console;
  linux_backend::BlockDiskControl disks;
  linux_backend::SysfsUsbTopology usb;
  linux_backend::UdevDeviceEvents events;
  linux_backend::SysfsEjector ejector;
};

LinuxBackendSet::LinuxBackendSet() : members_(std::make_unique<Members>()) {}
// Defaulted here, where Members is complete, because unique_ptr needs the full type to delete it.
LinuxBackendSet::~LinuxBackendSet() = default;

Backends LinuxBackendSet::Table() const {
  Members& m = *members_;
  return {.io = &m.io,
          .clock = &m.clock,
          .sleeper = &m.sleeper,
          .debug = &m.debug,
          .console = &m.console,
          .usb = &m.usb,
          .events = &m.events,
          .ejector = &m.ejector,
          .disks = &m.disks};
}

linux_backend::StderrDebugSink& LinuxBackendSet::DebugChannel() const {
  return members_->debug;
}

void InstallLinuxBackends() {
  // Initialised once, on the first call, even with several threads calling; later calls install
  // pointers to the same objects again.
  static auto* const set = new LinuxBackendSet();
  Install(set->Table());
}

}  // namespace kx::platform
