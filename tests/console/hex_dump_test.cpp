// The inspection windows' hex dump: the exact line layout, and every line's offset and bytes
// cross-checked against xxd's dump of the same bytes.
#include "console/hex_dump.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>

#include "support/temp_dir.h"

namespace kx::console {
namespace {

TEST(HexDump, LineLayout) {
  std::vector<uint8_t> bytes(16);
  for (size_t i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(HexDumpLine(0x1F0, bytes),
            "000001F0  A0 A1 A2 A3  A4 A5 A6 A7 - A8 A9 AA AB  AC AD AE AF");
  EXPECT_EQ(HexDumpLine(0x123456789ULL, std::span(bytes).first(5)), "123456789  A0 A1 A2 A3  A4");
}

TEST(HexDump, OffsetRunsOnFromTheStart) {
  std::vector<uint8_t> bytes(48, 0);
  std::vector<std::string> lines;
  AppendHexDump(bytes, 0x2000, lines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].substr(0, 8), "00002020");
  EXPECT_EQ(JoinLines({"a", "b"}), "a\nb\n");
}

// xxd -u -g1: "00000010: 0A 1B ..  ascii"; our lines must name the same offset and bytes.
TEST(HexDump, MatchesXxd) {
  testing::TempDir dir("hex_dump");
  std::string content(1'000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + 7) % 256);
  const std::string file = dir.Write("bytes.bin", content);
  FILE* pipe = ::popen(("xxd -u -g1 " + file).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string xxd;
  char chunk[4096];
  while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) xxd.append(chunk, n);
  ASSERT_EQ(::pclose(pipe), 0);

  std::vector<std::string> ours;
  const std::vector<uint8_t> bytes(content.begin(), content.end());
  AppendHexDump(bytes, 0, ours);
  std::istringstream in(xxd);
  std::string line;
  size_t n = 0;
  for (; std::getline(in, line); ++n) {
    ASSERT_LT(n, ours.size());
    // xxd writes the offset in lower case whatever -u says; the bytes in upper case.
    std::string offset = line.substr(0, 8);
    for (char& c : offset) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // xxd's hex column: after ": ", before the two blanks of the text column.
    std::string hex = line.substr(10, line.find("  ", 10) - 10);
    std::string mine = ours[n].substr(10);
    std::string flat;
    for (char c : mine)
      if (c != '-') flat += c;
    auto squeeze = [](std::string s) {
      std::string out;
      for (char c : s)
        if (c != ' ') out += c;
      return out;
    };
    EXPECT_EQ(ours[n].substr(0, 8), offset) << n;
    EXPECT_EQ(squeeze(flat), squeeze(hex)) << n;
  }
  EXPECT_EQ(n, ours.size());
}

}  // namespace
}  // namespace kx::console
