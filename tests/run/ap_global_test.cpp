// The global state record's lookups and Delay on the fake clock.
#include "run/ap_global.h"

#include <gtest/gtest.h>

#include <QMetaObject>
#include <QObject>
#include <vector>

#include "platform/stop.h"
#include "platform/testing/test_platform.h"
#include "run/run_records.h"
#include "run_test_support.h"

namespace kx {
namespace {

TEST(FindFlashByName, FirstExactMatchAndZeroForNone) {
  std::vector<FlashPart> parts(5);
  const char* names[] = {"TOSH64", "HYNX32", "SAMS16", "HYNX32", "hynx08"};
  for (size_t i = 0; i < parts.size(); ++i) parts[i].UniName = names[i];
  struct Case {
    const char* name;
    size_t count;
    int expected;
  };
  const Case cases[] = {
      {"TOSH64", 5, 0},    // found at 0 ...
      {"MICRON", 5, 0},    // ... and missing answer alike
      {"HYNX32", 5, 1},    // the first of two
      {"HYNX08", 5, 0},    // case-sensitive
      {"hynx08", 5, 4},    //
      {"hynx08", 4, 0},    // only `count` records are searched
      {"hynx08", 900, 4},  // a count above the table stays inside it
      {"", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.count));
    EXPECT_EQ(FindFlashByName(parts, c.count, c.name), c.expected);
  }
}

TEST(FindIntIndex, ChoiceTableLookups) {
  EXPECT_EQ(FindIntIndex(kChannelChoiceTable, 4, 1), 0);
  EXPECT_EQ(FindIntIndex(kChannelChoiceTable, 4, 4), 3);
  EXPECT_EQ(FindIntIndex(kChannelChoiceTable, 4, 7), 0);
  EXPECT_EQ(FindIntIndex(kBankChoiceTable, 2, 3), 0);   // beyond the count
  EXPECT_EQ(FindIntIndex(kBankChoiceTable, 99, 3), 2);  // count bounded by the table
  EXPECT_EQ(FindIntIndex({}, 4, 1), 0);
}

TEST(APGlobalRecord, StartsEmpty) {
  ScopedRunRecords run;
  EXPECT_EQ(run->APGlobal.WeekCode, "");
  EXPECT_EQ(run->APGlobal.FwVersionNumber, "");
  EXPECT_EQ(run->APGlobal.ReuseSNCount, 0u);
  EXPECT_EQ(run->APGlobal.PlugInCount[49], 0u);
  EXPECT_TRUE(run->APGlobal.ChannelChoices.empty());
  EXPECT_EQ(run->LocalIP, "0.0.0.0");
}

class DelayTest : public ::testing::Test {
 protected:
  DelayTest() { testing::CoreApp(); }
  platform::TestPlatform platform;
};

TEST_F(DelayTest, WaitsOnTheClockInStepsAndServesNoEvents) {
  // Delay is drive work's pause: a main-thread event stays for the main loop.
  QObject receiver;
  int queuedCalls = 0;
  QMetaObject::invokeMethod(
      &receiver, [&] { ++queuedCalls; }, Qt::QueuedConnection);

  const uint64_t start = platform.clock.TickMs();
  EXPECT_TRUE(Delay(3000));
  EXPECT_GE(platform.clock.TickMs() - start, 3000u);
  EXPECT_LE(platform.clock.TickMs() - start, 3000u + kDelayStepMs);
  EXPECT_GE(platform.clock.SleepCalls(), 3000u / kDelayStepMs);
  EXPECT_EQ(queuedCalls, 0);
  testing::ProcessEvents();
  EXPECT_EQ(queuedCalls, 1);
}

TEST_F(DelayTest, ZeroReturnsAtOnceAndAStopEndsTheWait) {
  EXPECT_TRUE(Delay(0));
  EXPECT_EQ(platform.clock.SleepCalls(), 0u);

  std::stop_source stop;
  platform.clock.OnSleep([&](uint32_t) {
    if (platform.clock.TotalSleptMs() >= 100) stop.request_stop();
  });
  platform::StopScope scope(stop.get_token());
  const uint64_t start = platform.clock.TickMs();
  EXPECT_FALSE(Delay(3000));
  platform.clock.OnSleep(nullptr);
  EXPECT_LT(platform.clock.TickMs() - start, 3000u);
}

}  // namespace
}  // namespace kx
