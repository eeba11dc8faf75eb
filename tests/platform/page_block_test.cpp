#include "platform/page_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kx::platform {
namespace {

// A block reads as zeros, keeps what is written across a move, and its owner alone holds it.
TEST(PageBlock, ReadsZeroKeepsWritesAndMovesItsPages) {
  constexpr size_t kBytes = 3 * 4096 + 17;  // not a whole number of pages
  PageBlock block(kBytes);
  ASSERT_NE(block.data(), nullptr);
  EXPECT_EQ(block.size(), kBytes);
  EXPECT_TRUE(std::all_of(block.data(), block.data() + kBytes, [](uint8_t b) { return b == 0; }));
  block.data()[0] = 0x5A;
  block.data()[kBytes - 1] = 0xA5;
  PageBlock moved(std::move(block));
  EXPECT_EQ(block.data(), nullptr);
  EXPECT_EQ(block.size(), 0u);
  EXPECT_EQ(moved.data()[0], 0x5A);
  EXPECT_EQ(moved.data()[kBytes - 1], 0xA5);
  PageBlock other(1);
  other = std::move(moved);
  EXPECT_EQ(other.size(), kBytes);
  EXPECT_EQ(other.data()[kBytes - 1], 0xA5);
  other = PageBlock();
  EXPECT_EQ(other.data(), nullptr);
}

}  // namespace
}  // namespace kx::platform
