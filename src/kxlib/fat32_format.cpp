/*
 * Writes a fresh FAT32 volume to a drive, sector by sector. format_direct leads: it reads geometry
 * and partition table under a short exclusive open, computes the sizes, refuses unsuitable volumes
 * and only then starts to write. The zero-and-verify pass must come before the boot, FSInfo and
 * FAT sectors, since it covers the same area and would wipe them. The Build functions only fill
 * memory, and the sector routines carry their results to the drive. The one setting shared between
 * calls is the atomic open-retry count.
 */
#include "kxlib/fat32_format.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "kxlib/debug_print.h"
#include "kxlib/drive_data.h"
#include "kxlib/text_and_bytes.h"
#include "kxlib/transport.h"
#include "platform/platform.h"

namespace kx {

std::atomic<uint32_t> FormatRetryLimit{0};

namespace {

using platform::DiskAccess;
using platform::DiskShare;

constexpr uint32_t kBytesPerSector = 512;
// Compared with the drive's sector count; the minimum cluster count tests the volume itself.
constexpr uint32_t kMinSectors = 65'536;
// FAT32 cluster numbers have 28 bits, which bounds the count.
constexpr uint32_t kMaxClusters = 0x0FFFFFFF;
// Cluster numbering starts at 2, because the first two FAT entries are reserved.
constexpr uint32_t kRootCluster = 2;
constexpr uint32_t kFsInfoSector = 1;
// Cluster 2 belongs to the root directory, so the search for free space begins right after it.
constexpr uint32_t kFirstFreeCluster = 3;
constexpr uint32_t kOpenRetryMs = 1'000;
constexpr size_t kDebugLineMax = 259;
// What the verify pass reads into: a chunk that does not arrive keeps it and fails the check.
constexpr uint8_t kVerifySentinel = 0xA5;

// The result is a view into the caller's text, which must stay alive while it is used.
std::string_view LabelText(std::string_view label) {
  return label.substr(0, std::min(label.size(), kFat32LabelLength));
}

// The formatter's own lines on the debugger output: the text and a line feed.
void DebugLine(std::string_view text) {
  // Only the text is cut; the line feed is added afterwards, so an overlong line still ends
  // properly.
  std::string line(text.substr(0, std::min(text.size(), kDebugLineMax)));
  line += '\n';
  platform::Debug().Write(line);
}

// Cuts a longer message to kDebugMessageMax characters, as vsnprintf stops at the array's size and
// still adds the terminator. A formatting error gives an empty string.
std::string Formatted(const char* format, va_list args) {
  char text[kDebugMessageMax + 1];
  const int n = std::vsnprintf(text, sizeof text, format, args);
  return n > 0 ? std::string(text) : std::string();
}

// A progress line on the console (the program's standard output).
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Formatted(format, args);
  va_end(args);
  platform::TheConsole().Write(text);
}

// A progress line on the debug channel and the console.
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Formatted(format, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign in it is not read as a format again.
  DebugPrint("%s", text.c_str());
  platform::TheConsole().Write(text);
}

// The disk opened without sharing; `FormatRetryLimit` attempts 1 s apart (the host opening the
// new volume can hold the disk for a moment). Null when none succeeded or the port was stopped.
// Opened for reading only, as the sectors go through the pass-through commands: the host takes
// the close of a disk opened for writing for a change and re-reads its partition table, which
// makes the volume's node anew, root's until the host hands it to the station's group again.
std::unique_ptr<platform::DiskHandle> OpenExclusive(std::string_view devicePath) {
  // Read once, so a change of the limit during the waits does not affect this call.
  const uint32_t attempts = FormatRetryLimit.load();
  for (uint32_t i = 0; i < attempts; ++i) {
    // The pause precedes each attempt but the first, so no time is lost after the last failure.
    if (i > 0 && !platform::TheSleeper().SleepMs(kOpenRetryMs)) return nullptr;
    auto disk = platform::Disks().Open(devicePath, DiskAccess::ReadOnly, DiskShare::Exclusive);
    if (disk) return disk;
  }
  return nullptr;
}

// The volume's size in sectors: the partition that starts at `start` (cut to the drive), else
// the drive's capacity.
uint64_t VolumeSectors(const platform::MbrLayout& layout, uint32_t start, uint64_t capacityBytes,
                       uint32_t bytesPerSector) {
  const uint64_t driveSectors = capacityBytes / bytesPerSector;
  for (const platform::MbrPartition& p : layout.partitions) {
    // The start is compared in bytes and widened to 64 bits, because start x 512 can pass 32 bits.
    if (!p.Used() || p.startingOffset != uint64_t{start} * bytesPerSector) continue;
    // A partition entry may claim more than the drive has: with 100,000 drive sectors and start 63
    // the volume gets at most 99,937. A start beyond the drive's end gives 0 instead of a wrapped
    // difference.
    const uint64_t room = driveSectors > start ? driveSectors - start : 0;
    return std::min(p.length / bytesPerSector, room);
  }
  return driveSectors;
}

}  // namespace

