/*
 * Checks how a flash part list in INI form is read, from single words up to whole files. A line is
 * split into words, 18 words become one FlashPart, and a file's vendor sections become consecutive
 * rows of one table. The loading tests go through Load, which hands back the list, the result and
 * both counts, so a failed load can be examined as closely as a good one. The limit tests write
 * their own files, while the others read fixtures or the station's sample.
 */
#include "production/flash_part_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "support/temp_dir.h"
#include "test_paths.h"

namespace kx {
namespace {

// The cases below cut this line by position: the name is its first 3 characters, the third word
// ends at index 13, and the last word with its blank takes 2 characters. Changing the text means
// rechecking those offsets.
const std::string kLine = "AA1 PNA1 0x852 1 2 0x9A 0xD7 0x94 0x32 0x76 0 0 0 0 1 1 0 0";

std::string Fixture(const char* name) {
  return std::string(KX_FIXTURES) + "/flashlist/" + name;
}

// The counts start at -1, so an expected 0 proves that the loader wrote it even when it failed.
struct Loaded {
  std::unique_ptr<FlashPartList> list = std::make_unique<FlashPartList>();
  int vendors = -1;
  int parts = -1;
  bool ok = false;
};

Loaded Load(const std::string& path) {
  Loaded l;
  l.ok = LoadFlashList(path, *l.list, l.vendors, l.parts);
  return l;
}

TEST(GetNextWord, SkipsBlanksAndStopsAtOtherCharacters) {
  std::string word;
  size_t used = 0;
  ASSERT_TRUE(GetNextWord(" \t ab12,cd", word, used));
  EXPECT_EQ(word, "ab12");
  // Three blanks and the four characters of the word make 7; the comma is not consumed, so a
  // caller continuing from there meets it first.
  EXPECT_EQ(used, 7u);
  EXPECT_FALSE(GetNextWord(",cd", word, used));
  EXPECT_FALSE(GetNextWord("   ", word, used));
  EXPECT_FALSE(GetNextWord("", word, used));
}

TEST(ParseFlashPartLine, Cases) {
  struct Case {
    const char* name;
    std::string line;
    bool ok;
  };
  // The limits are tested from both sides: 31 and 32 characters for a name, 255 and 256 for a
  // line. The word of 80 characters is mostly leading zeros, so its length and not its value is
  // what gets it rejected.
  const Case cases[] = {
      {"single blanks", kLine, true},
      {"tabs and surrounding blanks", "\t" + kLine + "  ", true},
      {"19 words, the last ignored", kLine + " 7", true},
      {"anything after the 18th word ignored", kLine + ", x", true},
      {"commas between words", "AA1,PNA1,0x852,1,2,0x9A,0xD7,0x94,0x32,0x76,0,0,0,0,1,1,0,0",
       false},
      {"17 words", kLine.substr(0, kLine.size() - 2), false},
      {"integer word 4x", "AA1 PNA1 0x852 4x 2 0x9A 0xD7 0x94 0x32 0x76 0 0 0 0 1 1 0 0", false},
      {"bare 0x", "AA1 PNA1 0x 1 2 0x9A 0xD7 0x94 0x32 0x76 0 0 0 0 1 1 0 0", false},
      {"sign is no word", "AA1 PNA1 -1 1 2 0x9A 0xD7 0x94 0x32 0x76 0 0 0 0 1 1 0 0", false},
      {"name of 31 characters", std::string(31, 'N') + kLine.substr(3), true},
      {"name of 32 characters", std::string(32, 'N') + kLine.substr(3), false},
      {"line of 255 characters", kLine + std::string(255 - kLine.size(), ' '), true},
      {"line of 256 characters", kLine + std::string(256 - kLine.size(), ' '), false},
      {"word of 80 characters", "AA1 PNA1 " + std::string(78, '0') + "12" + kLine.substr(14),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlashPart part;
    EXPECT_EQ(ParseFlashPartLine(c.line, part), c.ok);
  }
}

// Numbers too wide for their field lose their high bits without failing the line: 0x1FF becomes
// 0xFF in the ID, and 0x1234567 becomes 0x234567 in the 24 bits kept of Option. The last word
// exceeds 32 bits and is clamped instead; cutting it would give 0x4876E7FF.
TEST(ParseFlashPartLine, WordsFillTheirFieldsCutToWidth) {
  FlashPart p;
  ASSERT_TRUE(ParseFlashPartLine(
      "AA1 PNA1 0x852 0x4 0x10002 0x1FF 0xD7 0x94 0x32 0x76 0x1234567 0x10001 7 8 0x101 1 0x1FF "
      "99999999999",
      p));
  EXPECT_EQ(p.UniName, "AA1");
  EXPECT_EQ(p.PartNo, "PNA1");
  EXPECT_EQ(p.InfoWord, 0x852u);
  EXPECT_EQ(p.CECount, 4u);
  EXPECT_EQ(p.EccMode, 2u);
  EXPECT_EQ(p.FlashId, (std::array<uint8_t, 5>{0xFF, 0xD7, 0x94, 0x32, 0x76}));
  EXPECT_EQ(p.Option, 0x234567u);
  EXPECT_EQ(p.DescriptorFlag, 1u);
  EXPECT_EQ(p.DoubleBlocks, 7u);
  EXPECT_EQ(p.PlaneBlocks, 8u);
  EXPECT_EQ(p.FlashType, 1u);
  EXPECT_EQ(p.CellType, 1u);
  EXPECT_EQ(p.PageMode, 0x1FFu);
  EXPECT_EQ(p.PartExtra, 0xFFFFFFFFu);  // too many digits saturate
}

TEST(LoadFlashList, TwoVendorsWithCaseInsensitiveSections) {
  const auto l = Load(Fixture("good.ini"));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.vendors, 2);
  EXPECT_EQ(l.parts, 5);
  EXPECT_EQ(l.list->FlashVendorName[0], "VendorA");
  EXPECT_EQ(l.list->FlashVendorName[1], "VendorB");
  EXPECT_EQ(l.list->FlashVendorName[2], "");
  // The counts are running totals: vendor v owns the rows from entry v up to, but not including,
  // entry v + 1. Here vendor 1 has rows 3 and 4, from totals 3 and 5.
  EXPECT_EQ(l.list->FlashVendorPartCount[0], 0u);
  EXPECT_EQ(l.list->FlashVendorPartCount[1], 3u);
  EXPECT_EQ(l.list->FlashVendorPartCount[2], 5u);
  const auto& t = l.list->FlashPartTable;
  EXPECT_EQ(t[0].UniName, "AA1");
  EXPECT_EQ(t[1].UniName, "AA2");  // tab-separated
  EXPECT_EQ(t[1].Option, 0x020001u);
  EXPECT_EQ(t[2].FlashId, (std::array<uint8_t, 5>{154, 241, 128, 21, 0}));  // 19 words
  EXPECT_EQ(t[3].UniName, "BB1");  // vendor B's parts are rows 3 and 4
  EXPECT_EQ(t[4].UniName, "BB2");
  EXPECT_EQ(t[4].PlaneBlocks, 2048u);
  EXPECT_EQ(t[4].PartExtra, 0x10u);
  EXPECT_EQ(t[5].UniName, "");
}

TEST(LoadFlashList, FixtureCases) {
  struct Case {
    const char* file;
    bool ok;
    int vendors;
    int parts;
    std::vector<uint32_t> totals;  // FlashVendorPartCount[0 .. vendors]
  };
  // On failure the counts show how far the load came. In the malformed second vendor, that vendor
  // and its one good part are counted, giving 2 and 4, but its running total stays 0 because its
  // section was not completed.
  const Case cases[] = {
      {"commas.ini", false, 1, 0, {0, 0}},
      {"words17.ini", false, 1, 0, {0, 0}},
      {"word4_4x.ini", false, 1, 0, {0, 0}},
      {"word4_0x4.ini", true, 1, 1, {0, 1}},
      {"vendor_no.ini", true, 1, 1, {0, 1}},
      {"no_vendor.ini", false, 0, 0, {0}},
      {"vendor_section_missing.ini", false, 0, 0, {0}},
      {"wide_values.ini", true, 1, 1, {0, 1}},
      {"missing.ini", false, 0, 0, {0}},
      {"gap.ini", true, 1, 2, {0, 2}},
      {"malformed_second_vendor.ini", false, 2, 4, {0, 3, 0}},
      {"long_part_name.ini", false, 1, 0, {0, 0}},
      {"long_vendor_name.ini", false, 0, 0, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto l = Load(Fixture(c.file));
    EXPECT_EQ(l.ok, c.ok);
    EXPECT_EQ(l.vendors, c.vendors);
    EXPECT_EQ(l.parts, c.parts);
    for (size_t v = 0; v < c.totals.size(); ++v)
      EXPECT_EQ(l.list->FlashVendorPartCount[v], c.totals[v]) << "vendor total " << v;
  }
  // The failing line's row is cleared; the rows before it stay.
  const auto l = Load(Fixture("malformed_second_vendor.ini"));
  EXPECT_EQ(l.list->FlashPartTable[3].UniName, "BB1");
  EXPECT_EQ(l.list->FlashPartTable[4].UniName, "");
  EXPECT_EQ(Load(Fixture("word4_0x4.ini")).list->FlashPartTable[0].CECount, 4u);
  // Values wider than their fields are cut to them in a loaded row too.
  const auto wide = Load(Fixture("wide_values.ini"));
  EXPECT_EQ(wide.list->FlashPartTable[0].EccMode, 2u);
  EXPECT_EQ(wide.list->FlashPartTable[0].FlashId[0], 0xFFu);
  EXPECT_EQ(wide.list->FlashPartTable[0].Option, 0x234567u);
  EXPECT_EQ(wide.list->FlashPartTable[0].PartExtra, 0xFFFFFFFFu);
}

TEST(LoadFlashList, ReloadClearsRowsNoLongerInTheFile) {
  Loaded l = Load(Fixture("good.ini"));
  // Loading into the same list replaces five parts of two vendors with one part of one vendor, so
  // rows, names and totals beyond the new end must be emptied.
  ASSERT_TRUE(LoadFlashList(Fixture("vendor_no.ini"), *l.list, l.vendors, l.parts));
  EXPECT_EQ(l.list->FlashPartTable[1].UniName, "");
  EXPECT_EQ(l.list->FlashVendorName[1], "");
  EXPECT_EQ(l.list->FlashVendorPartCount[2], 0u);
}

class FlashListLimits : public ::testing::Test {
 protected:
  testing::TempDir dir_{"flashlist"};
  // `vendors` vendors with `parts_each` parts each.
  std::string Write(int vendors, int parts_each) {
    const auto path = dir_.File("Flash.ini");
    std::ofstream out(path);
    char key[32];
    out << "[Vendor]\n";
    for (int v = 0; v < vendors; ++v) {
      std::snprintf(key, sizeof key, "Name%2.2d", v);
      out << key << "=V" << v << "\n";
    }
    for (int v = 0; v < vendors; ++v) {
      out << "[V" << v << "]\n";
      for (int i = 0; i < parts_each; ++i) {
        // Part keys have three digits and vendor keys two. Each part has the same text, so these
        // files also show that repeated part names are accepted.
        std::snprintf(key, sizeof key, "Name%3.3d", i);
        out << key << "=" << kLine << "\n";
      }
    }
    // The stream is destroyed on return, which flushes and closes the file before Load opens it.
    return path;
  }
};

TEST_F(FlashListLimits, FiftyVendorsAndFiveHundredPartsLoad) {
  // Both limits are reached at once, 50 x 10 = 500, and the total after the last vendor sits at
  // index 50, so the totals need one entry more than there are vendors.
  const auto l = Load(Write(50, 10));
  EXPECT_TRUE(l.ok);
  EXPECT_EQ(l.vendors, 50);
  EXPECT_EQ(l.parts, 500);
  EXPECT_EQ(l.list->FlashVendorPartCount[50], 500u);
}

TEST_F(FlashListLimits, MoreVendorsOrPartsAreMalformed) {
  // The 51st vendor is refused before any part is read, hence 0 parts. One part too many is
  // noticed only after 500 rows are filled, and the vendor's total is then left at 0.
  const auto vendors = Load(Write(51, 1));
  EXPECT_FALSE(vendors.ok);
  EXPECT_EQ(vendors.vendors, 50);
  EXPECT_EQ(vendors.parts, 0);

  const auto parts = Load(Write(1, 501));
  EXPECT_FALSE(parts.ok);
  EXPECT_EQ(parts.parts, 500);
  EXPECT_EQ(parts.list->FlashVendorPartCount[1], 0u);
}

TEST(LoadFlashList, StationSampleFile) {
  const auto l = Load(std::string(KX_TOOLS) + "/station/Flash.ini");
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.vendors, 2);
  EXPECT_EQ(l.parts, 5);
  EXPECT_EQ(l.list->FlashPartTable[0].UniName, "WBG");  // the settings' default part
}

}  // namespace
}  // namespace kx
