/*
 * Turns udev notices into arrival and removal events and hands them to the caller's handler on a
 * worker thread. Start opens the monitor and a wake descriptor before it launches the thread; Run
 * then polls both without taking the mutex. Stop wakes and joins that thread before it frees what
 * the thread was using, after which Start may be called again.
 */
#include "platform/linux/udev_device_events.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kx::platform::linux_backend {

namespace {

struct Watched {
  const char* subsystem;
  const char* devtype;  // nullptr: any
};
constexpr Watched kWatched[] = {
    {"usb", "usb_device"},
    {"block", "disk"},
    {"scsi_generic", nullptr},
};

// A string_view must not be built from a null pointer, and libudev returns null for a property the
// device lacks.
std::string_view OrEmpty(const char* text) {
  return text ? std::string_view(text) : std::string_view();
}

}  // namespace

std::optional<DeviceEvent> ToDeviceEvent(std::string_view action, std::string_view subsystem,
                                         std::string_view devtype, std::string_view sysname) {
  bool watched = false;
  for (const Watched& w : kWatched)
    watched |= subsystem == w.subsystem && (!w.devtype || devtype == w.devtype);
  if (!watched) return std::nullopt;
  if (action == "add") return DeviceEvent{DeviceChange::Arrival, std::string(sysname)};
  if (action == "remove") return DeviceEvent{DeviceChange::Removal, std::string(sysname)};
  return std::nullopt;
}

// The jthread's own destructor would request a stop and join, but would not wake the endless poll.
UdevDeviceEvents::~UdevDeviceEvents() {
  Stop();
}

bool UdevDeviceEvents::Start(Handler handler) {
  std::lock_guard lock(mutex_);
  // A joinable thread marks the monitor as started, so a second Start is refused until Stop.
  if (thread_.joinable()) return false;
  udev_ = udev_new();
  if (!udev_) return false;
  const bool udevdRuns = ::access("/run/udev/control", F_OK) == 0;
  monitor_ = udev_monitor_new_from_netlink(udev_, udevdRuns ? "udev" : "kernel");
  bool ok = monitor_ != nullptr;
  // The filters go in before receiving is enabled, as that is when libudev puts them on the
  // socket. The "ok &&" also keeps a null monitor away from these calls.
  for (const Watched& w : kWatched)
    ok = ok &&
         udev_monitor_filter_add_match_subsystem_devtype(monitor_, w.subsystem, w.devtype) >= 0;
  ok = ok && udev_monitor_enable_receiving(monitor_) >= 0;
  if (ok) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ok = wakeFd_ >= 0;
  }
  // The wake descriptor is the last thing acquired, so on failure there is never one to close
  // here.
  if (!ok) {
    if (monitor_) udev_monitor_unref(monitor_);
    udev_unref(udev_);
    monitor_ = nullptr;
    udev_ = nullptr;
    return false;
  }
  thread_ = std::jthread(
      [this, handler = std::move(handler)](std::stop_token token) { Run(token, handler); });
  return true;
}

void UdevDeviceEvents::Stop() {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) return;
  thread_.request_stop();
  // Any nonzero count makes the eventfd readable, which ends the poll.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  // The descriptors may be closed only after this. The handler must not call Stop, since the
  // thread would then join itself.
  thread_.join();
  ::close(wakeFd_);
  wakeFd_ = -1;
  udev_monitor_unref(monitor_);
  udev_unref(udev_);
  monitor_ = nullptr;
  udev_ = nullptr;
}

void UdevDeviceEvents::Run(std::stop_token token, Handler handler) {
  pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  while (!token.stop_requested()) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked first, so a stop wins over notices still waiting in the monitor.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) {
      if (fds[0].revents) return;  // the monitor's socket failed
      continue;
    }
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (!device) continue;
    const auto event = ToDeviceEvent(
        OrEmpty(udev_device_get_action(device)), OrEmpty(udev_device_get_subsystem(device)),
        OrEmpty(udev_device_get_devtype(device)), OrEmpty(udev_device_get_sysname(device)));
    // The views passed above point into the device, so it is released only after the event has
    // been built from them.
    udev_device_unref(device);
    if (event) handler(*event);
  }
}

}  // namespace kx::platform::linux_backend