// ---- Computations ----

uint32_t get_fat_size_sectors(uint32_t diskSize, uint32_t reserved, uint32_t sectorsPerCluster,
                              uint32_t fatCount, uint32_t bytesPerSector) {
  // The FAT takes room from the clusters it describes, so its size F solves F = 4N /
  // bytesPerSector with N = (diskSize - reserved - fatCount x F) / sectorsPerCluster. For 80,262
  // sectors, 32 reserved, 1 per cluster and 2 FATs this is 320,920 / 520 = 617, and the added 1,
  // which covers the dropped fraction, gives 618. The caller must keep diskSize above reserved, or
  // the subtraction wraps.
  const uint64_t numerator = uint64_t{4} * (diskSize - reserved);
  const uint64_t denominator =
      uint64_t{sectorsPerCluster} * bytesPerSector + uint64_t{4} * fatCount;
  return static_cast<uint32_t>(numerator / denominator + 1);
}

uint32_t get_spc(uint32_t clusterKB, uint32_t bytesPerSector) {
  return clusterKB * 1024 / bytesPerSector;
}

uint32_t choose_cluster_sectors(uint64_t capacityBytes, uint32_t bytesPerSector) {
  // The division drops the fraction and the tests are strict, so anything from 513 MB up to just
  // below 8,193 MB gets 4 KB clusters, 8 sectors of 512 bytes.
  const uint64_t mb = capacityBytes / 1'048'576;
  if (mb > 32'768) return get_spc(32, bytesPerSector);
  if (mb > 16'384) return get_spc(16, bytesPerSector);
  if (mb > 8'192) return get_spc(8, bytesPerSector);
  if (mb > 512) return get_spc(4, bytesPerSector);
  return 1;
}

uint32_t make_volume_serial() {
  const platform::LocalTime t = platform::TheClock().Now();
  // Month 3, day 15, second 45 and 670 ms give 783 + 11,587 = 12,370 (0x3052). The parts are
  // added, not packed, so different moments can share a serial.
  const auto low =
      static_cast<uint16_t>((t.month * 256 + t.day) + (t.second * 256 + t.millisecond / 10));
  const auto high = static_cast<uint16_t>((t.hour * 256 + t.minute) + t.year);
  return uint32_t{high} << 16 | low;
}

Fat32Sizes ComputeFat32Sizes(uint32_t totalSectors, uint32_t sectorsPerCluster) {
  Fat32Sizes s;
  s.totalSectors = totalSectors;
  s.sectorsPerCluster = sectorsPerCluster;
  // Guards the subtraction and the divisions below; the cluster counts left at 0 make
  // format_direct refuse the volume.
  if (totalSectors <= kFat32ReservedSectors || sectorsPerCluster == 0) return s;
  s.fatSize = get_fat_size_sectors(totalSectors, kFat32ReservedSectors, sectorsPerCluster,
                                   kFat32FatCount, kBytesPerSector);
  // A volume of 80,262 sectors with 618-sector FATs has 32 + 2 x 618 = 1,268 system sectors,
  // 78,994 user sectors and, at 1 sector per cluster, 77,726 data clusters, of which 77,725 are
  // free.
  const uint32_t systemSectors = kFat32ReservedSectors + kFat32FatCount * s.fatSize;
  s.userAreaSize = totalSectors > systemSectors ? totalSectors - systemSectors : 0;
  s.clusterCount = s.userAreaSize / sectorsPerCluster;
  // Rounded up to whole sectors: 78,994 entries of 4 bytes need 618.
  s.fatNeeded = (uint64_t{s.clusterCount} * 4 + kBytesPerSector - 1) / kBytesPerSector;
  s.systemAreaSize = systemSectors + sectorsPerCluster;
  // A reader takes the clusters from BPB_TotSec32 (= userAreaSize) less the same system sectors.
  s.dataClusters =
      s.userAreaSize > systemSectors ? (s.userAreaSize - systemSectors) / sectorsPerCluster : 0;
  s.freeClusters = s.dataClusters > 0 ? s.dataClusters - 1 : 0;
  return s;
}

// Bytes not set here stay zero, and some must: FAT32 requires zero in the old root entry count and
// in the 16-bit sector count and FAT size, and zero flags at offset 40 mean that both FATs are
// kept alike.
Sector BuildFat32BootSector(const Fat32BootFields& f) {
  Sector s{};
  constexpr uint8_t kJump[] = {0xEB, 0x5A, 0x90};
  std::copy(std::begin(kJump), std::end(kJump), s.begin());
  constexpr std::string_view kOemName = "MSWIN4.1";
  std::copy(kOemName.begin(), kOemName.end(), s.begin() + 3);
  StoreLe16(s, 11, kBytesPerSector);
  // One byte on disk; the automatic choice reaches at most 64 sectors (32 KB).
  s[13] = static_cast<uint8_t>(f.sizes.sectorsPerCluster);
  StoreLe16(s, 14, kFat32ReservedSectors);
  s[16] = kFat32FatCount;
  s[21] = 0xF8;  // fixed disk
  StoreLe16(s, 24, f.sectorsPerTrack);
  StoreLe16(s, 26, f.heads);
  StoreLe32(s, 28, kFat32HiddenSectors);
  StoreLe32(s, 32, f.sizes.userAreaSize);
  StoreLe32(s, 36, f.sizes.fatSize);
  StoreLe32(s, 44, kRootCluster);
  StoreLe16(s, 48, kFsInfoSector);
  StoreLe16(s, 50, kFat32BackupBootSector);
  s[64] = 0x80;
  // Extended boot signature: it marks the serial number, label and type text after it as present.
  s[66] = 0x29;
  StoreLe32(s, 67, f.volumeSerial);
  const std::string_view label = LabelText(f.label);
  std::copy(label.begin(), label.end(), s.begin() + 71);  // the rest stays zero
  constexpr std::string_view kFsType = "FAT32   ";
  std::copy(kFsType.begin(), kFsType.end(), s.begin() + 82);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

Sector BuildFat32FsInfo(uint32_t freeCount, uint32_t nextFree) {
  Sector s{};
  // FSInfo is recognised by three signatures, here and at 484 and 508. The last one, stored
  // little-endian, leaves 0x55 0xAA in bytes 510 and 511.
  StoreLe32(s, 0, 0x41615252);
  StoreLe32(s, 484, 0x61417272);
  StoreLe32(s, 488, freeCount);
  StoreLe32(s, 492, nextFree);
  StoreLe32(s, 508, 0xAA550000);
  return s;
}

// The low byte of entry 0 must repeat the boot sector's media byte, 0xF8. Entry 2 ends the root
// directory after one cluster, and the zeros behind it mark the other clusters of this sector as
// free.
Sector BuildFirstFatSector() {
  Sector s{};
  StoreLe32(s, 0, 0x0FFFFFF8);  // media
  StoreLe32(s, 4, 0x0FFFFFFF);  // reserved
  StoreLe32(s, 8, 0x0FFFFFFF);  // end of the root directory's chain
  return s;
}

// These are the first 12 bytes of a 32-byte directory entry: "DATA" gives four letters, seven
// blanks and 0x08.
std::array<uint8_t, 12> BuildVolumeLabelEntry(std::string_view label) {
  std::array<uint8_t, 12> e{};
  std::fill(e.begin(), e.begin() + kFat32LabelLength, ' ');
  const std::string_view text = LabelText(label);
  std::copy(text.begin(), text.end(), e.begin());
  e[11] = 0x08;  // volume label
  return e;
}

// ---- Sector routines ----

int write_sectors_LBA(std::string_view devicePath, uint32_t sector, uint32_t bytesPerSector,
                      std::span<const uint8_t> buffer, uint32_t count) {
  const uint64_t bytes = uint64_t{count} * bytesPerSector;
  // The size is checked before the view is cut, since first() with more bytes than the buffer has
  // is undefined.
  const int ok = bytes <= buffer.size() ? SCSI_Write10(devicePath, buffer.first(bytes), sector) : 0;
  if (!ok) DebugLine("Failed to write");
  return ok;
}

int zero_sectors_LBA(std::string_view devicePath, uint32_t first, uint32_t bytesPerSector,
                     uint32_t count) {
  if (count == 0 || bytesPerSector == 0) return 0;
  std::vector<uint8_t> buffer(size_t{kZeroChunkSectors} * bytesPerSector, 0);
  const uint64_t startMs = platform::TheClock().TickMs();
  bool ok = true;
  for (uint32_t done = 0; ok && done < count;) {
    // A count of 1,269 goes out as nine chunks of 128 sectors and one of 117.
    const uint32_t n = std::min(kZeroChunkSectors, count - done);
    const std::span<uint8_t> chunk(buffer.data(), size_t{n} * bytesPerSector);
    const uint32_t lba = first + done;
    if (!write_sectors_LBA(devicePath, lba, bytesPerSector, chunk, n)) {
      ok = false;
      break;
    }
    std::fill(chunk.begin(), chunk.end(), kVerifySentinel);
    if (!SCSI_Read10(devicePath, chunk, lba)) {
      DebugLine("Failed to read");
      ok = false;
      break;
    }
    // A non-zero byte ends the loop through its condition. Like the failed transfers, it does not
    // return at once, so the timing line is still printed.
    ok = std::all_of(chunk.begin(), chunk.end(), [](uint8_t b) { return b == 0; });
    std::fill(chunk.begin(), chunk.end(), 0);
    done += n;
  }
  const double seconds = static_cast<double>(platform::TheClock().TickMs() - startMs) / 1000.0;
  const uint64_t bytes = uint64_t{count} * bytesPerSector;
  Say("Wrote %" PRIu64 " bytes in %g seconds, %f bytes/sec\n", bytes, seconds,
      seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0);
  return ok ? 1 : 0;
}

int write_label_entry(std::string_view devicePath, std::string_view label, uint32_t sector) {
  Sector s{};
  // Read first so that the bytes behind the entry's 12 go back unchanged. After the zero pass they
  // are zero, which leaves the entry's cluster and size at 0 and ends the directory after it.
  if (!SCSI_Read10(devicePath, s, sector)) return 0;
  const auto entry = BuildVolumeLabelEntry(label);
  std::copy(entry.begin(), entry.end(), s.begin());
  return SCSI_Write10(devicePath, s, sector) ? 1 : 0;
}

// ---- The formatter ----

int format_direct(std::string_view devicePath, uint32_t clusterRequest, std::string_view label,
                  uint32_t start, int port) {
  const uint32_t serial = make_volume_serial();
  const std::string_view labelText = LabelText(label);

  auto disk = OpenExclusive(devicePath);
  if (!disk) return 0;
  const auto geometry = disk->Geometry();
  if (!geometry) {
    DebugLine("Failed to get device geometry");
    disk->Close();
    return 0;
  }
  const auto layout = disk->Layout();
  if (!layout) {
    DebugLine("Failed to get parition info");
    disk->Close();
    return 0;
  }
  // The exclusive handle is released before any sector command; the rest works with the device
  // path and the port.
  disk->Close();

  // A failed capacity query gives 0, which ends in the too-small refusal below.
  const uint64_t capacity = uint64_t{GetDriveCapacity(port)} * kBytesPerSector;
  const uint32_t bytesPerSector = geometry->bytesPerSector;
  if (bytesPerSector != kBytesPerSector) {
    DebugLine("This version of fat32format only supports hard disks with 512 bytes per sector.\n");
    return 0;
  }
  const uint64_t driveSectors = capacity / bytesPerSector;
  const uint64_t volumeSectors = VolumeSectors(*layout, start, capacity, bytesPerSector);
  // Refuses the capacity query's 0xFFFFFFFF, which stands for a drive too large to count, and
  // keeps start + volumeSectors within 32 bits, so the sector sums below cannot wrap.
  if (driveSectors >= 0xFFFFFFFF || volumeSectors >= 0xFFFFFFFF - start) {
    DebugLine("This drive is too big for FAT32 - max 2TB supported\n");
    return 0;
  }
  const auto totalSectors = static_cast<uint32_t>(volumeSectors);
  const uint64_t volumeBytes = volumeSectors * bytesPerSector;
  // A request counts sectors, not kilobytes. The automatic choice goes by the drive's capacity
  // even when the partition is smaller.
  const uint32_t sectorsPerCluster =
      clusterRequest != 0 ? clusterRequest : choose_cluster_sectors(capacity, bytesPerSector);
  const Fat32Sizes sizes = ComputeFat32Sizes(totalSectors, sectorsPerCluster);
  // Fewer clusters and readers take the volume for FAT16.
  if (driveSectors < kMinSectors || sizes.dataClusters < kFat32MinClusters) {
    DebugLine("This drive is too small for FAT32 - there must be at least 64K clusters\n");
    return 0;
  }
  Fat32BootFields fields;
  fields.sizes = sizes;
  fields.sectorsPerTrack = static_cast<uint16_t>(geometry->sectorsPerTrack);
  fields.heads = static_cast<uint16_t>(geometry->tracksPerCylinder);
  fields.volumeSerial = serial;
  fields.label = labelText;

  const double gigabytes = static_cast<double>(volumeBytes) / 1e9;
  Report("Size : %gGB %u sectors\n", gigabytes, totalSectors);
  Report("%u Bytes Per Sector, Cluster size %u bytes\n", bytesPerSector,
         sectorsPerCluster * bytesPerSector);
  Report("Volume ID is %x:%x\n", serial >> 16, serial & 0xFFFF);
  Report("%u Reserved Sectors, %u Sectors per FAT, %u fats\n", kFat32ReservedSectors, sizes.fatSize,
         kFat32FatCount);
  Report("%u Total clusters\n", sizes.clusterCount);
  Report("%u Free Clusters\n", sizes.freeClusters);

  if (sizes.clusterCount > kMaxClusters) {
    DebugLine("This drive has more than 2^28 clusters, try to specify a larger cluster size\n");
    return 0;
  }
  // Checks the FAT formula's result against the sectors that the cluster entries take, while the
  // drive is still unchanged.
  if (sizes.fatNeeded > sizes.fatSize) {
    DebugLine("This drive is too big for this version of fat32format, check for an upgrade\n");
    return 0;
  }

  DebugPrint("Formatting drive ...\n");
  Say("Clearing out %u sectors for Reserved sectors, fats and root cluster...\n",
      sizes.systemAreaSize);
  // First change to the drive: the refusals above leave it as it was, while a failure from here on
  // can leave a partly written volume. Zeroed FAT entries mean free clusters, and a zeroed root
  // cluster is an empty directory.
  if (!zero_sectors_LBA(devicePath, start, bytesPerSector, sizes.systemAreaSize)) return 0;

  Report("Initialising reserved sectors and FATs...\n");
  const Sector boot = BuildFat32BootSector(fields);
  const Sector fsInfo = BuildFat32FsInfo(sizes.freeClusters, kFirstFreeCluster);
  const Sector fat = BuildFirstFatSector();
  // With start 63 and 618-sector FATs the writes go to sectors 63, 64, 69, 70, 95 and 713, and the
  // label follows at 1,331.
  const struct {
    uint32_t sector;
    const Sector& data;
  } writes[] = {
      {start, boot},
      {start + kFsInfoSector, fsInfo},
      {start + kFat32BackupBootSector, boot},
      {start + kFat32BackupBootSector + kFsInfoSector, fsInfo},
      {start + kFat32ReservedSectors, fat},
      {start + kFat32ReservedSectors + sizes.fatSize, fat},
  };
  for (const auto& w : writes)
    if (!write_sectors_LBA(devicePath, w.sector, bytesPerSector, w.data, 1)) return 0;

  // The label entry's result does not change the format's.
  write_label_entry(devicePath, labelText,
                    start + kFat32ReservedSectors + kFat32FatCount * sizes.fatSize);
  Say("Done");
  return 1;
}

bool FormatDiskFAT32(std::string_view devicePath, std::string_view label, int port) {
  return format_direct(devicePath, 0, label, kFat32VolumeStart, port) == 1;
}

// A null handle gives false, the same as a refused lock.
bool LockVolume(const VolumeHandle& volume) {
  return volume && volume->Lock();
}

bool UnlockVolume(const VolumeHandle& volume) {
  return volume && volume->Unlock();
}

}  // namespace kx
