/*
 * Works on a drive through sector writes and standard commands: filling the whole capacity,
 * searching the SMART attribute table, setting a new maximum address and looking at the partition
 * table. The functions share no state and need no order among themselves; each reports through its
 * bool. The temperature check and the address limit first call WaitLeaveLoaderMode, the other two
 * do not.
 */
#include "production/erase_and_limits.h"

#include <algorithm>
#include <array>
#include <vector>

#include "kxlib/drive_data.h"
#include "kxlib/vendor_commands.h"
#include "kxlib/vendor_packet.h"
#include "production/drive_state.h"

namespace kx {

namespace {

constexpr size_t kSmartAttributesAt = 2;
constexpr size_t kSmartAttributeBytes = 12;
constexpr size_t kSmartAttributes = 30;
constexpr size_t kSmartRawAt = 5;
constexpr uint64_t kLba28Limit = 0x0FFFFFFF;  // from this count on, the 48-bit commands
constexpr uint64_t kLba48Sectors = uint64_t{1} << 48;
constexpr size_t kPartitionTypes[] = {450, 466, 482, 498};

bool Ok(VcResult result) {
  return result == VcResult::Success;
}

}  // namespace

bool EraseAllData(int port) {
  const uint32_t sectors = GetCapacitySectors(port);
  if (sectors == 0) return false;  // nothing known to erase: never a pass
  std::vector<uint8_t> block(size_t{kEraseTransferSectors} * kSectorSize, 0xFF);
  for (uint32_t lba = 0; lba < sectors;) {
    // The last transfer is cut to what is left: 300 sectors go out as 128, 128 and 44, so lba ends
    // exactly at the capacity.
    const auto count = static_cast<uint16_t>(std::min(kEraseTransferSectors, sectors - lba));
    if (!VA_WriteSectors(port, block, count, lba)) return false;
    lba += count;
  }
  return true;
}

bool CheckTemperature(int port, std::span<uint8_t> buffer, uint8_t maximum, uint8_t& temperature) {
  WaitLeaveLoaderMode(port, buffer);
  temperature = 0;
  if (buffer.size() >= kSectorSize && Ok(VC_STD_SmartReadData(port, 1, buffer))) {
    for (size_t i = 0; i < kSmartAttributes; ++i) {
      const size_t at = kSmartAttributesAt + i * kSmartAttributeBytes;
      if (buffer[at] != kTemperatureAttribute) continue;
      temperature = buffer[at + kSmartRawAt];
      break;
    }
  }
  return temperature <= maximum;
}

bool SetMaxLBA(int port, std::span<uint8_t> buffer, uint64_t count) {
  WaitLeaveLoaderMode(port, buffer);
  if (count == 0 || count > kLba48Sectors) return false;
  const uint64_t last = count - 1;
  // The shift test catches counts such as 0x100000000, whose low 32 bits are 0 and would pass for
  // a small count.
  if ((count >> 32) != 0 || (count & 0xFFFFFFFF) >= kLba28Limit) {
    // ATA wants the native maximum read directly before the new one is set, so the second command
    // goes out only after the first succeeded.
    return Ok(VC_STD_ReadNativeMaxAddressExt(port)) &&
           Ok(VC_STD_SetMaxAddressExt(port, static_cast<uint32_t>(last),
                                      static_cast<uint32_t>(last >> 32)));
  }
  return Ok(VC_STD_ReadNativeMaxAddress(port)) &&
         Ok(VC_STD_SetMaxAddress(port, static_cast<uint32_t>(last)));
}

bool HasNtfsPartition(int port) {
  std::array<uint8_t, kSectorSize> sector{};
  if (!Ok(VC_STD_ReadSectors(port, 1, 0, sector))) return false;
  if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
  return std::any_of(std::begin(kPartitionTypes), std::end(kPartitionTypes),
                     [&](size_t at) { return sector[at] == kNtfsPartitionType; });
}

}  // namespace kx
