/*
 * Turns the raw bytes of a drive's answer into values: sense data into its key and codes, and
 * byte-wide LBA registers into sector addresses and back. The sense readers test senseLength
 * before indexing, so a missing or short reply yields 0.
 */
#include "platform/device_io.h"

namespace kx::platform {

namespace {
// Bit 7 is a flag beside the response code, so it is masked off: 0xF0 counts as fixed sense, like
// 0x70.
bool IsDescriptorSense(uint8_t code) {
  return (code & 0x7F) == 0x72 || (code & 0x7F) == 0x73;
}
}  // namespace

uint8_t PassThroughResult::SenseKey() const {
  if (senseLength < 3) return 0;
  if (IsDescriptorSense(sense[0])) return sense[1] & 0x0F;
  return sense[2] & 0x0F;
}

uint8_t PassThroughResult::Asc() const {
  if (senseLength >= 3 && IsDescriptorSense(sense[0])) return sense[2];
  return senseLength > 12 ? sense[12] : 0;
}

uint8_t PassThroughResult::Ascq() const {
  // Descriptor sense of only three bytes fails this test and the next one too, giving 0.
  if (senseLength >= 4 && IsDescriptorSense(sense[0])) return sense[3];
  return senseLength > 13 ? sense[13] : 0;
}

uint64_t AtaRegisters::Lba48() const {
  return uint64_t{current.LbaLow} | uint64_t{current.LbaMid} << 8 |
         uint64_t{current.LbaHigh} << 16 | uint64_t{previous.LbaLow} << 24 |
         uint64_t{previous.LbaMid} << 32 | uint64_t{previous.LbaHigh} << 40;
}

uint32_t AtaRegisters::Lba28() const {
  return uint32_t{current.LbaLow} | uint32_t{current.LbaMid} << 8 |
         uint32_t{current.LbaHigh} << 16 | uint32_t(current.Device & 0x0F) << 24;
}

void AtaRegisters::SetLba48(uint64_t lba) {
  current.LbaLow = static_cast<uint8_t>(lba);
  current.LbaMid = static_cast<uint8_t>(lba >> 8);
  current.LbaHigh = static_cast<uint8_t>(lba >> 16);
  previous.LbaLow = static_cast<uint8_t>(lba >> 24);
  previous.LbaMid = static_cast<uint8_t>(lba >> 32);
  previous.LbaHigh = static_cast<uint8_t>(lba >> 40);
}

void AtaRegisters::SetLba28(uint32_t lba) {
  current.LbaLow = static_cast<uint8_t>(lba);
  current.LbaMid = static_cast<uint8_t>(lba >> 8);
  current.LbaHigh = static_cast<uint8_t>(lba >> 16);
  // For 0x12345678 the low nibble becomes 2; bits 28 and up are dropped.
  current.Device = static_cast<uint8_t>((current.Device & 0xF0) | ((lba >> 24) & 0x0F));
}

}  // namespace kx::platform
