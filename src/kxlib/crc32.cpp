#include "kxlib/crc32.h"

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace kx {

namespace {

// Reflected form of the polynomial 0x04C11DB7: the bit-reversed register of the textbook
// algorithm, one table step per byte.
constexpr uint32_t kReflectedPolynomial = 0xEDB88320;

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kReflectedPolynomial : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

// The register between pieces, before the final inversion.
uint32_t Update(uint32_t reg, std::span<const uint8_t> data) {
  for (uint8_t byte : data) reg = kTable[(reg ^ byte) & 0xFF] ^ (reg >> 8);
  return reg;
}

constexpr size_t kFilePiece = 65'536;

}  // namespace

uint32_t ReverseBits(uint32_t value, int count) {
  if (count <= 0) return 0;
  if (count > 32) count = 32;
  uint32_t result = 0;
  for (int i = 0; i < count; ++i) {
    result = (result << 1) | (value & 1);
    value >>= 1;
  }
  return result;
}

uint32_t Crc32(std::span<const uint8_t> data) {
  return ~Update(0xFFFFFFFF, data);
}

uint32_t GetFileCRC32(const std::string& fileName) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(fileName.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return 0;
  // Read piece by piece to the end, so the result covers the whole file whatever its size;
  // the piece buffer is the caller's thread's own.
  std::vector<uint8_t> piece(kFilePiece);
  uint32_t reg = 0xFFFFFFFF;
  size_t n;
  while ((n = std::fread(piece.data(), 1, piece.size(), file.get())) > 0) {
    reg = Update(reg, std::span(piece).first(n));
  }
  return ~reg;
}

}  // namespace kx
