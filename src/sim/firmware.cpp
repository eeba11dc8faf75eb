/*
 * Answers the table and page reads of the running firmware and of the loader. Describe tells the
 * caller how a sub-opcode transfers, and Execute dispatches on packet byte 2 and fills the call's
 * data. Tables are computed byte by byte from the requested offset, while page sets pass through
 * the controller buffer; firmware and loader share that page routine and differ only in how a
 * block number maps to flash.
 */
#include "sim/firmware.h"

#include <algorithm>
#include <functional>

#include "sim/byte_order.h"
#include "sim/user_area.h"

namespace kx::sim {

using platform::DataDirection;

namespace {

constexpr SubOpcodeSpec kLaterBadList{0x00, DataDirection::In, false};
constexpr SubOpcodeSpec kEraseCount{0x01, DataDirection::In, false};
constexpr SubOpcodeSpec kLoaderBlockPages{0x04, DataDirection::In, false};
constexpr uint8_t kAllChannels = 0xFF;
constexpr size_t kTableHeaderBytes = 8;
constexpr size_t kLaterBadHeaderBytes = 4;

// Answers bytes [offset, offset + out.size()) of a table given byte by byte.
template <class ByteAt>
void ReplyFrom(std::span<uint8_t> out, uint32_t offset, ByteAt byteAt) {
  // The sum is 64 bits wide, so an offset near the 32-bit limit runs past the table's end instead
  // of wrapping back to its start.
  for (size_t i = 0; i < out.size(); ++i) out[i] = byteAt(uint64_t{offset} + i);
}

constexpr size_t kFeatureFlagsAt = 1301;
constexpr uint8_t kPageModeBit = 0x04;

bool ReadLoaderBlockPages(VendorCall& call, PageBuffer& buffer,
                          const std::function<uint32_t(uint32_t)>& flashBlock) {
  FlashPageAddress first = PageAddressOf(call.packet);
  first.block = flashBlock(first.block);
  const bool all = first.channel == kAllChannels;
  if (all) first.channel = 0;
  const uint32_t offset = BufferOffsetOf(call);
  // If a slot is 8,192 bytes, a plane area is 65,536 bytes: offset 70,000 then loads the page set
  // at 65,536 and answers from 70,000.
  const uint32_t plane = PageBuffer::kPlaneSlots * buffer.SlotBytes();
  return buffer.LoadAndReply(first, all, offset / plane * plane, offset, call.data);
}

}  // namespace

uint16_t GeneratedEraseCount(uint8_t chipEnableIndex, uint8_t channel, uint32_t entry) {
  // Channel 2, index 1, entry 205 gives 3,000 + 100 + 5 = 3,105.
  return static_cast<uint16_t>((channel + 1) * 1000 + chipEnableIndex * 100 + entry % 100);
}

std::optional<SubOpcodeSpec> Firmware::Describe(uint8_t subOpcode) const {
  for (const auto& spec : {kLaterBadList, kEraseCount, kLoaderBlockPages})
    if (spec.subOpcode == subOpcode) return spec;
  return std::nullopt;
}

void Firmware::LaterBadList(VendorCall& call) const {
  auto it = config_.laterBad.find(call.packet[4]);
  // Stands in for a bank that has no list, so its reply is a zero count followed by zeros.
  const std::vector<LaterBadEntry> none;
  const std::vector<LaterBadEntry>& entries = it == config_.laterBad.end() ? none : it->second;
  ReplyFrom(call.data, BufferOffsetOf(call), [&](uint64_t i) -> uint8_t {
    if (i < 2) return static_cast<uint8_t>(entries.size() >> (8 * i));
    if (i < kLaterBadHeaderBytes) return 0;
    // Table byte 10 belongs to entry (10 - 4) / 4 = 1, and its remainder 2 selects the kind.
    const uint64_t n = (i - kLaterBadHeaderBytes) / 4;
    if (n >= entries.size()) return 0;
    const LaterBadEntry& e = entries[n];
    switch ((i - kLaterBadHeaderBytes) % 4) {
      case 0:
        return static_cast<uint8_t>(e.block);
      case 1:
        return static_cast<uint8_t>(e.block >> 8);
      case 2:
        return e.kind;
    }
    return e.channelMask;
  });
}

bool Firmware::EraseCountTable(VendorCall& call) {
  const uint8_t index = call.packet[4];
  // Must come before the counter lookup below, whose array ends at this index.
  if (index > kMaxChipEnableIndex) return false;
  const uint8_t channels = env_.buffer.Flash().Geometry().channels;
  uint32_t& reads = eraseCountReads_[index];
  // The channel is fixed before the turn moves, so a full read answers the same channel as a probe
  // just before it. With 4 channels, the fifth full read is back at channel 0.
  const auto channel = static_cast<uint8_t>(reads % channels);
  if (call.data.size() > kSectorBytes) ++reads;

  auto written = env_.store.eraseCounts.find({channel, index});
  if (written != env_.store.eraseCounts.end()) {
    const std::vector<uint8_t>& table = written->second;
    ReplyFrom(call.data, BufferOffsetOf(call),
              [&](uint64_t i) -> uint8_t { return i < table.size() ? table[i] : 0; });
    return true;
  }
  ReplyFrom(call.data, BufferOffsetOf(call), [&](uint64_t i) -> uint8_t {
    if (i == 0) return index;
    if (i == 1) return channel;
    if (i < kTableHeaderBytes) return 0;
    const uint64_t entry = (i - kTableHeaderBytes) / 2;
    const uint16_t count = GeneratedEraseCount(index, channel, static_cast<uint32_t>(entry));
    return static_cast<uint8_t>((i - kTableHeaderBytes) % 2 ? count >> 8 : count);
  });
  return true;
}

uint32_t Firmware::FlashBlock(uint32_t block) const {
  if (!boot_ || (boot_->configPage[kFeatureFlagsAt] & kPageModeBit)) return block;
  return block * 2;
}

bool Firmware::Execute(VendorCall& call) {
  switch (call.packet[2]) {
    case 0x00:
      LaterBadList(call);
      return true;
    case 0x01:
      return EraseCountTable(call);
    case 0x04:
      return ReadLoaderBlockPages(call, env_.buffer,
                                  [this](uint32_t block) { return FlashBlock(block); });
  }
  return false;
}

std::optional<SubOpcodeSpec> Loader::Describe(uint8_t subOpcode) const {
  if (subOpcode == kLoaderBlockPages.subOpcode) return kLoaderBlockPages;
  return std::nullopt;
}

bool Loader::Execute(VendorCall& call) {
  return call.packet[2] == kLoaderBlockPages.subOpcode &&
         ReadLoaderBlockPages(call, env_.buffer, [](uint32_t block) { return block; });
}

}  // namespace kx::sim
