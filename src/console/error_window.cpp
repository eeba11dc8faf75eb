/*
 * Turns a failed port's error code and the error detail kept for that code into the lines of a
 * memo, and finds the board pictures shown with them. TakeErrorWindowInput copies what is needed
 * out of the run records and the station. ErrorWindowLines then works on that copy alone and picks
 * one of four slot layouts by the code, or falls back to the plain fail text. The code predicates
 * are shared by both steps, so a code whose detail is copied is also one whose detail is
 * formatted.
 */
#include "console/error_window.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "kxlib/flash_test_report.h"
#include "kxlib/station.h"
#include "run/run_records.h"
#include "run/test_item_table.h"

namespace kx::console {
namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text past 255 characters is cut off by vsnprintf, so a single formatted line has to stay below
// that.
std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Reads a little-endian 32-bit value, so the bytes 10 27 00 00 give 10000. A read that would pass
// the end gives 0 instead.
uint32_t Le32(std::span<const uint8_t> bytes, size_t at) {
  if (at + 4 > bytes.size()) return 0;
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

// A text with line ends (CR LF or LF) is one memo line per line; a last line end adds no line.
void AddText(std::vector<std::string>& lines, const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Without a further line end the rest of the text is the line. start then becomes size + 1,
    // which ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
}

void AddPairPageTable(const ErrorWindowInput& in, std::vector<std::string>& lines) {
  const std::span<const uint8_t> table =
      std::span<const uint8_t>(in.detail).subspan(kPairPageTableAt);
  // The table runs from byte 540 to the end of the 2,048-byte slot, so at most 1,508 entries are
  // shown however many pages a block has.
  const size_t entries = std::min<size_t>(in.flash.PagesPerBlock, table.size());
  for (size_t first = 0; first < entries; first += 8) {
    std::string line = Format("%04X :\t", static_cast<unsigned>(first));
    for (size_t i = first; i < std::min(entries, first + 8); ++i) {
      const uint8_t entry = table[i];
      // The top bit is a flag shown as brackets and the low seven bits are the value: 0x85 becomes
      // [05], 0x05 stays 05.
      line += (entry & 0x80) ? Format("[%02X]\t", entry & 0x7F) : Format("%02X\t", entry);
    }
    lines.push_back(std::move(line));
  }
}

void AddTableCheck(const ErrorWindowInput& in, std::vector<std::string>& lines) {
  const std::span<const uint8_t> d(in.detail);
  const uint8_t result = d[0];
  // Byte 0 selects the heading. A value without a case adds none, but the page dump below still
  // follows.
  switch (result) {
    case 1:
    case 2:
    case 3:
      lines.push_back("Table compare fail");
      // For these three results the value itself is the number of the failing page.
      lines.push_back(Format("Page #%d is error", result));
      break;
    case 0xBB:
      lines.push_back("The Later Bad Counts are too large");
      AddText(lines, Format("Read fail count is (%d)\n", static_cast<int>(Le32(d, 17))));
      AddText(lines, Format("Program fail count is (%d)\n", static_cast<int>(Le32(d, 9))));
      AddText(lines, Format("Erase fail count is (%d)\n", static_cast<int>(Le32(d, 5))));
      AddText(lines,
              Format("Uncorrectable ECC fail count is (%d)\n", static_cast<int>(Le32(d, 13))));
      break;
    case 0xE0:
      lines.push_back("Erase SPI fail");
      break;
    case 0xE1:
      lines.push_back("Write SPI fail");
      break;
    case 0xD0:
      lines.push_back(Format("ch %d defect table compare fail", d[1]));
      break;
    case 0xD1:
      lines.push_back(Format("ch %d early table compare fail", d[1]));
      break;
    case 0xD2:
      lines.push_back(Format("ch %d remap table compare fail", d[1]));
      break;
    case 0xD3:
      lines.push_back(Format("ch %d smart table compare fail", d[1]));
      break;
    default:
      break;
  }
  // The compared page data from byte 2: a page, but never past the slot.
  const size_t pageBytes = size_t{in.flash.SectorsPerPage} * 512;
  // Only whole rows of eight are read. With 4 sectors per page (2,048 bytes) the two leading bytes
  // push the page's end past the slot, so the last row is at offset 2032 (07F0).
  for (size_t offset = 0; offset < pageBytes && 2 + offset + 8 <= d.size(); offset += 8) {
    const uint8_t* b = d.data() + 2 + offset;
    AddText(lines,
            Format("%04X : %02X, %02X, %02X, %02X, %02X, %02X, %02X, %02X\n",
                   static_cast<unsigned>(offset), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]));
  }
}

void AddRwError(const ErrorWindowInput& in, std::vector<std::string>& lines) {
  const std::span<const uint8_t> d(in.detail);
  lines.push_back(in.failText);
  // The record is five little-endian words. lba serves every kind below, while expected, received
  // and offset are used by the compare failure only.
  const uint32_t kind = Le32(d, 0), lba = Le32(d, 4), expected = Le32(d, 8), received = Le32(d, 12),
                 offset = Le32(d, 16);
  // %u: an LBA past 2^31 is a sector number, never a negative one.
  switch (kind) {
    case 1:
      lines.push_back(Format("Write fail on LBA(%u)", lba));
      break;
    case 2:
      lines.push_back(Format("Read fail on LBA(%u)", lba));
      break;
    case 3:
      lines.push_back(Format("Comapre fail on LBA(%u), offset(%u)(WORD)", lba, offset));
      lines.push_back(Format("expected(0x%X)", expected));
      lines.push_back(Format("received(0x%X)", received));
      break;
    default:
      break;
  }
}

}  // namespace

