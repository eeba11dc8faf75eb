// A vendor packet as the controller receives it, on either command path, and what every running
// code shares to answer one.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/device_io.h"

namespace kx::sim {

// How a vendor packet reached the controller.
enum class CommandPath : uint8_t {
  Sata,  // behind the bridge: the packet as one sector, the data in a second transfer
  Usb,   // the maker's own USB device: the first 12 packet bytes as the SCSI command block
};

constexpr size_t kPacketBytes = 17;  // packet bytes 0..16 (byte 16: the page mask)
using VendorPacketBytes = std::array<uint8_t, kPacketBytes>;

constexpr uint8_t kEchoByte = 0xE5;
constexpr uint32_t kProgramRamBase = 0x40000000;
constexpr uint32_t kConfigPageBytes = 4096;
constexpr uint8_t kMemoryKindController = 3;

// What one sub-opcode of the running code expects.
struct SubOpcodeSpec {
  uint8_t subOpcode = 0;
  platform::DataDirection data = platform::DataDirection::None;
  bool echoes = false;  // a data-in reply that starts with 0xE5 on the SATA command path
};

struct VendorCall {
  VendorPacketBytes packet{};
  CommandPath path = CommandPath::Sata;
  std::span<uint8_t> data;   // the data phase: filled (in) or read (out)
  bool omitEcho = false;     // fault plan: answer without the echo
  bool echoOmitted = false;  // out: the reply should have echoed and did not
};

// A one-byte reply that echoes: E5 <value> on the SATA command path (just <value> when the fault
// plan drops the echo), <value> on the USB command path.
inline void ReplyEchoedByte(VendorCall& call, uint8_t value) {
  const bool sata = call.path == CommandPath::Sata;
  call.echoOmitted = sata && call.omitEcho;
  size_t at = 0;
  if (sata && !call.omitEcho && at < call.data.size()) call.data[at++] = kEchoByte;
  if (at < call.data.size()) call.data[at] = value;
}

// A reply block: `bytes` copied into the start of `out` as far as they fit.
inline void PutBlock(std::span<uint8_t> out, std::span<const uint8_t> bytes) {
  std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
}

}  // namespace kx::sim
