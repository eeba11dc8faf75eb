/*
 * Builds the raw form of a page in memory, codeword by codeword, with a parity size such as the
 * ECC mode lookup gives. That size must be at least 1, as the parity step divides by it.
 */
#include "sim/raw_codewords.h"

#include <algorithm>
#include <vector>

namespace kx::sim {

std::optional<uint32_t> RawParityBytes(uint8_t eccMode) {
  static constexpr uint32_t kParity[] = {14, 28, 42, 70};
  if (eccMode >= std::size(kParity)) return std::nullopt;
  return kParity[eccMode];
}

void LayOutRawPage(std::span<const uint8_t> page, uint32_t parityBytes, std::span<uint8_t> out) {
  std::fill(out.begin(), out.end(), 0xFF);
  const size_t codewordBytes = kCodewordDataBytes + kCodewordSpareBytes + parityBytes;
  std::vector<uint8_t> codeword(codewordBytes);
  size_t at = 0;
  // Only whole 1,024-byte pieces become codewords; a shorter rest of the page is left out.
  for (size_t data = 0; data + kCodewordDataBytes <= page.size(); data += kCodewordDataBytes) {
    std::fill(codeword.begin(), codeword.end(), 0xFF);
    std::copy_n(page.begin() + static_cast<std::ptrdiff_t>(data), kCodewordDataBytes,
                codeword.begin());
    const size_t covered = kCodewordDataBytes + kCodewordSpareBytes;
    // Clears the 0xFF fill, because the XOR below accumulates into these bytes.
    for (size_t k = 0; k < parityBytes; ++k) codeword[covered + k] = 0;
    for (size_t i = 0; i < covered; ++i) codeword[covered + i % parityBytes] ^= codeword[i];
    // Cuts the last codeword at the end of `out`; the inner min keeps the subtraction from
    // wrapping below zero.
    const size_t n = std::min(codewordBytes, out.size() - std::min(out.size(), at));
    std::copy_n(codeword.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(at));
    at += codewordBytes;
    if (at >= out.size()) break;
  }
}

}  // namespace kx::sim
