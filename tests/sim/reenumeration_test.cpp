// 0x83 mode 10 restarts the controller into its loader, and its USB device re-enumerates: the
// station sees the drive's removal and then its arrival, on both command paths; other modes and
// a refused command re-enumerate nothing, and the drive keeps its path.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/sim_test_support.h"

namespace kx::sim::testing {
namespace {

TEST_F(SimStationTest, EnteringTheLoaderReenumeratesTheDrive) {
  struct Case {
    const char* name;
    bool usb;
    uint8_t mode;
    bool fault;
    bool reenumerates;
  };
  const Case cases[] = {
      {"bridge, mode 10", false, 10, false, true},  {"USB device, mode 10", true, 10, false, true},
      {"bridge, mode 11", false, 11, false, false}, {"USB device, mode 1", true, 1, false, false},
      {"refused mode 10", false, 10, true, false},
  };
  std::vector<std::pair<platform::DeviceChange, std::string>> seen;
  ASSERT_TRUE(station.Start(
      [&](const platform::DeviceEvent& e) { seen.emplace_back(e.change, e.device); }));
  VendorModeOn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    if (c.fault) DriveOf(c.usb)->AddFault({FaultKind::CallFailed, OnSubOpcode(0x83), 1});
    Vendor(c.usb, 0x83, {c.mode});
    const std::string location = c.usb ? "1-2" : "1-1";
    if (c.reenumerates) {
      EXPECT_EQ(seen, (std::vector<std::pair<platform::DeviceChange, std::string>>{
                          {platform::DeviceChange::Removal, location},
                          {platform::DeviceChange::Arrival, location}}));
      EXPECT_EQ(DriveOf(c.usb)->Running(), RunningKind::Loader);
    } else {
      EXPECT_TRUE(seen.empty());
    }
    EXPECT_EQ(station.DriveByPath(c.usb ? usbPath : bridgePath), DriveOf(c.usb));
  }
  station.Stop();
}

}  // namespace
}  // namespace kx::sim::testing
