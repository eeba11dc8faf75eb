// The SCSI command blocks the checks send, spelled out so a failing check shows the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kx::kernel_test {

constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;

inline std::array<uint8_t, 6> Inquiry(uint8_t length) {
  return {0x12, 0, 0, 0, length, 0};
}

inline std::array<uint8_t, 10> ReadCapacity10() {
  return {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// READ(10) or WRITE(10) of blocks 512-byte sectors at lba.
inline std::array<uint8_t, 10> ReadWrite10(uint8_t opcode, uint32_t lba, uint16_t blocks) {
  return {opcode,
          0,
          static_cast<uint8_t>(lba >> 24),
          static_cast<uint8_t>(lba >> 16),
          static_cast<uint8_t>(lba >> 8),
          static_cast<uint8_t>(lba),
          0,
          static_cast<uint8_t>(blocks >> 8),
          static_cast<uint8_t>(blocks),
          0};
}

inline uint32_t BigEndian32(std::span<const uint8_t> bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

}  // namespace kx::kernel_test
