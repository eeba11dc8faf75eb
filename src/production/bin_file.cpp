/*
 * Loads a whole file into memory, then takes a field from it or checks its byte sum; both go
 * through ReadWholeFile and so share its refusals.
 */
#include "production/bin_file.h"

#include <algorithm>
#include <utility>

#include "platform/regular_file.h"

namespace kx {

bool ReadFileBytesAt(const std::string& path, uint64_t offset, size_t count,
                     std::span<uint8_t> buffer) {
  if (buffer.size() <= count) return false;
  const auto content = ReadWholeFile(path);
  if (!content) return false;
  std::fill_n(buffer.begin(), count, uint8_t{0xFF});
  buffer[count] = 0;
  // An offset at or past the end counts as success with all 0xFF, and leaving here keeps the
  // subtraction below from wrapping.
  if (offset >= content->size()) return true;
  const size_t available = static_cast<size_t>(std::min<uint64_t>(count, content->size() - offset));
  std::copy_n(content->begin() + static_cast<std::ptrdiff_t>(offset), available, buffer.begin());
  return true;
}

bool CheckBinFileSum(const std::string& path) {
  const auto content = ReadWholeFile(path);
  if (!content || content->size() < 2) return false;
  const size_t marker = content->size() - 2;
  if (static_cast<uint8_t>((*content)[marker]) != 0xA5) return false;
  uint8_t sum = 0;
  for (size_t i = 0; i < content->size(); ++i)
    if (i != marker) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>((*content)[i]));
  // The sum wraps at 256: for the bytes 01 02 A5 FD the marker A5 is skipped and 01 + 02 + FD =
  // 0x100, which leaves 0.
  return sum == 0;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  platform::FileReadResult file = platform::ReadRegularFile(path);
  if (!file.Read()) return std::nullopt;
  return std::move(file.content);
}

}  // namespace kx
