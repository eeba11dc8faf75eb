/*
 * Turns each drive operation into one packet or command block, hands it to the port layer and
 * reduces the answer to a VcResult. Vendor operations build a packet with NewVendorPacket, add
 * their arguments at fixed byte positions and pass through the small send helpers. ATA commands go
 * through SendAta, which first settles whether the port can carry them, and sector reads and
 * writes share SectorIo. No state is kept between calls, so entering vendor mode, loading a
 * program, waiting and polling in the right order is left to the caller.
 */
#include "kxlib/vendor_commands.h"

#include <array>
#include <cstring>

#include "kxlib/drive_data.h"

namespace kx {

namespace {

// Success says that the port layer reported the command as sent; it says nothing about what a
// reply contains.
VcResult FromSent(bool sent) {
  return sent ? VcResult::Success : VcResult::Failed;
}

using platform::DataPhase;

VcResult SendIn(int port, const VendorPacket& packet, std::span<uint8_t> buffer, uint32_t sectors) {
  return FromSent(
      VC_SendVendorPacket(port, kDataIn, packet, DataPhase::In(buffer), sectors, false));
}

VcResult SendOut(int port, const VendorPacket& packet, std::span<const uint8_t> buffer,
                 uint32_t sectors) {
  return FromSent(
      VC_SendVendorPacket(port, kDataOut, packet, DataPhase::Out(buffer), sectors, false));
}

// There is no data phase here: the direction is nominally out, but the phase is empty and the
// sector count 0.
VcResult SendNoData(int port, const VendorPacket& packet) {
  return FromSent(VC_SendVendorPacket(port, kDataOut, packet, {}, 0, false));
}

using ReplySector = std::array<uint8_t, kSectorSize>;

// Sends a packet answered by one sector, into the caller's reply sector, cleared first so that
// nothing stale is read as an answer.
bool ReadReplySector(int port, const VendorPacket& packet, ReplySector& reply) {
  reply.fill(0);
  return VC_SendVendorPacket(port, kDataIn, packet, DataPhase::In(reply), 1, false);
}

// A one-byte answer that the drive echoes on the SATA command path (E5, then the value); on the
// USB command path the value is byte 0. value is left alone unless Success.
VcResult ReadEchoedByte(int port, const VendorPacket& packet, uint8_t& value) {
  // Left uninitialised here because ReadReplySector clears it before sending.
  ReplySector reply;
  if (!ReadReplySector(port, packet, reply)) return VcResult::Failed;
  if (IsUsbCommandPath(port)) {
    value = reply[0];
    return VcResult::Success;
  }
  // Without the echo byte the sector is not taken as an answer. A reply of E5 AA gives value 0xAA,
  // which a status poll reads as kStatusBusy; a reply of 00 AA gives NoEcho and leaves value as it
  // was.
  if (reply[0] != kEchoByte) return VcResult::NoEcho;
  value = reply[1];
  return VcResult::Success;
}

// The memory commands: memory kind (or mode) in byte 3, the address in bytes 4..7.
VendorPacket MemoryPacket(int port, uint8_t subOpcode, uint8_t kind, uint32_t address) {
  // The address goes out high byte first: 0x00012000 becomes 00 01 20 00 in bytes 4 to 7.
  return NewVendorPacket(port, subOpcode).Put8(3, kind).PutBe32(4, address);
}

// Starts a program and returns without waiting for it. VA_GDP_ExecProg adds the start delay and
// then polls VC_GDP_GetStatus until the status is no longer kStatusBusy.
VcResult ExecProg(int port, uint8_t subOpcode, uint8_t option) {
  return SendNoData(port, NewVendorPacket(port, subOpcode).Put8(3, option));
}

// The firmware's table reads: selector, index, and the offset into the table.
VcResult ReadFirmwareTable(int port, uint8_t subOpcode, uint8_t selector, uint8_t index,
                           uint32_t offset, std::span<uint8_t> buffer, uint32_t sectors) {
  return SendIn(
      port, NewVendorPacket(port, subOpcode).Put8(3, selector).Put8(4, index).PutBe32(12, offset),
      buffer, sectors);
}

// --- standard commands ---

using Block12 = std::array<uint8_t, 12>;
using Block16 = std::array<uint8_t, 16>;

// An ATA command for the SATA command path; on the USB command path nothing is sent and
// wrongKind is the result.
template <size_t N>
VcResult SendAta(int port, const std::array<uint8_t, N>& block, int direction, DataPhase buffer,
                 uint32_t sectors, VcResult wrongKind) {
  // The block length is passed on as a flag (N == 16), so any other length would be announced as a
  // 12-byte block.
  static_assert(N == 12 || N == 16);
  // The port kind is tested before the buffer, so on the USB command path the result is wrongKind
  // even when the buffer is too small.
  if (IsUsbCommandPath(port)) return wrongKind;
  const auto data = FirstSectors(direction, buffer, sectors);
  // No value from FirstSectors ends the call before anything reaches the port.
  if (!data) return VcResult::Failed;
  // A result of exactly 1 counts as success; every other value becomes Failed.
  return FromSent(SendPortCommand(port, direction, block, *data, N == 16) == 1);
}

// ATA commands without data answer Success on a port that cannot carry them.
template <size_t N>
VcResult SendAtaNoData(int port, const std::array<uint8_t, N>& block) {
  // Because of this, Success does not prove that a command such as a cache flush or a new maximum
  // address reached a drive; a caller that must know has to test the port kind itself.
  return SendAta(port, block, kDataOut, {}, 0, VcResult::Success);
}

// Picks one byte out of a value: B(0x12345678, 8) is 0x56. The 64-bit parameter keeps shifts of 32
// and 40 defined, which the 48-bit addresses need.
constexpr uint8_t B(uint64_t value, int shift) {
  return static_cast<uint8_t>(value >> shift);
}

// Shared body of the sector read and write. Both a refused buffer and a failed command end in the
// same error record, so the caller cannot tell from the record whether anything was sent.
VcResult SectorIo(int port, bool write, uint16_t count, uint32_t lba, std::span<uint8_t> buffer) {
  // The LBA sits in bytes 2 to 5 and the block count in bytes 7 and 8, both high byte first. LBA
  // 0x00012345 with count 8 gives 00 01 23 45 and 00 08. The last two bytes pad the ten-byte
  // command to twelve.
  const Block12 cdb = {uint8_t(write ? 0x2A : 0x28),
                       0x00,
                       B(lba, 24),
                       B(lba, 16),
                       B(lba, 8),
                       B(lba, 0),
                       0x00,
                       B(count, 8),
                       B(count, 0),
                       0x00,
                       0x00,
                       0x00};
  const int direction = write ? kDataOut : kDataIn;
  bool sent = false;
  // If the buffer cannot supply the sectors, sent stays false and control falls through to the
  // error record below.
  if (const auto data = FirstSectors(direction, PhaseOf(direction, buffer), count)) {
    // A bridge port carries standard sector I/O with the fixed time-outs.
    const int result = IsUsbCommandPath(port) ? SendPortCommand(port, direction, cdb, *data, false)
                                              : SendPortScsiCommand(port, direction, cdb, *data);
    sent = result == 1;
  }
  if (sent) return VcResult::Success;
  // Only the record's head (kind, LBA): the rest of the buffer is the caller's.
  const uint32_t head[2] = {write ? RWErrorRecord::kWriteFailed : RWErrorRecord::kReadFailed, lba};
  // The record head is two 32-bit words in the host's byte order. A buffer shorter than these 8
  // bytes is left untouched, so the return value is the one reliable sign of failure.
  if (buffer.size() >= sizeof head) std::memcpy(buffer.data(), head, sizeof head);
  return VcResult::Failed;
}

}  // namespace

// --- Controller's own code ---

VcResult VC_SYS_GetControllerInfo(int port, std::span<uint8_t> buffer, uint32_t sectors) {
  return SendIn(port, NewVendorPacket(port, subop::kSysGetControllerInfo), buffer, sectors);
}

VcResult VC_SYS_JumpToPRAM(int port) {
  return SendNoData(port, NewVendorPacket(port, subop::kSysJumpToPram));
}

VcResult VC_SYS_EnableVendorCmd(int port, uint8_t mode) {
  return SendNoData(port, NewVendorPacket(port, subop::kSysEnableVendorCmd).Put8(3, mode));
}

// The register address starts at byte 3, one byte earlier than in the memory commands, because no
// kind byte comes before it. MemoryPacket therefore cannot be used here.
VcResult VC_SYS_ReadRegister(int port, uint32_t address, uint8_t& value) {
  return ReadEchoedByte(port, NewVendorPacket(port, subop::kSysReadRegister).PutBe32(3, address),
                        value);
}

// The address fills bytes 3 to 6 and the new value follows in byte 7. Nothing is read back, so a
// caller that needs proof must read the register afterwards.
VcResult VC_SYS_WriteRegister(int port, uint32_t address, uint8_t value) {
  return SendNoData(
      port, NewVendorPacket(port, subop::kSysWriteRegister).PutBe32(3, address).Put8(7, value));
}

VcResult VC_SYS_ReadCodeFromMem(int port, uint8_t memoryKind, uint32_t address,
                                std::span<uint8_t> buffer, uint32_t sectors) {
  return SendIn(port, MemoryPacket(port, subop::kSysReadCodeFromMem, memoryKind, address), buffer,
                sectors);
}

// The address is sent as given; VA_WriteCodeToMem adds the program RAM flag before it calls this.
VcResult VC_SYS_WriteCodeToMem(int port, uint8_t memoryKind, uint32_t address,
                               std::span<const uint8_t> buffer, uint32_t sectors) {
  return SendOut(port, MemoryPacket(port, subop::kSysWriteCodeToMem, memoryKind, address), buffer,
                 sectors);
}

VcResult VC_SYS_ReadFlashId(int port, uint8_t channel, uint8_t ce, std::span<uint8_t> buffer,
                            uint32_t sectors) {
  return SendIn(port, NewVendorPacket(port, subop::kSysReadFlashId).Put8(3, channel).Put8(4, ce),
                buffer, sectors);
}

VcResult VC_SYS_ReadFlashPage(int port, const FlashAddress& address, std::span<uint8_t> buffer,
                              uint32_t sectors) {
  return SendIn(port, NewVendorPacket(port, subop::kSysReadFlashPage).Put(address), buffer,
                sectors);
}

// The mask counts slots from the first slot of the caller's whole transfer, not of this chunk: a
// chunk holding slots 2 and 3 has mask 0x0C. Byte 16 lies beyond the 12 packet bytes a
// USB-command-path drive receives, which is why VA_WriteFlashPages refuses multi-chunk writes
// there.
VcResult VC_SYS_WriteFlashPages(int port, const FlashAddress& address, uint8_t pageMask,
                                std::span<const uint8_t> buffer, uint32_t sectors) {
  return SendOut(port,
                 NewVendorPacket(port, subop::kSysWriteFlashPages).Put(address).Put8(16, pageMask),
                 buffer, sectors);
}

// The block number goes high byte first into bytes 5 and 6, so block 0x0123 is sent as 01 23. The
// channel is passed through unchecked, including the value that stands for all channels.
VcResult VC_SYS_EraseBlock(int port, uint8_t channel, uint8_t ce, uint16_t block) {
  return SendNoData(
      port,
      NewVendorPacket(port, subop::kSysEraseBlock).Put8(3, channel).Put8(4, ce).PutBe16(5, block));
}

// --- Diagnostic program ---

VcResult VC_GDP_GetStatus(int port, uint8_t& status) {
  return ReadEchoedByte(port, NewVendorPacket(port, subop::kGdpGetStatus), status);
}

VcResult VC_GDP_ExecProg1(int port, uint8_t option) {
  return ExecProg(port, subop::kGdpExecProg1, option);
}
VcResult VC_GDP_ExecProg2(int port, uint8_t option) {
  return ExecProg(port, subop::kGdpExecProg2, option);
}
VcResult VC_GDP_ExecProg3(int port, uint8_t option) {
  return ExecProg(port, subop::kGdpExecProg3, option);
}
VcResult VC_GDP_ExecProg4(int port, uint8_t option) {
  return ExecProg(port, subop::kGdpExecProg4, option);
}
// This sub-opcode is 0x0A and does not follow on from the other four, since 0x05 is the flash info
// read. The program number therefore cannot be added to a base value.
VcResult VC_GDP_ExecProg5(int port, uint8_t option) {
  return ExecProg(port, subop::kGdpExecProg5, option);
}

VcResult VC_GDP_ReadFlashInfo(int port, std::span<uint8_t> buffer, uint32_t sectors) {
  return SendIn(port, NewVendorPacket(port, subop::kGdpReadFlashInfo), buffer, sectors);
}

VcResult VC_GDP_ReadResult(int port, std::span<uint8_t> buffer, uint32_t sectors) {
  return SendIn(port, NewVendorPacket(port, subop::kGdpReadResult), buffer, sectors);
}

VcResult VC_GDP_ReadLoaderBlockList(int port, std::span<uint8_t> buffer, uint32_t sectors) {
  return SendIn(port, NewVendorPacket(port, subop::kGdpReadLoaderBlockList), buffer, sectors);
}

VcResult VC_GDP_WriteEraseCount(int port, uint8_t channel, uint8_t ce,
                                std::span<const uint8_t> buffer, uint32_t sectors) {
  return SendOut(port,
                 NewVendorPacket(port, subop::kGdpWriteEraseCount).Put8(3, channel).Put8(4, ce),
                 buffer, sectors);
}

VcResult VC_GDP_ReadFlashPagesRaw(int port, const FlashAddress& address, std::span<uint8_t> buffer,
                                  uint32_t sectors) {
  return SendIn(port, NewVendorPacket(port, subop::kGdpReadFlashPagesRaw).Put(address), buffer,
                sectors);
}

// The length travels in bytes 7 to 10 of the packet, while sectors sets how much data is moved.
// The two are not compared here, so the caller must keep them in step.
VcResult VC_GDP_WriteSpi(int port, uint32_t spiAddress, uint32_t length,
                         std::span<const uint8_t> buffer, uint32_t sectors) {
  return SendOut(
      port, NewVendorPacket(port, subop::kGdpWriteSpi).PutBe32(3, spiAddress).PutBe32(7, length),
      buffer, sectors);
}

VcResult VC_GDP_ReadFlashPage(int port, const FlashAddress& address, std::span<uint8_t> buffer,
                              uint32_t sectors) {
  return SendIn(port, NewVendorPacket(port, subop::kGdpReadFlashPage).Put(address), buffer,
                sectors);
}

VcResult VC_GDP_WriteSmartInfo(int port, std::span<const uint8_t> buffer, uint32_t sectors) {
  return SendOut(port, NewVendorPacket(port, subop::kGdpWriteSmartInfo), buffer, sectors);
}

// ReadEchoedByte does not fit here: on the SATA command path it would demand the echo byte first
// and then take byte 1. On failure state keeps its old value.
VcResult VC_GDP_GetSpiState(int port, uint8_t& state) {
  ReplySector reply;
  if (!ReadReplySector(port, NewVendorPacket(port, subop::kGdpGetSpiState), reply))
    return VcResult::Failed;
  state = reply[0];  // no echo on either path
  return VcResult::Success;
}

// The sector count is fixed at 1, so the buffer must hold at least 512 bytes.
VcResult VC_GDP_ReadOnfiParamPage(int port, std::span<uint8_t> buffer) {
  return SendIn(port, NewVendorPacket(port, subop::kGdpReadOnfiParamPage), buffer, 1);
}

// --- Test program ---

VcResult VC_ST_GetReturn(int port, uint8_t& status) {
  return VC_GDP_GetStatus(port, status);
}

VcResult VC_TST_FlashDiagnostic(int port, uint8_t kind, uint16_t argument, uint8_t& result) {
  ReplySector reply;
  if (!ReadReplySector(
          port,
          NewVendorPacket(port, subop::kTstFlashDiagnostic).Put8(3, kind).PutBe16(4, argument),
          reply))
    return VcResult::Failed;
  // A reply starting 01 03 gives 3, and one starting 00 03 gives 0xFF. VA_FlashDiagnostic counts
  // 0xFF as a pass. When the command itself fails, result is not written.
  result = reply[0] == 1 ? reply[1] : 0xFF;  // no echo check
  return VcResult::Success;
}

VcResult VC_TST_ReadResult(int port, std::span<uint8_t> buffer, uint32_t sectors) {
  return SendIn(port, NewVendorPacket(port, subop::kTstReadResult), buffer, sectors);
}

VcResult VC_TST_ReadMem(int port, uint8_t mode, uint32_t address, std::span<uint8_t> buffer,
                        uint32_t sectors) {
  return SendIn(port, MemoryPacket(port, subop::kTstReadMem, mode, address), buffer, sectors);
}

VcResult VC_TST_WriteMem(int port, uint8_t mode, uint32_t address, std::span<const uint8_t> buffer,
                         uint32_t sectors) {
  return SendOut(port, MemoryPacket(port, subop::kTstWriteMem, mode, address), buffer, sectors);
}

// The start address takes bytes 4 to 7 and the length bytes 8 to 11. The length describes the
// memory range, not the buffer: VA_DramDiagnostic sends a single sector whatever the length.
VcResult VC_TST_DramDiagnostic(int port, uint32_t startAddress, uint32_t length,
                               std::span<const uint8_t> buffer, uint32_t sectors) {
  return SendOut(
      port,
      NewVendorPacket(port, subop::kTstDramDiagnostic).PutBe32(4, startAddress).PutBe32(8, length),
      buffer, sectors);
}

// --- Drive firmware ---
// These carry the FF / form / sub-opcode header on both command paths, like every other vendor
// packet: without it the erase-count read would be byte for byte the SMART request.

VcResult VC_ReadLaterBadList(int port, uint8_t selector, uint8_t bankIndex, uint32_t offset,
                             std::span<uint8_t> buffer, uint32_t sectors) {
  return ReadFirmwareTable(port, subop::kFwReadLaterBadList, selector, bankIndex, offset, buffer,
                           sectors);
}

// Sub-opcode 0x01 is also kGdpExecProg1, so this belongs to a drive running its own firmware, not
// to one with the diagnostic program loaded.
VcResult VC_ReadEraseCount(int port, uint8_t selector, uint8_t ceIndex, uint32_t offset,
                           std::span<uint8_t> buffer, uint32_t sectors) {
  return ReadFirmwareTable(port, subop::kFwReadEraseCount, selector, ceIndex, offset, buffer,
                           sectors);
}

VcResult VC_ReadLoaderBlockPages(int port, const FlashAddress& address, std::span<uint8_t> buffer,
                                 uint32_t sectors) {
  // Works on a copy, so the caller's address keeps its own channel and option.
  FlashAddress loader = address;
  loader.Channel = 0xFF;
  loader.Option3 = 0;
  return SendIn(port, NewVendorPacket(port, subop::kFwReadLoaderBlockPages).Put(loader), buffer,
                sectors);
}

VcResult VC_SYS_USB_GetSMARTInfo(int port, std::span<uint8_t> buffer, uint32_t sectors) {
  // This is the one vendor packet not made by NewVendorPacket, whose header would turn it into a
  // different request. The port kind is not tested here, so choosing a USB-command-path port is up
  // to the caller.
  return SendIn(port, VendorPacket{}, buffer, sectors);
}

// --- Standard commands ---

VcResult VC_STD_IdentifyDevice(int port, uint8_t count, std::span<uint8_t> buffer) {
  // ATA pass-through, 12-byte form: features in byte 3, count in 4, LBA in 5 to 7, device in 8 and
  // the command, here 0xEC, in 9. The same count also sizes the data phase, so the two always
  // agree.
  const Block12 block = {0xA1, 0x08, 0x0B, 0x00, count, 0x00, 0x00, 0x00, 0xE0, 0xEC, 0x00, 0x00};
  return SendAta(port, block, kDataIn, DataPhase::In(buffer), count, VcResult::Failed);
}

VcResult VC_STD_SetFeatures(int port, uint8_t feature, uint32_t value) {
  // The value is spread low byte first over the count byte and the three LBA bytes.
  // VA_SetVendorMode passes 'K' (0x4B), which puts 4B in byte 4 and zeros in bytes 5 to 7.
  const Block12 block = {0xA1,         0x06,         0x00, feature, B(value, 0), B(value, 8),
                         B(value, 16), B(value, 24), 0xE0, 0xEF,    0x00,        0x00};
  return SendAtaNoData(port, block);
}

VcResult VC_STD_SmartReadData(int port, uint8_t count, std::span<uint8_t> buffer) {
  // SMART commands share the code 0xB0, and feature 0xD0 selects the data read. The 4F and C2 in
  // the LBA middle and high bytes are the signature ATA demands; a drive rejects a SMART command
  // without them.
  const Block12 block = {0xA1, 0x08, 0x0B, 0xD0, count, 0x00, 0x4F, 0xC2, 0x00, 0xB0, 0x00, 0x00};
  return SendAta(port, block, kDataIn, DataPhase::In(buffer), count, VcResult::Failed);
}

VcResult VC_STD_FlushCache(int port) {
  const Block12 block = {0xA1, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x00, 0xE7, 0x00, 0x00};
  return SendAtaNoData(port, block);
}

VcResult VC_STD_Standby(int port) {
  const Block12 block = {0xA1, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x00, 0xE2, 0x00, 0x00};
  return SendAtaNoData(port, block);
}

VcResult VC_STD_ReadNativeMaxAddress(int port) {
  const Block12 block = {0xA1, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x00, 0x00};
  return SendAtaNoData(port, block);
}

// ATA expects READ NATIVE MAX ADDRESS immediately before this command. Only the one command is
// sent here, so the caller must keep that order and let nothing come between.
VcResult VC_STD_SetMaxAddress(int port, uint32_t lba) {
  // For LBA 0x0ABCDEF0 the device byte is 0xEA and the LBA bytes are F0 DE BC. Bits 28 and up are
  // dropped without an error, so larger addresses need the Ext form.
  const uint8_t device = 0xE0 | (B(lba, 24) & 0x0F);  // LBA bits 24..27 in the device byte
  // The 0x01 in the count byte is the ATA flag that makes the new limit outlast a power cycle.
  const Block12 block = {0xA1,      0x06,       0x00,   0x00, 0x01, B(lba, 0),
                         B(lba, 8), B(lba, 16), device, 0xF9, 0x00, 0x00};
  return SendAtaNoData(port, block);
}

VcResult VC_STD_ReadNativeMaxAddressExt(int port) {
  const Block16 block = {0x85, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27, 0x00};
  return SendAtaNoData(port, block);
}

VcResult VC_STD_SetMaxAddressExt(int port, uint32_t lbaLow32, uint32_t lbaHigh) {
  // Widening before the shift matters, because shifting a 32-bit value by 32 is undefined. High
  // word 0x0001 and low word 0x23456789 make 0x000123456789, sent from byte 7 on as 23 89 01 67 00
  // 45. Bits 48 and up are not sent.
  const uint64_t lba = (uint64_t{lbaHigh} << 32) | lbaLow32;
  // Each previous (high-order) byte precedes its current partner.
  const Block16 block = {0x85,       0x07,       0x00,      0x00,       0x00,      0x00,
                         0x01,       B(lba, 24), B(lba, 0), B(lba, 32), B(lba, 8), B(lba, 40),
                         B(lba, 16), 0xE0,       0x37,      0x00};
  return SendAtaNoData(port, block);
}

VcResult VC_STD_ReadLogExt(int port, uint16_t count, uint8_t logAddress, uint16_t page, bool dma,
                           std::span<uint8_t> buffer) {
  // The protocol number sits above bit 0, which marks a 48-bit command: PIO in is 4, giving 4 * 2
  // + 1 = 0x09, and UDMA in is 10, giving 0x15.
  const uint8_t protocol = dma ? 0x15 : 0x09;  // UDMA data in / PIO data in, extended
  const uint8_t command = dma ? 0x47 : 0x2F;   // READ LOG DMA EXT / READ LOG EXT
  // The log address takes the low LBA byte. The page number is split over the two middle LBA
  // bytes, high part first, so page 0x0102 puts 01 in byte 9 and 02 in byte 10.
  const Block16 block = {0x85,        protocol, 0x0B,       0x00,       0x00,       B(count, 8),
                         B(count, 0), 0x00,     logAddress, B(page, 8), B(page, 0), 0x00,
                         0x00,        0xE0,     command,    0x00};
  // On the USB command path this reports Success with the buffer untouched, unlike IDENTIFY and
  // SMART. A caller that parses the log must not take Success alone as proof of fresh data.
  return SendAta(port, block, kDataIn, DataPhase::In(buffer), count, VcResult::Success);
}

VcResult VC_STD_WriteLogExt(int port, uint16_t count, uint8_t logAddress, uint16_t page, bool dma,
                            std::span<const uint8_t> buffer) {
  const uint8_t protocol = dma ? 0x17 : 0x0B;  // UDMA data out / PIO data out, extended
  const uint8_t command = dma ? 0x57 : 0x3F;   // WRITE LOG DMA EXT / WRITE LOG EXT
  const Block16 block = {0x85,        protocol, 0x03,       0x00,       0x00,       B(count, 8),
                         B(count, 0), 0x00,     logAddress, B(page, 8), B(page, 0), 0x00,
                         0x00,        0xE0,     command,    0x00};
  // Success on the USB command path likewise means that no log page was written.
  return SendAta(port, block, kDataOut, DataPhase::Out(buffer), count, VcResult::Success);
}

VcResult VC_STD_Inquiry(int port, std::span<uint8_t> buffer) {
  // This comes before the size test, so a SATA-command-path port succeeds even with a buffer
  // shorter than kInquiryLength.
  if (!IsUsbCommandPath(port)) return VcResult::Success;  // a bridge answers for itself
  if (buffer.size() < kInquiryLength) return VcResult::Failed;
  const Block12 cdb = {0x12, 0x00, 0x00, 0x00, uint8_t(kInquiryLength), 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00};
  // The reply is 40 bytes, not whole sectors, so the buffer is cut to that length directly instead
  // of through FirstSectors. It then matches the allocation length in byte 4 of the block.
  return FromSent(
      SendPortCommand(port, kDataIn, cdb, DataPhase::In(buffer.first(kInquiryLength)), false) == 1);
}

VcResult VC_STD_ReadCapacity(int port, uint8_t count, std::span<uint8_t> buffer) {
  if (!IsUsbCommandPath(port)) return VcResult::Failed;
  // The count sizes the data phase alone; the command block has no field for it and stays the same
  // for every count.
  const auto data = FirstSectors(kDataIn, DataPhase::In(buffer), count);
  if (!data) return VcResult::Failed;
  const Block12 cdb = {0x25, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  return FromSent(SendPortCommand(port, kDataIn, cdb, *data, false) == 1);
}

VcResult VC_STD_ReadSectors(int port, uint16_t count, uint32_t lba, std::span<uint8_t> buffer) {
  return SectorIo(port, false, count, lba, buffer);
}

// The buffer is writable because a failed write overwrites its first 8 bytes with the error
// record. The caller must restore those bytes before sending the same data again.
VcResult VC_STD_WriteSectors(int port, uint16_t count, uint32_t lba, std::span<uint8_t> buffer) {
  return SectorIo(port, true, count, lba, buffer);
}

}  // namespace kx
