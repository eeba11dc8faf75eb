/*
 * Keeps programmed pages in an ordered map under one linear page number; a missing key means the
 * page is erased. Reads, programs and erases check the address first, because an out-of-range
 * coordinate would produce the key of some other page.
 */
#include "sim/flash_array.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kx::sim {

FlashArray::FlashArray(const FlashGeometry& g) : geometry_(g) {
  const bool ok = g.channels >= 1 && g.channels <= 8 && g.chipEnables >= 1 && g.chipEnables <= 8 &&
                  g.blocks >= 1 && g.blocks <= 65536 && g.pagesPerBlock >= 1 &&
                  g.pagesPerBlock <= 65536 && g.sectorsPerPage >= 1 && g.sectorsPerPage <= 64;
  if (!ok) throw std::invalid_argument("flash geometry out of range");
}

uint64_t FlashArray::Key(uint8_t channel, uint8_t chipEnable, uint32_t block, uint32_t page) const {
  // With 2 chip enables, 2,048 blocks and 256 pages, channel 1, chip enable 0, block 3, page 5 is
  // chip 2 and key (2 x 2,048 + 3) x 256 + 5 = 1,049,349.
  const uint64_t chip = uint64_t{channel} * geometry_.chipEnables + chipEnable;
  return (chip * geometry_.blocks + block) * geometry_.pagesPerBlock + page;
}

bool FlashArray::ContainsBlock(uint8_t channel, uint8_t chipEnable, uint32_t block) const {
  return channel < geometry_.channels && chipEnable < geometry_.chipEnables &&
         block < geometry_.blocks;
}

bool FlashArray::Contains(const FlashPageAddress& a) const {
  return ContainsBlock(a.channel, a.chipEnable, a.block) && a.page < geometry_.pagesPerBlock;
}

bool FlashArray::ReadPage(const FlashPageAddress& a, std::span<uint8_t> out) const {
  if (!Contains(a)) return false;
  const size_t n = std::min<size_t>(out.size(), geometry_.PageBytes());
  auto it = pages_.find(Key(a.channel, a.chipEnable, a.block, a.page));
  if (it == pages_.end())
    std::memset(out.data(), 0xFF, n);
  else
    std::memcpy(out.data(), it->second.data(), n);
  return true;
}

bool FlashArray::ProgramPage(const FlashPageAddress& a, std::span<const uint8_t> data) {
  if (!Contains(a)) return false;
  auto& page = pages_[Key(a.channel, a.chipEnable, a.block, a.page)];
  // Each stored page has the full page length, which is what lets ReadPage copy without checking
  // the stored size.
  page.assign(geometry_.PageBytes(), 0xFF);
  std::memcpy(page.data(), data.data(), std::min(data.size(), page.size()));
  return true;
}

bool FlashArray::EraseBlock(uint8_t channel, uint8_t chipEnable, uint32_t block) {
  if (!ContainsBlock(channel, chipEnable, block)) return false;
  const uint64_t first = Key(channel, chipEnable, block, 0);
  // The end key is the next block's first page and is excluded. Neither bound has to be a
  // programmed page.
  pages_.erase(pages_.lower_bound(first), pages_.lower_bound(first + geometry_.pagesPerBlock));
  return true;
}

bool FlashArray::IsProgrammed(const FlashPageAddress& a) const {
  return Contains(a) && pages_.count(Key(a.channel, a.chipEnable, a.block, a.page)) != 0;
}

}  // namespace kx::sim
