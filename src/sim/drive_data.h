// The data blocks a simulated drive answers with: IDENTIFY DEVICE and SMART READ DATA.
//
// IDENTIFY (512 bytes) describes a SATA SSD as such a drive reports itself: ATA strings for
// serial (words 10..19), firmware (23..26) and model (27..46); LBA and DMA, 48-bit addressing,
// SMART, general purpose logging, the host protected area; PIO 3/4, multiword DMA 0..2 and UDMA
// 0..6 supported with UDMA 6 the one mode selected (word 63 selects none); the SATA capabilities
// in words 76..79: Gen1, Gen2 and Gen3 speeds (so IDENTIFY byte 152 is 0x0E), Gen3 negotiated,
// software settings preservation supported and on; SATA up to 3.1 in word 222; 512-byte
// sectors, a non-rotating medium; the WWN in words 108..111 with word 84 (and 87) bit 8 when the
// drive has one; the current capacity in words 60..61 (at most 0x0FFFFFFF) and 100..103. Word
// 255 carries the signature 0xA5 and a checksum that makes the 512 bytes sum to 0 (mod 256).
//
// SMART READ DATA (512 bytes): revision 0x0010, the attribute table of 30 entries of 12 bytes
// from byte 2 (power-on hours 9, power cycles 12, temperature 194 with the temperature in its
// first raw byte, left out when `reportsTemperature` is off), SMART capabilities 0x0003, and a
// checksum in byte 511 that makes the block sum to 0 (mod 256).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kx::sim {

struct DriveIdentity {
  std::string model = "KXR30X SATA SSD";
  std::string serial = "KX00000000000001";
  std::string firmware = "KX1.00";
  // NAA 5 world wide name (OUI AC-DE-48, the one set aside for private use); 0: none.
  uint64_t wwn = 0x5ACDE48000000001;
};

struct SmartState {
  uint32_t powerOnHours = 12;
  uint16_t powerCycles = 3;
  uint8_t temperatureC = 35;
  bool reportsTemperature = true;
};

using SectorBytes = std::array<uint8_t, 512>;

SectorBytes BuildIdentifyData(const DriveIdentity& identity, uint64_t accessibleSectors);
// Sets IDENTIFY data's capacity words (60..61, 100..103) to `accessibleSectors` and makes word
// 255 afresh (the signature and the checksum).
void PutIdentifyCapacity(SectorBytes& identify, uint64_t accessibleSectors);
SectorBytes BuildSmartData(const SmartState& smart);

}  // namespace kx::sim
