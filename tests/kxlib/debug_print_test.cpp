/*
 * Checks that each DebugPrint call yields one formatted message, cut at 1,023 characters, also
 * when many threads print at once. A TestPlatform is set up first in each test and collects the
 * messages, which are then read back as lines.
 */
#include "kxlib/debug_print.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_platform.h"

namespace kx {
namespace {

TEST(DebugPrint, FormatsOneMessagePerCall) {
  platform::TestPlatform tp;
  DebugPrint("Timeout = %d sec\r\n", 11);
  DebugPrint("%s(INVALID_HANDLE_VALUE) = %s\r\n", "ReadSCSICommandWithTimeOutValue", "/dev/sg9");
  EXPECT_EQ(tp.debug.Lines(),
            (std::vector<std::string>{
                "Timeout = 11 sec\r\n",
                "ReadSCSICommandWithTimeOutValue(INVALID_HANDLE_VALUE) = /dev/sg9\r\n"}));
}

TEST(DebugPrint, LongMessageIsCutAt1023Characters) {
  platform::TestPlatform tp;
  const std::string text(5000, 'x');
  DebugPrint("<%s>\r\n", text.c_str());
  std::string exact(1023, 'y');
  DebugPrint("%s", exact.c_str());
  exact.push_back('z');
  DebugPrint("%s", exact.c_str());
  const auto lines = tp.debug.Lines();
  ASSERT_EQ(lines.size(), 3u);
  // The limit counts the whole formatted text: "<" and 1,022 letters fit, while the rest of the
  // letters, ">" and the line end are lost.
  EXPECT_EQ(lines[0], "<" + text.substr(0, 1022));
  EXPECT_EQ(lines[1].size(), 1023u);
  EXPECT_EQ(lines[2], std::string(1023, 'y'));
}

TEST(DebugPrint, CallsFromManyThreadsStayWhole) {
  platform::TestPlatform tp;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread has its own letter and length, 100 to 450 characters, so text mixed between
      // threads would match no expected message.
      const std::string pad(100 + t * 50, static_cast<char>('a' + t));
      for (int i = 0; i < kPerThread; ++i) DebugPrint("port %d msg %d %s\r\n", t, i, pad.c_str());
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = tp.debug.Lines();
  // 8 x 200 = 1,600 lines. With this count, finding every expected message below also rules out
  // duplicates and fragments.
  ASSERT_EQ(lines.size(), size_t{kThreads * kPerThread});
  std::set<std::string> seen(lines.begin(), lines.end());
  for (int t = 0; t < kThreads; ++t) {
    const std::string pad(100 + t * 50, static_cast<char>('a' + t));
    for (int i = 0; i < kPerThread; ++i) {
      EXPECT_TRUE(seen.count("port " + std::to_string(t) + " msg " + std::to_string(i) + " " + pad +
                             "\r\n"));
    }
  }
}

}  // namespace
}  // namespace kx
