// The drive's loader blocks as the simulated controller reads them when its firmware starts, and
// what a pre-format leaves in them (planted by tests and the demo, since the simulated diagnostic
// program's pre-format task changes no flash content).
//
// Booting (what the sim chooses; a real controller's boot code is outside the station):
// - The firmware looks at page 0, channel 0, chip enable 0 of each of the drive's loader blocks in
//   turn (the blocks the diagnostic program reports) and boots from the first one whose page 0 is
//   an information page: it begins "LDBK BLOCKS V", its file count (byte 560) is 1 or 2, and its
//   file's first page (the page-map entry at 640 + 2 x the file's first index at 568 + 4 x file)
//   is inside the block and carries "KXSS" at 768 on channel 0. Its file: the first for a SATA
//   controller, the last for the maker's USB controller (the station writes the SATA image first
//   and the USB image after it; a single file is both).
// - That header page is the firmware the drive runs: its first 4,096 bytes become the
//   controller's configuration page (memory kind 3, address 0), and when the header is long
//   enough its IDENTIFY DEVICE data at 80..591 is what IDENTIFY answers, with the capacity words
//   (60..61, 100..103) set to the current maximum and word 255 (signature 0xA5 and the checksum)
//   made afresh, as a drive's firmware does when it serves the downloaded data.
// - Nothing found: the drive runs its factory firmware (the configured identity, a configuration
//   page left as it was).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/drive_data.h"
#include "sim/flash_array.h"
#include "sim/vendor_call.h"

namespace kx::sim {

// The header page's share that becomes the controller's configuration page.
constexpr size_t kBootConfigBytes = kConfigPageBytes;

struct BootImage {
  uint32_t loaderBlock = 0;
  std::array<uint16_t, 48> pageMap{};
  std::vector<uint8_t> configPage;  // kBootConfigBytes, zero past a short header page
  std::optional<SectorBytes> identify;
};

// Which file of the information page a controller boots.
enum class BootFile : uint8_t { First, Last };

std::optional<BootImage> ReadBootImage(const FlashArray& flash,
                                       std::span<const uint16_t> loaderBlocks,
                                       BootFile file = BootFile::First);

// The IDENTIFY data a booted firmware answers: the downloaded data with the capacity words and
// word 255 made afresh.
SectorBytes ServeIdentify(const SectorBytes& downloaded, uint64_t accessibleSectors);

// --- What a pre-format leaves ---
// Every loader block gets the same code pages (channel 0 CE 0 .. all channels), at the page-map
// entries 1..9: the defect list (entry 1), the early-bad list (2), code page 3 (3, when
// `codePage3`), the system page (4), the kept-SMART page (5, when `keptSmart`) and erase-count
// pages (6..9, a pattern). Each page carries its signature on every channel.
struct DefectListEntry {
  uint16_t value = 0;  // a block, or 0xA0FB for a bank marker (byte 2 the bank)
  uint8_t byte2 = 0;
  uint8_t code = 0;
};

struct PreformatLayout {
  std::vector<uint32_t> loaderBlocks{8, 9, 10, 11};
  std::array<uint16_t, 48> pageMap = [] {
    std::array<uint16_t, 48> map{};
    for (uint16_t k = 0; k < map.size(); ++k) map[k] = k;
    return map;
  }();
  bool codePage3 = false;
  bool keptSmart = false;
  std::vector<std::vector<DefectListEntry>> defects;  // by channel; ended by the list's end mark
  std::vector<std::vector<uint16_t>> earlyBad;  // by channel, 2-byte entries; FE ends the list
  // The system page from byte 16: block numbers of unit u, die d at 16 + 8u + 4d.
  std::vector<std::array<uint16_t, 2>> unitBlocks{{0x0100, 0x0101}};
  bool bankTallies = false;  // the "QT" marker at 16 + 1008 and per-unit records after it
  std::vector<std::array<uint16_t, 7>> tallies;  // seven-word records from byte 16 + 1010
  // Which code page to leave without its signature (1..5), as a broken pre-format would.
  std::optional<unsigned> brokenPage;
};

// Plants the code pages; throws std::invalid_argument when a page is outside the flash.
void PlantPreformat(FlashArray& flash, const PreformatLayout& layout);

// The code page set of a page-map entry as PlantPreformat writes it, channel c's page at
// c x page bytes (for tests that check what the download carried over).
std::vector<uint8_t> PreformatPageSet(const FlashGeometry& geometry, const PreformatLayout& layout,
                                      unsigned entry);

// Block-table pages of a unit block: `pages` pages from page `first`, each channel's page
// beginning with the block-table signature followed by the channel, page and chip enable.
void PlantBlockTables(FlashArray& flash, uint8_t chipEnable, uint32_t block, uint32_t first,
                      uint32_t pages);

}  // namespace kx::sim
