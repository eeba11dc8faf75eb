/*
 * Sizes, slices and transfers page sets, in which the channels' pages for one block and page
 * number lie end to end in memory. The size helpers and option builders work purely from a flash
 * parameter record. The write and the read at the end fetch that record from the port's run
 * context, so they fail for a port that has none.
 */
#include "production/code_pages.h"

#include <algorithm>

#include "kxlib/station.h"
#include "kxlib/vendor_ops.h"
#include "kxlib/vendor_packet.h"

namespace kx {

namespace {

constexpr uint8_t kInfoPageEcc = 3;
constexpr uint8_t kInfoPageSectors = 4;

// Doubling leaves bit 0 clear; the information and file pages then OR their loader version flag
// into this value.
uint8_t PageFlags(const FlashParamRecord& flash) {
  return static_cast<uint8_t>(2 * flash.PageModeHigh);
}

// Serves both the mutable and the read-only ChannelPage. The offset is compared with the size
// before it is subtracted, because the unsigned difference would otherwise wrap and accept a page
// past the end. With 32 sectors per page, channel 2 starts at 2 x 16,384 = 32,768 and needs a set
// of at least 49,152 bytes.
template <class Byte>
std::span<Byte> ChannelPageOf(std::span<Byte> pageSet, const FlashParamRecord& flash,
                              unsigned channel) {
  const size_t bytes = PageBytes(flash);
  const size_t at = size_t{channel} * bytes;
  if (bytes == 0 || at > pageSet.size() || bytes > pageSet.size() - at) return {};
  return pageSet.subspan(at, bytes);
}

}  // namespace

bool HasSignature(std::span<const uint8_t> bytes, const CodePageSignature& signature) {
  return bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin());
}

void PutSignature(std::span<uint8_t> bytes, const CodePageSignature& signature) {
  std::copy_n(signature.begin(), std::min(signature.size(), bytes.size()), bytes.begin());
}

uint16_t Le16At(std::span<const uint8_t> bytes, size_t at) {
  // The low byte comes first, so 34 12 gives 0x1234. A stored zero and a position outside the
  // bytes both answer 0.
  return at + 2 <= bytes.size() ? static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8) : 0;
}

size_t PageBytes(const FlashParamRecord& flash) {
  return size_t{flash.SectorsPerPage} * 512;
}

size_t PageSetBytes(const FlashParamRecord& flash) {
  return size_t{flash.Channels} * PageBytes(flash);
}

uint32_t PageSetSectors(const FlashParamRecord& flash) {
  return uint32_t{flash.Channels} * flash.SectorsPerPage;
}

std::span<uint8_t> ChannelPage(std::span<uint8_t> pageSet, const FlashParamRecord& flash,
                               unsigned channel) {
  return ChannelPageOf(pageSet, flash, channel);
}

std::span<const uint8_t> ChannelPage(std::span<const uint8_t> pageSet,
                                     const FlashParamRecord& flash, unsigned channel) {
  return ChannelPageOf(pageSet, flash, channel);
}

PageOptions InfoPageOptions(const FlashParamRecord& flash) {
  return {kInfoPageEcc, static_cast<uint8_t>(PageFlags(flash) | flash.LdbkVersionFlags[0]),
          kInfoPageSectors};
}

PageOptions CodePageOptions(const FlashParamRecord& flash) {
  return {flash.EccMode, PageFlags(flash), flash.SectorsPerPage};
}

PageOptions FilePageOptions(const FlashParamRecord& flash) {
  return {flash.EccMode, static_cast<uint8_t>(PageFlags(flash) | flash.LdbkVersionFlags[1]),
          flash.SectorsPerPage};
}

bool WritePageSet(int port, uint8_t ce, uint16_t block, uint16_t page, const PageOptions& options,
                  std::span<const uint8_t> pageSet) {
  const PortRunContext* context = FindRunContext(port);
  if (context == nullptr) return false;
  const FlashParamRecord& flash = context->Flash;
  const uint32_t sectors = PageSetSectors(flash);
  if (sectors == 0 || pageSet.size() < PageSetBytes(flash)) return false;
  // The channel count in the channel argument addresses all channels in one transfer, while a
  // number below it, as in the loop further down, addresses that channel alone.
  if (sectors <= kMaxChunkSectors || !IsUsbCommandPath(port))
    return VA_WriteFlashPages(port, flash.Channels, ce, block, page, options.Ecc, options.Flags,
                              pageSet, sectors, options.Sectors);
  // The first failure ends the loop, with the pages of the earlier channels already written.
  for (uint8_t c = 0; c < flash.Channels; ++c) {
    if (!VA_WriteFlashPages(port, c, ce, block, page, options.Ecc, options.Flags,
                            ChannelPage(pageSet, flash, c), flash.SectorsPerPage, options.Sectors))
      return false;
  }
  return true;
}

bool ReadPageSet(int port, uint8_t ce, uint16_t block, uint16_t page, const PageOptions& options,
                 std::span<uint8_t> pageSet) {
  const PortRunContext* context = FindRunContext(port);
  if (context == nullptr) return false;
  return VA_ReadFlashPages(port, context->Flash.Channels, ce, block, page, options.Ecc,
                           options.Flags, pageSet, options.Sectors, true) == 1;
}

}  // namespace kx
