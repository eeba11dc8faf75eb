// What a drive's burn-in firmware leaves in flash, planted by tests: the RDT record (a mark block
// on channel 0, chip enable 0 whose first and last pages begin "RDTM", with the information page,
// the die information page, factory-bad pages, error pages and maximum-ECC pages it names) and
// the LTS mark (page 2 of a block begins "LTSM").
//
// Layout of the pages written (all multi-byte values little-endian):
// - mark page (page 0, and the last page unless `lastPageMarked` is off): "RDTM", the result flags
//   at 6, the page index at 796 (10 entries of start page and page count; entry 0 error pages,
//   1 factory-bad pages, 2 `entry2Page`, 3 the information page, 4 the die page, 5 the first
//   maximum-ECC page);
// - information page: flags 6, total ticks 8, temperature 12, clock index 13, thresholds 15, 16,
//   20, 22 and 192, the drive name at 24 (zero-terminated when shorter than 120 bytes), the
//   firmware version at 144 followed by 0xAA (no 0xAA for a version outside 6..9 characters),
//   the per-position flags at 160, 0x99 at 200 in inherit mode;
// - die page: one 32-byte entry per die, then an entry beginning 0xAA (unless `endDieList` is
//   off);
// - factory-bad pages: for (channel c, bank b, unit u, code) the 2-bit code of u at byte
//   (c << 12) | (b << 9) | (u >> 2), bits 2 x (u mod 4); as many pages as the last byte needs;
// - error pages: one 16-byte record per error, then a record beginning 0xAA;
// - maximum-ECC pages: "RDTM_ECC", chip enable at 8, channel at 9, one byte per block from 16.
// A page count of the page index is what the content needs unless the RdtRecordSpec gives one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/flash_array.h"

namespace kx::sim {

struct RdtDieSpec {
  uint8_t address = 0x80;  // bit 7 in use, bits 4..6 channel, bit 3 LUN, bits 0..2 bank
  std::array<uint8_t, 7> id{};
  uint16_t badBlocks = 0;
  uint8_t maxA = 0;  // tenths
  uint8_t minV = 0;  // tenths
  uint16_t failPattern = 0;
  uint16_t badShare = 0;  // tenths of a percent
};

struct RdtErrorSpec {
  uint8_t dieAddress = 0x80;
  uint8_t blockKind = 1;  // 1 plane 0, 2 plane 1, 3 both
  uint8_t errorType = 0;  // 0..7
  uint16_t page = 0;
  uint16_t unit = 0;
  uint8_t ecc = 0;
  uint8_t action = 1;  // 1 read, 2 program, 3 erase
  uint8_t temperature = 0;
  uint32_t ticks = 0;  // 2.5 ms each
};

struct RdtFactoryBadSpec {
  uint8_t channel = 0;  // 0..3
  uint8_t bank = 0;     // 0..7
  uint16_t unit = 0;    // 0..2,047
  uint8_t code = 1;     // 1 plane-0 block, 2 plane-1 block, 3 both
};

struct RdtMaxEccSpec {
  uint8_t chipEnable = 0;
  uint8_t channel = 0;
  std::vector<uint8_t> values;  // by block from 0; the rest of the page stays 0
};

struct RdtRecordSpec {
  uint32_t block = 0;
  // Pages within the mark block.
  uint16_t infoPage = 1;
  uint16_t errorPage = 2;
  uint16_t factoryPage = 6;
  uint16_t diePage = 10;
  uint16_t maxEccPage = 12;
  uint16_t entry2Page = 0;
  std::optional<uint16_t> errorPageCount;    // default: what the records need
  std::optional<uint16_t> factoryPageCount;  // default: what the codes need
  bool lastPageMarked = true;

  uint8_t flags = 0;
  uint32_t totalTicks = 0;
  uint8_t temperature = 0;
  uint8_t clockIndex = 0;
  uint8_t notEmptyThreshold = 0;
  uint8_t errBitsThreshold = 0;
  uint16_t badBlocksThreshold = 0;
  uint16_t eccFailThreshold = 0;
  uint16_t highPageThreshold = 0;
  std::string driveName;
  std::string firmwareVersion = "RDT101";
  bool inherit = false;
  std::array<uint8_t, 16> positionFlags{};

  std::vector<RdtDieSpec> dies;
  bool endDieList = true;
  std::vector<RdtErrorSpec> errors;
  std::vector<RdtFactoryBadSpec> factoryBad;
  std::vector<RdtMaxEccSpec> maxEcc;
};

// Programs the record's pages into block spec.block of channel 0, chip enable 0. Throws
// std::invalid_argument when a page lies outside the block.
void PlantRdtRecord(FlashArray& flash, const RdtRecordSpec& spec);

// The mark pages only, as the mark check reads them: page 0 "RDTM" with the flags at 6 and the
// serial page number at 808, the serial page with `serial` at 24, and the last page "RDTM" when
// lastPageMarked.
void PlantRdtMark(FlashArray& flash, uint32_t block, uint8_t flags, const std::string& serial,
                  uint16_t serialPage = 1, bool lastPageMarked = true);

// Page 2 of the block: "LTSM" and the result bits at 4.
void PlantLtsMark(FlashArray& flash, uint32_t block, uint8_t result);

}  // namespace kx::sim
