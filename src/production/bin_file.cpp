#include "production/bin_file.h"

#include <algorithm>
#include <fstream>
#include <utility>

#include "platform/regular_file.h"

namespace kx {

bool ReadFileBytesAt(const std::string& path, uint64_t offset, size_t count,
                     std::span<uint8_t> buffer) {
  if (buffer.size() <= count) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::fill_n(buffer.begin(), count, uint8_t{0xFF});
  buffer[count] = 0;
  in.seekg(0, std::ios::end);
  const auto size = static_cast<uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
  if (offset >= size) return true;
  const size_t available = static_cast<size_t>(std::min<uint64_t>(count, size - offset));
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(available));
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
  return sum == 0;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  platform::FileReadResult file = platform::ReadRegularFile(path);
  if (!file.Read()) return std::nullopt;
  return std::move(file.content);
}

}  // namespace kx
