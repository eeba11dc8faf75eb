// The FAT32 formatter: writes one FAT32 volume straight to the drive's sectors, in the partition
// that CreateSinglePartition made at sector 63. It chooses the cluster size, sizes the FATs,
// clears the reserved area, both FATs and the root directory cluster with a write-and-verify
// pass, writes the boot record, FSInfo and their backups and the first FAT sector of both FATs,
// and puts the volume label into the root directory. Sector writes go through READ(10) and
// WRITE(10) on the device path; the disk is opened (exclusively) only to read its geometry and
// partition table. Beside it: the volume lock the image writer takes.
//
// Where the volume's size comes from: the partition that starts at the volume's first sector
// (a volume sized from the whole drive would end past its partition on some capacities); the
// drive's capacity only when no partition starts there. BPB_TotSec32 holds the volume's size
// less the reserved sectors and both FATs (what these drives have always carried), and FSInfo's
// free count counts the clusters a reader finds in that size.
//
// The cluster size follows the drive's capacity. A volume in which a reader finds fewer than
// 65,525 clusters is refused as too small: readers take such a volume for FAT16 whatever its
// boot sector says, so a drive of 64K sectors (a partition of 64,197) gets no volume; five
// cylinders (80,325 sectors) are the smallest whole-cylinder drive that does.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "kxlib/disk_layout.h"

namespace kx {

// Attempts to open the device path, 1 s apart; the production round sets it to the number of
// connected drives x 5. 0: the formatter never opens the drive.
extern std::atomic<uint32_t> FormatRetryLimit;

constexpr uint32_t kFat32ReservedSectors = 32;
constexpr uint32_t kFat32FatCount = 2;
constexpr uint32_t kFat32BackupBootSector = 6;
constexpr uint32_t kFat32HiddenSectors = 63;
constexpr uint32_t kFat32VolumeStart = 63;
constexpr size_t kFat32LabelLength = 11;
constexpr uint32_t kZeroChunkSectors = 128;     // 64 KB transfers
constexpr uint32_t kFat32MinClusters = 65'525;  // fewer: the volume reads as FAT16

// ---- The computations ----

// (4 x (diskSize - reserved)) / (sectorsPerCluster x bytesPerSector + 4 x fatCount) + 1.
uint32_t get_fat_size_sectors(uint32_t diskSize, uint32_t reserved, uint32_t sectorsPerCluster,
                              uint32_t fatCount, uint32_t bytesPerSector);
// Sectors of a cluster of clusterKB kilobytes.
uint32_t get_spc(uint32_t clusterKB, uint32_t bytesPerSector);
// 1 sector up to 512 MB; 4 KB above; 8 KB above 8,192 MB; 16 KB above 16,384 MB; 32 KB above
// 32,768 MB (MB = capacity / 1,048,576).
uint32_t choose_cluster_sectors(uint64_t capacityBytes, uint32_t bytesPerSector);
// From the local date and time of the platform's clock: low 16 bits (month x 256 + day) +
// (second x 256 + milliseconds / 10), high 16 bits (hour x 256 + minute) + year.
uint32_t make_volume_serial();

struct Fat32Sizes {  // in sectors
  uint32_t totalSectors = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t fatSize = 0;
  uint32_t userAreaSize = 0;    // total - reserved - both FATs
  uint32_t clusterCount = 0;    // userAreaSize / sectorsPerCluster
  uint64_t fatNeeded = 0;       // FAT sectors clusterCount entries take
  uint32_t systemAreaSize = 0;  // reserved + both FATs + the root directory cluster
  uint32_t dataClusters = 0;    // what a reader finds in BPB_TotSec32 after the system sectors
  uint32_t freeClusters = 0;    // dataClusters less the root directory's
};
// The sizes of a volume of totalSectors 512-byte sectors; a volume that cannot hold its own
// system sectors has no user area and no clusters.
Fat32Sizes ComputeFat32Sizes(uint32_t totalSectors, uint32_t sectorsPerCluster);

using Sector = std::array<uint8_t, 512>;
struct Fat32BootFields {
  Fat32Sizes sizes;
  uint16_t sectorsPerTrack = 0;
  uint16_t heads = 0;
  uint32_t volumeSerial = 0;
  std::string_view label;  // its first 11 characters are used
};
Sector BuildFat32BootSector(const Fat32BootFields& fields);
Sector BuildFat32FsInfo(uint32_t freeCount, uint32_t nextFree);
Sector BuildFirstFatSector();
// The root directory's volume-label entry: the label blank-padded to 11 characters, then 0x08.
std::array<uint8_t, 12> BuildVolumeLabelEntry(std::string_view label);

// ---- The formatter ----

// format_direct with the automatic cluster size at sector 63.
bool FormatDiskFAT32(std::string_view devicePath, std::string_view label, int port);
// 1 when the volume was written, 0 when it was refused or a step failed. clusterRequest 0: the
// automatic choice.
int format_direct(std::string_view devicePath, uint32_t clusterRequest, std::string_view label,
                  uint32_t start, int port);
// Writes zeros to count sectors from first in 64 KB chunks and reads each chunk back, which must
// come back zero. 1 success; 0 for a failed transfer, a non-zero byte or a count of 0.
int zero_sectors_LBA(std::string_view devicePath, uint32_t first, uint32_t bytesPerSector,
                     uint32_t count);
// WRITE(10) of count sectors of the buffer; 0 (and "Failed to write") on failure or when the
// buffer is shorter.
int write_sectors_LBA(std::string_view devicePath, uint32_t sector, uint32_t bytesPerSector,
                      std::span<const uint8_t> buffer, uint32_t count);
// Puts the volume-label entry at the start of the sector (read, changed, written back).
int write_label_entry(std::string_view devicePath, std::string_view label, uint32_t sector);

// The image writer's volume lock: keeps the host's file systems off the volume.
bool LockVolume(const VolumeHandle& volume);
bool UnlockVolume(const VolumeHandle& volume);

}  // namespace kx
