// Port command routing and the vendor packet. Every command to a drive goes through here by port
// index: the port's route (PortRoute, station.h) says which pass-through carries the command
// block and with which time-out, and the port's run context the vendor transfer mode. Each call
// takes the route once and keeps it to its end. A vendor packet is itself the command block on the
// maker's own USB devices (the USB command path); behind a USB-to-SATA bridge (the SATA command
// path) it is written as one vendor-write sector and the command's data follows in a second
// transfer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/device_io.h"

namespace kx {

// Result of a command builder. Callers treat only Success as success.
enum class VcResult : int {
  Success = 1,
  Failed = 2,  // the command failed at the transport (or was refused before sending)
  NoEcho = 3,  // the drive answered, but the reply lacks the expected 0xE5 echo
};

// Code of the chip in front of a drive (bridge_chip.h has the table). 0 unknown; 1, 4, 7, 8, 9,
// 11, 12, 13, 14 USB-to-SATA bridges; 10 the maker's own USB controllers.
using BridgeType = int;
constexpr BridgeType kBridgeUnknown = 0;
constexpr BridgeType kBridgeUsbCommandPath = 10;

// Parameter layout of the flash page commands, packet bytes 3..15.
struct FlashAddress {
  uint8_t Channel = 0;        // byte 3
  uint8_t Ce = 0;             // byte 4, chip enable
  uint16_t Block = 0;         // bytes 5..6
  uint16_t Page = 0;          // bytes 7..8
  uint8_t Option1 = 0;        // byte 9: ECC mode of the access
  uint8_t Option2 = 0;        // byte 10: access flags (bits 1 and 0)
  uint8_t Option3 = 0;        // byte 11: page size in sectors
  uint32_t BufferOffset = 0;  // bytes 12..15, offset in the controller's buffer
};

constexpr size_t kSectorSize = 512;

// The vendor command packet. Byte 0 0xFF, byte 1 the form (0x04 USB command path, 0xE5
// otherwise), byte 2 the sub-opcode, bytes 3..16 parameters; multi-byte values big-endian.
struct VendorPacket {
  static constexpr size_t kSize = 17;
  static constexpr size_t kUsbBlockSize = 12;  // the part a USB-command-path drive receives
  static constexpr uint8_t kSignature = 0xFF;
  static constexpr uint8_t kFormUsb = 0x04;
  static constexpr uint8_t kFormSata = 0xE5;

  std::array<uint8_t, kSize> Bytes{};

  uint8_t SubOpcode() const { return Bytes[2]; }

  // Writers of the parameter bytes; offsets are packet byte numbers.
  VendorPacket& Put8(size_t offset, uint8_t value);
  VendorPacket& PutBe16(size_t offset, uint16_t value);
  VendorPacket& PutBe32(size_t offset, uint32_t value);
  VendorPacket& Put(const FlashAddress& address);  // bytes 3..15
};

// A packet with the header for the port's command path: FF, form, sub-opcode.
VendorPacket NewVendorPacket(int port, uint8_t subOpcode);

// True when the port's drive takes vendor packets as raw 12-byte command blocks.
bool IsUsbCommandPath(int port);

// Data direction of the routing functions.
constexpr int kDataOut = 0;  // data out, or no data
constexpr int kDataIn = 1;

// The data of the routing functions travels as a platform::DataPhase: data in is written by the
// drive, data out only read, so nothing a caller sends is ever handed on as writable. The
// direction says which of the two a command uses; a phase with data the other way is refused
// before anything is sent.

// A caller's buffer as the data phase of `direction`.
inline platform::DataPhase PhaseOf(int direction, std::span<uint8_t> buffer) {
  return direction == kDataIn ? platform::DataPhase::In(buffer) : platform::DataPhase::Out(buffer);
}

// The first `sectors` sectors of the phase's data in `direction`; nullopt when the phase does not
// hold them or carries data the other way.
std::optional<platform::DataPhase> FirstSectors(int direction, platform::DataPhase data,
                                                uint32_t sectors);

// Sends one command block (12 or 16 bytes) to the port with the phase's data.
// 1 success; -1 no device path (or an unknown port); -2 the command failed (or its phase carries
// data against direction); 0 the command took longer than its time-out (ATA pass-through kind
// only, which also passes on -1 and -3).
int SendPortCommand(int port, int direction, std::span<const uint8_t> cdb, platform::DataPhase data,
                    bool ext48);

// Always SCSI pass-through with the fixed time-outs. 1, -1 (no device path) or -2.
int SendPortScsiCommand(int port, int direction, std::span<const uint8_t> cdb,
                        platform::DataPhase data);

// Sends a vendor packet with `sectors` sectors of the phase's data (which must hold them).
// True when the last transfer succeeded.
bool VC_SendVendorPacket(int port, int direction, const VendorPacket& packet,
                         platform::DataPhase data, uint32_t sectors, bool ext48);

// One vendor transfer of `sectors` sectors on the SATA command path, wrapped in ATA
// PASS-THROUGH(12) with the codes of the port's transfer mode; lbaLow 0xFF marks the packet
// sector, the sub-opcode the data phase.
// Success, or Failed with a line on the debug channel.
VcResult VC_SATA_WriteCmd(int port, std::span<const uint8_t> buffer, uint32_t sectors, bool ext48,
                          uint8_t lbaLow);
VcResult VC_SATA_ReadCmd(int port, std::span<uint8_t> buffer, uint32_t sectors, bool ext48,
                         uint8_t lbaLow);

}  // namespace kx
