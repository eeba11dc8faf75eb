/*
 * Finds the image the controller boots from in the flash, and plants there the pages a pre-format
 * leaves. ReadBootImage takes the loader blocks in the caller's order, and a failed check moves it
 * on to the next block, so the first block that passes them all wins. For planting, CodePage
 * builds one channel's page in memory; PlantPreformat programs it and PreformatPageSet returns the
 * same bytes for comparison. Nothing is kept between calls: the flash and the layout are passed
 * in.
 */
#include "sim/loader_blocks.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace kx::sim {

namespace {

constexpr std::string_view kInfoPagePrefix = "LDBK BLOCKS V";
constexpr size_t kFileCountAt = 560;
constexpr size_t kFileTableAt = 568;
constexpr size_t kFileEntryBytes = 4;  // first page-map index, page count
constexpr size_t kPageMapAt = 640;
constexpr size_t kHeaderMagicAt = 768;
constexpr std::string_view kHeaderMagic = "KXSS";
constexpr size_t kIdentifyAt = 80;
constexpr size_t kSignatureBytes = 16;
constexpr size_t kSystemInfoAt = 16;
// The marker takes bytes 1024..1025 and the first tally record starts at 1026, with unit u at 1026
// + 14u.
constexpr size_t kMarkerAt = kSystemInfoAt + 1008;
constexpr size_t kTalliesAt = kSystemInfoAt + 1010;

using Page = std::vector<uint8_t>;

uint16_t Le16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

void PutLe16(Page& page, size_t at, uint16_t value) {
  // A word that does not fit whole is dropped, so callers may run a list up to the page's end
  // without checking each word.
  if (at + 2 > page.size()) return;
  page[at] = static_cast<uint8_t>(value);
  page[at + 1] = static_cast<uint8_t>(value >> 8);
}

std::array<uint8_t, kSignatureBytes> Signature(uint8_t k0, uint8_t k1, uint8_t k2, uint8_t k3) {
  return {k0, k1, k2, k3, 'K', 'X', 'R', '3', '0', 'X', '-', 'V', '0', '0', '1', 0};
}

void PutSignature(Page& page, const std::array<uint8_t, kSignatureBytes>& signature) {
  std::copy_n(signature.begin(), std::min(signature.size(), page.size()), page.begin());
}

// One channel's page of a code page.
Page CodePage(const FlashGeometry& g, const PreformatLayout& layout, unsigned entry,
              uint8_t channel) {
  Page page(g.PageBytes(), 0);
  // An unset brokenPage equals no entry, so every signature is then written.
  const bool broken = layout.brokenPage == entry;
  switch (entry) {
    case 1: {
      if (!broken) PutSignature(page, Signature(0xE9, 0x86, 0xAA, 0x55));
      size_t at = kSignatureBytes;
      // A channel past the end of the layout's lists counts as having an empty list, so its page
      // still gets the end mark.
      const auto& list = channel < layout.defects.size() ? layout.defects[channel]
                                                         : std::vector<DefectListEntry>{};
      for (const DefectListEntry& e : list) {
        if (at + 4 > page.size()) break;
        PutLe16(page, at, e.value);
        page[at + 2] = e.byte2;
        page[at + 3] = e.code;
        at += 4;
      }
      // Stored low byte first, as FE D1, right after the last entry: at byte 16 for an empty list,
      // at byte 24 after two entries.
      PutLe16(page, at, 0xD1FE);
      break;
    }
    case 2: {
      if (!broken) PutSignature(page, Signature(0x45, 0x79, 0xAA, 0x55));
      size_t at = kSignatureBytes;
      const auto& list =
          channel < layout.earlyBad.size() ? layout.earlyBad[channel] : std::vector<uint16_t>{};
      for (uint16_t entry16 : list) {
        PutLe16(page, at, entry16);
        at += 2;
      }
      PutLe16(page, at, 0xFE00);  // second byte 0xFE ends the list
      break;
    }
    case 3:
      if (!broken) PutSignature(page, Signature(0x9E, 0x68, 0x55, 0xAA));
      break;
    case 4: {
      if (!broken) PutSignature(page, Signature('S', 'Y', 'S', 'P'));
      // Units 0..125 fill bytes 16..1023. A unit from 126 on would reach the marker's bytes, which
      // are written later and win when bankTallies is set.
      for (size_t u = 0; u < layout.unitBlocks.size(); ++u)
        for (size_t d = 0; d < 2; ++d)
          PutLe16(page, kSystemInfoAt + 8 * u + 4 * d, layout.unitBlocks[u][d]);
      if (layout.bankTallies) {
        PutLe16(page, kMarkerAt, 0x5451);  // "QT"
        for (size_t u = 0; u < layout.tallies.size(); ++u)
          for (size_t w = 0; w < 7; ++w)
            PutLe16(page, kTalliesAt + 14 * u + 2 * w, layout.tallies[u][w]);
      }
      break;
    }
    case 5:
      if (!broken) PutSignature(page, Signature(0x68, 0x12, 0x16, 0x50));
      break;
    default:  // erase-count pages
      // Both bytes of a pair hold the same value, cut to 8 bits. Entry 6 on channel 1 starts at
      // 97, so its bytes run 97, 97, 98, 98, and neighbouring entries and channels differ at the
      // same offset.
      for (size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>(entry * 16 + channel + i / 2);
      break;
  }
  return page;
}

// Only code page 3 and the kept-SMART page are optional. PlantPreformat programs nothing at the
// page of an absent entry.
bool Present(const PreformatLayout& layout, unsigned entry) {
  return !(entry == 3 && !layout.codePage3) && !(entry == 5 && !layout.keptSmart);
}

}  // namespace

std::optional<BootImage> ReadBootImage(const FlashArray& flash,
                                       std::span<const uint16_t> loaderBlocks, BootFile file) {
  const FlashGeometry& g = flash.Geometry();
  Page info(g.PageBytes());
  Page header(g.PageBytes());
  for (uint16_t block : loaderBlocks) {
    if (!flash.ReadPage({0, 0, block, 0}, info)) continue;
    // The page map's 48 two-byte entries end at byte 736. Checking the size first keeps the later
    // reads of the file count, file table and map inside the page.
    if (info.size() < kPageMapAt + 96 ||
        std::memcmp(info.data(), kInfoPagePrefix.data(), kInfoPagePrefix.size()) != 0)
      continue;
    const uint8_t files = info[kFileCountAt];
    if (files < 1 || files > 2) continue;
    // With two files, Last takes entry 1, whose first index is at byte 572; with one file both
    // choices give entry 0.
    const size_t entry = file == BootFile::Last ? files - 1u : 0u;
    const uint16_t firstIndex = Le16(info, kFileTableAt + kFileEntryBytes * entry);
    // The index comes from flash and is used on the 48-entry map below, so it must be bounded
    // first.
    if (firstIndex >= 48) continue;
    BootImage boot;
    boot.loaderBlock = block;
    for (size_t k = 0; k < boot.pageMap.size(); ++k)
      boot.pageMap[k] = Le16(info, kPageMapAt + 2 * k);
    if (!flash.ReadPage({0, 0, block, boot.pageMap[firstIndex]}, header)) continue;
    if (header.size() < kHeaderMagicAt + kHeaderMagic.size() ||
        std::memcmp(header.data() + kHeaderMagicAt, kHeaderMagic.data(), kHeaderMagic.size()) != 0)
      continue;
    boot.configPage.assign(kBootConfigBytes, 0);
    std::copy_n(header.begin(), std::min(header.size(), kBootConfigBytes), boot.configPage.begin());
    if (header.size() >= kIdentifyAt + sizeof(SectorBytes)) {
      boot.identify.emplace();
      std::copy_n(header.begin() + kIdentifyAt, boot.identify->size(), boot.identify->begin());
    }
    return boot;
  }
  return std::nullopt;
}

// Works on a copy, so the downloaded data stays as it was and can be served again with another
// capacity.
SectorBytes ServeIdentify(const SectorBytes& downloaded, uint64_t sectors) {
  SectorBytes b = downloaded;
  PutIdentifyCapacity(b, sectors);
  return b;
}

// Does not ask Present: an entry the layout leaves out still gives its pages here, although
// PlantPreformat would skip it.
std::vector<uint8_t> PreformatPageSet(const FlashGeometry& g, const PreformatLayout& layout,
                                      unsigned entry) {
  std::vector<uint8_t> set;
  for (uint8_t c = 0; c < g.channels; ++c) {
    const Page page = CodePage(g, layout, entry, c);
    set.insert(set.end(), page.begin(), page.end());
  }
  return set;
}

void PlantPreformat(FlashArray& flash, const PreformatLayout& layout) {
  const FlashGeometry& g = flash.Geometry();
  for (uint32_t block : layout.loaderBlocks) {
    for (unsigned entry = 1; entry <= 9; ++entry) {
      if (!Present(layout, entry)) continue;
      for (uint8_t c = 0; c < g.channels; ++c) {
        // The entry number picks the content and the page map picks the place, so a changed map
        // moves the pages without changing them. Pages programmed before a throw stay in the
        // flash.
        if (!flash.ProgramPage({c, 0, block, layout.pageMap[entry]}, CodePage(g, layout, entry, c)))
          throw std::invalid_argument("pre-format page outside the flash");
      }
    }
  }
}

void PlantBlockTables(FlashArray& flash, uint8_t chipEnable, uint32_t block, uint32_t first,
                      uint32_t pages) {
  const FlashGeometry& g = flash.Geometry();
  for (uint32_t p = first; p < first + pages; ++p) {
    for (uint8_t c = 0; c < g.channels; ++c) {
      Page page(g.PageBytes(), 0);
      PutSignature(page, Signature(0xE8, 0xDC, 0x55, 0xAA));
      page[kSignatureBytes] = c;
      // Only the low 8 bits of the page number fit: page 300 is recorded as 44.
      page[kSignatureBytes + 1] = static_cast<uint8_t>(p);
      page[kSignatureBytes + 2] = chipEnable;
      if (!flash.ProgramPage({c, chipEnable, block, p}, page))
        throw std::invalid_argument("block-table page outside the flash");
    }
  }
}

}  // namespace kx::sim
