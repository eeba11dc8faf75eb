// Disk and volume controls: what the station does to a drive as one of the host's disks rather
// than through pass-through commands. It opens a disk or a volume by path, moves bytes at 64-bit
// offsets, reads the size and geometry, writes the MBR partition layout and has the host re-read
// it, finds the disk's first partition (the volume the host made of it), locks a volume against
// the host's file systems and tells the storage device number that ties a volume to its disk.
//
// Paths: a disk is named by its device path (what DeviceIo takes); a volume by the path that
// FirstPartition returned. Every handle is opened for one task and closed by its owner. The
// storage device numbers agree with the USB topology's (UsbTopology::StorageNumber).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/usb_topology.h"

namespace kx::platform {

// Heads and sectors per track of the translation every disk without a firmware geometry gets;
// the cylinder count is the whole cylinders of the disk's size.
constexpr uint32_t kStandardTracksPerCylinder = 255;
constexpr uint32_t kStandardSectorsPerTrack = 63;

struct DiskGeometry {
  uint64_t cylinders = 0;
  uint32_t tracksPerCylinder = 0;
  uint32_t sectorsPerTrack = 0;
  uint32_t bytesPerSector = 0;
};

// The standard translation of a disk of `sizeBytes` bytes in sectors of `bytesPerSector`.
DiskGeometry StandardGeometry(uint64_t sizeBytes, uint32_t bytesPerSector);

// A volume lies on a disk when both have the same device type and device number (the record
// is the USB topology's, usb_topology.h).
inline bool SameDisk(const StorageDeviceNumber& a, const StorageDeviceNumber& b) {
  return a.deviceType == b.deviceType && a.deviceNumber == b.deviceNumber;
}

// One primary partition of an MBR layout, in bytes from the start of the disk.
struct MbrPartition {
  uint64_t startingOffset = 0;
  uint64_t length = 0;
  uint8_t type = 0;  // 0: the slot is empty
  bool bootable = false;
  bool Used() const { return type != 0 && length != 0; }
};

struct MbrLayout {
  uint32_t signature = 0;
  std::array<MbrPartition, 4> partitions{};
};

constexpr size_t kMbrBytes = 512;
// The partition table inside the first sector: the disk signature at 440, four 16-byte entries
// at 446, the boot signature 55 AA at 510.
constexpr size_t kMbrSignatureOffset = 440;
constexpr size_t kMbrTableOffset = 446;

// The layout a first sector holds (offsets in bytes of sectors of `bytesPerSector`); without the
// boot signature the disk has no partitions and the signature reads 0.
MbrLayout DecodeMbr(std::span<const uint8_t, kMbrBytes> sector, uint32_t bytesPerSector);
// Writes the disk signature, the four entries (start and length in sectors of `bytesPerSector`;
// CHS fields in the standard translation) and the boot signature into the sector; bytes 0..439
// (the boot code) and 444..445 stay as they are. False when an entry does not fit the table's
// 32-bit sector fields or does not lie on whole sectors.
bool EncodeMbr(const MbrLayout& layout, uint32_t bytesPerSector,
               std::span<uint8_t, kMbrBytes> sector);

enum class DiskAccess : uint8_t { ReadOnly, ReadWrite };
// Exclusive: no other opener (the host mounting a volume of the disk included) while the handle
// is open; the open fails when one is there already.
enum class DiskShare : uint8_t { Shared, Exclusive };

// What kind of volume a path names, in the order of the platform's drive types.
enum class VolumeKind : uint8_t {
  Unknown = 0,
  NoVolume = 1,
  Removable = 2,
  Fixed = 3,
  Remote = 4,
  CdRom = 5,
  RamDisk = 6,
};

// The size of a volume's file system and its free bytes (of the whole volume, not only what the
// caller may use).
struct VolumeSpace {
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;
};

class DiskHandle {
 public:
  virtual ~DiskHandle() = default;
  // Bytes at an offset (of a volume: from the volume's start); callers move whole sectors at
  // sector-aligned offsets. False when the range does not lie inside the disk or the transfer
  // fails.
  virtual bool Read(uint64_t offset, std::span<uint8_t> data) = 0;
  virtual bool Write(uint64_t offset, std::span<const uint8_t> data) = 0;
  virtual std::optional<uint64_t> SizeBytes() = 0;
  virtual std::optional<DiskGeometry> Geometry() = 0;
  // The MBR layout on the disk's first sector.
  virtual std::optional<MbrLayout> Layout() = 0;
  // Makes the disk an MBR disk without partitions, with this signature.
  virtual bool CreateMbrDisk(uint32_t signature) = 0;
  // Writes the layout into the partition table and has the host take it (as RereadPartitions).
  virtual bool SetLayout(const MbrLayout& layout) = 0;
  // Has the host re-read the partition table; its volumes come and go after it.
  virtual bool RereadPartitions() = 0;
  // Writes cached data to the device and drops what the host cached of it.
  virtual bool Flush() = 0;
  // A volume lock keeps the host's file systems off the volume until Unlock or Close.
  virtual bool Lock() = 0;
  virtual bool Unlock() = 0;
  virtual std::optional<StorageDeviceNumber> DeviceNumber() = 0;
  // Closes the handle (also releases a lock); false when the platform reported a failure. Every
  // later call fails.
  virtual bool Close() = 0;
};

class DiskControl {
 public:
  virtual ~DiskControl() = default;
  // Null when the path cannot be opened so.
  virtual std::unique_ptr<DiskHandle> Open(std::string_view path, DiskAccess access,
                                           DiskShare share) = 0;
  // The volume path of the disk's partition 1 once the host has it, else nullopt.
  virtual std::optional<std::string> FirstPartition(std::string_view diskPath) = 0;
  // 0 when this program may open the path for reading and writing now, else the system's error
  // number (EACCES while a new partition's node is not yet the program's: the host makes it
  // root's and hands it to the station's group a moment later). Opens nothing, so the host sees
  // no opener.
  virtual int AccessError(std::string_view path) = 0;
  virtual VolumeKind KindOf(std::string_view volumePath) = 0;
  // True for the disk (or a volume of the disk) that holds the running system.
  virtual bool IsSystemDisk(std::string_view path) = 0;
  // The storage device number of a disk or volume path, read without access rights.
  virtual std::optional<StorageDeviceNumber> DeviceNumber(std::string_view path) = 0;
  // The file system's size and free bytes of a volume the host has mounted; nullopt when it has
  // none of it mounted (or cannot tell).
  virtual std::optional<VolumeSpace> SpaceOf(std::string_view volumePath) = 0;
};

}  // namespace kx::platform
