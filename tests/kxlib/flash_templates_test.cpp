/*
 * Checks the per-type flash page tables in two forms that must agree: a sequence of low pages, and
 * a template that pairs each high page with a low one. Types 4 to 11 are multi-level and have
 * both; types 1 to 3 have a template but no sequence, and every type from 12 on is refused. The
 * pairing test rebuilds the set of low pages from the sequence and holds it against the pair
 * lookups, so a change to one form alone fails here.
 */
#include "kxlib/flash_templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kx {
namespace {

// The first 16 low pages of each multi-level type, as the loader info page carries them.
struct LowListCase {
  unsigned type;
  std::vector<uint16_t> first16;
  // Shows that the pattern goes on past the listed start. In type 4 an odd entry k from 3 on is
  // page 2k - 1, so entry 47 is 2 x 47 - 1 = 91.
  uint16_t entry47;
};

TEST(FlashTemplates, LowPageListsMatchTheKnownSequences) {
  const std::vector<LowListCase> cases = {
      {4, {0, 1, 2, 3, 6, 7, 10, 11, 14, 15, 18, 19, 22, 23, 26, 27}, 91},
      {5, {0, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29}, 93},
      {6, {0, 1, 2, 3, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 24, 25}, 89},
      {9, {0, 1, 2, 3, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 24, 25}, 89},
      {10, {0, 1, 2, 3, 4, 5, 7, 8, 10, 11, 14, 15, 18, 19, 22, 23}, 87},
      {11, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 18, 19}, 83},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const auto list = LowPageList(c.type);
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(std::equal(c.first16.begin(), c.first16.end(), list->begin()));
    EXPECT_EQ((*list)[47], c.entry47);
  }
  // Types 1 to 3 are valid but have no list, as their pages are not split into low and high; 12 is
  // the first number past the last type.
  for (unsigned type : {0u, 1u, 2u, 3u, 12u, 255u}) {
    EXPECT_FALSE(LowPageList(type).has_value()) << type;
  }
  EXPECT_FALSE(LowPageEntry(4, 0x7FFFFFFF).has_value());  // no wrap-around for a wild index
}

TEST(FlashTemplates, TemplateZeroAndSingleLevelTypes) {
  const auto t0 = FlashTypeTemplate(0);
  ASSERT_EQ(t0.size(), kFlashTemplateSize);
  // Type 0 is the one template here that is not uniform: 256 bytes of 0xFF, then zeros to the end.
  EXPECT_TRUE(std::all_of(t0.begin(), t0.begin() + 256, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(t0.begin() + 256, t0.end(), [](uint8_t b) { return b == 0; }));
  for (unsigned type : {1u, 2u, 3u}) {
    const auto t = FlashTypeTemplate(type);
    ASSERT_EQ(t.size(), kFlashTemplateSize);
    EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(IsLowPage(type, 7));
  }
  EXPECT_TRUE(FlashTypeTemplate(12).empty());
}

// Every multi-level table is a pairing: symmetric, low before high, and the low pages are
// exactly the type's low-page sequence - the same pages the loader page maps use.
TEST(FlashTemplates, PairTablesAgreeWithTheLowPageSequences) {
  for (unsigned type = 4; type <= 11; ++type) {
    SCOPED_TRACE(type);
    std::vector<bool> inSequence(kPairTablePages, false);
    // The loop has no bound of its own. It relies on the sequence rising until it passes the
    // table, with an entry present at every step, since the optional is read without a test.
    for (unsigned k = 0;; ++k) {
      const uint16_t page = *LowPageEntry(type, k);
      if (page >= kPairTablePages) break;
      inSequence[page] = true;
    }
    size_t highPages = 0;
    for (unsigned page = 0; page < kPairTablePages; ++page) {
      const uint16_t partner = PairedPage(type, page);
      EXPECT_EQ(IsLowPage(type, page), inSequence[page]) << page;
      if (!inSequence[page]) {
        ++highPages;
        ASSERT_NE(partner, kNoPairedPage) << "high page without partner " << page;
      }
      // Reached without a partner only by low pages; a high page has already failed the assertion
      // above.
      if (partner == kNoPairedPage) continue;
      ASSERT_LT(partner, kPairTablePages);
      EXPECT_EQ(PairedPage(type, partner), page);
      // Exactly one page of a pair may be low.
      EXPECT_NE(inSequence[page], inSequence[partner]) << page;
    }
    // Guards against an empty proof: if nearly every page counted as low, the partner checks would
    // hardly run.
    EXPECT_GT(highPages, 200u);
  }
  // A few pairings, pinned: type 4 pairs 0-4, 2-8; type 5 pairs 0-2, 1-4; type 11 pairs 0-12.
  EXPECT_EQ(PairedPage(4, 0), 4);
  EXPECT_EQ(PairedPage(4, 2), 8);
  EXPECT_EQ(PairedPage(5, 0), 2);
  EXPECT_EQ(PairedPage(5, 1), 4);
  EXPECT_EQ(PairedPage(11, 0), 12);
  EXPECT_EQ(PairedPage(4, 600), kNoPairedPage);
}

TEST(FlashTemplates, CopyOnlyValidTypesIntoRoomyDestinations) {
  // Four bytes longer than a template, so a copy that runs over shows up in the byte right behind
  // it.
  std::vector<uint8_t> dest(kFlashTemplateSize + 4, 0xA5);
  EXPECT_TRUE(CopyFlashTypeTemplate(dest, 4));
  const auto t4 = FlashTypeTemplate(4);
  EXPECT_TRUE(std::equal(t4.begin(), t4.end(), dest.begin()));
  EXPECT_EQ(dest[kFlashTemplateSize], 0xA5);

  std::vector<uint8_t> untouched(kFlashTemplateSize, 0xA5);
  // Each refusal has a single cause: here the size fits and the type is wrong, while the short
  // destination below gets the valid type 0.
  EXPECT_FALSE(CopyFlashTypeTemplate(untouched, 12));
  std::vector<uint8_t> shortDest(kFlashTemplateSize - 1, 0xA5);
  EXPECT_FALSE(CopyFlashTypeTemplate(shortDest, 0));
  EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](uint8_t b) { return b == 0xA5; }));
  EXPECT_TRUE(std::all_of(shortDest.begin(), shortDest.end(), [](uint8_t b) { return b == 0xA5; }));
}

}  // namespace
}  // namespace kx
