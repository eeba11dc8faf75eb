// The hex dump of the inspection windows: one line per 16 bytes, an 8-digit upper-case offset,
// two blanks, then the bytes in four groups of four, the middle pair of groups split by " - ":
//   "00000010  00 01 02 03  04 05 06 07 - 08 09 0A 0B  0C 0D 0E 0F"
// The offset runs on from the caller's start, so the pages of one dump read as one stream.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kx::console {

inline constexpr size_t kHexDumpLineBytes = 16;

// One line of 16 bytes (fewer bytes: the line holds only those).
std::string HexDumpLine(uint64_t offset, std::span<const uint8_t> bytes);
// The lines of `bytes`, the first at `offset`; appended to `lines`.
void AppendHexDump(std::span<const uint8_t> bytes, uint64_t offset,
                   std::vector<std::string>& lines);
// The lines joined with "\n" after each, as a dump file holds them.
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace kx::console
