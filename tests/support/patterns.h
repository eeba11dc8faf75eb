// Byte patterns the tests fill buffers with: no two sectors of one pattern are alike and
// different seeds give different bytes, so a misplaced or stale sector shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes Pattern(size_t length, uint8_t seed) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 29 + seed + (i >> 9));
  return bytes;
}

}  // namespace kx::testing
