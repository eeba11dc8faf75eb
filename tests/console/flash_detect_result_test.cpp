// The flash auto-detect result window's core: its fields and list from the detection's
// candidates, the click that changes the vendor choice at once, and Close with and without a
// selection.
#include "console/flash_detect_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted_ui.h"

namespace kx::console {
namespace {

// Stands in for the settings page and records the calls in order, because the order is part of
// what the tests check. Setting the vendor also changes the value read back, so the window's
// vendor text can follow it. The preselected part is only recorded, and PartIndex stays as it was.
class FakePage final : public FlashChoicePage {
 public:
  int VendorIndex() const override { return vendor; }
  int PartIndex() const override { return part; }
  void SetVendorIndex(int v) override {
    vendor = v;
    calls.push_back("vendor " + std::to_string(v));
  }
  void SetFlashCodePreselect(int p) override { calls.push_back("preselect " + std::to_string(p)); }
  void UpdateFlashList() override { calls.push_back("update"); }
  void FlashInfoChange() override { calls.push_back("change"); }

  int vendor = 1;
  int part = 1;
  std::vector<std::string> calls;
};

class FlashDetectResultTest : public ::testing::Test {
 protected:
  FlashDetectResultTest() {
    list.FlashVendorName[0] = "Alpha";
    list.FlashVendorName[1] = "Beta";
    // Running totals: Alpha owns rows 0 and 1, Beta rows 2 to 4. Row r has r + 1 chip enables and
    // type 10 + r, so an entry's numbers identify its row.
    list.FlashVendorPartCount = {0, 2, 5};
    const char* names[] = {"A0", "A1", "B0", "B1", "B2"};
    for (size_t r = 0; r < 5; ++r) {
      FlashPart& p = list.FlashPartTable[r];
      p.UniName = names[r];
      p.PartNo = std::string("PN") + names[r];
      p.CECount = static_cast<uint32_t>(r + 1);
      p.FlashType = static_cast<uint8_t>(10 + r);
    }
    settings.Channel = 4;
    settings.Bank = 2;
    settings.DrvCurrent = 3;
  }
  // Each pair is a vendor and a part's index within that vendor, not a table row: {1, 2} is row 2
  // + 2 = 4, B2. Nothing here checks that the pairs fit the result's arrays.
  DetectionResults Candidates(std::vector<std::pair<int, int>> c, std::string onfi = "") {
    DetectionResults r;
    r.DetectedCount = static_cast<uint32_t>(c.size());
    for (size_t i = 0; i < c.size(); ++i) {
      r.DetectedVendor[i] = c[i].first;
      r.DetectedPartInVendor[i] = c[i].second;
    }
    r.OnfiPartName = std::move(onfi);
    return r;
  }

  FlashPartList list;
  SettingBlockRecord settings;
  FakePage page;
  testing::ScriptedUi ui;
  // Declared after page and ui because members are initialised in declaration order and the core
  // is built from both.
  FlashDetectResultCore core{page, ui};
};

TEST_F(FlashDetectResultTest, FieldsListAndTheLastCandidateSelected) {
  // The vendor and type fields show the page's current choice, vendor 1 and part 1, which is row
  // 3, B1. They do not come from the candidates, which only fill the list.
  core.FormShow(list, Candidates({{0, 1}, {1, 0}, {1, 2}}, "MT29F1T08CUCBBH8    "), settings);
  EXPECT_EQ(core.VendorText(), "Beta");
  EXPECT_EQ(core.TypeText(), "B1  /  PNB1 (x4)");
  EXPECT_EQ(core.ChannelBankText(), "4 / 2");
  EXPECT_EQ(core.DrvCurrentText(), "8mA");
  EXPECT_EQ(core.PartNumberLabel(), "MT29F1T08CUCBBH8    ");
  EXPECT_EQ(core.Entries(),
            (std::vector<std::string>{"A1  /  PNA1 (2CE) (11)", "B0  /  PNB0 (3CE) (12)",
                                      "B2  /  PNB2 (5CE) (14)"}));
  EXPECT_EQ(core.Selected(), 2);
  // Close at once takes the third.
  EXPECT_TRUE(core.FormCloseBtnClick());
  // The preselection must precede the update, since rebuilding the part list is what uses it. The
  // change comes last and applies the selected part.
  EXPECT_EQ(page.calls, (std::vector<std::string>{"vendor 1", "preselect 2", "update", "change"}));
}

TEST_F(FlashDetectResultTest, AClickChangesTheVendorAtOnceAndThePartOnClose) {
  core.FormShow(list, Candidates({{0, 1}, {1, 0}}), settings);
  core.FlashTypeListBoxClick(0);
  EXPECT_EQ(page.vendor, 0);
  EXPECT_EQ(core.VendorText(), "Alpha");
  EXPECT_EQ(page.calls, std::vector<std::string>{"vendor 0"});
  // Neither index names an entry, so the earlier selection of 0 survives and no call reaches the
  // page.
  core.FlashTypeListBoxClick(-1);  // no entry: nothing changes
  core.FlashTypeListBoxClick(7);
  EXPECT_EQ(core.Selected(), 0);
  EXPECT_TRUE(core.FormCloseBtnClick());
  // The vendor appears twice: once from the click and once from Close, which sets it again before
  // the part.
  EXPECT_EQ(page.calls,
            (std::vector<std::string>{"vendor 0", "vendor 0", "preselect 1", "update", "change"}));
}

TEST_F(FlashDetectResultTest, CloseWithoutASelectionAsksForOne) {
  core.FormShow(list, Candidates({{0, 1}, {1, 0}}), settings);
  // Needed because showing the form selects the last candidate by itself.
  core.ClearSelection();
  EXPECT_FALSE(core.FormCloseBtnClick());
  EXPECT_EQ(ui.Texts(), std::vector<std::string>{"Please choose one flash type"});
  EXPECT_TRUE(page.calls.empty());
}

TEST_F(FlashDetectResultTest, DriveCurrentTextsAndNoCandidate) {
  for (uint8_t d : {0, 1, 2, 3}) {
    settings.DrvCurrent = d;
    core.FormShow(list, Candidates({}), settings);
    // Settings 0 to 3 stand for 2, 4, 6 and 8 mA.
    EXPECT_EQ(core.DrvCurrentText(), std::to_string((d + 1) * 2) + "mA");
  }
  EXPECT_TRUE(core.Entries().empty());
  EXPECT_EQ(core.Selected(), -1);
  // With no candidates there is nothing to choose, so Close succeeds without a message and leaves
  // the page alone. A missing selection is refused only when the list has entries.
  EXPECT_TRUE(core.FormCloseBtnClick());
  EXPECT_TRUE(page.calls.empty());
  EXPECT_TRUE(ui.shown.empty());
  // No vendor chosen on the page: the fields stay empty rather than read outside the list.
  page.vendor = -1;
  core.FormShow(list, Candidates({}), settings);
  EXPECT_EQ(core.VendorText(), "");
  EXPECT_EQ(core.TypeText(), "");
}

}  // namespace
}  // namespace kx::console
