/*
 * Loads the diagnostic program for a port, then reads pages of its loader blocks back and dumps
 * them as raw files. The upload settles the transfer mode after its own load and runs the
 * loader-page pass before the file-page pass; the first failure ends it.
 */
#include "production/firmware_upload.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "kxlib/raw_dump.h"
#include "kxlib/station.h"
#include "production/code_pages.h"
#include "production/firmware_download.h"
#include "production/program_image.h"

namespace kx {

namespace {

constexpr uint16_t kLoaderPagesRead = 10;
constexpr size_t kLoaderBlocksRead = 4;

}  // namespace

bool ReadBackLoaderPages(int port, std::span<uint8_t> buffer) {
  const PortDeviceRecord* record = FindPort(port);
  const PortRunContext* context = FindRunContext(port);
  if (record == nullptr || context == nullptr) return false;
  TheStation().DeviceOptions.DumpDebugFile = 1;
  uint8_t flags = 0;
  if (!LoadGDPToPRAM(port, buffer, flags, 0)) return false;
  const FlashParamRecord& flash = context->Flash;
  std::vector<uint8_t> set(PageSetBytes(flash));
  // At most four blocks are read: a port with 6 loader blocks gives dumps for indexes 0 to 3, one
  // with 2 for both.
  const size_t blocks = std::min<size_t>(record->LoaderBlockCount, kLoaderBlocksRead);
  for (uint16_t p = 0; p < kLoaderPagesRead; ++p) {
    if (p == 3 && !flash.ConfigFlags[0]) continue;
    if (p == 5 && !context->Settings.EnKeepSmartInfo) continue;
    // Every page is read with the page size of the part; the information page with its own ECC
    // mode and loader version flag.
    PageOptions options = p == 0 ? InfoPageOptions(flash) : CodePageOptions(flash);
    options.Sectors = flash.SectorsPerPage;
    for (size_t j = 0; j < blocks; ++j) {
      if (!ReadPageSet(port, 0, record->LoaderBlock[j], p, options, set)) return false;
      char name[32];
      // The name carries the real page number, so a skipped page leaves a gap in the numbering.
      // The dump comes before the next read because `set` is reused.
      std::snprintf(name, sizeof name, "10_TPR_%2.2zu_%2.2u.raw", j, unsigned{p});
      DumpRawFile(port, name, set);
    }
  }
  return true;
}

bool UploadFirmware(int port, std::span<uint8_t> buffer, const FirmwareFileList& files) {
  uint8_t flags = 0;
  if (!LoadGDPToPRAM(port, buffer, flags, 0)) return false;
  ChooseImageTransferMode(port);
  return ReadBackLoaderPages(port, buffer) && ReadBackImagePages(port, buffer, files);
}

}  // namespace kx
