/*
 * Formats bytes as text lines for display. AppendHexDump cuts the input into line-sized steps and
 * has HexDumpLine format each, and JoinLines turns the collected lines into one text.
 */
#include "console/hex_dump.h"

#include <cstdio>

namespace kx::console {

std::string HexDumpLine(uint64_t offset, std::span<const uint8_t> bytes) {
  char head[24];
  // Eight digits are a minimum width: an offset above FFFFFFFF prints more digits and shifts the
  // rest of its line.
  std::snprintf(head, sizeof head, "%08llX", static_cast<unsigned long long>(offset));
  std::string line = head;
  const size_t n = std::min(bytes.size(), kHexDumpLineBytes);
  for (size_t i = 0; i < n; ++i) {
    // Groups of four: two blanks before each group, " - " before the third.
    if (i == 8)
      line += " - ";
    else if (i % 4 == 0)
      line += "  ";
    else
      line += ' ';
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    line += hex;
  }
  return line;
}

void AppendHexDump(std::span<const uint8_t> bytes, uint64_t offset,
                   std::vector<std::string>& lines) {
  // Each call gets the whole remainder, which HexDumpLine caps at one line; empty input appends
  // nothing.
  for (size_t at = 0; at < bytes.size(); at += kHexDumpLineBytes)
    lines.push_back(HexDumpLine(offset + at, bytes.subspan(at)));
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace kx::console
