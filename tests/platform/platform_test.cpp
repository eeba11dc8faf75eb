// The table of installed backends: what a scope installs, what the program installs, and the
// loud end of a process that uses an interface nobody installed.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include "platform/linux/linux_backends.h"
#include "platform/linux/stdout_console.h"
#include "platform/testing/test_platform.h"

namespace kx::platform {
namespace {

TEST(Platform, ScopesInstallTheirBackendsAndGiveThePreviousOnesBack) {
  ScopedPlatform none{{}};
  {
    TestPlatform outer;
    EXPECT_EQ(&TheClock(), &outer.clock);
    EXPECT_EQ(&TheSleeper(), &outer.clock);
    EXPECT_EQ(&Debug(), &outer.debug);
    EXPECT_EQ(&TheConsole(), &outer.console);
    EXPECT_EQ(Installed().io, nullptr);
    {
      TestPlatform inner;
      EXPECT_EQ(&TheConsole(), &inner.console);
      TheConsole().Write("inner line\n");
    }
    EXPECT_EQ(&TheConsole(), &outer.console);
    EXPECT_TRUE(outer.console.Lines().empty());
  }
  const Backends after = Installed();
  EXPECT_EQ(after.clock, nullptr);
  EXPECT_EQ(after.console, nullptr);
}

TEST(Platform, TheProgramInstallsALinuxBackendForEveryInterface) {
  ScopedPlatform restore{Installed()};
  InstallLinuxBackends();
  const Backends b = Installed();
#define KX_EXPECT_INSTALLED(Interface, member, accessor) \
  EXPECT_NE(b.member, nullptr) << #Interface;            \
  EXPECT_EQ(&accessor(), b.member) << #Interface;
  KX_PLATFORM_INTERFACES(KX_EXPECT_INSTALLED)
#undef KX_EXPECT_INSTALLED
  EXPECT_NE(dynamic_cast<linux_backend::StdoutConsole*>(b.console), nullptr);
}

TEST(Platform, TheLinuxConsoleIsTheStandardOutput) {
  linux_backend::StdoutConsole console;
  ::testing::internal::CaptureStdout();
  console.Write("VC_SYS_USB_GetSMARTInfo Fail!\n");
  console.Write("second\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "VC_SYS_USB_GetSMARTInfo Fail!\nsecond\n");
}

// A test or library that forgets to install a backend ends at its first use, with a message
// that names the interface, instead of reaching real devices or the real clock.
TEST(PlatformDeathTest, AnInterfaceWithoutABackendEndsTheProcessLoudly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedPlatform none{{}};
  EXPECT_DEATH(Io(), "no DeviceIo backend is installed");
  EXPECT_DEATH(TheSleeper(), "no Sleeper backend is installed");
  EXPECT_DEATH(TheConsole(), "no Console backend is installed");
  TestPlatform withoutDevices;
  EXPECT_DEATH(Io(), "no DeviceIo backend is installed");
}

}  // namespace
}  // namespace kx::platform
