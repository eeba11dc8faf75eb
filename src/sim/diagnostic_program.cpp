/*
 * Answers the packets of the running program. Execute picks the command by packet byte 2 and then
 * fills the data phase in place, keeps the data that arrived, or starts a task that later 0x00
 * polls report on. A false return means refused. Replies write only the bytes they define and rely
 * on the data-in phase having been cleared beforehand. SPI content, erase counts and SMART
 * information go to `env_.store`, while the task and the list of starts belong to this object.
 */
#include "sim/diagnostic_program.h"

#include <algorithm>

#include "sim/byte_order.h"
#include "sim/raw_codewords.h"

namespace kx::sim {

using platform::DataDirection;

namespace {

// Describe finds a command only through this table and Execute only through its switch, so a new
// command needs an entry in both. 0x0B is in neither.
constexpr SubOpcodeSpec kCommands[] = {
    kStatusPoll,
    {0x01, DataDirection::None, false},  // task kind 1 (erase)
    {0x02, DataDirection::None, false},  // task kind 2
    {0x03, DataDirection::None, false},  // task kind 3 (pre-format)
    {0x04, DataDirection::None, false},  // task kind 4
    {0x05, DataDirection::In, false},    // flash information
    {0x06, DataDirection::In, false},    // result block
    {0x07, DataDirection::In, false},    // loader block list
    {0x08, DataDirection::Out, false},   // write erase-count table
    {0x09, DataDirection::In, false},    // raw page
    {0x0A, DataDirection::None, false},  // task kind 5 (SPI erase)
    {0x0C, DataDirection::Out, false},   // write SPI flash
    {0x0D, DataDirection::In, false},    // page read
    {0x0E, DataDirection::Out, false},   // write SMART information
    {0x0F, DataDirection::In, false},    // SPI state
    {0x10, DataDirection::In, false},    // flash parameter page
};

// Indexed by task kind; entry 0 is a filler, so kind 5 reads 23.
constexpr uint8_t kDoneCodes[6] = {0, 14, 12, 10, 18, 23};
constexpr size_t kOnfiModelAt = 44;
constexpr size_t kPairPageMapAt = 512;
constexpr size_t kOnfiModelBytes = 20;

}  // namespace

std::optional<SubOpcodeSpec> DiagnosticProgram::Describe(uint8_t subOpcode) const {
  for (const auto& spec : kCommands)
    if (spec.subOpcode == subOpcode) return spec;
  return std::nullopt;
}

// Kind indexes two six-entry arrays unchecked, so callers must pass 0x0A as kind 5. The behaviour
// is a copy: changing its final status leaves the configuration as it was.
void DiagnosticProgram::StartTask(uint8_t kind, uint8_t option) {
  started_.push_back({kind, option});
  TaskBehaviour behaviour = config_.tasks[kind];
  if (kind == 5 && !HasSpi()) behaviour.finalStatus = 0;  // nothing to erase
  task_.Start(kDoneCodes[kind], behaviour);
  // The erase takes effect at the start, not when polls report completion. SPI content that was
  // never written is empty and stays so.
  if (kind == 5) std::fill(env_.store.spi.begin(), env_.store.spi.end(), 0xFF);
}

// A configured block replaces the whole reply, pair-page map included.
void DiagnosticProgram::FlashInfo(std::span<uint8_t> out) const {
  if (!config_.flashInfo.empty()) return PutBlock(out, config_.flashInfo);
  const FlashGeometry& g = env_.buffer.Flash().Geometry();
  std::array<uint8_t, 18> info{};
  const auto id = env_.flashId(0, 0);
  std::copy_n(id.begin(), std::min<size_t>(id.size(), 5), info.begin());
  info[7] = g.channels;
  info[8] = g.chipEnables;
  info[9] = g.chipEnables;
  for (uint8_t b = 0; b < g.chipEnables; ++b) info[10 + b] = b;
  PutBlock(out, info);
  // A one-sector read has exactly 512 bytes and gets no map.
  if (out.size() > kPairPageMapAt) PutBlock(out.subspan(kPairPageMapAt), config_.pairPageMap);
}

// The page passes through a local vector, so unlike 0x0D this read leaves the controller buffer
// alone.
bool DiagnosticProgram::ReadRawPage(const VendorCall& call) {
  const auto parity = RawParityBytes(call.packet[9]);
  if (!parity) return false;
  std::vector<uint8_t> page(env_.buffer.Flash().Geometry().PageBytes());
  if (!env_.buffer.Flash().ReadPage(PageAddressOf(call.packet), page)) return false;
  LayOutRawPage(page, *parity, call.data);
  return true;
}

bool DiagnosticProgram::WriteSpi(const VendorCall& call) {
  if (!HasSpi()) return false;
  const uint32_t address = Be32(call.packet, 3);
  const size_t length = std::min<size_t>(Be32(call.packet, 7), call.data.size());
  // Testing the address first keeps the subtraction from wrapping. With 262,144 SPI bytes and
  // address 262,140, length 4 fits and 5 is refused.
  if (address > config_.spiBytes || length > config_.spiBytes - address) return false;
  std::vector<uint8_t>& spi = env_.store.spi;
  // The first accepted write allocates the full size as 0xFF, so bytes around it read as erased.
  if (spi.empty()) spi.assign(config_.spiBytes, 0xFF);
  std::copy_n(call.data.begin(), length, spi.begin() + address);
  return true;
}

void DiagnosticProgram::OnfiPage(std::span<uint8_t> out) const {
  if (!config_.onfiModel) return;
  std::array<uint8_t, kOnfiModelAt + kOnfiModelBytes> page{'O', 'N', 'F', 'I'};
  // Longer model names are cut at 20 characters.
  for (size_t i = 0; i < kOnfiModelBytes; ++i)
    page[kOnfiModelAt + i] = i < config_.onfiModel->size() ? (*config_.onfiModel)[i] : ' ';
  PutBlock(out, page);
}

bool DiagnosticProgram::Execute(VendorCall& call) {
  const VendorPacketBytes& p = call.packet;
  switch (p[2]) {
    case 0x00:
      ReplyEchoedByte(call, task_.Poll());
      return true;
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
      StartTask(p[2], p[3]);
      return true;
    case 0x0A:
      StartTask(5, p[3]);
      return true;
    case 0x05:
      FlashInfo(call.data);
      return true;
    case 0x06:
      PutBlock(call.data, config_.resultBlock);
      return true;
    case 0x07: {
      size_t at = 0;
      // Writes whole values only and drops what no longer fits. Blocks 8 and 9 give 08 00 09 00 FF
      // FF.
      auto put = [&](uint16_t value) {
        if (at + 2 > call.data.size()) return;
        call.data[at] = static_cast<uint8_t>(value);
        call.data[at + 1] = static_cast<uint8_t>(value >> 8);
        at += 2;
      };
      for (uint16_t block : config_.loaderBlocks) put(block);
      put(0xFFFF);
      return true;
    }
    case 0x08:
      // Checked before the map is indexed, because indexing would create an entry even for a
      // refused command.
      if (p[3] >= env_.buffer.Flash().Geometry().channels || p[4] > kMaxChipEnableIndex)
        return false;
      env_.store.eraseCounts[{p[3], p[4]}].assign(call.data.begin(), call.data.end());
      return true;
    case 0x09:
      return ReadRawPage(call);
    case 0x0C:
      return WriteSpi(call);
    case 0x0D:
      return env_.buffer.ReadPages(call);
    case 0x0E:
      env_.store.smartInfo.assign(call.data.begin(), call.data.end());
      return true;
    case 0x0F:
      if (!call.data.empty()) call.data[0] = config_.spiState;
      return true;
    case 0x10:
      OnfiPage(call.data);
      return true;
  }
  return false;
}

}  // namespace kx::sim
