// Small file reads of the device library: a field of an image file at a byte offset and the
// byte-sum check of a firmware file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kx {

// Reads `count` bytes at byte `offset` into `buffer` and writes a NUL at buffer[count]; bytes
// past the end of the file read as 0xFF. False when the file cannot be read or is refused
// (ReadWholeFile) or the buffer holds fewer than count + 1 bytes.
bool ReadFileBytesAt(const std::string& path, uint64_t offset, size_t count,
                     std::span<uint8_t> buffer);

// A firmware file is whole when the byte at size - 2 is 0xA5 and all other bytes (the last one
// included) add up to 0 modulo 256. False for a file that cannot be read (ReadWholeFile) or is
// shorter than 2.
bool CheckBinFileSum(const std::string& path);

// The whole content of a regular file of at most 16 MB, or nothing when it cannot be read or
// is refused (a folder, a device, a FIFO or a bigger file: platform/regular_file.h).
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace kx
