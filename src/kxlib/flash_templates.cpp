/*
 * Generates one template per flash type at compile time from a formula for its low pages, and
 * answers page questions from the results. LowPageSequence is the single source: BuildTemplate
 * marks its pages and pairs them with the remaining ones, while LowPageEntry and LowPageList
 * evaluate it directly. PairedPage and IsLowPage read the finished bytes instead. A type above 11
 * yields an empty span, which the copy and the pair lookup test for.
 */
#include "kxlib/flash_templates.h"

#include <algorithm>

namespace kx {
namespace {

// Entry k of a low-page sequence; types without low pages give kNoPairedPage.
constexpr uint32_t LowPageSequence(unsigned type, unsigned k) {
  // The first entries are handled apart because subtracting the offset would wrap below zero
  // there, as 0 - 2 at k = 0 for type 4. At k = 5, pair is 9 and type 4 gives page 7.
  const uint32_t pair = 4 * (k / 2) + (k % 2);  // 4 x (k div 2) + (k mod 2)
  switch (type) {
    case 4:
      return k < 4 ? k : pair - 2;
    case 5:
      return k == 0 ? 0 : 2 * k - 1;
    case 6:
    case 7:
    case 8:
    case 9:
      return k < 4 ? k : pair - 4;
    case 10:
      if (k < 6) return k;
      if (k < 8) return k + 1;  // 7, 8
      return pair - 6;
    case 11:
      return k < 12 ? k : pair - 10;
    default:
      return kNoPairedPage;
  }
}

constexpr bool HasLowPages(unsigned type) {
  return type >= 4 && type <= 11;
}

using Template = std::array<uint8_t, kFlashTemplateSize>;

constexpr Template BuildTemplate(unsigned type) {
  Template t{};
  if (type == 0) {
    for (size_t i = 0; i < 256; ++i) t[i] = 0xFF;
    return t;
  }
  std::array<uint16_t, kPairTablePages> pair{};
  for (auto& p : pair) p = kNoPairedPage;
  if (HasLowPages(type)) {
    std::array<bool, kPairTablePages> low{};
    for (unsigned k = 0;; ++k) {
      const uint32_t page = LowPageSequence(type, k);
      // The sequence keeps rising, so the first page at or past 512 ends the loop, before it could
      // index beyond the array.
      if (page >= kPairTablePages) break;
      low[page] = true;
    }
    // The i-th low page pairs with the i-th high page.
    size_t nextLow = 0;
    // For type 4 the high pages are 4, 5, 8, 9 and so on, so 0 pairs with 4 and 2 with 8. Its 258
    // low pages face 254 high ones; 506, 507, 510 and 511 keep kNoPairedPage.
    for (size_t high = 0; high < kPairTablePages; ++high) {
      if (low[high]) continue;
      while (nextLow < kPairTablePages && !low[nextLow]) ++nextLow;
      if (nextLow == kPairTablePages) break;
      pair[nextLow] = static_cast<uint16_t>(high);
      pair[high] = static_cast<uint16_t>(nextLow);
      ++nextLow;
    }
  }
  for (size_t p = 0; p < kPairTablePages; ++p) {
    t[2 * p] = static_cast<uint8_t>(pair[p]);
    t[2 * p + 1] = static_cast<uint8_t>(pair[p] >> 8);
  }
  return t;
}

constexpr auto BuildTemplates() {
  std::array<Template, kFlashTypeCount> all{};
  for (unsigned type = 0; type < kFlashTypeCount; ++type) all[type] = BuildTemplate(type);
  return all;
}

constexpr auto kTemplates = BuildTemplates();

// Built at compile time: a high page never comes before its low partner.
static_assert(kTemplates[4][2 * 4] == 0 && kTemplates[4][2 * 0] == 4, "type 4 pairs 0 with 4");
static_assert(kTemplates[5][2 * 2] == 0, "type 5 pairs 2 with 0");

}  // namespace

std::span<const uint8_t> FlashTypeTemplate(unsigned flashType) {
  if (flashType >= kFlashTypeCount) return {};
  return kTemplates[flashType];
}

bool CopyFlashTypeTemplate(std::span<uint8_t> destination, unsigned flashType) {
  const auto source = FlashTypeTemplate(flashType);
  if (source.empty() || destination.size() < source.size()) return false;
  std::copy(source.begin(), source.end(), destination.begin());
  return true;
}

std::optional<uint16_t> LowPageEntry(unsigned flashType, unsigned k) {
  if (!HasLowPages(flashType) || k > 0xFFFF) return std::nullopt;  // no overflow below
  const uint32_t page = LowPageSequence(flashType, k);
  if (page > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(page);
}

std::optional<std::array<uint16_t, kLowPageMapEntries>> LowPageList(unsigned flashType) {
  if (!HasLowPages(flashType)) return std::nullopt;
  std::array<uint16_t, kLowPageMapEntries> list{};
  // The dereference always finds a value: the largest entry here is 93, at k = 47 of type 5.
  for (unsigned k = 0; k < list.size(); ++k) list[k] = *LowPageEntry(flashType, k);
  return list;
}

uint16_t PairedPage(unsigned flashType, unsigned page) {
  const auto t = FlashTypeTemplate(flashType);
  // Type 0 has a template but no pair words; its zero bytes would read as partner page 0.
  if (flashType == 0 || t.empty() || page >= kPairTablePages) return kNoPairedPage;
  return static_cast<uint16_t>(t[2 * page] | t[2 * page + 1] << 8);
}

bool IsLowPage(unsigned flashType, unsigned page) {
  const uint16_t partner = PairedPage(flashType, page);
  return partner == kNoPairedPage || page < partner;
}

}  // namespace kx
