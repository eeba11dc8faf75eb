// The defect and later-bad table texts: the text a page set gives, the page set a text gives,
// and the texts the station refuses before it touches a drive.
#include "production/table_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/test_platform.h"
#include "production/code_pages.h"
#include "support/temp_dir.h"

namespace kx {
namespace {

using Bytes = std::vector<uint8_t>;

// 2 KB pages (4 sectors): small page sets whose limits a test can reach.
FlashParamRecord Geometry(uint8_t channels, uint8_t sectorsPerPage = 4) {
  FlashParamRecord flash;
  flash.Channels = channels;
  flash.SectorsPerPage = sectorsPerPage;
  return flash;
}

// A defect page set built entry by entry, channel c's page at c x page bytes.
class DefectPages {
 public:
  // The set starts as zeros, so whatever the test does not write is the zero padding the parser
  // has to leave behind the end mark.
  explicit DefectPages(const FlashParamRecord& flash)
      : flash_(flash), set_(PageSetBytes(flash), 0) {}

  // Moves the write position to channel c's page and past its 16-byte signature. With 2 KB pages,
  // channel 1 puts its signature at 2048 and its first entry at 2064. It does not close the
  // channel before, so call End first.
  DefectPages& Channel(unsigned c) {
    at_ = c * PageBytes(flash_);
    PutSignature(std::span(set_).subspan(at_), kDefectTableSignature);
    at_ += 16;
    return *this;
  }
  // A bank mark fills the same four bytes as a bad-block entry, with FB A0 where the block number
  // would stand. It applies to the entries after it.
  DefectPages& Bank(uint8_t b) { return Put(0xFB, 0xA0, b, 0); }
  DefectPages& Bad(uint16_t block, uint8_t nibbles, uint8_t code) {
    // The block goes in low byte first: 0x0123 becomes 23 01. The cast drops the high byte.
    return Put(static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8), nibbles, code);
  }
  // Two bytes, not a four-byte entry. Read as a block number, low byte first, they would be
  // 0xD1FE, which is why the parser refuses that block.
  DefectPages& End() {
    set_[at_++] = 0xFE;
    set_[at_++] = 0xD1;
    return *this;
  }
  // The last channel's list closes with a third byte, 0x00. The set is already zero there, so the
  // call spells out the format rather than changing the buffer.
  DefectPages& LastEnd() {
    End();
    set_[at_++] = 0x00;
    return *this;
  }
  const Bytes& Set() const { return set_; }

