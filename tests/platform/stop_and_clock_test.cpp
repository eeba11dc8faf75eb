/*
 * Checks how a stop request reaches code that sleeps: StopScope binds a token to the current
 * thread, and a sleep on that thread returns false once a stop is requested. The fake clock only
 * moves its ticks, while the system sleeper really waits.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/linux/system_clock.h"
#include "platform/stop.h"
#include "platform/testing/fake_clock.h"

namespace kx::platform {
namespace {

TEST(StopScope, BindsTokenToThreadAndRestoresPrevious) {
  std::stop_source outer, inner;
  EXPECT_FALSE(CurrentStopToken().stop_possible());
  {
    StopScope a(outer.get_token());
    {
      StopScope b(inner.get_token());
      inner.request_stop();
      EXPECT_TRUE(StopRequested());
    }
    // The inner scope has ended, so the thread sees the outer token again, whose source was not
    // stopped.
    EXPECT_FALSE(StopRequested());
  }
  EXPECT_FALSE(CurrentStopToken().stop_possible());
}

TEST(FakeClock, SleepAdvancesAtOnceAndStopsWhenRequested) {
  FakeClock clock(5000);
  EXPECT_TRUE(clock.SleepMs(250));
  EXPECT_EQ(clock.TickMs(), 5250u);
  std::stop_source stop;
  StopScope scope(stop.get_token());
  stop.request_stop();
  EXPECT_FALSE(clock.SleepMs(1000));
  EXPECT_EQ(clock.TickMs(), 5250u);
}

TEST(FakeClock, LocalTimeFollowsTicksAcrossMidnight) {
  FakeClock clock;
  clock.SetLocalTime({2026, 12, 31, 23, 59, 59, 500, 4});
  // 23:59:59.500 plus 1500 ms is 00:00:01.000 on the next day, here also the next year.
  clock.Advance(1500);
  const LocalTime t = clock.Now();
  EXPECT_EQ(t.year, 2027);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.second, 1);
  EXPECT_EQ(t.millisecond, 0);
}

TEST(SystemSleeper, StopFromAnotherThreadEndsALongWait) {
  linux_backend::SystemSleeper sleeper;
  std::stop_source stop;
  bool result = true;
  std::thread t([&] {
    StopScope scope(stop.get_token());
    result = sleeper.SleepMs(600'000);
  });
  // The request may come before the thread binds its token or during the sleep; either way the
  // ten-minute wait must end.
  stop.request_stop();
  t.join();
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace kx::platform
