/*
 * Reads the identifying fields of a firmware header page, builds the image file names and assigns
 * each file its range of page map entries. The parser checks the page mark first, then takes each
 * field with its own bounds check, so a short page gives empty fields, not a failure. The USB name
 * is derived from the SATA name, so that one is built first. No state is kept between calls.
 */
#include "production/system_image.h"

#include <algorithm>
#include <cstring>

#include "kxlib/flash_geometry.h"
#include "kxlib/text_and_bytes.h"

namespace kx {

namespace {

using namespace system_image;

// The text of a field up to its first zero byte; empty when the field is not inside the page.
std::string FieldText(std::span<const uint8_t> page, size_t at, size_t width) {
  // Subtracting after the first test keeps a large offset plus width from wrapping past the check.
  if (at > page.size() || width > page.size() - at) return {};
  const auto field = page.subspan(at, width);
  const auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return {field.begin(), end};
}

}  // namespace

bool IsSystemImageHeaderPage(std::span<const uint8_t> page) {
  return page.size() >= kMagicAt + kMagic.size() &&
         std::memcmp(page.data() + kMagicAt, kMagic.data(), kMagic.size()) == 0;
}

std::optional<int> ParseFirmwareVersionNumber(std::string_view digits) {
  // Only the first three characters count: "0123" gives 12, while "12" gives nullopt.
  if (digits.size() < 3) return std::nullopt;
  int value = 0;
  for (char c : digits.substr(0, 3)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<SystemImageHeader> ParseSystemImageHeader(std::span<const uint8_t> page,
                                                        FirmwareImageKind kind) {
  if (!IsSystemImageHeaderPage(page)) return std::nullopt;
  SystemImageHeader header;
  if (page.size() >= kFwRevisionAt + kFwRevisionBytes) {
    std::array<uint8_t, kFwRevisionBytes> revision{};
    std::copy_n(page.begin() + kFwRevisionAt, revision.size(), revision.begin());
    // The swap works on a copy because the page is read-only, and must come before the search for
    // the zero byte.
    SwapBytePairs(revision);
    header.FwRevision = FieldText(revision, 0, revision.size());
  }
  header.FwVersion = FieldText(page, kFwVersionAt, kFwVersionBytes);
  header.ControllerId = FieldText(page, kControllerIdAt, kControllerIdBytes);
  header.UsbTag = FieldText(page, kUsbTagAt, kUsbTagBytes);
  if (page.size() >= kImageCodeAt + 2) {
    header.ImageCode = {page[kImageCodeAt], page[kImageCodeAt + 1]};
  }
  const size_t numberAt =
      kind == FirmwareImageKind::Sata ? kSataVersionNumberAt : kUsbVersionNumberAt;
  header.VersionNumber = ParseFirmwareVersionNumber(FieldText(page, numberAt, 3));
  return header;
}

std::string SataFirmwareFileName(const FlashParamRecord& flash, bool defaultFirmwareMode) {
  if (defaultFirmwareMode) return std::string(kDefaultFirmwareName);
  std::string name(kFirmwareNameTemplate);
  // The span covers "SYS_####" only, so ".bin" stays.
  BuildFlashCodeString(flash, std::span<char, 8>(name.data(), 8));
  return name;
}

std::string UsbFirmwareFileName(std::string_view sataName) {
  std::string name(sataName);
  // Expects a bare file name: with a directory in front, the wrong character would change.
  if (name.size() >= 5) name[4] = 'U';
  return name;
}

bool LayoutFirmwareFiles(FirmwareFileList& files, uint8_t sectorsPerPage, bool lowPagePad) {
  const uint32_t kbPerPage = sectorsPerPage / 2u;
  if (files.FileCount == 0 || files.FileCount > FirmwareFileList::kMaxFiles || kbPerPage == 0)
    return false;
  std::array<uint16_t, FirmwareFileList::kMaxFiles> first{}, count{};
  uint64_t next = kFirstFilePageIndex;
  for (size_t i = 0; i < files.FileCount; ++i) {
    // With 16 sectors per page (8 KB), a 100 KB file takes 13 + 1 = 14 pages, entries 20 to 33.
    // The 64-bit sum cannot wrap for huge sizes.
    const uint64_t pages = (uint64_t{files.FileSizeKB[i]} + kbPerPage - 1) / kbPerPage + 1;
    if (next + pages > kPageMapEntries) return false;
    first[i] = static_cast<uint16_t>(next);
    count[i] = static_cast<uint16_t>(pages);
    next += pages;
  }
  if (lowPagePad && next + kLowPagePadPages > kPageMapEntries) return false;
  // Stored only after every check has passed; the slots of absent files become 0.
  files.FirstPage = first;
  files.PageCount = count;
  return true;
}

}  // namespace kx
