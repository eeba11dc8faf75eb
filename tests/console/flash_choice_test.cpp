/*
 * Exercises the choice of a flash vendor and part on a form backed by a station. Running totals in
 * the flash list give a vendor's rows, which fill the part list. Applying a part writes the
 * settings and flash parameters, and the capacity, detail and status texts follow from those. The
 * operator's handlers run the page's get and set callbacks, which land in calls_, while a
 * programmatic rebuild only fills the list and selects an item. Several tests rely on that
 * difference to prove that nothing was applied.
 */
#include "console/flash_choice.h"

#include <gtest/gtest.h>

#include "console/strict_int.h"
#include "pages_fixture.h"

namespace kx::console {
namespace {

using FlashChoice = testing::PagesFixture;

TEST_F(FlashChoice, VendorRowsComeFromTheRunningTotalsAndStayInTheTable) {
  const FlashPartList& list = station_->FlashList;
  struct Case {
    const char* name;
    int vendor;
    size_t first;
    size_t end;
  };
  // End is one past the last row. Totals of 0, 3 and 5 give vendor 0 rows 0 to 2 and vendor 1 rows
  // 3 and 4. Where there is nothing to list, both bounds are 0, so a loop over the range does not
  // run.
  const Case cases[] = {
      {"first vendor", 0, 0, 3},    {"second vendor", 1, 3, 5},     {"after the last", 2, 0, 0},
      {"nothing chosen", -1, 0, 0}, {"beyond the table", 50, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PartRows rows = VendorPartRows(list, c.vendor);
    EXPECT_EQ(rows.First, c.first);
    EXPECT_EQ(rows.End, c.end);
  }
  // A copy is changed, so the station's own list stays intact. Entry 2 is the end of vendor 1's
  // rows.
  FlashPartList broken = list;
  broken.FlashVendorPartCount[2] = 600;  // beyond the 500 rows
  EXPECT_EQ(VendorPartRows(broken, 1).End, 0u);
  broken.FlashVendorPartCount[2] = 2;  // a total below the vendor's first row
  // With a first row of 3 and a total of 2, End minus First would wrap round to a huge unsigned
  // count, so the range has to come back empty.
  EXPECT_EQ(VendorPartRows(broken, 1).End, 0u);
}

TEST_F(FlashChoice, OperatorsVendorChoiceListsItsPartsAndAppliesTheFirst) {
  ChooseVendor(1);
  FlashVendorCmbxChange(pages_);
  EXPECT_EQ(form_.FlashCodeCmBx.items,
            (std::vector<std::string>{"CX32  /  CLX32G08 (2CE)", "CX64  /  CLX64G16 (2CE)"}));
  EXPECT_EQ(form_.FlashCodeCmBx.index, 0);
  // One choice runs each callback once, get before set.
  EXPECT_EQ(calls_, (std::vector<std::string>{"get", "set"}));
  const Station& st = *station_;
  EXPECT_EQ(st.SettingBlock.FlashUniName, "CX32");
  EXPECT_EQ(st.SettingBlock.FlashName, "CLX32G08");
  EXPECT_EQ(form_.StatusBar1[0], "Flash: CX32(0x0A8A), Channel: 4, Bank: 2");
  EXPECT_EQ(form_.FlashDetailMemo.lines,
            (std::vector<std::string>{"Type: MLC, Die: 2", "TotalBlock: 8192, BlockPage: 128",
                                      "PerPageSize: 8192 DieOffset: 0", "FlashInterface: 2"}));
  EXPECT_EQ(st.FlashParam.EnCodeBlockLowPage, 1);
  // Recalculated from the parameters the change has just written. The stored user size and both
  // capacity texts must all come from this one number.
  const uint32_t sectors = CalcTotalLBASectors();
  EXPECT_GT(sectors, 0u);
  EXPECT_EQ(st.FlashParam.CustomizeUserLBA, sectors);
  EXPECT_EQ(form_.CapacityEdit.text, CapacityGBText(sectors));
  EXPECT_EQ(form_.CapacityEdit2.text, CapacityGiBText(sectors));
  EXPECT_TRUE(
      platform_.debug.Contains("######### - totalLBASectors is " + std::to_string(sectors)));
  EXPECT_TRUE(ui_.shown.empty());

  // The second item applies row 4; the channel choice re-applies and rewrites the user size.
  form_.FlashCodeCmBx.index = 1;
  FlashInfoChange(pages_);
  EXPECT_EQ(station_->SettingBlock.FlashName, "CLX64G16");
  // Kept for comparison: channel item 1 means two channels, not one, and fewer channels must give
  // a smaller user size.
  const uint32_t fourChannels = station_->FlashParam.CustomizeUserLBA;
  form_.FlashChanCmBx.index = 1;
  FlashInfoChange(pages_);
  EXPECT_EQ(station_->FlashParam.Channels, 2);
  EXPECT_EQ(station_->FlashParam.CustomizeUserLBA, CalcTotalLBASectors());
  EXPECT_LT(station_->FlashParam.CustomizeUserLBA, fourChannels);
  EXPECT_EQ(form_.StatusBar1[0], "Flash: CX64(0x2A53), Channel: 2, Bank: 2");
}

TEST_F(FlashChoice, ProgrammaticRebuildSelectsTheChosenPartClampedAndAppliesNothing) {
  struct Case {
    const char* name;
    int vendor;
    int chosen;
    int index;
  };
  // Vendor 0 has three parts, so 2 stands. Vendor 1 has two, so 7 is cut to the last index, 1, and
  // -3 is raised to 0.
  const Case cases[] = {
      {"within the list", 0, 2, 2},
      {"beyond the list", 1, 7, 1},
      {"below the list", 0, -3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    ChooseVendor(c.vendor);
    form_.ChosenPartIndex = c.chosen;
    // Applying a part would set the channel count, so a zero that survives the rebuild shows that
    // none was applied.
    station_->FlashParam.Channels = 0;
    UpdateFlashList(pages_);
    EXPECT_EQ(form_.FlashCodeCmBx.index, c.index);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(station_->FlashParam.Channels, 0);
  }
}

TEST_F(FlashChoice, NoVendorChosenOrAVendorWithoutPartsLeavesNoPartSelected) {
  // Leftover content makes it visible that the handler clears the list even when it refuses the
  // choice.
  form_.FlashCodeCmBx.items = {"stale"};
  form_.FlashCodeCmBx.index = 0;
  ChooseVendor(-1);
  FlashVendorCmbxChange(pages_);
  EXPECT_EQ(ui_.Texts(), std::vector<std::string>{"Please select a valid Flash Vendor!"});
  EXPECT_TRUE(form_.FlashCodeCmBx.items.empty());
  EXPECT_EQ(form_.FlashCodeCmBx.index, -1);
  EXPECT_TRUE(calls_.empty());

  // A vendor whose totals lie beyond the table lists nothing and selects nothing; the part the
  // settings name is applied all the same.
  station_->FlashList.FlashVendorPartCount[2] = 501;
  ChooseVendor(1);
  UpdateFlashList(pages_);
  EXPECT_TRUE(form_.FlashCodeCmBx.items.empty());
  EXPECT_EQ(form_.FlashCodeCmBx.index, -1);
  FlashVendorCmbxChange(pages_);
  EXPECT_EQ(station_->SettingBlock.FlashName, "NDR64G2A");
  // The settings have received the part, yet the status line stays empty while no item is
  // selected.
  EXPECT_EQ(form_.StatusBar1[0], "");
}

TEST_F(FlashChoice, ThePartTheSettingsNameOrTheFirstOne) {
  struct Case {
    const char* name;
    std::string uniName;
    std::string partNo;
    std::string type;
    uint8_t lowPage;
  };
  // The part is looked up by its UniName, and an unknown name falls back to the first part. The
  // low page flag follows the cell type: 0 for SLC, 1 for MLC.
  const Case cases[] = {
      {"an SLC part", "WBS", "NDR2GS8", "Type: SLC, Die: 1", 0},
      {"an MLC part", "WBH", "NDR128G4A", "Type: MLC, Die: 2", 1},
      {"a name not in the list", "NOPE", "NDR64G2A", "Type: MLC, Die: 1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    station_->SettingBlock.FlashUniName = c.uniName;
    ChangeGlobalParameter(pages_);
    EXPECT_EQ(station_->SettingBlock.FlashName, c.partNo);
    ASSERT_FALSE(form_.FlashDetailMemo.lines.empty());
    EXPECT_EQ(form_.FlashDetailMemo.lines[0], c.type);
    EXPECT_EQ(form_.FlashDetailMemo.lines.size(), 4u);
    EXPECT_EQ(station_->FlashParam.EnCodeBlockLowPage, c.lowPage);
  }
}

TEST_F(FlashChoice, AConversionErrorOfTheCopyEndsTheChangeBeforeTheApplication) {
  pages_.GetFormParameter = [] { throw ConversionError("not a number"); };
  ChooseVendor(1);
  // The exception passes through the handler to its caller. The zero parameters and empty capacity
  // text below show that the copy from the form comes before any part is applied.
  EXPECT_THROW(FlashVendorCmbxChange(pages_), ConversionError);
  EXPECT_EQ(station_->FlashParam.Channels, 0);
  EXPECT_EQ(station_->FlashParam.CustomizeUserLBA, 0u);
  EXPECT_TRUE(form_.CapacityEdit.text.empty());
}

TEST(FlashCapacityText, GBAndGiBWithTwoDecimals) {
  // Sectors are 512 bytes: 250,069,680 of them are 128,035,676,160 bytes, which is 128.04 when
  // divided by 10^9 and 119.24 when divided by 2^30.
  EXPECT_EQ(CapacityGBText(250'069'680), "128.04");
  EXPECT_EQ(CapacityGiBText(250'069'680), "119.24");
  EXPECT_EQ(CapacityGBText(0), "0.00");
  // The largest 32-bit sector count is about 2.2 * 10^12 bytes, so the product must not be formed
  // in 32 bits.
  EXPECT_EQ(CapacityGBText(4'294'967'295u), "2199.02");
}

}  // namespace
}  // namespace kx::console
