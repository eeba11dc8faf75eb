/*
 * Checks small text, byte and file-size helpers on fixed inputs, chosen mostly at the edges: zero,
 * the last offset that fits, one byte over, a missing file. The two store tests fill a six-byte
 * buffer with 0xEE first, so a byte touched by a refused write shows up when the whole buffer is
 * compared. Only the file-size test goes to the disk, in a temporary directory.
 */
#include "kxlib/text_and_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace kx {
namespace {

TEST(TextAndBytes, SmallHelpers) {
  unsigned n = 99;
  EXPECT_FALSE(ExactLog2(0, n));
  EXPECT_FALSE(ExactLog2(6, n));
  EXPECT_TRUE(ExactLog2(1, n));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(ExactLog2(16384, n));
  EXPECT_EQ(n, 14u);

  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('A'), 10);
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_FALSE(HexDigitValue('g').has_value());
  EXPECT_FALSE(HexDigitValue(' ').has_value());

  // Pairs BA and DC turn into AB and CD; the fifth byte has no partner and stays where it is.
  std::array<uint8_t, 5> bytes = {'B', 'A', 'D', 'C', 'E'};
  SwapBytePairs(bytes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ABCDE");

  // The nearest limit wins: the zero byte at index 3, the given maximum of 2, or the array's own 4
  // bytes when it holds no zero.
  const char text[8] = {'a', 'b', 'c', 0, 'x', 'x', 'x', 'x'};
  EXPECT_EQ(BoundedLength(text, 10), 3u);
  EXPECT_EQ(BoundedLength(text, 2), 2u);
  const char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(BoundedLength(full, 10), 4u);

  std::istringstream in(" \r\n x\n");
  EXPECT_EQ(ReadNextNonBlank(in), 'x');
  EXPECT_EQ(ReadNextNonBlank(in), std::char_traits<char>::eof());
}

// A field is stored whole or not at all, also at an offset far past the end.
TEST(TextAndBytes, LittleEndianStoresStayInsideTheirBytes) {
  struct Case {
    const char* name;
    int width;
    // The row at SIZE_MAX - 1 guards against wrap-around: adding 4 gives 2, so a check written as
    // at + 4 <= 6 would let the store through.
    size_t at;
    bool stored;
    std::array<uint8_t, 6> after;
  };
  const Case cases[] = {
      {"16 bits at 0", 16, 0, true, {0x34, 0x12, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"16 bits at the end", 16, 4, true, {0xEE, 0xEE, 0xEE, 0xEE, 0x34, 0x12}},
      {"16 bits one byte over", 16, 5, false, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"32 bits at 1", 32, 1, true, {0xEE, 0x78, 0x56, 0x34, 0x12, 0xEE}},
      {"32 bits at the end", 32, 2, true, {0xEE, 0xEE, 0x78, 0x56, 0x34, 0x12}},
      {"32 bits one byte over", 32, 3, false, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"32 bits far past the end", 32, SIZE_MAX - 1, false, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, 6> bytes;
    bytes.fill(0xEE);
    const bool stored =
        c.width == 16 ? StoreLe16(bytes, c.at, 0x1234) : StoreLe32(bytes, c.at, 0x12345678);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(bytes, c.after);
  }
}

// The page writer the configuration page and the loader information page share: every field
// whole or not at all.
TEST(TextAndBytes, PageWriterLeavesOutFieldsThatDoNotFit) {
  std::array<uint8_t, 6> bytes;
  bytes.fill(0xEE);
  PageWriter w(bytes);
  w.Put8(6, 0x01);
  w.Or8(6, 0x01);
  w.PutText(4, std::string_view("abc"));
  w.PutBytes(SIZE_MAX, std::array<uint8_t, 1>{0x01});
  // Four words need 8 bytes. The first three would fit, but the array counts as one field and is
  // left out whole.
  const uint16_t words[] = {0x1111, 0x2222, 0x3333, 0x4444};
  w.Put16Array(0, words);
  EXPECT_EQ(bytes, (std::array<uint8_t, 6>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  w.Put8(0, 0x10);
  w.Or8(0, 0x01);
  w.PutText(1, std::string_view("ab"));
  w.Put16Array(3, std::span(words).first(1));
  w.Put8(5, 0x55);
  EXPECT_EQ(bytes, (std::array<uint8_t, 6>{0x11, 'a', 'b', 0x11, 0x11, 0x55}));
}

TEST(TextAndBytes, FileSizes) {
  const testing::TempDir dir("kx_text_and_bytes");
  // Sizes round up to whole KB: 1025 bytes give 2, 1024 give 1.
  EXPECT_EQ(GetFileSizeKB(dir.Write("a", std::string(1025, 'x'))), 2u);
  EXPECT_EQ(GetFileSizeKB(dir.Write("b", "")), 0u);
  EXPECT_EQ(GetFileSizeKB(dir.Write("c", std::string(1024, 'x'))), 1u);
  EXPECT_EQ(GetFileLength(dir.Write("d", std::string(77, 'x'))), 77u);
  // A missing file gives 0, the same as an empty one, so the result alone does not tell them
  // apart.
  EXPECT_EQ(GetFileLength(dir.File("missing")), 0u);
  EXPECT_EQ(GetFileSizeKB(dir.File("missing")), 0u);
}

}  // namespace
}  // namespace kx
