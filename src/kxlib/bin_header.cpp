#include "kxlib/bin_header.h"

#include <fstream>
#include <vector>

#include "kxlib/flash_param.h"
#include "kxlib/station.h"

namespace kx {

namespace {

// A fixed-width text field of a file: the bytes at offset (zero where the file ends), up to the
// first zero byte.
std::string ReadTextField(const std::filesystem::path& path, std::streamoff offset, size_t n) {
  std::vector<char> field(n, '\0');
  std::ifstream in(path, std::ios::binary);
  if (in && in.seekg(offset)) in.read(field.data(), static_cast<std::streamsize>(n));
  return std::string(FixedFieldText(field));
}

}  // namespace

void ReadBinHeaderInfo(const std::filesystem::path& sataFirmwarePath,
                       const std::filesystem::path& diagnosticProgramPath) {
  Station& station = TheStation();
  BinHeaderInfoRecord& BinHeaderInfo = station.BinHeaderInfo;
  BinHeaderInfo.SysFwVersion = ReadTextField(sataFirmwarePath, 774, 8);
  BinHeaderInfo.ControllerId = ReadTextField(sataFirmwarePath, 812, 4);
  BinHeaderInfo.GdpVersion = ReadTextField(diagnosticProgramPath, 772, 6);
  BinHeaderInfo.GdpFlashCode = ReadTextField(diagnosticProgramPath, 800, 4);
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
