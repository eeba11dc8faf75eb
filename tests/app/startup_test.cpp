// The program's start-up installs a backend for every platform interface: the Linux ones by
// default, the simulated station's from a description file, and never a test double.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxlib/station.h"
#include "platform/linux/sg_device_io.h"
#include "platform/linux/system_clock.h"
#include "platform/testing/fake_clock.h"
#include "support/temp_dir.h"

namespace kx::app {
namespace {

using kx::testing::TempDir;

// The names of the interfaces that have no backend installed.
std::vector<std::string> Uninstalled() {
  std::vector<std::string> missing;
  const platform::Backends b = platform::Installed();
// The interface list macro expands this once per entry, so an interface added to the list is
// checked here without an edit. #Interface turns the type's name into text, which lets a failed
// comparison print what is missing.
#define KX_CHECK_MEMBER(Interface, member, accessor) \
  if (b.member == nullptr) missing.push_back(#Interface);
  KX_PLATFORM_INTERFACES(KX_CHECK_MEMBER)
#undef KX_CHECK_MEMBER
  return missing;
}

TEST(Startup, TheLinuxBackendsByDefault) {
  // Kept to compare with after the inner block, whose end destroys the startup.
  const platform::Backends before = platform::Installed();
  {
    StationStartup startup(StartupOptions{});
    EXPECT_FALSE(startup.Simulated());
    EXPECT_EQ(Uninstalled(), std::vector<std::string>{});
    const platform::Backends b = platform::Installed();
    EXPECT_NE(dynamic_cast<platform::linux_backend::SgDeviceIo*>(b.io), nullptr);
    EXPECT_NE(dynamic_cast<platform::linux_backend::SystemClock*>(b.clock), nullptr);
    EXPECT_EQ(dynamic_cast<platform::FakeClock*>(b.clock), nullptr);
  }
  // The startup's destructor has run by now and must have put the earlier io backend back.
  EXPECT_EQ(platform::Installed().io, before.io);
}

TEST(Startup, TheSimulatedStationFromItsDescription) {
  const TempDir dir("startup");
  StartupOptions options;
  // Hub b hangs on port 4 of hub a, and the second drive sits on port 2 of hub b.
  options.simulate = dir.Write("s.sim", "hub a 4\nhub b 2 on a 4\ndrive a 1\ndrive b 2 usb\n");
  ScopedStation station;
  StationStartup startup(options);
  EXPECT_TRUE(startup.Simulated());
  EXPECT_EQ(Uninstalled(), std::vector<std::string>{});
  const platform::Backends b = platform::Installed();
  auto* sim = dynamic_cast<sim::SimStation*>(b.io);
  // Fatal, because sim is dereferenced at the end of the test.
  ASSERT_NE(sim, nullptr);
  // One station object serves several interfaces. The casts convert to each base first, since base
  // subobjects can lie at different addresses.
  EXPECT_EQ(static_cast<platform::UsbTopology*>(sim), b.usb);
  EXPECT_EQ(static_cast<platform::DeviceEvents*>(sim), b.events);
  EXPECT_EQ(static_cast<platform::Ejector*>(sim), b.ejector);
  EXPECT_NE(dynamic_cast<sim::HostDisks*>(b.disks), nullptr);
  EXPECT_NE(dynamic_cast<platform::linux_backend::SystemClock*>(b.clock), nullptr);

  // No drive before the settings chose the part; then the part's flash.
  EXPECT_TRUE(startup.SimulatedDrives().empty());
  FlashParamRecord flash;
  flash.Channels = 2;
  flash.Banks = 1;
  flash.Dies = 2;
  flash.TotalBlocks = 1024;
  flash.PagesPerBlock = 64;
  flash.SectorsPerPage = 8;
  startup.PlugSimulatedDrives(flash);
  // Fatal too: index 1, the "drive b 2 usb" line, is read next.
  ASSERT_EQ(startup.SimulatedDrives().size(), 2u);
  const sim::SimDriveConfig& config = startup.SimulatedDrives()[1]->Config();
  EXPECT_EQ(config.frontEnd, sim::FrontEndKind::MakerUsb);
  EXPECT_EQ(config.flash.channels, 2);
  EXPECT_EQ(config.flash.chipEnables, 2);
  // The 1024 blocks in total are spread over two chip enables, 512 on each.
  EXPECT_EQ(config.flash.blocks, 512u);
  EXPECT_EQ(config.userSectors, kSimulatedSectors);
  // The path follows the hubs: 1-4.2 is port 4 of hub a, then port 2 of hub b.
  EXPECT_EQ(sim->DriveByPath("sim/usbstor/1-4.2"), startup.SimulatedDrives()[1]);
}

TEST(Startup, ADescriptionThatCannotBeUsedStopsIt) {
  const TempDir dir("startup_bad");
  const platform::Backends before = platform::Installed();
  StartupOptions options;
  options.simulate = dir.Write("s.sim", "hub a 4\n");
  try {
    StationStartup startup(options);
    // Reached only when the constructor returns instead of throwing.
    ADD_FAILURE() << "started";
  } catch (const StartupError& e) {
    EXPECT_EQ(std::string(e.what()), dir.File("s.sim") + ": the description has no drive");
  }
  // A constructor that throws gets no destructor call, so it must itself leave the io backend as
  // it was.
  EXPECT_EQ(platform::Installed().io, before.io);
}

}  // namespace
}  // namespace kx::app
