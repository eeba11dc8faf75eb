#include "sim/drive_data.h"

#include <algorithm>
#include <string_view>

namespace kx::sim {

namespace {

void PutWord(SectorBytes& b, size_t word, uint16_t value) {
  b[word * 2] = static_cast<uint8_t>(value);
  b[word * 2 + 1] = static_cast<uint8_t>(value >> 8);
}

// An ATA string: two characters per word, the first in the high byte, padded with blanks and
// cut to the field.
void PutAtaString(SectorBytes& b, size_t firstWord, size_t words, std::string_view text) {
  for (size_t i = 0; i < words * 2; ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    b[firstWord * 2 + (i ^ 1)] = static_cast<uint8_t>(c);
  }
}

uint8_t TwosComplementSum(const SectorBytes& b, size_t bytes) {
  uint8_t sum = 0;
  for (size_t i = 0; i < bytes; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  return static_cast<uint8_t>(0x100 - sum);
}

void PutAttribute(SectorBytes& b, size_t index, uint8_t id, uint8_t value, uint64_t raw) {
  uint8_t* e = &b[2 + index * 12];
  e[0] = id;
  e[1] = 0x32;  // flags: online, event count
  e[3] = value;
  e[4] = value;  // worst
  for (size_t i = 0; i < 6; ++i) e[5 + i] = static_cast<uint8_t>(raw >> (8 * i));
}

}  // namespace

SectorBytes BuildIdentifyData(const DriveIdentity& id, uint64_t sectors) {
  constexpr uint16_t kWwnSupported = 0x0100;  // words 84 and 87, bit 8
  const uint16_t wwn = id.wwn != 0 ? kWwnSupported : 0;
  SectorBytes b{};
  PutWord(b, 0, 0x0040);  // fixed device, ATA
  PutWord(b, 1, 16383);   // the obsolete CHS geometry every drive still reports
  PutWord(b, 3, 16);
  PutWord(b, 6, 63);
  PutAtaString(b, 10, 10, id.serial);
  PutAtaString(b, 23, 4, id.firmware);
  PutAtaString(b, 27, 20, id.model);
  PutWord(b, 47, 0x8010);  // READ/WRITE MULTIPLE: up to 16 sectors
  PutWord(b, 48, 0x4000);
  PutWord(b, 49, 0x0F00);  // IORDY (can be disabled), LBA, DMA
  PutWord(b, 50, 0x4000);
  PutWord(b, 53, 0x0007);  // words 54..58, 64..70 and 88 valid
  PutWord(b, 54, 16383);
  PutWord(b, 55, 16);
  PutWord(b, 56, 63);
  PutWord(b, 57, static_cast<uint16_t>(16383 * 16 * 63));
  PutWord(b, 58, static_cast<uint16_t>((16383 * 16 * 63) >> 16));
  PutWord(b, 59, 0x0110);  // multiple sector setting valid: 16
  PutWord(b, 63, 0x0007);  // multiword DMA 0..2 supported, none selected
  PutWord(b, 64, 0x0003);  // PIO 3 and 4
  for (size_t w = 65; w <= 68; ++w) PutWord(b, w, 120);  // cycle times (ns)
  PutWord(b, 76, 0x000E);           // SATA Gen1, Gen2 and Gen3 signalling speeds
  PutWord(b, 77, 0x0006);           // negotiated: Gen3
  PutWord(b, 78, 0x0040);           // software settings preservation supported ...
  PutWord(b, 79, 0x0040);           // ... and enabled
  PutWord(b, 80, 0x01F0);           // ATA-4 .. ATA8-ACS
  PutWord(b, 82, 0x7469);           // SMART, HPA, write cache, look-ahead, ...
  PutWord(b, 83, 0x7C00 | 0x0100);  // 48-bit, FLUSH CACHE (EXT), SET MAX
  PutWord(b, 84, 0x4023 | wwn);     // SMART error log, self-test, general purpose logging, WWN
  PutWord(b, 85, 0x7469);
  PutWord(b, 86, 0xBC00 | 0x0100);
  PutWord(b, 87, 0x4023 | wwn);
  PutWord(b, 88, 0x407F);   // UDMA 0..6 supported, UDMA 6 selected
  PutWord(b, 106, 0x4000);  // one 512-byte logical sector per physical sector
  for (size_t i = 0; i < 4; ++i)
    PutWord(b, 108 + i, static_cast<uint16_t>(id.wwn >> (16 * (3 - i))));
  PutWord(b, 119, 0x4000);
  PutWord(b, 120, 0x4000);
  PutWord(b, 217, 0x0001);  // non-rotating medium
  PutWord(b, 222, 0x107F);  // serial transport: ATA8-AST, SATA 1.0a .. 3.1
  PutIdentifyCapacity(b, sectors);
  return b;
}

void PutIdentifyCapacity(SectorBytes& b, uint64_t sectors) {
  const auto sectors28 = static_cast<uint32_t>(std::min<uint64_t>(sectors, 0x0FFFFFFF));
  PutWord(b, 60, static_cast<uint16_t>(sectors28));
  PutWord(b, 61, static_cast<uint16_t>(sectors28 >> 16));
  for (size_t i = 0; i < 4; ++i) PutWord(b, 100 + i, static_cast<uint16_t>(sectors >> (16 * i)));
  b[510] = 0xA5;
  b[511] = TwosComplementSum(b, 511);
}

SectorBytes BuildSmartData(const SmartState& smart) {
  SectorBytes b{};
  b[0] = 0x10;  // revision 0x0010
  PutAttribute(b, 0, 9, 100, smart.powerOnHours);
  PutAttribute(b, 1, 12, 100, smart.powerCycles);
  if (smart.reportsTemperature)
    PutAttribute(b, 2, 194, static_cast<uint8_t>(100 - std::min<uint8_t>(smart.temperatureC, 99)),
                 smart.temperatureC);
  b[362] = 0x00;  // off-line data collection status
  b[367] = 0x7B;  // off-line data collection capabilities
  b[368] = 0x03;  // SMART capabilities
  b[370] = 0x01;  // error logging supported
  b[372] = 2;     // short self-test minutes
  b[373] = 10;    // extended self-test minutes
  b[511] = TwosComplementSum(b, 511);
  return b;
}

}  // namespace kx::sim
