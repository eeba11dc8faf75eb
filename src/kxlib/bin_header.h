// The header values of the firmware image and of the diagnostic program that the station reads
// when it checks its program files (main thread, between rounds).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kx {

// The texts end at their first zero byte.
struct BinHeaderInfoRecord {
  std::string SysFwVersion;   // 8 characters from byte 774 of the SATA firmware file
  std::string ControllerId;   // 4 characters from byte 812
  std::string GdpVersion;     // 6 characters from byte 772 of the diagnostic program
  std::string GdpFlashCode;   // 4 characters from byte 800 of the diagnostic program
  uint8_t TableChannels = 0;  // the part of the per-unit bad-block table that the
  uint8_t TableBanks = 0;     // configuration block carries (8 x 1 x 6 for "T72",
  uint8_t TableCounts = 0;    // none for other controller ids)
};

// Reads the header values of the SATA firmware file and of the diagnostic program file into the
// station's BinHeaderInfo (a field beyond the end of a short or missing file reads as empty; a
// folder, device, FIFO or file over 16 MB is refused with a debug line and reads as a missing
// one: platform/regular_file.h), then gives every port without a PortDevice.BadBlockTable a
// zero-filled one. Main thread, between rounds.
void ReadBinHeaderInfo(const std::filesystem::path& sataFirmwarePath,
                       const std::filesystem::path& diagnosticProgramPath);

// True when the diagnostic program's flash code begins "08".
bool IsGdpFlashCode08(const BinHeaderInfoRecord& header);

}  // namespace kx
