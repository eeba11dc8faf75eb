// Small text, byte and file helpers the device library and the production steps share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <span>

namespace kx {

void SwapBytePairs(std::span<uint8_t> buffer);  // an odd last byte stays
std::optional<uint8_t> HexDigitValue(char c);
size_t BoundedLength(std::span<const char> text, size_t limit);  // up to the first zero byte
bool ExactLog2(uint64_t value, unsigned& n);
uint64_t GetFileLength(const std::filesystem::path& path);  // 0 when missing
uint64_t GetFileSizeKB(const std::filesystem::path& path);  // rounded up
// Stores a value little-endian at byte `at` of `bytes`; a field that does not fit whole is not
// written at all (false).
bool StoreLe16(std::span<uint8_t> bytes, size_t at, uint16_t value);
bool StoreLe32(std::span<uint8_t> bytes, size_t at, uint32_t value);

// Writes fields (little-endian) into a page; a field that does not fit whole is left out.
class PageWriter {
 public:
  explicit PageWriter(std::span<uint8_t> page) : page_(page) {}

  void Put8(size_t at, uint8_t value) {
    if (at < page_.size()) page_[at] = value;
  }
  void Or8(size_t at, uint8_t value) {
    if (at < page_.size()) page_[at] |= value;
  }
  void Put16(size_t at, uint16_t value) { StoreLe16(page_, at, value); }
  void Put32(size_t at, uint32_t value) { StoreLe32(page_, at, value); }
  void PutBytes(size_t at, std::span<const uint8_t> bytes);
  void PutText(size_t at, std::span<const char> text) {
    PutBytes(at, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }
  void Put16Array(size_t at, std::span<const uint16_t> words);

 private:
  std::span<uint8_t> page_;
};
// The next character that is not CR, LF or space; EOF at the end of the stream.
int ReadNextNonBlank(std::istream& stream);
constexpr uint16_t Identity16(uint16_t v) {
  return v;
}
constexpr uint32_t Identity32(uint32_t v) {
  return v;
}

}  // namespace kx
