/*
 * Bounds-checked little-endian stores and small text, number and file helpers. A store that does
 * not fit writes nothing: StoreLe16 and StoreLe32 report it, while PageWriter skips it silently.
 */
#include "kxlib/text_and_bytes.h"

#include <algorithm>
#include <bit>
#include <system_error>
#include <utility>

#include "kxlib/flash_param.h"

namespace kx {

namespace {

bool StoreLe(std::span<uint8_t> bytes, size_t at, uint32_t value, size_t width) {
  // Subtracting after the first test keeps a huge offset from wrapping round, as at + width could.
  if (at > bytes.size() || width > bytes.size() - at) return false;
  // Lowest byte first: 0x1234 with width 2 is stored as 34 12.
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  return true;
}

}  // namespace

bool StoreLe16(std::span<uint8_t> bytes, size_t at, uint16_t value) {
  return StoreLe(bytes, at, value, 2);
}

bool StoreLe32(std::span<uint8_t> bytes, size_t at, uint32_t value) {
  return StoreLe(bytes, at, value, 4);
}

void PageWriter::PutBytes(size_t at, std::span<const uint8_t> bytes) {
  if (at > page_.size() || bytes.size() > page_.size() - at) return;
  std::copy(bytes.begin(), bytes.end(), page_.begin() + static_cast<ptrdiff_t>(at));
}

void PageWriter::Put16Array(size_t at, std::span<const uint16_t> words) {
  if (at > page_.size() || words.size() * 2 > page_.size() - at) return;
  for (size_t i = 0; i < words.size(); ++i) Put16(at + 2 * i, words[i]);
}

void SwapBytePairs(std::span<uint8_t> buffer) {
  // The last byte of an odd-length buffer stays where it is.
  for (size_t i = 0; i + 1 < buffer.size(); i += 2) std::swap(buffer[i], buffer[i + 1]);
}

std::optional<uint8_t> HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

size_t BoundedLength(std::span<const char> text, size_t limit) {
  // first() needs a count within the span, hence the clamp.
  return FixedFieldText(text.first(std::min(limit, text.size()))).size();
}

bool ExactLog2(uint64_t value, unsigned& n) {
  // value & (value - 1) clears the lowest set bit, so only a power of two leaves 0: 4096 gives n =
  // 12, 4097 fails and leaves n untouched.
  if (value == 0 || (value & (value - 1)) != 0) return false;
  n = static_cast<unsigned>(std::countr_zero(value));
  return true;
}

uint64_t GetFileLength(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

uint64_t GetFileSizeKB(const std::filesystem::path& path) {
  // Rounds up: 1 byte gives 1, 1025 give 2. An empty file and one whose size cannot be read both
  // give 0.
  return (GetFileLength(path) + 1023) / 1024;
}

int ReadNextNonBlank(std::istream& stream) {
  for (;;) {
    const int c = stream.get();
    // End of stream is not a blank, so it ends the loop and is returned; so is a tab.
    if (c != '\r' && c != '\n' && c != ' ') return c;
  }
}

}  // namespace kx
