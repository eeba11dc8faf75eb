// System firmware image headers on pages of any size and content: the header parser takes only
// what lies inside the page, and a file layout the page map accepts keeps every file's pages
// inside entries 20..47, one file after the other. The simulated drive boots from loader blocks
// whose information page and header page are the input: it takes only what lies inside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "production/system_image.h"
#include "sim/loader_blocks.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  if (size > 64 * 1024) return 0;
  const std::span<const uint8_t> page(data, size);

  for (FirmwareImageKind kind : {FirmwareImageKind::Sata, FirmwareImageKind::Usb}) {
    const auto header = ParseSystemImageHeader(page, kind);
    Require(header.has_value() == IsSystemImageHeaderPage(page));
    if (!header) continue;
    Require(header->FwVersion.size() <= system_image::kFwVersionBytes);
    Require(header->ControllerId.size() <= system_image::kControllerIdBytes);
    Require(header->UsbTag.size() <= system_image::kUsbTagBytes);
    if (header->VersionNumber)
      Require(*header->VersionNumber >= 0 && *header->VersionNumber < 1000);
  }

  // The first bytes as a file list: count, sectors per page, the pad flag and two sizes.
  auto byte = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
  FirmwareFileList files;
  files.FileCount = byte(0) % 4;
  const uint8_t sectorsPerPage = byte(1);
  const bool pad = byte(2) & 1;
  for (size_t i = 0; i < FirmwareFileList::kMaxFiles; ++i)
    files.FileSizeKB[i] = uint32_t{byte(3 + 4 * i)} << 24 | uint32_t{byte(4 + 4 * i)} << 16 |
                          uint32_t{byte(5 + 4 * i)} << 8 | byte(6 + 4 * i);
  if (LayoutFirmwareFiles(files, sectorsPerPage, pad)) {
    uint32_t next = kFirstFilePageIndex;
    for (size_t i = 0; i < files.FileCount; ++i) {
      Require(files.FirstPage[i] == next && files.PageCount[i] >= 1);
      next += files.PageCount[i];
    }
    Require(next + (pad ? kLowPagePadPages : 0) <= kPageMapEntries);
  }

  // The input as a loader block of 2 KB pages: its first page the information page, the rest
  // spread over the pages after it.
  sim::FlashGeometry geometry;
  geometry.channels = 1;
  geometry.chipEnables = 1;
  geometry.blocks = 16;
  geometry.pagesPerBlock = 64;
  geometry.sectorsPerPage = 4;
  sim::FlashArray flash(geometry);
  const size_t pageBytes = geometry.PageBytes();
  for (uint32_t p = 0; p * pageBytes < size && p < geometry.pagesPerBlock; ++p)
    flash.ProgramPage({0, 0, 8, p}, page.subspan(p * pageBytes));
  const uint16_t blocks[] = {8, 9};
  if (const auto boot = sim::ReadBootImage(flash, blocks)) {
    Require(boot->configPage.size() == sim::kBootConfigBytes && boot->loaderBlock == 8);
    if (boot->identify) sim::ServeIdentify(*boot->identify, 1 << 20);
  }
  return 0;
}
