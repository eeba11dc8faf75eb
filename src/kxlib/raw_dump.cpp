#include "kxlib/raw_dump.h"

#include "kxlib/station.h"
#include "platform/file_replace.h"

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
  // Replaced whole: a reader of the old dump, or a dump cut short by a full disk, never sees a
  // half-written file. A dump that cannot be written is skipped (the writer's line on the debug
  // channel says why).
  platform::ReplaceFileWhole(path.string(),
                             {reinterpret_cast<const char*>(data.data()), data.size()});
}

void DumpRawFile(int port, std::string_view fileName, std::span<const uint8_t> data) {
  if (TheStation().DeviceOptions.DumpDebugFile.load() == 0) return;
  DumpRawFileForced(port, fileName, data);
}

}  // namespace kx
