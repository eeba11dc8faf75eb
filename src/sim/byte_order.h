// Big-endian fields of command blocks and vendor packets, read and written inside their span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kx::sim {

// A field that lies (partly) past the end of the span reads as 0 there.
inline uint8_t ByteAt(std::span<const uint8_t> bytes, size_t at) {
  return at < bytes.size() ? bytes[at] : 0;
}

inline uint16_t Be16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(ByteAt(bytes, at) << 8 | ByteAt(bytes, at + 1));
}

inline uint32_t Be32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(Be16(bytes, at)) << 16 | Be16(bytes, at + 2);
}

inline void PutBe16(std::span<uint8_t> bytes, size_t at, uint16_t value) {
  if (at + 2 > bytes.size()) return;
  bytes[at] = static_cast<uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<uint8_t>(value);
}

inline void PutBe32(std::span<uint8_t> bytes, size_t at, uint32_t value) {
  PutBe16(bytes, at, static_cast<uint16_t>(value >> 16));
  PutBe16(bytes, at + 2, static_cast<uint16_t>(value));
}

}  // namespace kx::sim
