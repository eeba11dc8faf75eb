#include "kxlib/bin_header.h"

#include <algorithm>
#include <span>

#include "kxlib/flash_param.h"
#include "kxlib/station.h"
#include "platform/regular_file.h"

namespace kx {

namespace {

// The content of an image file; empty for a missing file, and for one that is no regular file
// of at most 16 MB (refused with a debug line), so its fields read as from a missing file.
std::string ReadImageFile(const std::filesystem::path& path) {
  platform::FileReadResult file = platform::ReadRegularFile(path.string());
  return file.Read() ? std::move(file.content) : std::string();
}

// A fixed-width text field of a file's content: the bytes at offset (zero where the file ends),
// up to the first zero byte.
std::string TextField(const std::string& content, size_t offset, size_t n) {
  if (offset >= content.size()) return {};
  const size_t available = std::min(n, content.size() - offset);
  return std::string(FixedFieldText(std::span(content).subspan(offset, available)));
}

}  // namespace

void ReadBinHeaderInfo(const std::filesystem::path& sataFirmwarePath,
                       const std::filesystem::path& diagnosticProgramPath) {
  Station& station = TheStation();
  BinHeaderInfoRecord& BinHeaderInfo = station.BinHeaderInfo;
  const std::string firmware = ReadImageFile(sataFirmwarePath);
  const std::string program = ReadImageFile(diagnosticProgramPath);
  BinHeaderInfo.SysFwVersion = TextField(firmware, 774, 8);
  BinHeaderInfo.ControllerId = TextField(firmware, 812, 4);
  BinHeaderInfo.GdpVersion = TextField(program, 772, 6);
  BinHeaderInfo.GdpFlashCode = TextField(program, 800, 4);
  const bool t72 = BinHeaderInfo.ControllerId.starts_with("T72");
  BinHeaderInfo.TableChannels = t72 ? 8 : 0;
  BinHeaderInfo.TableBanks = t72 ? 1 : 0;
  BinHeaderInfo.TableCounts = t72 ? 6 : 0;
  // Room for the largest record the download's per-unit tallies write (8 banks x 4 dies units
  // of 12 counts); the dimensions above only say how much of it the configuration block carries.
  for (auto& port : station.PortDevice) {
    if (!port.BadBlockTable.Allocated()) port.BadBlockTable.AllocateZeroed(kBadBlockTableCounts);
  }
}

bool IsGdpFlashCode08(const BinHeaderInfoRecord& header) {
  return header.GdpFlashCode.starts_with("08");
}

}  // namespace kx
