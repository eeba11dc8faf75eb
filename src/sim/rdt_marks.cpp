/*
 * Builds record pages in memory and programs them into one block of channel 0, chip enable 0.
 * Pages start zero-filled, get their fields at fixed offsets and reach the flash through
 * BlockWriter, which throws when the flash refuses one. For a full record the error and
 * factory-bad areas are written first, because the mark page's index needs to know how many pages
 * they took.
 */
#include "sim/rdt_marks.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kx::sim {

namespace {

using Page = std::vector<uint8_t>;

constexpr size_t kPageIndexAt = 796;
constexpr size_t kDieEntryBytes = 32;
constexpr size_t kErrorRecordBytes = 16;
constexpr size_t kNameAt = 24;
constexpr size_t kNameBytes = 120;
constexpr size_t kVersionAt = 144;
constexpr size_t kPositionFlagsAt = 160;

// Stores the low byte first, so 0x1234 becomes 34 12; at() throws std::out_of_range for a field
// past the end of the page.
void Put16(Page& page, size_t at, uint16_t value) {
  page.at(at) = static_cast<uint8_t>(value);
  page.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

void Put32(Page& page, size_t at, uint32_t value) {
  Put16(page, at, static_cast<uint16_t>(value));
  Put16(page, at + 2, static_cast<uint16_t>(value >> 16));
}

// Writes no terminator and checks no bounds: the zero-filled page ends a short text, and the
// caller must keep the text inside the page.
void PutText(Page& page, size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), page.begin() + static_cast<ptrdiff_t>(at));
}

// Keeps a reference to the flash, which must outlive the writer.
class BlockWriter {
 public:
  BlockWriter(FlashArray& flash, uint32_t block) : flash_(flash), block_(block) {}

  size_t PageBytes() const { return flash_.Geometry().PageBytes(); }
  uint32_t LastPage() const { return flash_.Geometry().pagesPerBlock - 1; }
  Page Blank() const { return Page(PageBytes(), 0); }

  void Write(uint32_t page, const Page& bytes) {
    if (!flash_.ProgramPage({0, 0, block_, page}, bytes))
      throw std::invalid_argument("RDT record page outside the flash");
  }
  // Writes `bytes` over consecutive pages from `first`; returns the page count.
  uint16_t WriteSpread(uint32_t first, const Page& bytes) {
    const size_t pageBytes = PageBytes();
    // Rounds up: 40,000 bytes on pages of 16,384 take 3 pages, the last holding 7,232 bytes and
    // then zeros. Empty content takes no page and returns 0.
    const size_t pages = (bytes.size() + pageBytes - 1) / pageBytes;
    for (size_t i = 0; i < pages; ++i) {
      Page page = Blank();
      const size_t from = i * pageBytes;
      std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(from),
                  std::min(pageBytes, bytes.size() - from), page.begin());
      Write(first + static_cast<uint32_t>(i), page);
    }
    return static_cast<uint16_t>(pages);
  }

 private:
  FlashArray& flash_;
  uint32_t block_;
};

Page MarkPage(const BlockWriter& w, uint8_t flags) {
  Page page = w.Blank();
  PutText(page, 0, "RDTM");
  page.at(6) = flags;
  return page;
}

Page InfoPage(const BlockWriter& w, const RdtRecordSpec& s) {
  Page page = w.Blank();
  page.at(6) = s.flags;
  Put32(page, 8, s.totalTicks);
  page.at(12) = s.temperature;
  page.at(13) = s.clockIndex;
  page.at(15) = s.notEmptyThreshold;
  page.at(16) = s.errBitsThreshold;
  Put16(page, 20, s.badBlocksThreshold);
  Put16(page, 22, s.eccFailThreshold);
  // A name of 120 characters fills bytes 24..143 right up to the version field, so it has no
  // terminating zero.
  PutText(page, kNameAt, s.driveName.substr(0, kNameBytes));
  PutText(page, kVersionAt, s.firmwareVersion.substr(0, 9));
  // The default "RDT101" has 6 characters, so its 0xAA lands at 150. The test looks at the uncut
  // length: a 10-character version is stored as 9 characters without the marker.
  if (s.firmwareVersion.size() >= 6 && s.firmwareVersion.size() <= 9)
    page.at(kVersionAt + s.firmwareVersion.size()) = 0xAA;
  std::copy(s.positionFlags.begin(), s.positionFlags.end(), page.begin() + kPositionFlagsAt);
  Put16(page, 192, s.highPageThreshold);
  if (s.inherit) page.at(200) = 0x99;
  return page;
}

Page DiePage(const BlockWriter& w, const RdtRecordSpec& s) {
  Page page = w.Blank();
  size_t at = 0;
  for (const auto& d : s.dies) {
    page.at(at) = d.address;
    std::copy(d.id.begin(), d.id.end(), page.begin() + static_cast<ptrdiff_t>(at + 1));
    Put16(page, at + 8, d.badBlocks);
    page.at(at + 10) = d.maxA;
    page.at(at + 11) = d.minV;
    Put16(page, at + 12, d.failPattern);
    Put16(page, at + 16, d.badShare);
    at += kDieEntryBytes;
  }
  // Dies that fill the page exactly leave no room for the end entry, so it is dropped; one die
  // more makes at() throw.
  if (s.endDieList && at < page.size()) page[at] = 0xAA;
  return page;
}

