/*
 * Builds vendor packets and carries them, or ready-made command blocks, to the drive behind a
 * port. A packet gets its header from NewVendorPacket and its parameters from the Put writers;
 * VC_SendVendorPacket then sends it as the command block itself on the USB command path, or as a
 * packet sector followed by a data transfer on the SATA path. Both ways end in SendOnRoute, which
 * picks the pass-through from the route, while SendPortScsiCommand goes around it. Vendor
 * transfers check direction and size before sending. No state is kept here between calls: route
 * and transfer mode are looked up from the port.
 */
#include "kxlib/vendor_packet.h"

#include <algorithm>

#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "kxlib/transport.h"

namespace kx {

namespace {

constexpr uint32_t kPortTimeoutS = 10;      // every port command but a USB-path read
constexpr uint32_t kUsbReadTimeoutS = 300;  // data in on the USB command path

// LBA mid / high of every vendor transfer to the controller; LBA low 0xFF marks the packet.
constexpr uint8_t kVendorLbaMid = 0x34;
constexpr uint8_t kVendorLbaHigh = 0x12;
constexpr uint8_t kPacketSectorLbaLow = 0xFF;

struct ModeCodes {
  uint8_t protocol;
  uint8_t command;
};

// Protocol byte and ATA command of a vendor transfer in the given transfer mode.
ModeCodes VendorTransferCodes(uint8_t mode, bool write) {
  // The protocol byte holds the SAT protocol number shifted left by one: 0x14 is 10 (UDMA data
  // in), 0x16 is 11 (UDMA data out), 0x08 is 4 (PIO in) and 0x0A is 5 (PIO out). It has to agree
  // with the ATA command beside it.
  switch (mode) {
    case 2:  // UDMA
      return write ? ModeCodes{0x16, 0x88} : ModeCodes{0x14, 0x86};
    case 1:  // vendor PIO
      return write ? ModeCodes{0x0A, 0x8F} : ModeCodes{0x08, 0x8A};
    default:  // plain WRITE / READ SECTORS
      return write ? ModeCodes{0x0A, 0x30} : ModeCodes{0x08, 0x20};
  }
}

// The port's vendor transfer mode, from its run context.
uint8_t PortTransferMode(int port) {
  const PortRunContext* context = FindRunContext(port);
  // A port without a run context gets mode 0 and so the plain sector commands.
  return context != nullptr ? context->TransferMode : 0;
}

// True when the phase carries no data against the direction.
bool Carries(int direction, const platform::DataPhase& data) {
  // An empty phase passes in both directions, which lets commands without data through.
  return direction == kDataIn ? data.out.empty() : data.in.empty();
}

// The ext48 flag matters on the native ATA route alone; the SCSI branches below ignore it.
int SendOnRoute(const PortRoute& route, int direction, std::span<const uint8_t> cdb,
                platform::DataPhase data, bool ext48) {
  if (!Carries(direction, data)) return -2;
  // The ATA pass-through kind wins over the command path when it is set.
  if (route.NativeAta)
    return SendATACommandWithTimeOut(
        route.DevicePath, direction, cdb, data,
        ext48 ? platform::AtaAddressing::Lba48 : platform::AtaAddressing::Lba28, kPortTimeoutS);
  if (route.DevicePath.empty()) return -1;
  int result;
  if (direction == kDataIn) {
    const uint32_t timeout = route.UsbCmdPath == 1 ? kUsbReadTimeoutS : kPortTimeoutS;
    result = ReadSCSICommandWithTimeOutValue(route.DevicePath, cdb, data.in, timeout);
  } else {
    result = WriteSCSICommandWithTimeOutValue(route.DevicePath, cdb, data.out, kPortTimeoutS);
  }
  // The SCSI calls' 0 is folded into -2, so that a 0 from here keeps its one meaning, a time-out
  // on the ATA pass-through.
  return result == 0 ? -2 : result;
}

VcResult SataVendorTransfer(const PortRoute& route, uint8_t mode, int direction,
                            platform::DataPhase buffer, uint32_t sectors, bool ext48,
                            uint8_t lbaLow) {
  const bool write = direction != kDataIn;
  bool sent = false;
  // Trims the phase to exactly the sectors sent. A buffer too small leaves sent false and ends in
  // the same report as a failed transfer.
  if (const auto data = FirstSectors(direction, buffer, sectors)) {
    const ModeCodes codes = VendorTransferCodes(mode, write);
    // The two values differ in bit 3, the transfer direction: 0x03 | 0x08 = 0x0B.
    const uint8_t flags = write ? 0x03 : 0x0B;  // data out / in, length in bytes, T_LENGTH 3
    // The count field is one byte: 128 sectors travel as 0x80.
    const uint8_t count = static_cast<uint8_t>(sectors);
    const std::array<uint8_t, 12> cdb = {0xA1,  codes.protocol, flags,         0x00,
                                         count, lbaLow,         kVendorLbaMid, kVendorLbaHigh,
                                         0xE0,  codes.command,  0x00,          0x00};
    // Compares with 1 because the failure codes are nonzero too, and 0 is a time-out.
    sent = SendOnRoute(route, direction, cdb, *data, ext48) == 1;
  }
  if (sent) return VcResult::Success;
  if (write)
    DebugPrint("FAILED(VC_SATA_WriteCmd)\r\n");
  else
    DebugPrint("FAILED(VC_SATA_ReadCmd)\r\n");
  return VcResult::Failed;
}

}  // namespace

VendorPacket& VendorPacket::Put8(size_t offset, uint8_t value) {
  // The checked access throws std::out_of_range for an offset past byte 16 instead of writing
  // outside the packet.
  Bytes.at(offset) = value;
  return *this;
}

VendorPacket& VendorPacket::PutBe16(size_t offset, uint16_t value) {
  Put8(offset, static_cast<uint8_t>(value >> 8));
  return Put8(offset + 1, static_cast<uint8_t>(value));
}

// High half first: 0x00010000 at offset 12 gives bytes 00 01 00 00 in 12..15.
VendorPacket& VendorPacket::PutBe32(size_t offset, uint32_t value) {
  PutBe16(offset, static_cast<uint16_t>(value >> 16));
  return PutBe16(offset + 2, static_cast<uint16_t>(value));
}

// Leaves the header and byte 16 as they were. BufferOffset lies beyond the 12 bytes a
// USB-command-path drive receives.
VendorPacket& VendorPacket::Put(const FlashAddress& address) {
  Put8(3, address.Channel);
  Put8(4, address.Ce);
  PutBe16(5, address.Block);
  PutBe16(7, address.Page);
  Put8(9, address.Option1);
  Put8(10, address.Option2);
  Put8(11, address.Option3);
  return PutBe32(12, address.BufferOffset);
}

std::optional<platform::DataPhase> FirstSectors(int direction, platform::DataPhase data,
                                                uint32_t sectors) {
  if (!Carries(direction, data)) return std::nullopt;
  // Multiplied in 64 bits because 8,388,608 sectors x 512 is 2^32, which would wrap to 0 in 32
  // bits and pass the size check.
  const uint64_t bytes = uint64_t{sectors} * kSectorSize;
  if (bytes > data.Size()) return std::nullopt;
  const auto size = static_cast<size_t>(bytes);
  return direction == kDataIn ? platform::DataPhase::In(data.in.first(size))
                              : platform::DataPhase::Out(data.out.first(size));
}

bool IsUsbCommandPath(int port) {
  return PortRouteOf(port)->UsbCmdPath == 1;
}

VendorPacket NewVendorPacket(int port, uint8_t subOpcode) {
  VendorPacket packet;
  packet.Put8(0, VendorPacket::kSignature);
  // The form byte is settled when the packet is built, whereas VC_SendVendorPacket looks the route
  // up again; the port's command path must not change in between.
  packet.Put8(1, IsUsbCommandPath(port) ? VendorPacket::kFormUsb : VendorPacket::kFormSata);
  packet.Put8(2, subOpcode);
  return packet;
}

int SendPortCommand(int port, int direction, std::span<const uint8_t> cdb, platform::DataPhase data,
                    bool ext48) {
  return SendOnRoute(*PortRouteOf(port), direction, cdb, data, ext48);
}

// Ignores the route's NativeAta setting, unlike SendPortCommand.
int SendPortScsiCommand(int port, int direction, std::span<const uint8_t> cdb,
                        platform::DataPhase data) {
  if (!Carries(direction, data)) return -2;
  const auto route = PortRouteOf(port);
  if (route->DevicePath.empty()) return -1;
  const int result = direction == kDataIn
                         ? ReadSCSICommandFixedTimeOut(route->DevicePath, cdb, data.in)
                         : WriteSCSICommandFixedTimeOut(route->DevicePath, cdb, data.out);
  return result == 0 ? -2 : result;
}

bool VC_SendVendorPacket(int port, int direction, const VendorPacket& packet,
                         platform::DataPhase data, uint32_t sectors, bool ext48) {
  // Checked before the packet goes out, so a short buffer cannot leave the drive holding a command
  // whose data never follows.
  const auto phase = FirstSectors(direction, data, sectors);
  if (!phase) return false;
  const auto route = PortRouteOf(port);
  if (route->UsbCmdPath == 1) {
    const auto block = std::span(packet.Bytes).first<VendorPacket::kUsbBlockSize>();
    return SendOnRoute(*route, direction, block, *phase, ext48) == 1;
  }
  // The packet travels as one sector: its bytes, then zeros.
  const uint8_t mode = PortTransferMode(port);
  // 17 packet bytes and 495 zeros fill the 512-byte sector.
  std::array<uint8_t, kSectorSize> packetSector{};
  std::copy(packet.Bytes.begin(), packet.Bytes.end(), packetSector.begin());
  // The packet sector is data out even when the command itself reads; direction applies to the
  // second transfer.
  if (SataVendorTransfer(*route, mode, kDataOut, platform::DataPhase::Out(packetSector), 1, ext48,
                         kPacketSectorLbaLow) != VcResult::Success)
    return false;
  // A command without data is complete once its packet sector is accepted.
  if (sectors == 0) return true;
  return SataVendorTransfer(*route, mode, direction, *phase, sectors, ext48, packet.SubOpcode()) ==
         VcResult::Success;
}

// Like VC_SATA_ReadCmd, wraps the transfer in the ATA pass-through without looking at the port's
// command path; choosing the right path is up to the caller.
VcResult VC_SATA_WriteCmd(int port, std::span<const uint8_t> buffer, uint32_t sectors, bool ext48,
                          uint8_t lbaLow) {
  return SataVendorTransfer(*PortRouteOf(port), PortTransferMode(port), kDataOut,
                            platform::DataPhase::Out(buffer), sectors, ext48, lbaLow);
}

VcResult VC_SATA_ReadCmd(int port, std::span<uint8_t> buffer, uint32_t sectors, bool ext48,
                         uint8_t lbaLow) {
  return SataVendorTransfer(*PortRouteOf(port), PortTransferMode(port), kDataIn,
                            platform::DataPhase::In(buffer), sectors, ext48, lbaLow);
}

}  // namespace kx
