// The raw page layout of the simulated diagnostic program: codewords of data, spare and parity
// bytes by ECC mode, erased bytes after them, and nothing written past the transfer.
#include "sim/raw_codewords.h"

#include <gtest/gtest.h>

#include <vector>

namespace kx::sim {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(RawCodewords, ParityBytesByEccMode) {
  const struct {
    uint8_t mode;
    std::optional<uint32_t> parity;
  } cases[] = {{0, 14}, {1, 28}, {2, 42}, {3, 70}, {4, std::nullopt}, {0xFF, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(RawParityBytes(c.mode), c.parity) << int(c.mode);
}

TEST(RawCodewords, LayoutOfTwoCodewords) {
  Bytes page(2048);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7 + 3);
  Bytes out(2 * 1042 + 100, 0x11);
  LayOutRawPage(page, 14, out);
  for (size_t c = 0; c < 2; ++c) {
    const size_t at = c * 1042;
    EXPECT_TRUE(std::equal(out.begin() + at, out.begin() + at + 1024, page.begin() + c * 1024));
    EXPECT_EQ(Bytes(out.begin() + at + 1024, out.begin() + at + 1028), Bytes(4, 0xFF));
    // Parity byte k: the XOR of the covered bytes at k, k + 14, ...
    for (size_t k = 0; k < 14; ++k) {
      uint8_t x = 0;
      for (size_t i = k; i < 1028; i += 14) x ^= out[at + i];
      EXPECT_EQ(out[at + 1028 + k], x) << c << " " << k;
    }
  }
  EXPECT_EQ(Bytes(out.begin() + 2084, out.end()), Bytes(100, 0xFF));
}

TEST(RawCodewords, ShortTransferIsCutNotOverrun) {
  Bytes page(4096, 0x5A);
  Bytes out(1500, 0);
  LayOutRawPage(page, 70, out);
  EXPECT_EQ(out[0], 0x5A);
  EXPECT_EQ(out[1024], 0xFF);
  EXPECT_EQ(out.size(), 1500u);
}

}  // namespace
}  // namespace kx::sim