// The three code sets and code 4 do not overlap, so the order of the tests in ErrorWindowLines
// does not matter. A code added to one of them must really use that slot layout.
bool HasScanResultDetail(uint32_t code) {
  return code == 1 || code == 7 || code == 34;
}
bool HasTableCheckDetail(uint32_t code) {
  return code == 8 || code == 11 || code == 37;
}
bool HasRwErrorDetail(uint32_t code) {
  return code == 10 || code == 24 || code == 25 || code == 27;
}

std::optional<ErrorWindowInput> TakeErrorWindowInput(int port) {
  if (port < 0 || port >= kPortCount) return std::nullopt;
  ErrorWindowInput in;
  // The code has to be read first, because it selects both the detail slot and the fail text row.
  TheRunRecords().ReadPort(port, [&](const PortRecord& r) { in.code = r.ErrorCode; });
  Station& station = TheStation();
  const bool hasLayout = HasScanResultDetail(in.code) || in.code == 4 ||
                         HasTableCheckDetail(in.code) || HasRwErrorDetail(in.code);
  if (hasLayout) {
    const std::span<uint8_t> slot = station.PortErrorDetail.Slot(port, static_cast<int>(in.code));
    // The shorter of slot and array limits the copy. Whatever is not copied stays zero.
    std::copy_n(slot.begin(), std::min(slot.size(), in.detail.size()), in.detail.begin());
  }
  if (const TestItemRow* row = FindTestItem(in.code)) in.failText = row->FailText;
  in.checkPairPage = station.SettingBlock.EnCheckPairPage != 0;
  in.flash = station.FlashParam;
  return in;
}

std::vector<std::string> ErrorWindowLines(const ErrorWindowInput& in) {
  std::vector<std::string> lines;
  const std::span<const uint8_t> d(in.detail);
  if (HasScanResultDetail(in.code)) {
    std::string text;
    // Byte 0 goes in separately and the records start at byte 1, which is why d[1] below is the
    // first record byte and decides whether the pair-page table follows the report.
    FormatScanResultReport(d[0], d.subspan(1), in.flash, text);
    AddText(lines, text);
    if (in.checkPairPage && d[1] == kPairPageScanKind) AddPairPageTable(in, lines);
  } else if (in.code == 4) {
    std::string text;
    FormatFlashInterfaceTestReport(d, in.flash, text);
    AddText(lines, text);
  } else if (HasTableCheckDetail(in.code)) {
    AddTableCheck(in, lines);
  } else if (HasRwErrorDetail(in.code)) {
    AddRwError(in, lines);
  } else {
    lines.push_back(in.failText);
  }
  return lines;
}

LayoutPictures FindLayoutPictures(const std::string& folder) {
  LayoutPictures pictures;
  std::error_code ec;
  const std::filesystem::path dir(folder);
  // The error_code overload reports a missing folder or a denied path as false instead of
  // throwing, so such a picture is simply left out.
  if (std::filesystem::is_regular_file(dir / kLayoutFrontPicture, ec))
    pictures.front = (dir / kLayoutFrontPicture).string();
  if (std::filesystem::is_regular_file(dir / kLayoutBackPicture, ec))
    pictures.back = (dir / kLayoutBackPicture).string();
  return pictures;
}

}  // namespace kx::console
