// Disk image copy and dump. The "Copy Image" item writes a prepared image onto a freshly
// formatted drive and reads its boot sector back; the dump button copies the used part of the
// first present drive into a raw image file. Every transfer is a READ(10) or WRITE(10) on the
// drive's device path. The copy runs on the port's worker thread (several ports may copy the
// same file at once), the dump on the main thread.
//
// Two image formats are read:
// - raw: the drive's bytes from sector 0 on, no header; moved in chunks of 65,536 bytes (chunk k
//   holds sectors 128k .. 128k + 127); a last partial chunk is padded with zeros and written
//   whole.
// - record: records of 16,392 bytes (a shorter tail is ignored): 16,384 data bytes (32
//   sectors), the LBA of the data's first sector (32-bit little-endian) at 16,384, two bytes not
//   read, and the mark "NT" at 16,390 (tested in the first record only). A file is a record
//   image when its bytes 16,390..16,391 are "NT"; any other file, also a shorter one, is raw.
//
// A record image is written while the drive's volume (when the host has one) is locked.
//
// Sizes and offsets are 64-bit throughout: a dump over 4 GiB is not cut. An image that does not
// fit the drive (a raw image's padded chunks, or any record's 32 sectors past the drive's last
// sector) is refused before its first write; a record image whose write fails fails the copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "run/job.h"
#include "run/ui_port.h"

namespace kx {

constexpr size_t kImageChunkBytes = 65'536;
constexpr uint32_t kImageChunkSectors = 128;
constexpr size_t kImageRecordBytes = 16'392;
constexpr size_t kImageRecordData = 16'384;
constexpr uint32_t kImageRecordSectors = 32;
constexpr size_t kImageRecordLba = 16'384;
constexpr size_t kImageRecordMark = 16'390;
constexpr uint32_t kPartitionBootSector = 63;
constexpr uint64_t kMiB = 1'048'576;

// The drive's sectors that READ(10) and WRITE(10) reach: READ CAPACITY(10)'s last LBA + 1;
// nullopt when the drive does not answer.
std::optional<uint64_t> ImageDriveSectors(std::string_view devicePath);

// Copies an image file of either format to the drive: 1 copied, 0 failed (a missing or empty
// file, an image that does not fit, a failed write, a volume that cannot be opened or locked).
int FlushGhostImg(std::string_view devicePath, const std::filesystem::path& file);
// Copies a record image.
int FlushGhostNTFSImg(std::string_view devicePath, const std::filesystem::path& file);
// Dumps the first sizeMB MB of the drive into a raw image file: 1 when every chunk was read (a
// size of 0 gives 0). The file is replaced only by a whole dump.
int ReadGhostImg(std::string_view devicePath, const std::filesystem::path& file, uint32_t sizeMB);

// The boot sector read: 64 KB from sector 0, or from sector 63 when sector 0 does not begin
// with 0xEB (a master boot record before the partition). The buffer must hold 64 KB.
bool ReadBootSector(std::string_view devicePath, std::span<uint8_t> buffer);
// True when the drive's boot sector can be read, whatever it holds.
bool CheckImgPattern(std::string_view devicePath);

// The used space of the volume in MB plus 1: its file system's size less its free bytes
// (rounded down to whole MB); 1 for no volume or when the host cannot tell (not mounted).
uint32_t UsedSpaceMB(std::string_view volume);
// What a dump copies, in MB: the file-system area of a volume at sector 63 with 32 reserved
// sectors and two FATs, from the FAT size's low half at byte 36 of the boot sector (byte 88 of
// an exFAT one), plus the used space.
uint32_t DumpSizeMB(std::span<const uint8_t> bootSector, uint32_t usedMB);

// The "GenImage" button: asks for the image file, dumps the first present drive's file-system
// area and used space into it and says how it went ("Dump Image Fail" for a cancelled query, an
// unreadable boot sector or a failed dump; nothing without a present drive). A job's task on the
// main thread; the disk work runs on a thread of its own meanwhile.
Task<void> GenImageBnClick(UiPort& ui);

}  // namespace kx
