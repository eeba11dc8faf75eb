#include "sim/controller.h"

#include <algorithm>
#include <cstring>

#include "sim/byte_order.h"

namespace kx::sim {

using platform::DataDirection;

namespace {

constexpr uint32_t kBufferSlots = 32;
constexpr uint32_t kPlaneSlots = 8;

constexpr SubOpcodeSpec kSystemCommands[] = {
    {0x80, DataDirection::In, false},    // controller information
    {0x82, DataDirection::None, false},  // jump to program RAM
    {0x83, DataDirection::None, false},  // enable vendor commands (mode)
    {0x84, DataDirection::In, true},     // read register
    {0x85, DataDirection::None, false},  // write register
    {0x86, DataDirection::In, false},    // read controller memory
    {0x87, DataDirection::Out, false},   // write controller memory
    {0x88, DataDirection::In, false},    // read flash id
    {0x89, DataDirection::In, false},    // read flash pages
    {0x8A, DataDirection::Out, false},   // write flash pages (masked)
    {0x8B, DataDirection::None, false},  // erase block
};

FlashPageAddress PageAddressOf(const VendorPacketBytes& p) {
  return {p[3], p[4], Be16(p, 5), Be16(p, 7)};
}

// Packet bytes 12..15 only arrive on the SATA command path.
uint32_t BufferOffsetOf(const VendorCall& call) {
  return call.path == CommandPath::Sata ? Be32(call.packet, 12) : 0;
}

}  // namespace

Controller::Controller(const ControllerConfig& config, FlashArray& flash)
    : config_(config), flash_(flash), registers_(config.registers), configPage_(kConfigPageBytes) {}

std::optional<SubOpcodeSpec> Controller::Describe(uint8_t subOpcode) const {
  for (const auto& spec : kSystemCommands)
    if (spec.subOpcode == subOpcode) return spec;
  return std::nullopt;
}

uint8_t Controller::Register(uint32_t address) const {
  auto it = registers_.find(address);
  return it == registers_.end() ? config_.unsetRegisterValue : it->second;
}

std::optional<Controller::MemorySpot> Controller::Locate(uint8_t kind, uint32_t address,
                                                         size_t bytes) const {
  if (kind != kMemoryKindController) return std::nullopt;
  if (address < kConfigPageBytes && bytes <= kConfigPageBytes - address)
    return MemorySpot{false, address};
  const uint64_t ramOffset = uint64_t{address} - kProgramRamBase;
  if (address >= kProgramRamBase && ramOffset <= config_.programRamBytes &&
      bytes <= config_.programRamBytes - ramOffset)
    return MemorySpot{true, static_cast<uint32_t>(ramOffset)};
  return std::nullopt;
}

bool Controller::ReadMemory(uint8_t kind, uint32_t address, std::span<uint8_t> out) const {
  const auto spot = Locate(kind, address, out.size());
  if (!spot) return false;
  if (!spot->programRam)
    std::copy_n(configPage_.begin() + spot->offset, out.size(), out.begin());
  else if (programRam_.empty())
    std::fill(out.begin(), out.end(), 0);  // never written since power-on
  else
    std::copy_n(programRam_.begin() + spot->offset, out.size(), out.begin());
  return true;
}

bool Controller::WriteMemory(uint8_t kind, uint32_t address, std::span<const uint8_t> in) {
  const auto spot = Locate(kind, address, in.size());
  if (!spot) return false;
  std::vector<uint8_t>& memory = spot->programRam ? programRam_ : configPage_;
  if (spot->programRam && programRam_.empty()) programRam_.resize(config_.programRamBytes);
  std::copy(in.begin(), in.end(), memory.begin() + spot->offset);
  return true;
}

std::vector<uint8_t> Controller::FlashId(uint8_t channel, uint8_t chipEnable) const {
  auto it = flashIds_.find({channel, chipEnable});
  if (it != flashIds_.end()) return it->second;
  if (!flash_.ContainsBlock(channel, chipEnable, 0)) return {};
  return config_.flashId;
}

void Controller::SetFlashId(uint8_t channel, uint8_t chipEnable, std::span<const uint8_t> id) {
  flashIds_[{channel, chipEnable}].assign(id.begin(), id.end());
}

std::span<uint8_t> Controller::BufferRange(uint32_t offset, size_t bytes) {
  if (pageBuffer_.empty())
    pageBuffer_.assign(size_t{kBufferSlots} * flash_.Geometry().PageBytes(), 0);
  if (offset > pageBuffer_.size() || bytes > pageBuffer_.size() - offset) return {};
  return std::span(pageBuffer_).subspan(offset, bytes);
}

bool Controller::ReadPages(VendorCall& call) {
  const FlashPageAddress first = PageAddressOf(call.packet);
  const uint32_t slot = flash_.Geometry().PageBytes();
  const uint32_t offset = BufferOffsetOf(call);
  const bool all = first.channel == flash_.Geometry().channels;
  const uint8_t channels = all ? flash_.Geometry().channels : 1;
  // The loaded pages and the reply must both fit in the buffer.
  auto reply = BufferRange(offset, call.data.size());
  if (reply.size() != call.data.size() || BufferRange(offset, size_t{channels} * slot).empty())
    return false;
  for (uint8_t c = 0; c < channels; ++c) {
    FlashPageAddress a = first;
    if (all) a.channel = c;
    if (!flash_.ReadPage(a, BufferRange(offset + c * slot, slot))) return false;
  }
  std::copy(reply.begin(), reply.end(), call.data.begin());
  return true;
}

bool Controller::WritePages(const VendorCall& call) {
  const FlashPageAddress first = PageAddressOf(call.packet);
  const FlashGeometry& g = flash_.Geometry();
  const uint32_t slot = g.PageBytes();
  const bool all = first.channel == g.channels;
  if (!all && !flash_.Contains(first)) return false;
  if (all && !flash_.Contains({0, first.chipEnable, first.block, first.page})) return false;
  // Slot n of a transfer goes to channel n (all channels) or, slot 0 only, to the channel named.
  auto target = [&](uint32_t n) -> std::optional<FlashPageAddress> {
    FlashPageAddress a = first;
    if (all) {
      if (n >= g.channels) return std::nullopt;
      a.channel = static_cast<uint8_t>(n);
    } else if (n != 0) {
      return std::nullopt;
    }
    return a;
  };

  if (call.path == CommandPath::Usb) {
    const uint32_t slots = static_cast<uint32_t>((call.data.size() + slot - 1) / slot);
    for (uint32_t n = 0; n < slots; ++n) {
      auto a = target(n);
      if (!a) continue;
      const size_t begin = size_t{n} * slot;
      flash_.ProgramPage(
          *a, call.data.subspan(begin, std::min<size_t>(slot, call.data.size() - begin)));
    }
    return true;
  }

  auto landing = BufferRange(BufferOffsetOf(call), call.data.size());
  if (landing.size() != call.data.size()) return false;
  std::copy(call.data.begin(), call.data.end(), landing.begin());
  const uint32_t planeBase = (first.block & 1) ? kPlaneSlots * slot : 0;
  const uint8_t mask = call.packet[16];
  for (uint32_t n = 0; n < 8; ++n) {
    if (!(mask & (1u << n))) continue;
    auto a = target(n);
    if (!a) continue;
    flash_.ProgramPage(*a, BufferRange(planeBase + n * slot, slot));
  }
  return true;
}

bool Controller::EraseBlock(const VendorCall& call) {
  const VendorPacketBytes& p = call.packet;
  const uint8_t channel = p[3];
  const uint8_t ce = p[4];
  const uint32_t block = Be16(p, 5);
  const uint8_t channels = flash_.Geometry().channels;
  if (channel == channels) {
    if (!flash_.ContainsBlock(0, ce, block)) return false;
    for (uint8_t c = 0; c < channels; ++c) flash_.EraseBlock(c, ce, block);
    return true;
  }
  return flash_.EraseBlock(channel, ce, block);
}

bool Controller::Execute(VendorCall& call) {
  const auto spec = Describe(call.packet[2]);
  if (!spec) return false;
  const VendorPacketBytes& p = call.packet;
  if (spec->data == DataDirection::In) std::fill(call.data.begin(), call.data.end(), 0);

  switch (p[2]) {
    case 0x80: {
      const size_t n = std::min({call.data.size(), config_.info.size(), size_t{512}});
      std::copy_n(config_.info.begin(), n, call.data.begin());
      return true;
    }
    case 0x82:
      ++jumpCount_;
      return true;
    case 0x83:
      enableMode_ = p[3];
      return true;
    case 0x84: {
      const uint8_t value = Register(Be32(p, 3));
      const bool echo = call.path == CommandPath::Sata && !call.omitEcho;
      call.echoOmitted = call.path == CommandPath::Sata && call.omitEcho;
      size_t at = 0;
      if (echo && at < call.data.size()) call.data[at++] = kEchoByte;
      if (at < call.data.size()) call.data[at] = value;
      return true;
    }
    case 0x85:
      SetRegister(Be32(p, 3), p[7]);
      return true;
    case 0x86:
      return ReadMemory(p[3], Be32(p, 4), call.data);
    case 0x87:
      return WriteMemory(p[3], Be32(p, 4), call.data);
    case 0x88: {
      const auto id = FlashId(p[3], p[4]);
      std::copy_n(id.begin(), std::min(id.size(), call.data.size()), call.data.begin());
      return true;
    }
    case 0x89:
      return ReadPages(call);
    case 0x8A:
      return WritePages(call);
    case 0x8B:
      return EraseBlock(call);
  }
  return false;
}

}  // namespace kx::sim
