// CRC-32 as zlib and PKZIP compute it (ISO-HDLC), of a buffer and of a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kx {

// The lowest count bits of value in reverse order (bit 0 becomes bit count-1); higher bits are
// 0. A count above 32 is taken as 32.
uint32_t ReverseBits(uint32_t value, int count);

// "123456789" gives 0xCBF43926; no bytes give 0.
uint32_t Crc32(std::span<const uint8_t> data);

// Crc32 of the whole file; 0 when the file cannot be opened.
uint32_t GetFileCRC32(const std::string& fileName);

}  // namespace kx
