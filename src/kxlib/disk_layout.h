// Disk layout, drive letters and volumes. The Disk Format item gives a drive a new layout with
// one primary FAT32 partition at sector 63, waits until the host has made a volume of it and
// formats it; the image functions find a drive's volume and open it directly. Every routine
// takes the drive's device path (or a volume's path), opens its own handle and closes it again.
//
// On this platform a drive's "drive letter" is the path of its volume: the node of the disk's
// first partition, there once the host has re-read the partition table (disk_control.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/disk_control.h"

namespace kx {

constexpr uint64_t kPartitionStartBytes = 0x7E00;  // sector 63 of 512-byte sectors
constexpr uint8_t kPartitionTypeFat32 = 0x0B;
constexpr uint32_t kMbrTemplateSignature = 0xB1732E49;

// The master boot record that WriteDefaultMBR writes to sector 0: boot code of our own (it loads
// the active partition's boot sector or shows one of its three messages), the messages
// "Invalid partition table" at 0x12C, "Error loading operating system" at 0x144 and "Missing
// operating system" at 0x163, zeros up to 436, the messages' offset low bytes 2C 44 63 at
// 437..439, the disk signature B1732E49 (little-endian) at 440, an empty partition table and
// 55 AA.
extern const std::array<uint8_t, platform::kMbrBytes> MbrTemplate;

// Always false: the station runs on no such system, so the Disk Format item always takes
// CreateSinglePartition.
bool IsWindows2000();

// Gives the disk one FAT32 partition from byte 32,256 to the last whole cylinder of the drive's
// capacity (GetDriveCapacity of the port) in the disk's geometry, after initialising it as an
// MBR disk; the host then re-reads the table (twice). 1 success, 0 failure; a step that fails
// skips the rest. A capacity below one cylinder past the start fails before anything is written.
int CreateSinglePartition(std::string_view devicePath, int port);
// Writes MbrTemplate to sector 0, then the same one-partition layout with the cylinder count of
// the disk's geometry. 1 success, 0 failure.
int WriteDefaultMBR(std::string_view devicePath);

// The drive's volume: the disk's first partition once the host shows it, whose storage device
// number names the same disk as the device path's (GetStorageDeviceNumber), and never on the
// disk that holds the running system. 1 found (the volume path in `letter`), 0 not (yet) there.
int GetDriveLetterOfDisk(std::string_view devicePath, std::string& letter);

// Whether this program may open the volume for reading and writing now: 1 yes; 0 not (yet),
// with the system's reason in `why`. The host makes a new partition's node root's and hands it
// to the station's group a moment after the node appears.
int VolumeAccessible(std::string_view letter, std::string& why);

using VolumeHandle = std::unique_ptr<platform::DiskHandle>;
// Removable and fixed volumes open for reading and writing, CD-ROMs for reading only; any other
// kind (remote, RAM disk, no volume) is refused (null) without opening. Shared opens.
VolumeHandle OpenVolumeByLetter(std::string_view letter);
// Closes and releases the handle; true when the close succeeded (false for no handle).
bool CloseDeviceHandle(VolumeHandle& handle);

// 1 when any of the first n bytes of a and b differ, 0 when all are equal (0 for n = 0). A
// buffer shorter than n bytes cannot be equal on n bytes: 1.
int CompareBytes(std::span<const uint8_t> a, std::span<const uint8_t> b, size_t n);

}  // namespace kx
