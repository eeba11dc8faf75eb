// The flash parts the station can build drives with: the rows of the flash part table and the
// vendors they are listed under. The flash part list file fills them
// (production/flash_part_list.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace kx
