// The controller's page buffer: 32 page slots (a slot = one page of the flash) through which every
// flash page command of every running code goes.
//
// A read loads pages into the buffer and answers the buffer from an offset; a write lands its
// data in the buffer and programs slots from it. The buffer keeps its content between commands
// (it is zero at power-on), so a reply can carry what an earlier command left there.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/flash_array.h"
#include "sim/vendor_call.h"

namespace kx::sim {

// The flash address of a page command: channel, CE, block and page (packet bytes 3..8).
FlashPageAddress PageAddressOf(const VendorPacketBytes& packet);
// The buffer offset of a page command (bytes 12..15), which only the SATA command path carries.
uint32_t BufferOffsetOf(const VendorCall& call);

class PageBuffer {
 public:
  static constexpr uint32_t kSlots = 32;
  // A page of an odd block goes through the second plane's area, 8 slots into the buffer.
  static constexpr uint32_t kPlaneSlots = 8;

  explicit PageBuffer(FlashArray& flash) : flash_(flash) {}

  FlashArray& Flash() { return flash_; }
  uint32_t SlotBytes() const { return flash_.Geometry().PageBytes(); }
  // The bytes [offset, offset + bytes) of the buffer; empty when they do not lie inside it.
  std::span<uint8_t> Range(uint32_t offset, size_t bytes);
  // Loads the page at `first` into the buffer at `loadOffset` (with `allChannels` the page of
  // every channel, channel c at loadOffset + c slots), then copies the buffer from `replyOffset`
  // into `out`. False, with nothing loaded, when the address is outside the array or the loaded
  // pages or the reply do not fit in the buffer.
  bool LoadAndReply(const FlashPageAddress& first, bool allChannels, uint32_t loadOffset,
                    uint32_t replyOffset, std::span<uint8_t> out);
  // A page read command: the packet's page (every channel's when the channel byte equals the
  // channel count) loaded at the packet's buffer offset and answered from there.
  bool ReadPages(VendorCall& call);

 private:
  FlashArray& flash_;
  std::vector<uint8_t> bytes_;  // allocated on first use, so an idle drive stays small
};

}  // namespace kx::sim