Page ErrorArea(const RdtRecordSpec& s) {
  // The extra record holds the end marker, so even an empty error list yields 16 bytes and
  // therefore one error page.
  Page area((s.errors.size() + 1) * kErrorRecordBytes, 0);
  size_t at = 0;
  for (const auto& e : s.errors) {
    area[at] = e.dieAddress;
    // Type in the high four bits, block kind in the low four: type 2 with kind 3 gives 0x23.
    area[at + 1] = static_cast<uint8_t>((e.errorType << 4) | (e.blockKind & 0x0F));
    Put16(area, at + 2, e.page);
    Put16(area, at + 4, e.unit);
    area[at + 6] = e.ecc;
    area[at + 7] = e.action;
    area[at + 8] = e.temperature;
    Put32(area, at + 12, e.ticks);
    at += kErrorRecordBytes;
  }
  area[at] = 0xAA;
  return area;
}

Page FactoryArea(const RdtRecordSpec& s) {
  Page area;
  for (const auto& f : s.factoryBad) {
    // Channel 1, bank 2, unit 7 gives 4096 + 1024 + 1 = byte 5121, and code 3 is shifted by 6 to
    // 0xC0. The masks keep each field inside its own bits.
    const size_t at =
        (size_t{f.channel & 3u} << 12) | (size_t{f.bank & 7u} << 9) | ((f.unit >> 2) & 0x1FF);
    // The area grows only to the highest byte used, so an empty list makes no factory-bad page.
    if (area.size() <= at) area.resize(at + 1, 0);
    // OR keeps the codes of the neighbouring units, and codes 1 and 2 given separately for one
    // unit combine to 3.
    area[at] |= static_cast<uint8_t>((f.code & 3) << (2 * (f.unit & 3)));
  }
  return area;
}

}  // namespace

void PlantRdtRecord(FlashArray& flash, const RdtRecordSpec& s) {
  BlockWriter w(flash, s.block);
  const uint16_t errorPages = w.WriteSpread(s.errorPage, ErrorArea(s));
  const uint16_t factoryPages = w.WriteSpread(s.factoryPage, FactoryArea(s));

  Page mark = MarkPage(w, s.flags);
  // A count given by the spec changes only what the index claims, not the pages written, so a test
  // can plant an index that disagrees with the content. The remaining four of the ten entries stay
  // zero.
  const std::array<std::pair<uint16_t, uint16_t>, 6> index = {{
      {s.errorPage, s.errorPageCount.value_or(errorPages)},
      {s.factoryPage, s.factoryPageCount.value_or(factoryPages)},
      {s.entry2Page, 0},
      {s.infoPage, 1},
      {s.diePage, 1},
      {s.maxEccPage, static_cast<uint16_t>(s.maxEcc.size())},
  }};
  for (size_t i = 0; i < index.size(); ++i) {
    Put16(mark, kPageIndexAt + 4 * i, index[i].first);
    Put16(mark, kPageIndexAt + 4 * i + 2, index[i].second);
  }
  w.Write(0, mark);
  // The last page repeats only the mark and the flags; the page index is on page 0 alone.
  if (s.lastPageMarked) w.Write(w.LastPage(), MarkPage(w, s.flags));
  w.Write(s.infoPage, InfoPage(w, s));
  w.Write(s.diePage, DiePage(w, s));
  for (size_t m = 0; m < s.maxEcc.size(); ++m) {
    const RdtMaxEccSpec& e = s.maxEcc[m];
    Page page = w.Blank();
    PutText(page, 0, "RDTM_ECC");
    page.at(8) = e.chipEnable;
    page.at(9) = e.channel;
    // Values beyond the end of the page are cut off.
    std::copy_n(e.values.begin(), std::min(e.values.size(), page.size() - 16), page.begin() + 16);
    w.Write(s.maxEccPage + static_cast<uint32_t>(m), page);
  }
}

void PlantRdtMark(FlashArray& flash, uint32_t block, uint8_t flags, const std::string& serial,
                  uint16_t serialPage, bool lastPageMarked) {
  BlockWriter w(flash, block);
  Page mark = MarkPage(w, flags);
  // 808 is 796 + 4 x 3, the start page of index entry 3. The serial page thus takes the place of
  // the information page, with the serial at the drive name's offset.
  Put16(mark, 808, serialPage);
  w.Write(0, mark);
  if (lastPageMarked) w.Write(w.LastPage(), MarkPage(w, flags));
  Page page = w.Blank();
  PutText(page, kNameAt, serial);
  w.Write(serialPage, page);
}

void PlantLtsMark(FlashArray& flash, uint32_t block, uint8_t result) {
  BlockWriter w(flash, block);
  Page page = w.Blank();
  PutText(page, 0, "LTSM");
  page.at(4) = result;
  w.Write(2, page);
}

}  // namespace kx::sim
