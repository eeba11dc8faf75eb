#include "kxlib/raw_dump.h"

#include <cstdio>

#include "kxlib/station.h"

namespace kx {

std::string DumpFileName(std::string_view fileName) {
  std::string name(fileName);
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) name[i] = '_';
    // Both dots of a ".." pair go, so no run of dots can name a parent folder.
    if (c == '.' && i + 1 < name.size() && name[i + 1] == '.') {
      name[i] = '_';
      name[i + 1] = '_';
    }
  }
  return name;
}

void DumpRawFileForced(int, std::string_view fileName, std::span<const uint8_t> data) {
  const std::string name = DumpFileName(fileName);
  if (name.empty()) return;
  const std::filesystem::path path = TheStation().RawDumpFolder / name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), file);
  std::fclose(file);
}

void DumpRawFile(int port, std::string_view fileName, std::span<const uint8_t> data) {
  if (TheStation().DeviceOptions.DumpDebugFile.load() == 0) return;
  DumpRawFileForced(port, fileName, data);
}

}  // namespace kx
