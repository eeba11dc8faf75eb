// The elapsed count on the station's clock (a fake one here, moved by the test): each whole
// second since the origin is told once, however far the clock moved between two looks, a
// stopped count tells nothing, and a count started again on its origin goes on from there.
#include "run/elapsed_ticker.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <vector>

#include "platform/testing/test_platform.h"
#include "run/run_test_support.h"

namespace kx {
namespace {

// Serves the event loop long enough for the ticker to look at the clock at least once.
void ServeALook() {
  QElapsedTimer served;
  served.start();
  while (served.elapsed() < 2 * kElapsedLookMs) testing::ProcessEvents();
}

TEST(ElapsedTicker, TellsEachWholeSecondSinceItsOriginOnce) {
  testing::CoreApp();
  platform::TestPlatform platform;
  platform::FakeClock& clock = platform.clock;
  std::vector<uint64_t> told;
  ElapsedTicker ticker([&](uint64_t ms) { told.push_back(ms); });
  const uint64_t origin = clock.TickMs();
  clock.Advance(300);  // the count began a moment ago
  ticker.Start(origin);
  EXPECT_EQ(told, std::vector<uint64_t>{300});  // at once

  const struct {
    const char* name;
    uint64_t advance;
    std::vector<uint64_t> told;  // since the step before
  } steps[] = {
      {"short of a second", 699, {}},
      {"the first second", 1, {1'000}},
      {"a jump over a second", 2'500, {3'500}},
      {"the same second", 400, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    told.clear();
    clock.Advance(step.advance);
    ServeALook();
    EXPECT_EQ(told, step.told);
  }

  told.clear();
  ticker.Stop();
  clock.Advance(1'000);
  ServeALook();
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(ticker.ElapsedMs(), 4'900u);  // the count still knows its origin
  ticker.Start(origin);                   // the same origin: on from where it is
  clock.Advance(100);
  ServeALook();
  EXPECT_EQ(told, (std::vector<uint64_t>{4'900, 5'000}));
  told.clear();
  ticker.Start(clock.TickMs());  // a new origin: from 0
  EXPECT_EQ(told, std::vector<uint64_t>{0});
}

}  // namespace
}  // namespace kx
