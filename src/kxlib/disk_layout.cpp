#include "kxlib/disk_layout.h"

#include <algorithm>
#include <system_error>

#include "kxlib/drive_data.h"
#include "kxlib/usb_enumeration.h"
#include "platform/platform.h"

namespace kx {

namespace {

using platform::DiskAccess;
using platform::DiskShare;

// Our master boot record code, for a BIOS that loads sector 0 to 0:7C00 and jumps to it with
// the boot drive in DL. Offsets and instructions on the right.
constexpr uint8_t kBootCode[] = {
    // Stack below 0:7C00; move the sector to 0:0600, out of the way of the boot sector it loads.
    0xFA,                          // 000 cli
    0x31, 0xC0,                    // 001 xor ax,ax
    0x8E, 0xD0,                    // 003 mov ss,ax
    0xBC, 0x00, 0x7C,              // 005 mov sp,0x7c00
    0x8E, 0xD8,                    // 008 mov ds,ax
    0x8E, 0xC0,                    // 00A mov es,ax
    0xBE, 0x00, 0x7C,              // 00C mov si,0x7c00
    0xBF, 0x00, 0x06,              // 00F mov di,0x600
    0xB9, 0x00, 0x01,              // 012 mov cx,0x100
    0xFC,                          // 015 cld
    0xF3, 0xA5,                    // 016 rep movs word es:[di],word [si]
    0xEA, 0x1D, 0x06, 0x00, 0x00,  // 018 jmp 0x0:0x61d
    // Scan the four entries (0:07BE after the move): one active (0x80) at most, the others 0.
    0xFB,              // 01D sti
    0xBE, 0xBE, 0x07,  // 01E mov si,0x7be
    0xB9, 0x04, 0x00,  // 021 mov cx,0x4
    0x31, 0xED,        // 024 xor bp,bp
    0x8A, 0x04,        // 026 mov al,byte [si]
    0x84, 0xC0,        // 028 test al,al
    0x74, 0x0A,        // 02A je 0x36
    0x3C, 0x80,        // 02C cmp al,0x80
    0x75, 0x72,        // 02E jne 0xa2
    0x85, 0xED,        // 030 test bp,bp
    0x75, 0x6E,        // 032 jne 0xa2
    0x89, 0xF5,        // 034 mov bp,si
    0x83, 0xC6, 0x10,  // 036 add si,0x10
    0xE2, 0xEB,        // 039 loop 0x26
    // No active entry: hand back to the firmware.
    0x85, 0xED,  // 03B test bp,bp
    0x75, 0x04,  // 03D jne 0x43
    0xCD, 0x18,  // 03F int 0x18
    0xEB, 0x7E,  // 041 jmp 0xc1
    // Read the active partition's first sector to 0:7C00 (five tries): by LBA when the drive has
    // the extended calls,
    0xBF, 0x05, 0x00,        // 043 mov di,0x5
    0xB4, 0x41,              // 046 mov ah,0x41
    0xBB, 0xAA, 0x55,        // 048 mov bx,0x55aa
    0xCD, 0x13,              // 04B int 0x13
    0x72, 0x2B,              // 04D jb 0x7a
    0x81, 0xFB, 0x55, 0xAA,  // 04F cmp bx,0xaa55
    0x75, 0x25,              // 053 jne 0x7a
    0xF6, 0xC1, 0x01,        // 055 test cl,0x1
    0x74, 0x20,              // 058 je 0x7a
    0x6A, 0x00,              // 05A push 0x0
    0x6A, 0x00,              // 05C push 0x0
    0xFF, 0x76, 0x0A,        // 05E push word [bp+0xa]
    0xFF, 0x76, 0x08,        // 061 push word [bp+0x8]
    0x6A, 0x00,              // 064 push 0x0
    0x68, 0x00, 0x7C,        // 066 push 0x7c00
    0x6A, 0x01,              // 069 push 0x1
    0x6A, 0x10,              // 06B push 0x10
    0x89, 0xE6,              // 06D mov si,sp
    0xB4, 0x42,              // 06F mov ah,0x42
    0xCD, 0x13,              // 071 int 0x13
    0x8D, 0x64, 0x10,        // 073 lea sp,[si+0x10]
    0x73, 0x1B,              // 076 jae 0x93
    0xEB, 0x10,              // 078 jmp 0x8a
    // else by its CHS fields.
    0xB8, 0x01, 0x02,  // 07A mov ax,0x201
    0xBB, 0x00, 0x7C,  // 07D mov bx,0x7c00
    0x8B, 0x4E, 0x02,  // 080 mov cx,word [bp+0x2]
    0x8A, 0x76, 0x01,  // 083 mov dh,byte [bp+0x1]
    0xCD, 0x13,        // 086 int 0x13
    0x73, 0x09,        // 088 jae 0x93
    // A failed try resets the drive.
    0x4F,        // 08A dec di
    0x74, 0x1A,  // 08B je 0xa7
    0x30, 0xE4,  // 08D xor ah,ah
    0xCD, 0x13,  // 08F int 0x13
    0xEB, 0xB3,  // 091 jmp 0x46
    // Jump to a boot sector that ends in 55 AA, with SI pointing at its entry.
    0x81, 0x3E, 0xFE, 0x7D, 0x55, 0xAA,  // 093 cmp word 0x7dfe,0xaa55
    0x75, 0x11,                          // 099 jne 0xac
    0x89, 0xEE,                          // 09B mov si,bp
    0xEA, 0x00, 0x7C, 0x00, 0x00,        // 09D jmp 0x0:0x7c00
    // Messages: the low byte of each message's offset, read from 437..439 (0:07B5), plus 0:0700.
    0xA0, 0xB5, 0x07,  // 0A2 mov al,0x7b5
    0xEB, 0x08,        // 0A5 jmp 0xaf
    0xA0, 0xB6, 0x07,  // 0A7 mov al,0x7b6
    0xEB, 0x03,        // 0AA jmp 0xaf
    0xA0, 0xB7, 0x07,  // 0AC mov al,0x7b7
    // Print the message (teletype output) and stop.
    0xB4, 0x07,        // 0AF mov ah,0x7
    0x89, 0xC6,        // 0B1 mov si,ax
    0xAC,              // 0B3 lods al,byte [si]
    0x84, 0xC0,        // 0B4 test al,al
    0x74, 0x09,        // 0B6 je 0xc1
    0xBB, 0x07, 0x00,  // 0B8 mov bx,0x7
    0xB4, 0x0E,        // 0BB mov ah,0xe
    0xCD, 0x10,        // 0BD int 0x10
    0xEB, 0xF2,        // 0BF jmp 0xb3
    0xF4,              // 0C1 hlt
    0xEB, 0xFD,        // 0C2 jmp 0xc1
};

struct MbrMessage {
  size_t offset;
  std::string_view text;  // stored with its terminating zero
};
constexpr MbrMessage kMbrMessages[] = {
    {0x12C, "Invalid partition table"},
    {0x144, "Error loading operating system"},
    {0x163, "Missing operating system"},
};
constexpr size_t kMessageOffsetBytes = 437;  // the low bytes of the three offsets
constexpr size_t kBootCodeEnd = 380;         // boot code and messages end below this

static_assert(sizeof(kBootCode) <= kMbrMessages[0].offset);
static_assert(kMbrMessages[2].offset + kMbrMessages[2].text.size() + 1 <= kBootCodeEnd);

constexpr std::array<uint8_t, platform::kMbrBytes> BuildMbrTemplate() {
  std::array<uint8_t, platform::kMbrBytes> s{};
  std::copy(std::begin(kBootCode), std::end(kBootCode), s.begin());
  for (size_t i = 0; i < std::size(kMbrMessages); ++i) {
    const MbrMessage& m = kMbrMessages[i];
    std::copy(m.text.begin(), m.text.end(), s.begin() + static_cast<ptrdiff_t>(m.offset));
    s[kMessageOffsetBytes + i] = static_cast<uint8_t>(m.offset);
  }
  for (size_t i = 0; i < 4; ++i)
    s[platform::kMbrSignatureOffset + i] = static_cast<uint8_t>(kMbrTemplateSignature >> (8 * i));
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// The end of the last whole cylinder, in bytes; the partition runs from kPartitionStartBytes to
// it. 0 when that leaves no room for a partition.
uint64_t PartitionEnd(uint64_t cylinders, const platform::DiskGeometry& g) {
  const uint64_t end = cylinders * g.tracksPerCylinder * g.sectorsPerTrack * g.bytesPerSector;
  return end > kPartitionStartBytes ? end : 0;
}

// The one FAT32 partition of both layout writers, into the layout as read.
void FillSinglePartition(platform::MbrLayout& layout, uint64_t end) {
  platform::MbrPartition& p = layout.partitions[0];
  p.startingOffset = kPartitionStartBytes;
  p.length = end - kPartitionStartBytes;
  p.type = kPartitionTypeFat32;
  p.bootable = false;
}

}  // namespace

const std::array<uint8_t, platform::kMbrBytes> MbrTemplate = BuildMbrTemplate();

bool IsWindows2000() {
  return false;
}

int CreateSinglePartition(std::string_view devicePath, int port) {
  const uint32_t capacity = GetDriveCapacity(port);
  auto disk = platform::Disks().Open(devicePath, DiskAccess::ReadWrite, DiskShare::Shared);
  if (!disk) return 0;
  const auto geometry = disk->Geometry();
  if (!geometry) return 0;
  // Whole cylinders of the capacity, in the 32-bit arithmetic of the sector count.
  const uint32_t cylinderSectors = geometry->tracksPerCylinder * geometry->sectorsPerTrack;
  const uint32_t cylinders = cylinderSectors == 0 ? 0 : capacity / cylinderSectors;
  const uint64_t end = PartitionEnd(cylinders, *geometry);
  if (end == 0 || !disk->CreateMbrDisk(0)) return 0;
  auto layout = disk->Layout();
  if (!layout) return 0;
  FillSinglePartition(*layout, end);
  const bool ok = disk->SetLayout(*layout) && disk->RereadPartitions() && disk->RereadPartitions();
  disk->Close();
  return ok ? 1 : 0;
}

int WriteDefaultMBR(std::string_view devicePath) {
  auto disk = platform::Disks().Open(devicePath, DiskAccess::ReadWrite, DiskShare::Shared);
  if (!disk) return 0;
  const auto geometry = disk->Geometry();
  if (!geometry) return 0;
  const uint64_t end = PartitionEnd(geometry->cylinders, *geometry);
  if (end == 0 || !disk->Write(0, MbrTemplate)) return 0;
  auto layout = disk->Layout();
  if (!layout) return 0;
  FillSinglePartition(*layout, end);
  const bool ok = disk->SetLayout(*layout);
  disk->Close();
  return ok ? 1 : 0;
}

int GetDriveLetterOfDisk(std::string_view devicePath, std::string& letter) {
  platform::StorageDeviceNumber diskNumber;
  if (!GetStorageDeviceNumber(devicePath, &diskNumber)) return 0;
  platform::DiskControl& disks = platform::Disks();
  const auto volume = disks.FirstPartition(devicePath);
  if (!volume || disks.IsSystemDisk(*volume)) return 0;
  const auto volumeNumber = disks.DeviceNumber(*volume);
  if (!volumeNumber || !platform::SameDisk(*volumeNumber, diskNumber)) return 0;
  letter = *volume;
  return 1;
}

int VolumeAccessible(std::string_view letter, std::string& why) {
  const int error = platform::Disks().AccessError(letter);
  if (error == 0) return 1;
  why = std::error_code(error, std::generic_category()).message();
  return 0;
}

VolumeHandle OpenVolumeByLetter(std::string_view letter) {
  platform::DiskControl& disks = platform::Disks();
  switch (disks.KindOf(letter)) {
    case platform::VolumeKind::Removable:
    case platform::VolumeKind::Fixed:
      return disks.Open(letter, DiskAccess::ReadWrite, DiskShare::Shared);
    case platform::VolumeKind::CdRom:
      return disks.Open(letter, DiskAccess::ReadOnly, DiskShare::Shared);
    default:
      return nullptr;
  }
}

bool CloseDeviceHandle(VolumeHandle& handle) {
  if (!handle) return false;
  const bool closed = handle->Close();
  handle.reset();
  return closed;
}

int CompareBytes(std::span<const uint8_t> a, std::span<const uint8_t> b, size_t n) {
  if (n > a.size() || n > b.size()) return 1;
  return std::equal(a.begin(), a.begin() + static_cast<ptrdiff_t>(n), b.begin()) ? 0 : 1;
}

}  // namespace kx
