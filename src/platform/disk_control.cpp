/*
 * Converts between a disk's first sector and a layout counted in bytes, working only on the
 * caller's buffer. Decoding trusts the 32-bit start and count of each entry and ignores its CHS
 * bytes, while encoding fills in both. The encoder builds the table aside and touches the sector
 * only after every used entry has passed, so a false result leaves the buffer unchanged.
 */
#include "platform/disk_control.h"

#include <algorithm>

namespace kx::platform {

namespace {

constexpr size_t kEntryBytes = 16;
constexpr uint64_t kMaxTableSectors = 0xFFFFFFFF;

uint32_t Load32(std::span<const uint8_t> b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

void Store32(std::span<uint8_t> b, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The three CHS bytes (head, sector with the cylinder's high bits, cylinder) of a sector in the
// standard translation; a sector beyond cylinder 1023 gets the usual 1023/254/63.
void StoreChs(std::span<uint8_t> b, uint64_t lba) {
  constexpr uint64_t kCylinderSectors =
      uint64_t{kStandardTracksPerCylinder} * kStandardSectorsPerTrack;
  // Sector 2048 gives cylinder 0, head 32 (2048 / 63) and sector 33, since sectors count from 1.
  uint64_t cylinder = lba / kCylinderSectors;
  uint64_t head = lba / kStandardSectorsPerTrack % kStandardTracksPerCylinder;
  uint64_t sector = lba % kStandardSectorsPerTrack + 1;
  if (cylinder > 1023) {
    cylinder = 1023;
    head = 254;
    sector = 63;
  }
  b[0] = static_cast<uint8_t>(head);
  // The cylinder has ten bits: bits 8 and 9 go into the top of the sector byte, so the 1023/254/63
  // limit is stored as FE FF FF.
  b[1] = static_cast<uint8_t>(sector | (cylinder >> 2 & 0xC0));
  b[2] = static_cast<uint8_t>(cylinder);
}

bool HasBootSignature(std::span<const uint8_t, kMbrBytes> sector) {
  return sector[510] == 0x55 && sector[511] == 0xAA;
}

}  // namespace

DiskGeometry StandardGeometry(uint64_t sizeBytes, uint32_t bytesPerSector) {
  DiskGeometry g;
  g.tracksPerCylinder = kStandardTracksPerCylinder;
  g.sectorsPerTrack = kStandardSectorsPerTrack;
  g.bytesPerSector = bytesPerSector;
  // A sector size of 0 leaves cylinders at 0 instead of dividing by it.
  if (bytesPerSector != 0)
    g.cylinders = sizeBytes / bytesPerSector / (uint64_t{g.tracksPerCylinder} * g.sectorsPerTrack);
  return g;
}

MbrLayout DecodeMbr(std::span<const uint8_t, kMbrBytes> sector, uint32_t bytesPerSector) {
  MbrLayout layout;
  if (!HasBootSignature(sector)) return layout;
  layout.signature = Load32(sector.subspan(kMbrSignatureOffset, 4));
  for (size_t i = 0; i < layout.partitions.size(); ++i) {
    const auto e = sector.subspan(kMbrTableOffset + i * kEntryBytes, kEntryBytes);
    MbrPartition& p = layout.partitions[i];
    p.bootable = e[0] == 0x80;
    p.type = e[4];
    // Widened before multiplying, because a start near the 32-bit limit times 512 needs more than
    // 32 bits.
    p.startingOffset = uint64_t{Load32(e.subspan(8, 4))} * bytesPerSector;
    p.length = uint64_t{Load32(e.subspan(12, 4))} * bytesPerSector;
  }
  return layout;
}

bool EncodeMbr(const MbrLayout& layout, uint32_t bytesPerSector,
               std::span<uint8_t, kMbrBytes> sector) {
  if (bytesPerSector == 0) return false;
  std::array<uint8_t, 4 * kEntryBytes> table{};
  for (size_t i = 0; i < layout.partitions.size(); ++i) {
    const MbrPartition& p = layout.partitions[i];
    // The slot stays all zero in the table, and later partitions keep their own positions.
    if (!p.Used()) continue;
    if (p.startingOffset % bytesPerSector != 0 || p.length % bytesPerSector != 0) return false;
    const uint64_t start = p.startingOffset / bytesPerSector;
    const uint64_t count = p.length / bytesPerSector;
    if (start > kMaxTableSectors || count > kMaxTableSectors) return false;
    const std::span<uint8_t> e = std::span(table).subspan(i * kEntryBytes, kEntryBytes);
    e[0] = p.bootable ? 0x80 : 0x00;
    StoreChs(e.subspan(1, 3), start);
    e[4] = p.type;
    // The end is the last sector inside the partition: start 2048 with count 2048 ends at 4095.
    // Used() and the whole-sector check ensure count is at least 1, so the subtraction cannot
    // wrap.
    StoreChs(e.subspan(5, 3), start + count - 1);
    Store32(e.subspan(8, 4), static_cast<uint32_t>(start));
    Store32(e.subspan(12, 4), static_cast<uint32_t>(count));
  }
  Store32(sector.subspan(kMbrSignatureOffset, 4), layout.signature);
  std::copy(table.begin(), table.end(), sector.begin() + kMbrTableOffset);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return true;
}

}  // namespace kx::platform
