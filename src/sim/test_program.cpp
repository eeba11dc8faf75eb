/*
 * Runs each vendor packet by switching on byte 2 and working directly in the call's data span,
 * which is the reply buffer for data-in commands and the source for data-out ones. Execute returns
 * false for an unknown sub-opcode or a refused memory range; Describe gives a caller the direction
 * beforehand. Faults are copied together with a use counter, so their use never alters the
 * configuration.
 */
#include "sim/test_program.h"

#include <algorithm>

#include "sim/byte_order.h"

namespace kx::sim {

using platform::DataDirection;

namespace {

// Execute needs a case for each entry, since this table only declares the direction.
constexpr SubOpcodeSpec kCommands[] = {
    kStatusPoll,
    {0x21, DataDirection::In, false},   // flash diagnostic
    {0x22, DataDirection::In, false},   // result list
    {0x23, DataDirection::In, false},   // read memory
    {0x24, DataDirection::Out, false},  // write memory
    {0x25, DataDirection::Out, false},  // DRAM diagnostic
};

// Whether an armed fault with a use limit still has a use; takes it when it does.
template <class ArmedFault>
bool TakeUse(ArmedFault& armed) {
  // Callers test every other condition first, because asking already spends a use. With `times` 2
  // the third call gets false.
  if (armed.fault.times != 0 && armed.used >= armed.fault.times) return false;
  ++armed.used;
  return true;
}

}  // namespace

// `config` is kept by reference and must outlive the program: the result list and the DRAM
// behaviour are read from it at each call.
TestProgram::TestProgram(const TestProgramConfig& config, const CodeEnvironment& env)
    : env_(env), config_(config), memory_(kTestMemoryModes) {
  for (const auto& f : config.flashDiagnosticFaults) flashFaults_.push_back({f});
  for (const auto& f : config.memoryFaults) memoryFaults_.push_back({f});
}

std::optional<SubOpcodeSpec> TestProgram::Describe(uint8_t subOpcode) const {
  for (const auto& spec : kCommands)
    if (spec.subOpcode == subOpcode) return spec;
  return std::nullopt;
}

std::span<uint8_t> TestProgram::Memory(uint8_t mode, uint32_t address, size_t bytes) {
  if (mode >= kTestMemoryModes || address < kTestMemoryBase) return {};
  const uint32_t offset = address - kTestMemoryBase;
  // Compares with the room left, so a huge `bytes` cannot wrap a sum. At offset 32,512 there are
  // 256 bytes left, and a 512-byte range is refused.
  if (offset > kTestMemoryBytes || bytes > kTestMemoryBytes - offset) return {};
  std::vector<uint8_t>& memory = memory_[mode];
  if (memory.empty()) memory.assign(kTestMemoryBytes, 0);
  return std::span(memory).subspan(offset, bytes);
}

void TestProgram::FlashDiagnostic(VendorCall& call) {
  const FlashDiagnosticCall c{call.packet[3], Be16(call.packet, 4)};
  flashCalls_.push_back(c);
  for (auto& armed : flashFaults_) {
    const FlashDiagnosticFault& f = armed.fault;
    if (f.kind != c.kind || (f.argument && *f.argument != c.argument)) continue;
    // A spent fault passes the call on to the next entry, so entries for the same call take effect
    // one after another.
    if (!TakeUse(armed)) continue;
    PutBlock(call.data, std::array<uint8_t, 2>{1, f.code});
    return;
  }
}

bool TestProgram::Execute(VendorCall& call) {
  const VendorPacketBytes& p = call.packet;
  switch (p[2]) {
    case 0x00:
      ReplyEchoedByte(call, task_.Poll());
      return true;
    case 0x21:
      FlashDiagnostic(call);
      return true;
    case 0x22:
      PutBlock(call.data, config_.resultList);
      return true;
    case 0x23: {
      const uint32_t address = Be32(p, 4);
      auto memory = Memory(p[3], address, call.data.size());
      // A refused range comes back empty, which shows as a size mismatch.
      if (memory.size() != call.data.size()) return false;
      std::copy(memory.begin(), memory.end(), call.data.begin());
      const uint32_t offset = address - kTestMemoryBase;
      for (auto& armed : memoryFaults_) {
        const TestMemoryFault& f = armed.fault;
        const uint64_t wordAt = uint64_t{f.wordIndex} * 2;
        // The word must lie wholly inside the read. Word 256 sits at byte 512: a 512-byte read at
        // offset 0 misses it, one at offset 512 hits it at `at` 0.
        if (f.mode != p[3] || wordAt < offset || wordAt - offset + 2 > call.data.size()) continue;
        if (!TakeUse(armed)) continue;
        const size_t at = static_cast<size_t>(wordAt - offset);
        call.data[at] ^= static_cast<uint8_t>(f.xorMask);
        call.data[at + 1] ^= static_cast<uint8_t>(f.xorMask >> 8);
      }
      return true;
    }
    case 0x24: {
      auto memory = Memory(p[3], Be32(p, 4), call.data.size());
      if (memory.size() != call.data.size()) return false;
      std::copy(call.data.begin(), call.data.end(), memory.begin());
      return true;
    }
    case 0x25:
      dramCalls_.push_back({Be32(p, 4), Be32(p, 8)});
      task_.Start(kDramDiagnosticDone, config_.dram);
      return true;
  }
  return false;
}

}  // namespace kx::sim
