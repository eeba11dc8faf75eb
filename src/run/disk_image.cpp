/*
 * Copies disk images between files and drives in whole chunks or records, using SCSI reads and
 * writes. FlushGhostImg looks for a mark in the file and either writes it from sector 0 or hands
 * it to FlushGhostNTFSImg, which puts each record at its own address under a volume lock. Both
 * check the drive's capacity before the first write. GenImageBnClick goes the other way: it finds
 * the first port with a drive, works out a size from the boot sector and used space, and has
 * ReadGhostImg fill the file off the main thread.
 */
#include "run/disk_image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kxlib/debug_print.h"
#include "kxlib/disk_layout.h"
#include "kxlib/fat32_format.h"
#include "kxlib/station.h"
#include "kxlib/transport.h"
#include "kxlib/usb_enumeration.h"
#include "platform/platform.h"
#include "run/image_file.h"
#include "run/main_thread.h"
#include "run/run_records.h"

namespace kx {

namespace {

constexpr std::array<uint8_t, 2> kRecordMark = {'N', 'T'};
constexpr uint64_t kRw10Sectors = uint64_t{1} << 32;  // what a 32-bit LBA reaches

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A file too short to hold the mark, or one that fails to read there, counts as a plain image.
bool IsRecordImage(ImageFileReader& reader) {
  std::array<uint8_t, kRecordMark.size()> mark{};
  const auto n = reader.ReadAt(kImageRecordMark, mark);
  return n && *n == mark.size() && mark == kRecordMark;
}

// `endSector` is one past the last sector needed, so 1000 fits a drive of exactly 1000 sectors. A
// drive whose capacity cannot be read is refused and shown as 0 in the debug line.
bool Fits(std::string_view devicePath, uint64_t endSector, const std::filesystem::path& file) {
  const auto sectors = ImageDriveSectors(devicePath);
  if (sectors && endSector <= *sectors) return true;
  DebugPrint("Copy image: %s needs %llu sectors, the drive has %llu: not copied\r\n", file.c_str(),
             static_cast<unsigned long long>(endSector),
             static_cast<unsigned long long>(sectors.value_or(0)));
  return false;
}

}  // namespace

std::optional<uint64_t> ImageDriveSectors(std::string_view devicePath) {
  const std::array<uint8_t, 10> cdb = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::array<uint8_t, 8> reply{};
  if (ReadSCSICommandFixedTimeOut(devicePath, cdb, reply) != 1) return std::nullopt;
  // The reply holds the last sector's address, most significant byte first: 00 00 03 E7 is 999, so
  // the drive has 1000 sectors. The 64-bit type keeps the addition from wrapping at 0xFFFFFFFF.
  const uint64_t last =
      uint32_t{reply[0]} << 24 | uint32_t{reply[1]} << 16 | uint32_t{reply[2]} << 8 | reply[3];
  return last + 1;
}

// Returns 1 only when the whole file is written. A failure part way returns 0 and leaves the
// earlier chunks on the drive.
int FlushGhostImg(std::string_view devicePath, const std::filesystem::path& file) {
  auto reader = ImageFileReader::Open(file);
  if (!reader) return 0;
  if (IsRecordImage(*reader)) return FlushGhostNTFSImg(devicePath, file);

  const uint64_t length = reader->Length();
  if (length == 0) return 0;
  // Rounds up, so a file one byte longer than a chunk takes two. The capacity check below uses the
  // rounded size, which also keeps the sector numbers within 32 bits.
  const uint64_t chunks = (length + kImageChunkBytes - 1) / kImageChunkBytes;
  if (!Fits(devicePath, chunks * kImageChunkSectors, file)) return 0;
  std::vector<uint8_t> buffer(kImageChunkBytes);
  for (uint64_t k = 0; k < chunks; ++k) {
    // The last read may be short. Clearing first makes the rest of that chunk zeros instead of
    // bytes left from the chunk before.
    std::memset(buffer.data(), 0, buffer.size());
    if (!reader->ReadAt(k * kImageChunkBytes, buffer)) return 0;
    if (SCSI_Write10(devicePath, buffer, static_cast<uint32_t>(k * kImageChunkSectors)) != 1)
      return 0;
  }
  return 1;
}

int ReadGhostImg(std::string_view devicePath, const std::filesystem::path& file, uint32_t sizeMB) {
  const uint64_t bytes = uint64_t{sizeMB} * kMiB;  // a whole number of chunks
  const uint64_t chunks = bytes / kImageChunkBytes;
  // Refuses a size of 0 and any size whose sector numbers would be cut by the 32-bit cast in the
  // loop.
  if (chunks == 0 || chunks * kImageChunkSectors > kRw10Sectors) return 0;
  auto writer = ImageFileWriter::Create(file);
  if (!writer) return 0;
  std::vector<uint8_t> buffer(kImageChunkBytes);
  for (uint64_t k = 0; k < chunks; ++k) {
    std::memset(buffer.data(), 0, buffer.size());
    if (SCSI_Read10(devicePath, buffer, static_cast<uint32_t>(k * kImageChunkSectors)) != 1)
      return 0;
    if (!writer->WriteAt(k * kImageChunkBytes, buffer)) return 0;
  }
  // Commit is reached only after every chunk has been read and written; the failure paths return
  // without it.
  return writer->Commit(bytes) ? 1 : 0;
}

// Writes every record's data at its LBA; false at the first failing read or write. Every
// record's place is checked against the drive before the first write.
bool WriteRecords(std::string_view devicePath, ImageFileReader& reader,
                  const std::filesystem::path& file) {
  const uint64_t records = reader.Length() / kImageRecordBytes;
  uint64_t endSector = 0;
  std::array<uint8_t, 4> lba{};
  for (uint64_t r = 0; r < records; ++r) {
    if (reader.ReadAt(r * kImageRecordBytes + kImageRecordLba, lba) != lba.size()) return false;
    // Records need not be in address order, so the highest end is kept. The sum is 64-bit and
    // cannot wrap for an address near the 32-bit limit.
    endSector = std::max<uint64_t>(endSector, uint64_t{Le32(lba.data())} + kImageRecordSectors);
  }
  if (records > 0 && !Fits(devicePath, endSector, file)) return false;
  std::vector<uint8_t> record(kImageRecordBytes);
  for (uint64_t r = 0; r < records; ++r) {
    std::memset(record.data(), 0, record.size());
    if (reader.ReadAt(r * kImageRecordBytes, record) != record.size()) return false;
    // Only the data part goes to the drive; the target address comes from the record itself.
    const auto data = std::span(record).first(kImageRecordData);
    if (SCSI_Write10(devicePath, data, Le32(&record[kImageRecordLba])) != 1) {
      DebugPrint("Copy image: record %llu of %s not written\r\n",
                 static_cast<unsigned long long>(r), file.c_str());
      return false;
    }
  }
  return true;
}

int FlushGhostNTFSImg(std::string_view devicePath, const std::filesystem::path& file) {
  auto reader = ImageFileReader::Open(file);
  if (!reader) return 0;
  // The volume lock keeps the host's file systems off the volume while the records go to the
  // physical drive.
  std::string letter;
  // Stays empty when the disk has no drive letter; the records are then written without a lock.
  VolumeHandle volume;
  if (GetDriveLetterOfDisk(devicePath, letter) == 1) {
    volume = OpenVolumeByLetter(letter);
    if (!volume) return 0;
    if (!LockVolume(volume)) {
      CloseDeviceHandle(volume);
      return 0;
    }
  }
  // The result is kept, not returned at once, so that the volume is unlocked and closed after a
  // failed write too.
  const bool written = WriteRecords(devicePath, *reader, file);
  if (!volume) return written ? 1 : 0;
  if (!UnlockVolume(volume)) {
    CloseDeviceHandle(volume);
    return 0;
  }
  const bool closed = CloseDeviceHandle(volume);
  return written && closed ? 1 : 0;
}

bool ReadBootSector(std::string_view devicePath, std::span<uint8_t> buffer) {
  if (buffer.size() < kImageChunkBytes) return false;
  const auto chunk = buffer.first(kImageChunkBytes);
  if (SCSI_Read10(devicePath, chunk, 0) != 1) return false;
  // 0xEB is the x86 short jump that commonly opens a boot sector, so sector 0 is then taken as the
  // volume's own. Otherwise the chunk at kPartitionBootSector replaces it in the buffer.
  if (chunk[0] == 0xEB) return true;
  return SCSI_Read10(devicePath, chunk, kPartitionBootSector) == 1;
}

bool CheckImgPattern(std::string_view devicePath) {
  std::vector<uint8_t> buffer(kImageChunkBytes);
  return ReadBootSector(devicePath, buffer);
}

uint32_t UsedSpaceMB(std::string_view volume) {
  uint64_t used = 0;
  if (!volume.empty())
    if (const auto space = platform::Disks().SpaceOf(volume))
      used = space->totalBytes - std::min(space->freeBytes, space->totalBytes);
  // Adding 1 covers a partly used megabyte and makes the result at least 1: 1.5 MiB gives 2,
  // exactly 2 MiB gives 3, and an unknown volume gives 1.
  return static_cast<uint32_t>(std::min<uint64_t>(used / kMiB + 1, UINT32_MAX));
}

uint32_t DumpSizeMB(std::span<const uint8_t> bootSector, uint32_t usedMB) {
  constexpr std::string_view kExfat = "EXFAT";
  const bool exfat =
      bootSector.size() >= 8 && std::equal(kExfat.begin(), kExfat.end(), bootSector.begin() + 3);
  const size_t at = exfat ? 88 : 36;
  if (bootSector.size() < at + 2) return usedMB;
  const uint32_t fatArea = uint32_t{bootSector[at]} | uint32_t{bootSector[at + 1]} << 8;
  // A value of 976 adds nothing (2047 / 2048), and 977 adds one megabyte (2049 / 2048).
  return (2 * fatArea + 95) / 2048 + usedMB;
}

Task<void> GenImageBnClick(UiPort& ui) {
  AssertMainThread("GenImageBnClick");
  const auto file =
      ui.Input("Image Path", "Please Input Path of Dump Image", "c:\\KXSSD.img", false);
  if (!file) {
    ui.Message("Dump Image Fail");
    co_return;
  }
  RunRecords& run = TheRunRecords();
  const int ports = PortsToVisit(run.HubPortCount);
  int port = 0;
  while (port < ports && run.PortStatusTable[static_cast<size_t>(port)].Present == 0) ++port;
  if (port == ports) co_return;  // no drive: nothing to dump, nothing to say
  PortRecord& live = run.PortStatusTable[static_cast<size_t>(port)];
  const std::string path = TheStation().Route(port)->DevicePath;

  // The disk reads and the copy run off the main thread.
  std::optional<uint32_t> used;
  // The lambda uses this coroutine's locals by reference, so they must stay alive until the
  // awaited work ends. `used` is set only after a complete dump, so an empty one stands for any
  // failure.
  co_await OffMainThread([&] {
    std::vector<uint8_t> boot(kImageChunkBytes);
    if (!ReadBootSector(path, boot)) return;
    std::string letter;
    GetDriveLetterOfDisk(path, letter);
    live.DriveLetter = letter;
    const uint32_t usedMB = UsedSpaceMB(letter);
    if (ReadGhostImg(path, *file, DumpSizeMB(boot, usedMB)) == 1) used = usedMB;
  });
  if (!used) {
    ui.Message("Dump Image Fail");
    co_return;
  }
  char message[kDebugMessageMax + 1];
  std::snprintf(message, sizeof message, "Dump %dMB image to %s successfully", int(*used),
                file->c_str());
  ui.Message(message);
}

}  // namespace kx
