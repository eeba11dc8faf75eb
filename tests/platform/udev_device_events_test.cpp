// Which udev notices become station device events, and the monitor's start and stop.
#include "platform/linux/udev_device_events.h"

#include <gtest/gtest.h>

namespace kx::platform::linux_backend {
namespace {

TEST(UdevDeviceEvents, AddAndRemoveOfUsbDevicesDisksAndSgNodesOnly) {
  struct Case {
    const char* action;
    const char* subsystem;
    const char* devtype;
    std::optional<DeviceChange> change;
  };
  // Arrival and removal each need an exact pair of subsystem and devtype. The scsi_generic rows
  // carry an empty devtype and still count.
  const Case cases[] = {
      {"add", "usb", "usb_device", DeviceChange::Arrival},
      {"remove", "usb", "usb_device", DeviceChange::Removal},
      {"add", "block", "disk", DeviceChange::Arrival},
      {"remove", "block", "disk", DeviceChange::Removal},
      {"add", "scsi_generic", "", DeviceChange::Arrival},
      {"remove", "scsi_generic", "", DeviceChange::Removal},
      {"add", "usb", "usb_interface", std::nullopt},  // one event per device is enough
      {"add", "block", "partition", std::nullopt},
      {"bind", "usb", "usb_device", std::nullopt},
      {"change", "block", "disk", std::nullopt},
      {"add", "net", "", std::nullopt},
  };
  for (const Case& c : cases) {
    // A failing row is named by its action, subsystem and devtype, since the rows share the checks
    // below.
    SCOPED_TRACE(std::string(c.action) + " " + c.subsystem + " " + c.devtype);
    const auto event = ToDeviceEvent(c.action, c.subsystem, c.devtype, "1-2.1");
    // This has to be an ASSERT: it leaves the test on a mismatch, so *c.change further down is
    // read only when both sides hold a value.
    ASSERT_EQ(event.has_value(), c.change.has_value());
    if (!event) continue;
    EXPECT_EQ(event->change, *c.change);
    EXPECT_EQ(event->device, "1-2.1");
  }
}

TEST(UdevDeviceEvents, StartsOnceAndStopsPromptly) {
  UdevDeviceEvents events;
  // A false first start is taken as a machine without the socket, so it skips the test.
  if (!events.Start([](const DeviceEvent&) {})) GTEST_SKIP() << "no netlink uevent socket here";
  EXPECT_FALSE(events.Start([](const DeviceEvent&) {}));
  events.Stop();
  events.Stop();  // a second stop is harmless
  // Starting again after Stop must work, and the monitor is left running on purpose.
  EXPECT_TRUE(events.Start([](const DeviceEvent&) {}));
}  // the destructor stops it

}  // namespace
}  // namespace kx::platform::linux_backend