 private:
  // Entries are laid down strictly in call order, with no check against the page end, so a test
  // must keep its list within the channel's page.
  DefectPages& Put(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    for (uint8_t v : {a, b, c, d}) set_[at_++] = v;
    return *this;
  }
  FlashParamRecord flash_;
  Bytes set_;
  size_t at_ = 0;
};

Bytes Parsed(const std::string& text, const FlashParamRecord& flash, int version = 10) {
  // 0xCC is neither padding nor part of a mark, so any byte the parser leaves unwritten makes a
  // comparison with an expected set fail.
  Bytes set(PageSetBytes(flash), 0xCC);
  std::string error;
  EXPECT_TRUE(ParseDefectTableText(text, set, flash, version, error)) << error;
  return set;
}

TEST(DefectTableText, TheTwoChannelExampleBothWays) {
  const auto flash = Geometry(2);
  DefectPages pages(flash);
  // A bank starts a new line in the text, while the entries of one bank run on without a
  // separator. The nibble byte 0x10 becomes the two characters "10".
  pages.Channel(0).Bank(0).Bad(0x0123, 0x01, 0).Bad(0x0ABC, 0x10, 3).Bank(1).Bad(0x0200, 0x00, 1);
  pages.End();
  pages.Channel(1).Bank(0).Bad(0x0044, 0x11, 2).LastEnd();
  const std::string text =
      "V#10\r\nC#00\r\nB#00U#0123,01,0U#0ABC,10,3\r\nB#01U#0200,00,1\r\nC#01\r\nB#00U#0044,11,2";
  EXPECT_EQ(FormatDefectTableText(pages.Set(), flash, 10), text);
  EXPECT_EQ(Parsed(text, flash), pages.Set());
}

TEST(DefectTableText, VersionLines) {
  const auto flash = Geometry(1);
  DefectPages pages(flash);
  pages.Channel(0).LastEnd();
  // Versions 21, 30 and 11 put their own field before V#10 with no line break between, while 10
  // and 15 give V#10 alone.
  const struct {
    int version;
    const char* start;
  } cases[] = {{21, "V#21V#10\r\nC#00"},
               {15, "V#10\r\nC#00"},
               {30, "V#30V#10\r\n"},
               {10, "V#10\r\n"},
               {11, "V#11V#10"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // rfind with position 0 can only match at the start of the text, so this is a prefix check.
    EXPECT_EQ(FormatDefectTableText(pages.Set(), flash, c.version).rfind(c.start, 0), 0u);
  }
}

TEST(DefectTableText, ChannelWithoutSignatureWritesNothingButTheSeparator) {
  const auto flash = Geometry(2);
  DefectPages pages(flash);
  // Channel 1 is left as zeros and so has no signature. Channel 0 has no bank mark either, so its
  // first entry follows C#00 on the same line.
  pages.Channel(0).Bad(0x0010, 0x23, 1).LastEnd();
  EXPECT_EQ(FormatDefectTableText(pages.Set(), flash, 10), "V#10\r\nC#00U#0010,23,1\r\n");
}

TEST(DefectTableText, CodeAboveSevenIsWrittenAsNineAndReadBackAsNine) {
  const auto flash = Geometry(1);
  DefectPages pages(flash);
  // Each nibble is written as the character '0' plus its value: 0xF gives 0x30 + 15 = 0x3F, which
  // is '?'. The code 12 becomes 9, so a round trip keeps the nibbles but not the code.
  pages.Channel(0).Bad(0x0BEE, 0xF0, 12).LastEnd();
  const std::string text = FormatDefectTableText(pages.Set(), flash, 10);
  EXPECT_EQ(text, "V#10\r\nC#00U#0BEE,?0,9");
  const Bytes back = Parsed(text, flash);
  // Offset 16 skips the signature. Within the entry, bytes 0 and 1 are the block, byte 2 the
  // nibbles and byte 3 the code.
  EXPECT_EQ(back[16 + 2], 0xF0);
  EXPECT_EQ(back[16 + 3], 9);
}

TEST(DefectTableText, AChannelFieldEndsTheListBeforeAndStartsAtItsPage) {
  const auto flash = Geometry(2);
  const Bytes set = Parsed("V#10\r\nC#00U#0001,00,0\r\nC#01U#0002,00,1", flash);
  const size_t page = PageBytes(flash);
  // The signature takes bytes 0 to 15 and the single entry 16 to 19, so the end mark written on
  // reaching C#01 sits at 20 and 21.
  EXPECT_EQ(set[20], 0xFE);
  EXPECT_EQ(set[21], 0xD1);
  EXPECT_TRUE(std::all_of(set.begin() + 22, set.begin() + page, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(HasSignature(std::span(set).subspan(page), kDefectTableSignature));
  EXPECT_EQ(Bytes(set.begin() + page + 16, set.begin() + page + 23),
            (Bytes{0x02, 0x00, 0x00, 0x01, 0xFE, 0xD1, 0x00}));
}

TEST(DefectTableText, AVersion21TextReadForVersion12KeepsTheChannelsOwnEntries) {
  const auto flash = Geometry(3);
  // Under channel 2 the entries coded 2 stay and the one coded 1 is dropped. The later entry moves
  // up into its place, leaving no gap before the end mark.
  const Bytes set = Parsed("V#21V#10\r\nC#02U#0001,00,2U#0002,00,1U#0003,00,2", flash, 12);
  const size_t at = 2 * PageBytes(flash) + 16;
  EXPECT_EQ(Bytes(set.begin() + at, set.begin() + at + 11),
            (Bytes{0x01, 0, 0, 2, 0x03, 0, 0, 2, 0xFE, 0xD1, 0x00}));
  // Read for another version, every entry stays.
  const Bytes all = Parsed("V#21V#10\r\nC#02U#0001,00,2U#0002,00,1U#0003,00,2", flash, 21);
  // The second entry's low block byte tells the two readings apart: 0x02 when nothing is dropped,
  // 0x03 after the filtering above.
  EXPECT_EQ(all[at + 4], 0x02);
}

TEST(DefectTableText, AFullPageKeepsItsEntriesWithoutAnEndMark) {
  const auto flash = Geometry(2);
  // (2048 - 16) / 4 = 508 entries, which end exactly at byte 2048. An end mark would land on the
  // first bytes of channel 1's page, so none may be written.
  const size_t fits = (PageBytes(flash) - 16) / 4;
  std::string text = "V#10\r\nC#00";
  for (size_t i = 0; i < fits; ++i) text += "U#0001,00,0";
  const Bytes set = Parsed(text + "C#01", flash);
  EXPECT_TRUE(HasSignature(std::span(set).subspan(PageBytes(flash)), kDefectTableSignature));
  // With no end mark, the formatter has to stop at the page boundary. The input had no line break
  // before C#01, which the parser accepts and the formatter puts in.
  EXPECT_EQ(FormatDefectTableText(set, flash, 10), text + "\r\nC#01");
}

TEST(DefectTableText, RefusedTextsLeaveTheirReason) {
  const auto flash = Geometry(2);
  const size_t fits = (PageBytes(flash) - 16) / 4;
  std::string tooMany = "V#10C#00";
  // The <= adds one entry more than fits: 509 against 508.
  for (size_t i = 0; i <= fits; ++i) tooMany += "U#0001,00,0";
  // Two cases follow from the encoding. '@' is '0' + 16, one past the largest nibble character
  // '?', and block D1FE would be stored as FE D1 and end the list early.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"no version", "C#00U#0001,00,0"},
      {"entry before a channel", "V#10\r\nU#0001,00,0"},
      {"bank before a channel", "V#10\r\nB#00"},
      {"channel beyond the drive", "V#10\r\nC#02"},
      {"channels out of order", "V#10\r\nC#01\r\nC#00"},
      {"channel twice", "V#10\r\nC#00\r\nC#00"},
      {"malformed channel", "V#10\r\nC#1"},
      {"block not hexadecimal", "V#10\r\nC#00U#01G3,00,0"},
      {"missing comma", "V#10\r\nC#00U#0123 00,0"},
      {"nibble out of range", "V#10\r\nC#00U#0123,0@,0"},
      {"code not a digit", "V#10\r\nC#00U#0123,00,X"},
      {"entry cut short", "V#10\r\nC#00U#0123,0"},
      {"block number of the end mark", "V#10\r\nC#00U#D1FE,00,0U#0001,00,0"},
      {"more entries than the page holds", tooMany},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes set(PageSetBytes(flash), 0xCC);
    std::string error;
    EXPECT_FALSE(ParseDefectTableText(c.text, set, flash, 10, error));
    EXPECT_FALSE(error.empty());
    // A refused text must leave zeros, not a half-built page set, even when the fault comes after
    // valid entries.
    EXPECT_TRUE(std::all_of(set.begin(), set.end(), [](uint8_t b) { return b == 0; }));
  }
  // A page set that does not fit the caller's buffer.
  Bytes small(PageSetBytes(flash) - 1);
  std::string error;
  // The buffer is one byte short, so even a text holding only a version is refused.
  EXPECT_FALSE(ParseDefectTableText("V#10", small, flash, 10, error));
}

TEST(DefectTableText, FilesAreWrittenWholeAndOnlyRegularFilesRead) {
  platform::TestPlatform platform;
  const auto flash = Geometry(1);
  DefectPages pages(flash);
  pages.Channel(0).Bad(0x0101, 0x12, 3).LastEnd();
  testing::TempDir dir("defect_table_text");
  const std::string path = dir.File("T_EB.txt");
  // The reading below needs this file, so a failed write ends the test here.
  ASSERT_TRUE(WriteDefectTableText(pages.Set(), flash, path, 21));
  EXPECT_EQ(testing::TempDir::Read(path), "V#21V#10\r\nC#00U#0101,12,3");
  Bytes back(PageSetBytes(flash), 0xCC);
  ASSERT_TRUE(ReadDefectTableText(back, flash, path, 21));
  EXPECT_EQ(back, pages.Set());

  EXPECT_FALSE(WriteDefectTableText(pages.Set(), flash, "", 10));
  EXPECT_FALSE(ReadDefectTableText(back, flash, "", 10));
  EXPECT_FALSE(ReadDefectTableText(back, flash, dir.Path().string(), 10));  // a folder
  EXPECT_FALSE(ReadDefectTableText(back, flash, dir.File("missing.txt"), 10));
  // Writing does not create missing parent folders.
  EXPECT_FALSE(WriteDefectTableText(pages.Set(), flash, dir.File("no/such/folder.txt"), 10));
}

// A unit's later-bad page set with entries on the channels given.
Bytes LaterPages(const FlashParamRecord& flash,
                 const std::vector<std::pair<unsigned, std::vector<LaterTableEntry>>>& channels) {
  // Unlike the defect pages, later-bad pages are filled with 0xFF, and a channel not listed keeps
  // that fill with no signature.
  Bytes set(PageSetBytes(flash), 0xFF);
  for (const auto& [c, entries] : channels) {
    auto page = ChannelPage(std::span(set), flash, c);
    PutSignature(page, kLaterBadSignature);
    // The entry count is stored low byte first at 16 and 17, and entries begin at 32. Block 0x0345
    // with code 3 becomes 45 03 03 FF, the fourth byte keeping the fill.
    page[16] = static_cast<uint8_t>(entries.size());
    page[17] = static_cast<uint8_t>(entries.size() >> 8);
    for (size_t n = 0; n < entries.size(); ++n) {
      page[32 + 4 * n] = static_cast<uint8_t>(entries[n].Block);
      page[33 + 4 * n] = static_cast<uint8_t>(entries[n].Block >> 8);
      page[34 + 4 * n] = entries[n].Code;
    }
  }
  return set;
}

TEST(LaterTableText, TheOneUnitExampleBothWays) {
  const auto flash = Geometry(2);
  // Channel 1 is listed with no entries, so it still gets a signature and a count of zero, which
  // the text shows as T#0000 with its comma.
  const Bytes pages = LaterPages(flash, {{0, {{0x0345, 3}, {0x0B20, 1}}}, {1, {}}});
  std::string text;
  AppendLaterTableUnit(text, 0, 0, 0x0012, pages, flash);
  EXPECT_EQ(text, "B#00\r\nD#00\r\nS#0012\r\nC#00T#0002,U#0345,3U#0B20,1\r\nC#01T#0000,\r\n");

  std::string error;
  // The unit text carries no version line, so the caller puts it in front.
  const auto file = ParseLaterTableText(LaterTableVersionLine(21) + text + "\r\n", flash, error);
  ASSERT_TRUE(file) << error;
  ASSERT_EQ(file->Units.size(), 1u);
  EXPECT_EQ(file->SystemEntries, (std::vector<uint16_t>{0x0012}));
  Bytes built(PageSetBytes(flash));
  BuildLaterTablePageSet(file->Units[0], built, flash);
  EXPECT_EQ(built, pages);
}

TEST(LaterTableText, VersionLines) {
  EXPECT_EQ(LaterTableVersionLine(21), "V#21\r\n");
  EXPECT_EQ(LaterTableVersionLine(12), "V#12\r\n");
  // A version without a line of its own still gives a line break, so the file then starts with an
  // empty line.
  EXPECT_EQ(LaterTableVersionLine(15), "\r\n");
}

TEST(LaterTableText, HexadecimalLettersInsideAValueStartNoField) {
  const auto flash = Geometry(2);
  std::string error;
  const auto file = ParseLaterTableText(
      "V#21\r\nB#01\r\nD#01\r\nS#0BCD\r\nC#01T#0001,U#0DCB,4\r\n\r\n", flash, error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->BlockTable[1][1], 0x0BCD);
  ASSERT_EQ(file->Units.size(), 1u);
  const LaterTableUnit& unit = file->Units[0];
  EXPECT_EQ(unit.Bank, 1);
  EXPECT_EQ(unit.Die, 1);
  // Only channels named in the text are stored, so the position in this list is not the channel
  // number: index 0 holds channel 1.
  ASSERT_EQ(unit.Channels.size(), 1u);
  EXPECT_EQ(unit.Channels[0].Channel, 1);
  EXPECT_EQ(unit.Channels[0].Entries, (std::vector<LaterTableEntry>{{0x0DCB, 4}}));
}

TEST(LaterTableText, AUnitWithoutTablesGivesAnEmptyPageSet) {
  const auto flash = Geometry(2);
  std::string error;
  const auto file = ParseLaterTableText("B#00\r\nD#00\r\nS#0040\r\nC#00\r\nC#01\r\n", flash, error);
  ASSERT_TRUE(file) << error;
  // Starting from zeros proves that the builder writes the 0xFF fill itself. A channel field
  // without T# gives no signature, unlike one with T#0000.
  Bytes built(PageSetBytes(flash), 0);
  BuildLaterTablePageSet(file->Units.at(0), built, flash);
  EXPECT_TRUE(std::all_of(built.begin(), built.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(LaterTableText, WithoutAVersionLineTheFirstUnitIsKept) {
  const auto flash = Geometry(1);
  std::string error;
  const auto file = ParseLaterTableText(
      "\r\nB#00\r\nD#00\r\nS#0010\r\nC#00T#0001,U#0005,1\r\nB#01\r\nD#00\r\nS#0020\r\nC#00\r\n",
      flash, error);
  ASSERT_TRUE(file) << error;
  ASSERT_EQ(file->Units.size(), 2u);
  EXPECT_EQ(file->Units[0].Channels.size(), 1u);
  EXPECT_EQ(file->SystemEntries, (std::vector<uint16_t>{0x0010, 0x0020}));
}

TEST(LaterTableText, SystemPageCarriesTheBlocksInFileOrder) {
  const auto flash = Geometry(2);
  LaterTableFile file;
  file.SystemEntries = {0x0012, 0x0ABC, 0x0007};
  Bytes set(PageSetBytes(flash), 0);
  BuildSystemTablePageSet(file, set, flash);
  // The signature stands at the start of the set. Each block then takes four bytes, the number low
  // byte first and two of 0xFF, in the order given and not sorted.
  EXPECT_TRUE(HasSignature(set, kSystemPageSignature));
  EXPECT_EQ(Bytes(set.begin() + 16, set.begin() + 28),
            (Bytes{0x12, 0x00, 0xFF, 0xFF, 0xBC, 0x0A, 0xFF, 0xFF, 0x07, 0x00, 0xFF, 0xFF}));
  // The range runs to the end of the set, so channel 1's page must be plain 0xFF too.
  EXPECT_TRUE(std::all_of(set.begin() + 28, set.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(LaterTableText, RefusedTextsLeaveTheirReason) {
  const auto flash = Geometry(2);
  const size_t fits = (PageBytes(flash) - 32) / 4;
  std::string tooMany = "B#00\r\nD#00\r\nS#0001\r\nC#00T#0001,";
  // (2048 - 32) / 4 = 504 entries fit and this writes 505. The T# field still says 1, so the
  // excess shows only in the entries themselves.
  for (size_t i = 0; i <= fits; ++i) tooMany += "U#0001,1";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"bank 8", "B#08\r\nD#00\r\nS#0001\r\n"},
      {"die 4", "B#00\r\nD#04\r\nS#0001\r\n"},
      {"channel beyond the drive", "B#00\r\nD#00\r\nS#0001\r\nC#02T#0000,\r\n"},
      {"table before any bank", "S#0001\r\nC#00T#0000,\r\n"},
      {"unit without a block", "B#00\r\nD#01\r\nS#0001\r\nB#01\r\nD#00\r\n"},
      {"malformed block", "B#00\r\nD#00\r\nS#01X3\r\n"},
      {"malformed entry", "B#00\r\nD#00\r\nS#0001\r\nC#00T#0001,U#0001;1\r\n"},
      {"count without its comma", "B#00\r\nD#00\r\nS#0001\r\nC#00T#0001\r\n"},
      {"bank field cut short", "B#0"},
      {"version not two digits", "V#2\r\nB#00"},
      {"more entries than the page holds", tooMany},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(ParseLaterTableText(c.text, flash, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace kx
