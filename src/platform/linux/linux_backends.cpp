#include "platform/linux/linux_backends.h"

#include "platform/linux/block_disk_control.h"
#include "platform/linux/sg_device_io.h"
#include "platform/linux/stderr_debug_sink.h"
#include "platform/linux/stdout_console.h"
#include "platform/linux/sysfs_ejector.h"
#include "platform/linux/sysfs_usb_topology.h"
#include "platform/linux/system_clock.h"
#include "platform/linux/udev_device_events.h"
#include "platform/platform.h"

namespace kx::platform {

void InstallLinuxBackends() {
  // One instance of each for the whole program, never destroyed: threads may still use them
  // while the process ends.
  static auto* const io = new linux_backend::SgDeviceIo();
  static auto* const clock = new linux_backend::SystemClock();
  static auto* const sleeper = new linux_backend::SystemSleeper();
  static auto* const debug = new linux_backend::StderrDebugSink();
  static auto* const console = new linux_backend::StdoutConsole();
  static auto* const disks = new linux_backend::BlockDiskControl();
  static auto* const usb = new linux_backend::SysfsUsbTopology();
  static auto* const events = new linux_backend::UdevDeviceEvents();
  static auto* const ejector = new linux_backend::SysfsEjector();
  Install({.io = io,
           .clock = clock,
           .sleeper = sleeper,
           .debug = debug,
           .console = console,
           .usb = usb,
           .events = events,
           .ejector = ejector,
           .disks = disks});
}

}  // namespace kx::platform
