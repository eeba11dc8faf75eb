#include "production/program_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "kxlib/config_page.h"
#include "kxlib/raw_dump.h"
#include "kxlib/station.h"
#include "kxlib/vendor_ops.h"
#include "platform/regular_file.h"

namespace kx {

namespace {

bool HasProgramMagic(std::span<const uint8_t> image) {
  const auto magic = image.subspan(kImageMagicOffset, 4);
  return std::memcmp(magic.data(), "GDP_", 4) == 0 || std::memcmp(magic.data(), "TST_", 4) == 0;
}

// The image buffer filled from the file (a longer file cut at the image's size); false when
// the file is missing or is no regular file of at most 16 MB (refused with a debug line:
// platform/regular_file.h), so a folder, a device or a FIFO never loads the filler bytes.
bool ReadImageFile(const std::string& path, std::vector<uint8_t>& image) {
  const platform::FileReadResult file = platform::ReadRegularFile(path);
  if (!file.Read()) return false;
  std::copy_n(file.content.begin(), std::min(file.content.size(), image.size()), image.begin());
  return true;
}

// The running number of the caller-buffer dump: 8 bits, wrapping after 255.
uint8_t NextDumpIndex() {
  auto& counter = TheStation().DeviceOptions.ProgramDumpIndex;
  uint32_t current = counter.load();
  while (!counter.compare_exchange_weak(current, (current + 1) & 0xFF)) {
  }
  return static_cast<uint8_t>(current);
}

void DumpLoadedImage(int port, const PortRunContext& context, std::span<const uint8_t> callerBuffer,
                     std::span<const uint8_t> readBack) {
  char name[32];
  std::snprintf(name, sizeof name, "11_WCM_%2.2d.raw", NextDumpIndex());
  DumpRawFile(port, name, callerBuffer.first(std::min(kProgramImageSize, callerBuffer.size())));
  DumpRawFile(port, "11_WCM.raw", readBack);
  // The engineering copy of the patched program is written whether or not dumping is on.
  if (context.Settings.EnBuildModifiedGDP) DumpRawFileForced(port, "M_GDP.raw", readBack);
}

// Enable, load and start: the steps both diagnostic program loads and the test program load
// share.
bool EnableLoadAndJump(int port, std::span<uint8_t> buffer, const std::string& path,
                       uint32_t address) {
  return VA_EnableVendorCmd(port, kLoadProgramMode) &&
         LoadProgramImage(port, buffer, path, address) && VA_JumpToPRAM(port);
}

bool LoadDiagnosticProgram(int port, std::span<uint8_t> buffer, uint8_t& flags,
                           const std::string& path, uint32_t address) {
  if (!EnableLoadAndJump(port, buffer, path, address)) return false;
  const PortRunContext* context = FindRunContext(port);
  if (context != nullptr && context->Flash.HalfPagesPerBlock) flags |= kHalfPagesTaskOption;
  return true;
}

}  // namespace

bool LoadProgramImage(int port, std::span<uint8_t> buffer, const std::string& path,
                      uint32_t address) {
  const PortRunContext* context = FindRunContext(port);
  if (context == nullptr) return false;
  std::vector<uint8_t> image(kProgramImageSize, kProgramImageFill);
  const size_t chunk = context->TransferMode == 2 ? 65'536 : 32'768;
  if (!ReadImageFile(path, image)) return false;

  if (HasProgramMagic(image)) {
    const ConfigPortValues portValues = PortConfigValues(port);
    BuildProgramConfig(context->Flash, portValues, image);
    BuildProgramPortParams(context->Flash, portValues, image, kProgramParamsVariant);
    const size_t n = std::min(kPatchedImageCopyBytes, buffer.size());
    std::copy_n(image.begin(), n, buffer.begin());
  }

  const auto sectors = static_cast<uint32_t>(chunk / 512);
  for (size_t offset = 0; offset < kProgramImageSize; offset += chunk) {
    const auto piece = std::span(image).subspan(offset, chunk);
    const auto at = static_cast<uint32_t>(address + offset);
    if (!VA_WriteCodeToMem(port, piece, sectors, at)) return false;
    // The read-back only serves the dumps: its result is not looked at.
    VA_ReadCodeFromMem(port, piece, sectors, at);
  }
  DumpLoadedImage(port, *context, buffer, image);
  return true;
}

bool LoadGDPToPRAM(int port, std::span<uint8_t> buffer, uint8_t& flags, uint32_t address) {
  flags = 0;
  VA_WriteRegister(port, kProgramRegister, 0);  // result not looked at
  return LoadDiagnosticProgram(port, buffer, flags, TheStation().GdpProgramPath, address);
}

bool LoadOldGDPToPRAM(int port, std::span<uint8_t> buffer, uint8_t& flags, uint32_t address) {
  flags = 0;
  // Beside the diagnostic program, so the process's current folder never decides which file
  // a drive gets.
  const std::filesystem::path folder =
      std::filesystem::path(TheStation().GdpProgramPath).parent_path();
  return LoadDiagnosticProgram(port, buffer, flags, (folder / kOldGdpFileName).string(), address);
}

bool LoadTestProgram(int port, std::span<uint8_t> buffer, uint32_t address) {
  return EnableLoadAndJump(port, buffer, TheStation().TestProgramPath, address);
}

int LoadAndRunGDP(int port, std::span<uint8_t> buffer, uint8_t optionBits, uint32_t address) {
  uint8_t flags = 0;
  if (!LoadGDPToPRAM(port, buffer, flags, address)) return 0;
  uint8_t status = 0;
  const bool finished =
      VA_GDP_ExecProg(port, 1, static_cast<uint8_t>(flags | optionBits), status, false);
  return finished && status == kGdpDoneKind1 ? 1 : 0;
}

}  // namespace kx
