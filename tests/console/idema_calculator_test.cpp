/*
 * Checks how the station turns a drive capacity in GB into a reserved ratio in parts per thousand,
 * first as plain arithmetic and then through the form's two buttons. The arithmetic tests go from
 * a flash geometry to raw sectors, from a capacity to user sectors, and from both to the ratio.
 * The button tests put text into the form, click, and compare the shown messages, the stored
 * setting, the flash parameters and the recorded calls. A refused capacity must leave the setting
 * alone and start no calls.
 */
#include "console/idema_calculator.h"

#include <gtest/gtest.h>

#include "console/flash_choice.h"
#include "console/strict_int.h"
#include "pages_fixture.h"

namespace kx::console {
namespace {

// Several arguments share a type, so a swapped pair still compiles; the order is channels, banks,
// blocks, pages, sectors.
FlashParamRecord Geometry(uint8_t channels, uint8_t banks, uint16_t blocks, uint16_t pages,
                          uint8_t sectors) {
  FlashParamRecord flash;
  flash.Channels = channels;
  flash.Banks = banks;
  flash.TotalBlocks = blocks;
  flash.PagesPerBlock = pages;
  flash.SectorsPerPage = sectors;
  return flash;
}

TEST(IdemaCalculator, RatioOfACapacityIn64Bits) {
  struct Case {
    const char* name;
    FlashParamRecord flash;
    uint64_t maxGB;
    uint64_t total;
    uint64_t gb;
    uint64_t user;
    uint16_t perMille;
  };
  const FlashParamRecord small = Geometry(4, 2, 4096, 256, 32);
  const FlashParamRecord big = Geometry(8, 8, 4096, 512, 32);
  // The ratio is the share of raw sectors not given to the user, in thousandths and cut down. For
  // 120 GB: 268,435,456 - 234,441,648 = 33,993,808 sectors, which is 126.6 thousandths and gives
  // 126, not 127.
  const Case cases[] = {
      {"the default ratio of 128 GB", small, 128, 268'435'456, 128, 250'069'680, 68},
      {"120 GB", small, 128, 268'435'456, 120, 234'441'648, 126},
      {"user sectors beyond 32 bits", big, 2048, 4'294'967'296, 1200, 2'344'225'968, 454},
      {"2,000 GB", big, 2048, 4'294'967'296, 2000, 3'907'029'168, 90},
      {"the whole raw capacity", big, 2048, 4'294'967'296, 2048, 4'000'797'360, 68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IdemaMaxCapacityGB(c.flash), c.maxGB);
    EXPECT_EQ(RawFlashSectors(c.flash), c.total);
    EXPECT_EQ(IdemaUserSectors(c.gb), c.user);
    EXPECT_EQ(IdemaReservedRatio(c.gb, c.flash), c.perMille);
  }
}

TEST(IdemaCalculator, LargestCapacityTruncatesAndNeverWraps) {
  // Fewer than 1,024 blocks or a 512-byte page count nothing.
  EXPECT_EQ(IdemaMaxCapacityGB(Geometry(8, 8, 1000, 512, 32)), 0u);
  // Sectors per page are halved to KiB as whole numbers, so 1 / 2 = 0 makes the product 0.
  EXPECT_EQ(IdemaMaxCapacityGB(Geometry(8, 8, 4096, 512, 1)), 0u);
  // 255 x 255 x 63 x 65,535 x 127 / 1,024: far beyond 16 and 32 bits.
  const FlashParamRecord huge = Geometry(255, 255, 65535, 65535, 255);
  // The blocks are divided by 1,024 before multiplying (65,535 gives 63) and the sectors by 2 (255
  // gives 127). Dividing at the end instead would give a larger result.
  EXPECT_EQ(IdemaMaxCapacityGB(huge), 33'296'453'528u);
  EXPECT_EQ(IdemaReservedRatio(33'296'453'528u, huge), 86);
  // No channels means no raw sectors, so there is nothing to divide by and the result is empty
  // rather than a number.
  EXPECT_EQ(IdemaReservedRatio(1, Geometry(0, 8, 4096, 512, 32)), std::nullopt);
}

// Both filters pass digits and backspace; the capacity filter also drops Enter, Tab and Escape,
// which the numeral filter lets through.
TEST(IdemaCalculator, KeyFilters) {
  struct Case {
    char32_t key;
    bool numeral;
    bool capacity;
  };
  const Case cases[] = {
      {U'0', true, true},     {U'9', true, true},        {U'\b', true, true},  {U'\r', true, false},
      {U'a', false, false},   {U' ', false, false},      {U'-', false, false}, {U'\t', true, false},
      {U'\x1b', true, false}, {U'\u0663', false, false},  // an Arabic-Indic three
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.key));
    EXPECT_EQ(NumeralKeyPress(c.key).has_value(), c.numeral);
    EXPECT_EQ(IDEMACapacityEditKeyPress(c.key).has_value(), c.capacity);
    if (c.numeral) {
      EXPECT_EQ(NumeralKeyPress(c.key), c.key);
    }
  }
}

// The sample part WBG on 4 channels of 2 banks: 16 sectors a page, 256 pages a block, 4,096
// blocks: 64 GiB raw, 134,217,728 sectors.
class IdemaButtons : public testing::PagesFixture {
 protected:
  IdemaButtons() {
    ChooseVendor(0);
    form_.FlashCodeCmBx.items = {"WBG"};
    form_.FlashCodeCmBx.index = 0;
    ChangeGlobalParameter(pages_);
    // 50 differs from both ratios the tests expect (68 and 126), so an unchanged setting can be
    // told from a stored one.
    station_->SettingBlock.ResPercentage = 50;
  }
};

TEST_F(IdemaButtons, SetComputesStoresAndAppliesTheRatio) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> texts;
    std::string ratio;
    uint16_t resPercentage;
    bool applied;
  };
  const Case cases[] = {
      {"the raw capacity", "64", {}, "68", 68, true},
      {"60 GB", "60", {}, "126", 126, true},
      {"empty", "", {"Please input a IDEMA capacity"}, "", 50, false},
      {"zero", "0", {"Please input a correct IDEMA capacity(not equal to 0)"}, "", 50, false},
      {"above the raw capacity",
       "65",
       {"Please input a correct IDEMA capacity(less than or equal to 64)"},
       "",
       50,
       false},
      {"far above",
       "2147483647",
       {"Please input a correct IDEMA capacity(less than or equal to 64)"},
       "",
       50,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.shown.clear();
    calls_.clear();
    form_.IDEMAEdit.text = c.text;
    form_.IDEMARatio.text.clear();
    // The cases share one form and station, so whatever the previous case stored is put back
    // before the click.
    station_->SettingBlock.ResPercentage = 50;
    CalcIDEMAToRatioBnClick(pages_);
    EXPECT_EQ(ui_.Texts(), c.texts);
    EXPECT_EQ(form_.IDEMARatio.text, c.ratio);
    EXPECT_EQ(station_->SettingBlock.ResPercentage, c.resPercentage);
    // A refused capacity must reach no call at all, not merely leave the setting as it was.
    EXPECT_EQ(calls_.empty(), !c.applied);
    if (c.applied) {
      EXPECT_EQ(station_->FlashParam.ResPercentage, c.resPercentage);
    }
  }
}

TEST_F(IdemaButtons, NotADecimalNumberIsAConversionErrorAndChangesNothing) {
  // 2147483648 is one more than a signed 32-bit number holds and fails as a conversion, while
  // 2147483647 converts and is refused later as too large.
  for (const char* text : {"-5", "12a", " 12", "0x40", "2147483648", "+"}) {
    SCOPED_TRACE(text);
    form_.IDEMAEdit.text = text;
    EXPECT_THROW(CalcIDEMAToRatioBnClick(pages_), ConversionError);
    EXPECT_TRUE(form_.IDEMARatio.text.empty());
    EXPECT_EQ(station_->SettingBlock.ResPercentage, 50);
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(ui_.shown.empty());
  }
}

TEST_F(IdemaButtons, RestorePutsTheDefaultBackAndEmptiesBothEdits) {
  form_.IDEMAEdit.text = "60";
  CalcIDEMAToRatioBnClick(pages_);
  // Stops here if the first click stored nothing, since the restore would then prove little.
  ASSERT_EQ(station_->SettingBlock.ResPercentage, 126);
  calls_.clear();
  RestoreReservedRatioClick(pages_);
  EXPECT_TRUE(form_.IDEMAEdit.text.empty());
  EXPECT_TRUE(form_.IDEMARatio.text.empty());
  EXPECT_EQ(station_->SettingBlock.ResPercentage, 68);
  EXPECT_EQ(station_->FlashParam.ResPercentage, 68);
  // The earlier click's calls were cleared, so these two, in this order, belong to the restore
  // alone.
  EXPECT_EQ(calls_, (std::vector<std::string>{"get", "set"}));
}

}  // namespace
}  // namespace kx::console
