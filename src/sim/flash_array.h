// The drive's NAND flash: channels x chip enables x blocks x pages, stored sparsely. Only pages
// that were programmed take memory; an erased (never programmed) page reads as 0xFF.
//
// Where real flash behaves otherwise, the sim chooses the simple rule:
// - programming a page that is already programmed replaces its content (no erase needed);
// - a program shorter than the page leaves the rest of the page 0xFF;
// - the ECC mode, access flags and page size of a command are not interpreted: a page keeps
//   exactly the bytes the host sent and reads them back unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace kx::sim {

struct FlashGeometry {
  uint8_t channels = 4;          // 1..8 (a page mask has one bit per channel)
  uint8_t chipEnables = 2;       // per channel, 1..8
  uint32_t blocks = 2048;        // per chip enable, 1..65,536
  uint32_t pagesPerBlock = 256;  // 1..65,536
  uint32_t sectorsPerPage = 16;  // 512-byte sectors, 1..64

  uint32_t PageBytes() const { return sectorsPerPage * 512; }
};

struct FlashPageAddress {
  uint8_t channel = 0;
  uint8_t chipEnable = 0;
  uint32_t block = 0;
  uint32_t page = 0;
};

class FlashArray {
 public:
  // Throws std::invalid_argument for a geometry outside the bounds above.
  explicit FlashArray(const FlashGeometry& geometry);

  const FlashGeometry& Geometry() const { return geometry_; }
  bool Contains(const FlashPageAddress& address) const;
  bool ContainsBlock(uint8_t channel, uint8_t chipEnable, uint32_t block) const;

  // Fills out (at most one page) with the page's bytes; 0xFF where nothing was programmed.
  // False (out untouched) for an address outside the array.
  bool ReadPage(const FlashPageAddress& address, std::span<uint8_t> out) const;
  // Stores up to one page of data; false for an address outside the array.
  bool ProgramPage(const FlashPageAddress& address, std::span<const uint8_t> data);
  bool EraseBlock(uint8_t channel, uint8_t chipEnable, uint32_t block);

  bool IsProgrammed(const FlashPageAddress& address) const;
  size_t ProgrammedPages() const { return pages_.size(); }

 private:
  uint64_t Key(uint8_t channel, uint8_t chipEnable, uint32_t block, uint32_t page) const;

  FlashGeometry geometry_;
  // Ordered so that one block's pages are one key range (erase).
  std::map<uint64_t, std::vector<uint8_t>> pages_;
};

}  // namespace kx::sim
