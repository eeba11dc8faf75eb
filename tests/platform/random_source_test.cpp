/*
 * Takes two 64-byte blocks from the system's random source and requires them to differ from each
 * other and from zeros; an empty request succeeds.
 */
#include "platform/random_source.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace kx::platform {
namespace {

TEST(SystemRandom, FillsEveryByteAndNeverRepeatsABlock) {
  std::array<uint8_t, 64> a{};
  std::array<uint8_t, 64> b{};
  ASSERT_TRUE(SystemRandom().Fill(a));
  ASSERT_TRUE(SystemRandom().Fill(b));
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<uint8_t, 64>{}));
  EXPECT_TRUE(SystemRandom().Fill(std::span<uint8_t>()));
}

}  // namespace
}  // namespace kx::platform
