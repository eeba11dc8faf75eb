// Raw-byte helpers for the simulated station's tests: command blocks are written out here byte
// by byte, independent of the device library's builders.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "sim/sim_station.h"

namespace kx::sim::testing {

using platform::CallOutcome;
using platform::DataDirection;
using platform::PassThroughResult;
using Bytes = std::vector<uint8_t>;

// The data phase of a buffer in the given direction (none: no data).
inline platform::DataPhase Phase(DataDirection direction, std::span<uint8_t> data) {
  switch (direction) {
    case DataDirection::In:
      return platform::DataPhase::In(data);
    case DataDirection::Out:
      return platform::DataPhase::Out(data);
    case DataDirection::None:
      break;
  }
  return {};
}

inline PassThroughResult Send(platform::DeviceIo& io, const std::string& path, const Bytes& cdb,
                              DataDirection direction = DataDirection::None,
                              std::span<uint8_t> data = {}, uint32_t timeoutMs = 10'000) {
  platform::ScsiCommand c;
  c.cdb = cdb;
  c.data = Phase(direction, data);
  c.timeoutMs = timeoutMs;
  return io.Scsi(path, c);
}

// The three vendor transfer modes: command and SAT protocol byte for write and read.
struct TransferMode {
  const char* name;
  uint8_t writeCommand, readCommand, writeProtocol, readProtocol;
};
inline void PrintTo(const TransferMode& m, std::ostream* os) {
  *os << m.name;
}
inline constexpr TransferMode kUdma{"udma", 0x88, 0x86, 0x16, 0x14};
inline constexpr TransferMode kPio{"pio", 0x8F, 0x8A, 0x0A, 0x08};
inline constexpr TransferMode kPlain{"plain", 0x30, 0x20, 0x0A, 0x08};

// ATA PASS-THROUGH(12) of a vendor transfer: sectors, LBA low, 34 12 E0.
inline Bytes VendorBlock(const TransferMode& m, bool write, uint8_t sectors, uint8_t lbaLow) {
  return {0xA1,
          write ? m.writeProtocol : m.readProtocol,
          static_cast<uint8_t>(write ? 0x03 : 0x0B),
          0x00,
          sectors,
          lbaLow,
          0x34,
          0x12,
          0xE0,
          write ? m.writeCommand : m.readCommand,
          0x00,
          0x00};
}

// A vendor packet (bytes 0..16) with the given form byte, sub-opcode and parameters from byte 3.
inline Bytes Packet(uint8_t form, uint8_t subOpcode, std::initializer_list<uint8_t> params = {}) {
  Bytes p(17, 0);
  p[0] = 0xFF;
  p[1] = form;
  p[2] = subOpcode;
  size_t i = 3;
  for (uint8_t b : params) p[i++] = b;
  return p;
}

// A vendor command on the SATA command path: the packet sector, then (sectors > 0) the data
// phase. Returns the outcome of the last transfer made.
inline PassThroughResult SataVendor(platform::DeviceIo& io, const std::string& path,
                                    const Bytes& packet, DataDirection direction,
                                    std::span<uint8_t> data, const TransferMode& mode = kUdma) {
  Bytes sector(512, 0);
  std::copy(packet.begin(), packet.end(), sector.begin());
  PassThroughResult r =
      Send(io, path, VendorBlock(mode, true, 1, 0xFF), DataDirection::Out, sector);
  if (!r.Good() || data.empty()) return r;
  return Send(io, path,
              VendorBlock(mode, direction == DataDirection::Out,
                          static_cast<uint8_t>(data.size() / 512), packet[2]),
              direction, data);
}

// A vendor command on the USB command path: the first 12 packet bytes as the command block.
inline PassThroughResult UsbVendor(platform::DeviceIo& io, const std::string& path,
                                   const Bytes& packet, DataDirection direction,
                                   std::span<uint8_t> data) {
  return Send(io, path, Bytes(packet.begin(), packet.begin() + 12), direction, data);
}

// SET FEATURES 0xDC with 'K' / 'X' through ATA PASS-THROUGH(12).
inline Bytes VendorModeBlock(bool on) {
  return {0xA1, 0x06, 0x00, 0xDC, static_cast<uint8_t>(on ? 'K' : 'X'), 0, 0, 0, 0xE0, 0xEF, 0, 0};
}

// A station with one bridge drive (root hub 1, port 1) and one maker's USB drive (port 2).
class SimStationTest : public ::testing::Test {
 protected:
  SimStationTest() {
    root = station.AddRootHub(4);
    SimDriveConfig usb;
    usb.frontEnd = FrontEndKind::MakerUsb;
    usb.inquiry.chipId = ChipId("R10X");
    usb.userSectors = 1 << 22;
    SimDriveConfig sata;
    sata.userSectors = 1 << 22;
    bridge = station.Plug(root, 1, sata);
    usbDrive = station.Plug(root, 2, usb);
    bridgePath = station.DevicePath(root, 1);
    usbPath = station.DevicePath(root, 2);
  }

  // A vendor command to the bridge drive (form E5) or the USB drive (form 04).
  PassThroughResult Vendor(bool usb, uint8_t sub, std::initializer_list<uint8_t> params,
                           DataDirection dir = DataDirection::None, std::span<uint8_t> data = {}) {
    if (usb) return UsbVendor(station, usbPath, Packet(0x04, sub, params), dir, data);
    return SataVendor(station, bridgePath, Packet(0xE5, sub, params), dir, data);
  }
  std::shared_ptr<SimDrive> DriveOf(bool usb) { return usb ? usbDrive : bridge; }

  // Writes an image into program RAM in 64 KB chunks (0x87) and jumps to it (0x82).
  void LoadAndJump(bool usb, std::span<const uint8_t> image) {
    constexpr size_t kChunk = 64 * 1024;
    for (size_t at = 0; at < image.size(); at += kChunk) {
      const uint32_t address = 0x40000000 + static_cast<uint32_t>(at);
      Bytes chunk(image.begin() + at, image.begin() + std::min(image.size(), at + kChunk));
      ASSERT_TRUE(Vendor(usb, 0x87,
                         {3, uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                          uint8_t(address)},
                         DataDirection::Out, chunk)
                      .Good());
    }
    ASSERT_TRUE(Vendor(usb, 0x82, {}).Good());
  }

  // Vendor mode on for the bridge drive, checked.
  void VendorModeOn() {
    ASSERT_TRUE(Send(station, bridgePath, VendorModeBlock(true)).Good());
    ASSERT_TRUE(bridge->VendorMode());
  }

  SimStation station;
  HubId root = 0;
  std::shared_ptr<SimDrive> bridge, usbDrive;
  std::string bridgePath, usbPath;
};

// The vendor packets (bytes 0..16) a drive received, in order: behind a bridge the packet
// sector's data of each vendor block, on the maker's USB device the 12-byte command block.
inline std::vector<Bytes> ReceivedVendorPackets(SimDrive& drive) {
  std::vector<Bytes> packets;
  for (const auto& call : drive.LoggedCalls()) {
    const auto& cdb = call.cdb;
    if (cdb.size() == 12 && cdb[0] == 0xA1 && cdb[5] == 0xFF && cdb[6] == 0x34 &&
        call.dataOut.size() >= 17)
      packets.emplace_back(call.dataOut.begin(), call.dataOut.begin() + 17);
    else if (cdb.size() == 12 && cdb[0] == 0xFF && cdb[1] == 0x04)
      packets.push_back(cdb);
  }
  return packets;
}

}  // namespace kx::sim::testing
