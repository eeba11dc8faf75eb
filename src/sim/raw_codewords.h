// The raw page layout the diagnostic program's raw page read (0x09) answers: the page as the
// flash holds it, one 1 KB codeword after the other, each followed by its 4 spare bytes and its
// BCH parity bytes; then 0xFF to the end of the transfer.
//
// What the sim chooses where nothing fixes it: the ECC mode is packet byte 9 (as in every flash
// page command) and selects 14, 28, 42 or 70 parity bytes for the modes 0..3; another mode is
// refused. The spare bytes are never programmed (0xFF). The parity bytes are a stand-in, not a
// BCH code: parity byte k is the XOR of the codeword's 1,028 data and spare bytes at the indexes
// i with i mod (parity bytes) = k, so a test can tell every codeword's bytes apart.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kx::sim {

inline constexpr uint32_t kCodewordDataBytes = 1'024;
inline constexpr uint32_t kCodewordSpareBytes = 4;

std::optional<uint32_t> RawParityBytes(uint8_t eccMode);
// Lays `page` out as codewords into `out` (0xFF after them, nothing past `out`).
void LayOutRawPage(std::span<const uint8_t> page, uint32_t parityBytes, std::span<uint8_t> out);

}  // namespace kx::sim
