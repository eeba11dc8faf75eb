// The error window's texts by error code and detail layout, the bounds of its reads inside the
// 2,048-byte detail slot, and the inputs it takes from a port's records.
#include "console/error_window.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kxlib/flash_test_report.h"
#include "kxlib/station.h"
#include "run/run_records.h"
#include "support/temp_dir.h"

namespace kx::console {
namespace {

using Lines = std::vector<std::string>;

// The result has 512 bytes for each sector of a page, so the default of one sector gives a
// 512-byte page. The sector count is narrowed to eight bits, so a value above 255 would wrap. Fail
// text is left empty unless a test sets it.
ErrorWindowInput Input(uint32_t code, uint32_t sectorsPerPage = 1, uint16_t pagesPerBlock = 64) {
  ErrorWindowInput in;
  in.code = code;
  in.flash.SectorsPerPage = static_cast<uint8_t>(sectorsPerPage);
  in.flash.PagesPerBlock = pagesPerBlock;
  return in;
}

// Copies the value in host byte order. The copy works at any offset, which the later bad counts
// need because they start at byte 1. Nothing here checks the range, so the caller must keep at + 4
// inside the detail bytes.
void Put32(ErrorWindowInput& in, size_t at, uint32_t value) {
  std::memcpy(in.detail.data() + at, &value, 4);
}

TEST(ErrorWindow, TableCheckHeadings) {
  struct Case {
    const char* name;
    uint8_t result;
    uint8_t channel;
    Lines heading;
  };
  // Byte 0 picks the heading and byte 1 is the channel. A result of 2 is shown as the page number
  // itself, the two SPI results ignore the channel, and a result such as 5 gives no heading at
  // all, not even the fail text.
  const Case cases[] = {
      {"page 2", 2, 0, {"Table compare fail", "Page #2 is error"}},
      {"erase SPI", 0xE0, 0, {"Erase SPI fail"}},
      {"write SPI", 0xE1, 0, {"Write SPI fail"}},
      {"defect", 0xD0, 1, {"ch 1 defect table compare fail"}},
      {"early", 0xD1, 2, {"ch 2 early table compare fail"}},
      {"remap", 0xD2, 3, {"ch 3 remap table compare fail"}},
      {"smart", 0xD3, 0, {"ch 0 smart table compare fail"}},
      {"other", 5, 9, {}},
  };
  for (const auto& c : cases) {
    ErrorWindowInput in = Input(8, 0);  // no page: the heading alone
    in.detail[0] = c.result;
    in.detail[1] = c.channel;
    EXPECT_EQ(ErrorWindowLines(in), c.heading) << c.name;
  }
}

TEST(ErrorWindow, LaterBadCountsInTheirOrder) {
  ErrorWindowInput in = Input(11, 0);
  in.detail[0] = 0xBB;
  // The counts sit at bytes 1, 5, 9, 13 and 17, with values 100 to 104, so each printed number
  // tells which field it came from. The window prints them out of storage order: 104 (byte 17)
  // comes first, then 102, 101 and 103. The 100 at byte 1 is never printed.
  for (uint32_t i = 0; i < 5; ++i) Put32(in, 1 + 4 * i, 100 + i);
  EXPECT_EQ(ErrorWindowLines(in),
            (Lines{"The Later Bad Counts are too large", "Read fail count is (104)",
                   "Program fail count is (102)", "Erase fail count is (101)",
                   "Uncorrectable ECC fail count is (103)"}));
}

TEST(ErrorWindow, PageDumpStopsAtThePageOrTheSlot) {
  ErrorWindowInput in = Input(37, 1);
  in.detail[0] = 0xD1;
  in.detail[1] = 2;
  for (size_t i = 2; i < in.detail.size(); ++i) in.detail[i] = static_cast<uint8_t>(i);
  Lines lines = ErrorWindowLines(in);
  ASSERT_EQ(lines.size(), 1u + 512 / 8);
  EXPECT_EQ(lines[0], "ch 2 early table compare fail");
  EXPECT_EQ(lines[1], "0000 : 02, 03, 04, 05, 06, 07, 08, 09");
  EXPECT_EQ(lines.back(), "01F8 : FA, FB, FC, FD, FE, FF, 00, 01");

  // Pages of 2,048 bytes and more: the last line whose bytes lie inside the slot is 2,032.
  in = Input(8, 4);
  // Result 5 has no heading, so all 255 lines are dump lines. Four sectors would make 256, but the
  // line at 2,040 would need bytes 2,042 to 2,049, beyond the slot's end at 2,048.
  in.detail[0] = 5;
  lines = ErrorWindowLines(in);
  ASSERT_EQ(lines.size(), 255u);
  EXPECT_EQ(lines.back().substr(0, 7), "07F0 : ");
}

TEST(ErrorWindow, RwErrorRecords) {
  struct Case {
    uint32_t kind;
    Lines lines;
  };
  // The kind selects the wording, and an unknown kind such as 9 leaves the fail text alone. The
  // LBA of 3,000,000,000 does not fit a signed 32-bit number, so it would show as negative if it
  // were printed as one.
  const Case cases[] = {
      {1, {"W/R test fail", "Write fail on LBA(3000000000)"}},
      {2, {"W/R test fail", "Read fail on LBA(3000000000)"}},
      {3,
       {"W/R test fail", "Comapre fail on LBA(3000000000), offset(17)(WORD)", "expected(0xBEEF)",
        "received(0xDEAD)"}},
      {9, {"W/R test fail"}},
  };
  for (const auto& c : cases) {
    ErrorWindowInput in = Input(24);
    in.failText = "W/R test fail";
    // The record is five 32-bit words: kind, LBA, expected value, received value, and the offset
    // in words. The last one is stored at the end but printed before the two values.
    Put32(in, 0, c.kind);
    Put32(in, 4, 3'000'000'000u);
    Put32(in, 8, 0xBEEF);
    Put32(in, 12, 0xDEAD);
    Put32(in, 16, 17);
    EXPECT_EQ(ErrorWindowLines(in), c.lines) << c.kind;
  }
}

TEST(ErrorWindow, ScanResultAndPairPageTable) {
  ErrorWindowInput in = Input(7, 8, 12);
  in.detail[0] = 1;
  in.detail[1] = kPairPageScanKind;
  for (size_t i = 0; i < 12; ++i) in.detail[kPairPageTableAt + i] = static_cast<uint8_t>(i);
  // An entry with its top bit set is printed in brackets with that bit removed, so 0x85 appears as
  // [05].
  in.detail[kPairPageTableAt + 1] = 0x85;
  std::string report;
  FormatScanResultReport(1, std::span<const uint8_t>(in.detail).subspan(1), in.flash, report);

  // The lines without the table are the baseline. The test then needs no knowledge of how long the
  // scan report is: twelve pages must add exactly two lines, one of eight entries and one of four.
  in.checkPairPage = false;
  const Lines alone = ErrorWindowLines(in);
  in.checkPairPage = true;
  const Lines with = ErrorWindowLines(in);
  ASSERT_EQ(with.size(), alone.size() + 2);
  EXPECT_EQ(with[alone.size()], "0000 :\t00\t[05]\t02\t03\t04\t05\t06\t07\t");
  EXPECT_EQ(with[alone.size() + 1], "0008 :\t08\t09\t0A\t0B\t");
  // A first record of another kind: the report alone.
  in.detail[1] = 0x83;
  ErrorWindowInput off = in;
  off.checkPairPage = false;
  EXPECT_EQ(ErrorWindowLines(in), ErrorWindowLines(off));
}

TEST(ErrorWindow, PairPageTableNeverLeavesTheSlot) {
  ErrorWindowInput in = Input(1, 8, 0xFFFF);
  in.checkPairPage = true;
  in.detail[1] = kPairPageScanKind;
  const Lines lines = ErrorWindowLines(in);
  // 2,048 - 540 entries at most, eight a line.
  size_t tableLines = 0;
  // The size test comes first because substr throws when its start lies beyond the end of the
  // string.
  for (const auto& l : lines)
    if (l.size() > 6 && l.substr(4, 3) == " :\t") ++tableLines;
  // The division rounds up: 1,508 entries make 188 full lines and a last one of four, 189 in all.
  EXPECT_EQ(tableLines, (2048 - 540 + 7) / 8);
}

TEST(ErrorWindow, CodesWithoutDetail) {
  ErrorWindowInput in = Input(0);
  in.failText = "No Error";
  EXPECT_EQ(ErrorWindowLines(in), Lines{"No Error"});
  // An empty fail text still gives one empty line, not an empty list.
  EXPECT_EQ(ErrorWindowLines(Input(75)), Lines{""});
}

TEST(ErrorWindow, TakesThePortsRecords) {
  ScopedStation station;
  ScopedRunRecords records;
  station->PortErrorDetail.Allocate();
  station->SettingBlock.EnCheckPairPage = 1;
  station->FlashParam.SectorsPerPage = 8;
  records->PortStatusTable[4].ErrorCode = 25;
  auto slot = station->PortErrorDetail.Slot(4, 25);
  // Code 25 uses the same record layout as code 24: kind 2 is a read failure, and the 9 is the low
  // byte of the LBA word at byte 4.
  slot[0] = 2;
  slot[4] = 9;
  const auto in = TakeErrorWindowInput(4);
  ASSERT_TRUE(in.has_value());
  EXPECT_EQ(in->code, 25u);
  EXPECT_TRUE(in->checkPairPage);
  EXPECT_EQ(in->flash.SectorsPerPage, 8);
  ASSERT_EQ(ErrorWindowLines(*in).size(), 2u);
  EXPECT_EQ(ErrorWindowLines(*in)[1], "Read fail on LBA(9)");
  // A port number outside the records gives no input, so callers must test the optional before
  // they use it.
  EXPECT_FALSE(TakeErrorWindowInput(50).has_value());
  EXPECT_FALSE(TakeErrorWindowInput(-1).has_value());
}

TEST(ErrorWindow, LayoutPicturesThatExist) {
  testing::TempDir dir("error_pictures");
  EXPECT_FALSE(FindLayoutPictures(dir.Path().string()).front.has_value());
  // The picture is found although its content is no image, and the front one stays absent, so each
  // file is looked up on its own.
  dir.Write(kLayoutBackPicture, "jpeg");
  const LayoutPictures pictures = FindLayoutPictures(dir.Path().string());
  EXPECT_FALSE(pictures.front.has_value());
  EXPECT_EQ(pictures.back, dir.File(kLayoutBackPicture));
}

}  // namespace
}  // namespace kx::console
