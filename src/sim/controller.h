// The flash controller's own code in vendor mode: the system sub-opcodes 0x80..0x8B that a vendor
// packet carries, on either command path.
//
// Only the controller's own code runs: it knows 0x80..0x8B and nothing else.
//
// What the controller does where nothing outside fixes it:
// - A sub-opcode it does not know (0x81, anything outside 0x80..0x8B) is refused; so is a data
//   phase in the wrong direction and an address outside the array, the memory map or the
//   controller buffer. A refused command changes nothing.
// - Replies: the data-in phase is cleared first, then the reply is written from byte 0. Of the
//   system commands only the register read echoes: on the SATA command path its reply is
//   E5 <value>, on the USB command path <value>.
// - 0x80 answers the configured controller information block (512 bytes at most, zero-padded).
// - 0x82 (jump to program RAM) is only counted; 0x83 only keeps its mode byte. Neither changes
//   what later commands do yet.
// - Registers are bytes at 32-bit addresses; one never written reads the configured preset or,
//   without one, `unsetRegisterValue` (0x00 by default).
// - Memory kind 3 is the only kind: the 4 KB configuration page at address 0 and program RAM at
//   0x40000000 (`programRamBytes`, 256 KB by default), both zero at power-on. An access that does
//   not lie wholly inside one of them is refused.
// - 0x88 answers the flash id of the chip at (channel, CE): the configured id, or the id set for
//   that chip; a channel or CE outside the geometry has no chip and answers zeros.
// - Page commands go through a controller buffer of 32 page slots (a slot = one page). A page
//   read loads the page into the buffer at the packet's buffer offset (bytes 12..15) and returns
//   the buffer from that offset; with channel = channel count it loads every channel's page,
//   channel c at offset + c slots. A page write stores its data in the buffer at the offset and
//   then programs, for each bit n of the page mask (byte 16), the slot at plane base + n slots:
//   into channel n when the packet addresses all channels, into the addressed channel for bit 0
//   when it addresses one. The plane base is 0 for an even block and 8 slots (sectors per page
//   x 4,096 bytes) for an odd one.
// - On the USB command path only packet bytes 0..11 arrive: the buffer offset is 0 and there is
//   no page mask. A write there programs the slots its own data carries: slot n of the data
//   into channel n (all channels) or slot 0 into the addressed channel.
// - 0x8B erases one block on one channel, or on every channel when the channel byte equals the
//   channel count.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/device_io.h"
#include "sim/flash_array.h"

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

struct ControllerConfig {
  std::vector<uint8_t> info{'K', 'X', 'R', '3', '0', 'X'};  // information block (0x80)
  std::vector<uint8_t> flashId{0xAD, 0xDE, 0x94, 0xEB, 0x74, 0x44, 0x00, 0x00};  // every chip
  uint32_t programRamBytes = 256 * 1024;
  std::map<uint32_t, uint8_t> registers;  // preset register values
  uint8_t unsetRegisterValue = 0x00;
};

class Controller {
 public:
  Controller(const ControllerConfig& config, FlashArray& flash);

  // The sub-opcode as the running code knows it; nullopt when it does not.
  std::optional<SubOpcodeSpec> Describe(uint8_t subOpcode) const;
  // Carries out a packet whose data phase has arrived (or that has none). False: refused.
  bool Execute(VendorCall& call);

  uint8_t Register(uint32_t address) const;
  void SetRegister(uint32_t address, uint8_t value) { registers_[address] = value; }
  bool ReadMemory(uint8_t kind, uint32_t address, std::span<uint8_t> out) const;
  bool WriteMemory(uint8_t kind, uint32_t address, std::span<const uint8_t> in);
  std::vector<uint8_t> FlashId(uint8_t channel, uint8_t chipEnable) const;
  void SetFlashId(uint8_t channel, uint8_t chipEnable, std::span<const uint8_t> id);

  std::optional<uint8_t> LastEnableMode() const { return enableMode_; }
  uint32_t JumpCount() const { return jumpCount_; }

 private:
  struct MemorySpot {
    bool programRam = false;  // else the configuration page
    uint32_t offset = 0;
  };
  // Where a memory range lies; nullopt when it is not wholly inside one mapped area.
  std::optional<MemorySpot> Locate(uint8_t kind, uint32_t address, size_t bytes) const;
  std::span<uint8_t> BufferRange(uint32_t offset, size_t bytes);
  bool ReadPages(VendorCall& call);
  bool WritePages(const VendorCall& call);
  bool EraseBlock(const VendorCall& call);

  ControllerConfig config_;
  FlashArray& flash_;
  std::map<uint32_t, uint8_t> registers_;
  std::vector<uint8_t> configPage_;
  std::vector<uint8_t> programRam_;  // allocated on first use, so an idle drive stays small
  std::vector<uint8_t> pageBuffer_;  // likewise
  std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> flashIds_;
  std::optional<uint8_t> enableMode_;
  uint32_t jumpCount_ = 0;
};

}  // namespace kx::sim
