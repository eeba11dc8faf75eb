/*
 * Moves flash pages through one lasting byte buffer: ReadPages decodes the packet, and
 * LoadAndReply checks the addresses, loads the slots and copies the answer out.
 */
#include "sim/page_buffer.h"

#include <algorithm>

#include "sim/byte_order.h"

namespace kx::sim {

FlashPageAddress PageAddressOf(const VendorPacketBytes& p) {
  return {p[3], p[4], Be16(p, 5), Be16(p, 7)};
}

uint32_t BufferOffsetOf(const VendorCall& call) {
  return call.path == CommandPath::Sata ? Be32(call.packet, 12) : 0;
}

std::span<uint8_t> PageBuffer::Range(uint32_t offset, size_t bytes) {
  if (bytes_.empty()) bytes_.assign(size_t{kSlots} * SlotBytes(), 0);
  // Subtracting after the offset check avoids a sum that could wrap.
  if (offset > bytes_.size() || bytes > bytes_.size() - offset) return {};
  return std::span(bytes_).subspan(offset, bytes);
}

bool PageBuffer::LoadAndReply(const FlashPageAddress& first, bool allChannels, uint32_t loadOffset,
                              uint32_t replyOffset, std::span<uint8_t> out) {
  const uint32_t slot = SlotBytes();
  const uint8_t channels = allChannels ? flash_.Geometry().channels : 1;
  // For all channels the packet's channel byte equals the channel count, which is no real channel,
  // so the address is tested with channel 0.
  FlashPageAddress probe = first;
  if (allChannels) probe.channel = 0;
  if (!flash_.Contains(probe)) return false;
  // Both ranges are checked before the first load, so a refused command leaves the buffer's
  // content alone.
  auto reply = Range(replyOffset, out.size());
  if (reply.size() != out.size() || Range(loadOffset, size_t{channels} * slot).empty())
    return false;
  for (uint8_t c = 0; c < channels; ++c) {
    FlashPageAddress a = first;
    if (allChannels) a.channel = c;
    flash_.ReadPage(a, Range(loadOffset + c * slot, slot));
  }
  std::copy(reply.begin(), reply.end(), out.begin());
  return true;
}

bool PageBuffer::ReadPages(VendorCall& call) {
  const FlashPageAddress first = PageAddressOf(call.packet);
  const uint32_t offset = BufferOffsetOf(call);
  return LoadAndReply(first, first.channel == flash_.Geometry().channels, offset, offset,
                      call.data);
}

}  // namespace kx::sim
