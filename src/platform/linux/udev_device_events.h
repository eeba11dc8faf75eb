// DeviceEvents on Linux: a udev monitor, read on a thread of its own.
//
// Events listened to: USB devices ("usb"/"usb_device"), disks ("block"/"disk") and SCSI generic
// nodes ("scsi_generic"), each "add" as an arrival and "remove" as a removal; every other
// action (bind, change ...) is ignored. A drive's arrival comes as several events (the USB
// device, then its disk and sg node); the station's re-scan timer makes one scan of a burst.
//
// Source: udev's own events (sent once udev has made the device nodes) while udevd runs, else
// the kernel's (a machine without udevd, such as a minimal VM; devtmpfs has made the nodes).
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/device_events.h"

struct udev;
struct udev_monitor;

namespace kx::platform::linux_backend {

class UdevDeviceEvents final : public DeviceEvents {
 public:
  UdevDeviceEvents() = default;
  ~UdevDeviceEvents() override;
  UdevDeviceEvents(const UdevDeviceEvents&) = delete;
  UdevDeviceEvents& operator=(const UdevDeviceEvents&) = delete;

  bool Start(Handler handler) override;
  void Stop() override;

 private:
  void Run(std::stop_token token, Handler handler);

  std::mutex mutex_;  // Start and Stop
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int wakeFd_ = -1;
  std::jthread thread_;
};

// The event a udev notice stands for, or nullopt when the station ignores it.
std::optional<DeviceEvent> ToDeviceEvent(std::string_view action, std::string_view subsystem,
                                         std::string_view devtype, std::string_view sysname);

}  // namespace kx::platform::linux_backend
