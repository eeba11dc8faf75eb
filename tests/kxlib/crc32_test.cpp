/*
 * Checks the CRC-32 routines three ways: against known check values, against a slow bit-by-bit
 * version written here, and over files on disk. ReverseBits gets its own test first because the
 * bit-by-bit version relies on it. The file tests work in a temporary directory that is made and
 * removed around each test.
 */
#include "kxlib/crc32.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string_view>
#include <vector>

namespace kx {
namespace {

// A view without a copy, so the text must outlive it; string literals do. The terminating zero is
// not included.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Crc32, CheckValues) {
  EXPECT_EQ(Crc32(Bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(Crc32(Bytes("abc")), 0x352441C2u);
  EXPECT_EQ(Crc32({}), 0u);
  EXPECT_EQ(Crc32(Bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

TEST(ReverseBits, ReversesTheLowBitsOnly) {
  EXPECT_EQ(ReverseBits(0x01, 8), 0x80u);
  EXPECT_EQ(ReverseBits(0xFF01, 8), 0x80u);  // bits above count are dropped
  EXPECT_EQ(ReverseBits(0x1, 32), 0x80000000u);
  EXPECT_EQ(ReverseBits(0x04C11DB7, 32), 0xEDB88320u);
  EXPECT_EQ(ReverseBits(0b110, 3), 0b011u);
  EXPECT_EQ(ReverseBits(0xFFFFFFFF, 0), 0u);
  // A count above 32 acts as 32.
  EXPECT_EQ(ReverseBits(0x1, 40), 0x80000000u);
}

// The register algorithm as the station has always described it: reverse each byte into the
// top of the register, shift out MSB-first, reverse and invert at the end.
uint32_t BitwiseCrc(std::span<const uint8_t> data) {
  uint32_t reg = 0xFFFFFFFF;
  for (uint8_t byte : data) {
    reg ^= ReverseBits(byte, 8) << 24;
    for (int i = 0; i < 8; ++i) reg = (reg & 0x80000000) ? (reg << 1) ^ 0x04C11DB7 : reg << 1;
  }
  return ~ReverseBits(reg, 32);
}

TEST(Crc32, MatchesTheBitwiseRegisterAlgorithm) {
  // The fixed seed gives the same bytes on every run, so a failing length can be repeated.
  std::mt19937 rng(7);
  for (size_t len : {1u, 2u, 3u, 31u, 512u, 4099u}) {
    std::vector<uint8_t> data(len);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(Crc32(data), BitwiseCrc(data)) << len;
  }
}

class FileCrcTest : public ::testing::Test {
 protected:
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kx_crc_" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(FileCrcTest, MissingFileIsZero) {
  // Zero is also the CRC of empty content, so the result alone does not tell a missing file from
  // an empty one.
  EXPECT_EQ(GetFileCRC32((dir / "none.ini").string()), 0u);
}

TEST_F(FileCrcTest, FileLargerThanOnePieceEqualsCrcOfItsContent) {
  for (size_t size : {0u, 65'536u, 100'000u, 200'001u}) {
    std::vector<uint8_t> data(size);
    // i * 31 alone repeats every 256 bytes; the shifted term changes the pattern every 512, so
    // pieces read twice or out of order are less likely to go unnoticed.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    const auto path = dir / "f.bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    // Closing flushes the buffered bytes, which must be on disk before the CRC reads the file by
    // name.
    std::fclose(f);
    EXPECT_EQ(GetFileCRC32(path.string()), Crc32(data)) << size;
  }
}

}  // namespace
}  // namespace kx
