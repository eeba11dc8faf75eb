// The flash parts the station can build drives with, from the flash part list file ("Flash.ini"
// beside the program), read through the platform's INI class:
//   [Vendor]       Name00=<vendor> Name01=... up to the first missing key or the value "No"
//   [<vendor>]     Name000=<part line> Name001=... the same way
// A part line is 18 words separated by blanks or tabs: UniName PartNo, then 16 integers
// (decimal, or hexadecimal after "0x"), each stored into its FlashPart field in order and cut to
// the field's width. A word is letters and digits; any other character where a word should
// start makes the line malformed; words after the 18th are ignored.
//
// Limits: 50 vendors, 500 parts in all, vendor names of 19 characters, part names and numbers of
// 31, part lines of 255, words of 79. A list beyond any of them is malformed like a bad line:
// nothing is ever written past a table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

constexpr size_t kMaxFlashVendors = 50;
constexpr size_t kMaxFlashParts = 500;
constexpr size_t kFlashVendorNameMax = 19;
constexpr size_t kFlashPartNameMax = 31;
constexpr size_t kFlashPartLineMax = 255;
constexpr size_t kFlashWordMax = 79;

// One row of the part table; the comment gives the word of the line that fills the field.
struct FlashPart {
  std::string UniName;               // 1: short name, matched with [FlashSetting] FlashUniName
  std::string PartNo;                // 2: part number
  uint32_t InfoWord = 0;             // 3: packed geometry descriptor (low 16 bits used)
  uint32_t CECount = 0;              // 4: chip enables of the part
  uint16_t EccMode = 0;              // 5: 1..3
  std::array<uint8_t, 5> FlashId{};  // 6..10: flash id bytes 0..4
  uint32_t Option = 0;               // 11: 24 bits; byte 0 PartConfigByte, byte 2 HalfPagesPerBlock
  uint16_t DescriptorFlag = 0;       // 12
  uint16_t DoubleBlocks = 0;         // 13: extended block count
  uint16_t PlaneBlocks = 0;          // 14: block offset of the second die
  uint8_t FlashType = 0;             // 15
  uint8_t CellType = 0;              // 16: flash interface code
  uint32_t PageMode = 0;             // 17: block addressing flag (low byte used)
  uint32_t PartExtra = 0;            // 18: configuration word
};

struct FlashPartList {
  std::array<FlashPart, kMaxFlashParts> FlashPartTable{};
  std::array<std::string, kMaxFlashVendors> FlashVendorName{};
  // Running totals: the rows of vendor v are FlashVendorPartCount[v] .. [v + 1] - 1.
  std::array<uint32_t, kMaxFlashVendors + 1> FlashVendorPartCount{};
};

// The station's list, rebuilt by each settings load on the main thread and only read between.
extern FlashPartList FlashList;

// Skips blanks and tabs, then takes letters and digits up to the first other character.
// `consumed` covers the skipped blanks and the word. False when no word starts there.
bool GetNextWord(std::string_view text, std::string& word, size_t& consumed);

// Parses one part line into `part`; false when it is malformed.
bool ParseFlashPartLine(std::string_view line, FlashPart& part);

// Reads the list at `path` (the caller puts the program's folder before the file name) into
// `list`, which is cleared first. True when at least one vendor was read and every part line
// of every vendor parsed. The counts are set in every case; on a malformed line the rows and
// vendor totals before it stay. A file that is not a regular file of at most 16 MB is refused
// (a debug line says why) and reads nothing.
bool LoadFlashList(const std::string& path, FlashPartList& list, int& vendor_count,
                   int& part_count);

}  // namespace kx
