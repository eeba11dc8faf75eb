// Four small steps on a drive that runs its own firmware: overwriting the whole user area
// ("EraseAllData"), the temperature from the SMART data ("Check Temperature"), limiting the
// addressable capacity ("Set Max LBA") and telling whether the drive carries an NTFS partition
// (the START checks refuse such drives unless told otherwise).
#pragma once

#include <cstdint>
#include <span>

namespace kx {

inline constexpr uint32_t kEraseTransferSectors = 128;  // 64 KB of 0xFF per write
inline constexpr uint8_t kTemperatureAttribute = 194;
inline constexpr uint8_t kNtfsPartitionType = 7;

// Writes 0xFF into every sector from LBA 0 up, 128 sectors at a time. False at the first failed
// write (the sectors before it hold 0xFF), and for a drive whose capacity reads as 0.
bool EraseAllData(int port);

// Leaves loader mode, reads the SMART data into the buffer (512 bytes at least) and takes the
// first raw byte of attribute 194; `temperature` is that value, or 0 when the data cannot be
// read or has no such attribute. False only when the temperature is above `maximum`.
bool CheckTemperature(int port, std::span<uint8_t> buffer, uint8_t maximum, uint8_t& temperature);

// Leaves loader mode, then sets the drive's maximum address to count - 1: with READ NATIVE MAX
// ADDRESS and SET MAX ADDRESS, or their 48-bit forms when the count needs more than 28 bits. A
// count of 0, or one beyond 48 bits, is refused (false, nothing sent). True when both commands
// succeeded.
bool SetMaxLBA(int port, std::span<uint8_t> buffer, uint64_t count);

// True when sector 0 carries the boot signature 55 AA and one of its four partition entries has
// type 7.
bool HasNtfsPartition(int port);

}  // namespace kx
