// The settings pages <-> the settings block: what is shown, what is taken, and what a round trip
// keeps or normalises.
#include "console/form_parameters.h"

#include <gtest/gtest.h>

#include "console/form_rig.h"
#include "console/strict_int.h"

namespace kx::console {
namespace {

using testing::FormRig;

// The four flags are read in the order later, early, erase, inherit, and the last one set wins:
// later and early both 1 shows Early, and adding inherit shows Inherit. Taking the form back
// clears the flags that lost, so a block with two flags set comes back with one. With no flag set,
// no box is checked and the block stays at zeros.
TEST(FormParameters, PreformatGroupSelectsTheLastSetMember) {
  struct Case {
    uint8_t later, early, erase, inherit;
    const char* selected;  // "" none
    uint8_t after[4];      // the members after the round trip
  };
  const Case cases[] = {
      {1, 1, 0, 0, "Early", {0, 1, 0, 0}}, {1, 1, 0, 1, "Inherit", {0, 0, 0, 1}},
      {1, 0, 0, 0, "Later", {1, 0, 0, 0}}, {0, 0, 1, 0, "Erase", {0, 0, 1, 0}},
      {0, 0, 0, 0, "", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    FormRig rig;
    auto& s = rig.Settings();
    s.EnLaterBad = c.later;
    s.EnEarlyBad = c.early;
    s.EnEraseReBuildBad = c.erase;
    s.EnCheckRDT = c.inherit;
    rig.Set();
    // The chain stops at the first checked box, so a second checked box would go unnoticed here;
    // the sum of the four states below catches that.
    const std::string selected = rig.form.LaterChk.checked     ? "Later"
                                 : rig.form.EarlyChk.checked   ? "Early"
                                 : rig.form.EraseChk.checked   ? "Erase"
                                 : rig.form.InheritChk.checked ? "Inherit"
                                                               : "";
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(rig.form.LaterChk.checked + rig.form.EarlyChk.checked + rig.form.EraseChk.checked +
                  rig.form.InheritChk.checked,
              selected.empty() ? 0 : 1);
    rig.Get();
    EXPECT_EQ(s.EnLaterBad, c.after[0]) << c.selected;
    EXPECT_EQ(s.EnEarlyBad, c.after[1]) << c.selected;
    EXPECT_EQ(s.EnEraseReBuildBad, c.after[2]) << c.selected;
    EXPECT_EQ(s.EnCheckRDT, c.after[3]) << c.selected;
  }
}

// Members are taken in a fixed order, and a refused text throws ConversionError in the middle of
// it. What was taken before the throw stays in the block, so a failed Get leaves a mix of new and
// old values. Leading blanks and hex notation are refused, and 300 is refused because the member
// holds 8 bits.
TEST(FormParameters, NumberEditsAreStrictAndStopTheTakingWhereRefused) {
  struct Case {
    const char* text;
    bool refused;
    uint8_t stored;
  };
  const Case cases[] = {
      {"85", false, 85}, {"255", false, 255}, {"300", true, 0},
      {"", true, 0},     {" 5", true, 0},     {"0x10", true, 0},
  };
  for (const Case& c : cases) {
    FormRig rig;
    auto& s = rig.Settings();
    // The refused rows expect this 0 back, which shows that the bad text left the member alone.
    s.CheckMaxTemperatureValue = 0;
    s.SetMaxLBAValue = 7;
    s.DiskLabel = "old";
    rig.Set();
    // The texts go in after Set, which fills the edits from the block and would overwrite them.
    // The label is taken before the temperature and the LBA after it, so the two show on which
    // side of the refusal the taking stopped.
    rig.form.VolumeLabeledEdit.text = "NEW";  // before the number edit
    rig.form.CheckMaxTemperatureValue.text = c.text;
    rig.form.MaxLBAValue.text = "123456789012";  // after it
    if (c.refused) {
      EXPECT_THROW(rig.Get(), ConversionError) << c.text;
      EXPECT_EQ(s.SetMaxLBAValue, 7u) << "later members keep their values";
    } else {
      rig.Get();
      // 123456789012 does not fit in 32 bits, so this also checks that the value is carried at
      // full width.
      EXPECT_EQ(s.SetMaxLBAValue, 123456789012u);
    }
    EXPECT_EQ(s.DiskLabel, "NEW") << "earlier members are taken";
    EXPECT_EQ(s.CheckMaxTemperatureValue, c.stored) << c.text;
  }
}

// Unlike the plain number edits, this spin pulls a value outside its range to the nearest limit
// instead of refusing it: 5 with minimum 12 stores 12, 25 stores the maximum 20, and 0 with
// minimum 1 stores 1.
TEST(FormParameters, SerialNumberLengthIsTheSpinsValue) {
  struct Case {
    const char* text;
    int minimum;
    uint8_t stored;
  };
  for (const Case& c : {Case{"16", 1, 16}, Case{"5", 12, 12}, Case{"25", 1, 20}, Case{"0", 1, 1}}) {
    FormRig rig;
    rig.Set();
    rig.form.SNLengthSpin.minimum = c.minimum;
    rig.form.SNLengthSpin.text = c.text;
    rig.Get();
    EXPECT_EQ(rig.Settings().SNLength, c.stored) << c.text;
  }
  // The test spins take their text as it is, within their members' 16 bits.
  FormRig rig;
  rig.Set();
  rig.form.RWTestPercentageValue.text = "0";
  // 70000 is above 65535, the largest 16-bit value, so Get throws here where the serial number
  // length would have been clamped.
  rig.form.RWTestFullCycle.text = "70000";
  EXPECT_THROW(rig.Get(), ConversionError);
  EXPECT_EQ(rig.Settings().RWTestPercentageValue, 0);
}

// An empty text is accepted here as "no change", whereas the temperature edit throws on one. The
// member must still hold 128 after the take.
TEST(FormParameters, WearLevelFrequencyLeftEmptyKeepsItsValue) {
  FormRig rig;
  rig.Settings().WearLevelFrequency = 128;
  rig.Set();
  EXPECT_EQ(rig.form.WearLevFreqEdit.text, "128");
  rig.form.WearLevFreqEdit.text.clear();
  rig.Get();
  EXPECT_EQ(rig.Settings().WearLevelFrequency, 128);
}

// One place of each array goes to the terminating zero, so a char[8] field keeps 7 characters and
// a char[40] field keeps 39. The excess is dropped without an exception.
TEST(FormParameters, TextsAreCutToTheirFieldsWhenTaken) {
  FormRig rig;
  rig.Set();
  rig.form.OUILEdit.text = std::string(20, 'A');         // char[8]
  rig.form.FirmwareVerEdit.text = std::string(12, '9');  // char[10]
  rig.form.SnCheckValueLd.text = std::string(50, 'v');   // char[40]
  rig.form.LeEncryption.text = std::string(30, 's');     // char[24]
  rig.Get();
  EXPECT_EQ(rig.Settings().OUI, std::string(7, 'A'));
  EXPECT_EQ(rig.Settings().FirmwareVer, std::string(9, '9'));
  EXPECT_EQ(rig.Settings().SnCheckValue, std::string(39, 'v'));
  EXPECT_EQ(rig.Settings().EncryptionString, std::string(23, 's'));
}

// The code is the index into the list, and the item text follows from it as 2 * index + 2 mA, so
// code 7 reads 16 mA. Codes 9 and 255 have no item: the form falls back to index 0, and the next
// Get writes that 0 over the old code. A round trip is therefore not neutral for such blocks.
TEST(FormParameters, DriveCurrentOutsideItsCodesShowsTheFirstAndStoresZero) {
  struct Case {
    uint8_t code;
    int index;
    uint8_t after;
  };
  for (const Case& c : {Case{1, 1, 1}, Case{7, 7, 7}, Case{9, 0, 0}, Case{255, 0, 0}}) {
    FormRig rig;
    rig.Settings().DrvCurrent = c.code;
    rig.Set();
    EXPECT_EQ(rig.form.DrvCurrentCmBx.index, c.index);
    EXPECT_EQ(rig.form.DrvCurrentCmBx.items[size_t(c.index)],
              " " + std::to_string(2 * c.index + 2) + " mA");
    rig.Get();
    EXPECT_EQ(rig.Settings().DrvCurrent, c.after);
  }
}

// The index is the count less one, so 3 shows index 2 and a choice of index 3 stores 4. A count
// outside the list, such as 8, leaves the index at -1 and survives the round trip unless the
// operator picks something, in contrast to the drive current, which drops to zero.
TEST(FormParameters, ChannelAndBankChoices) {
  struct Case {
    uint8_t count;
    int index;   // -1: not among the choices
    int chosen;  // the operator's choice afterwards, -1 none
    uint8_t after;
  };
  const Case cases[] = {
      {3, 2, -1, 3}, {1, 0, 3, 4}, {8, -1, -1, 8}, {8, -1, 1, 2}, {0, -1, -1, 0},
  };
  for (const Case& c : cases) {
    FormRig rig;
    rig.Settings().Channel = c.count;
    rig.Settings().Bank = c.count;
    rig.Set();
    EXPECT_EQ(rig.form.FlashChanCmBx.index, c.index);
    EXPECT_EQ(rig.form.FlashBankCmBx.index, c.index);
    // With no item to select, the box still shows the stored number as its text, so the operator
    // can see the value that will be kept.
    if (c.index < 0) {
      EXPECT_EQ(rig.form.FlashChanCmBx.text, std::to_string(c.count));
    }
    // A chosen value of -1 skips this, so Get meets the boxes just as Set left them.
    if (c.chosen >= 0) rig.form.FlashChanCmBx.index = rig.form.FlashBankCmBx.index = c.chosen;
    rig.Get();
    EXPECT_EQ(rig.Settings().Channel, c.after) << int(c.count);
    EXPECT_EQ(rig.Settings().Bank, c.after) << int(c.count);
  }
}

// Get goes by the index of these seven boxes and not by their text. An index of -1 means nothing
// was picked, and the member keeps its value instead of being reset or parsed from what was typed.
TEST(FormParameters, TypedComboTextsLeaveTheirMembers) {
  FormRig rig;
  auto& s = rig.Settings();
  s.FlashUniName = "WBH";
  s.Channel = 2;
  s.Bank = 3;
  s.DrvCurrent = 5;
  s.DiskFormat = 0;
  s.ConnectDevNum = 4;
  rig.Set();
  // This must follow Set, which fills the boxes from the block and would undo the typed state.
  for (ComboState* box :
       {&rig.form.FlashVendorCmbx, &rig.form.FlashCodeCmBx, &rig.form.FlashChanCmBx,
        &rig.form.FlashBankCmBx, &rig.form.DrvCurrentCmBx, &rig.form.FmtTypeComboBox,
        &rig.form.ConnectionChkCmbox}) {
    box->index = -1;
    box->text = "typed";
  }
  rig.Get();
  EXPECT_EQ(s.FlashUniName, "WBH");
  EXPECT_EQ(s.Channel, 2);
  EXPECT_EQ(s.Bank, 3);
  EXPECT_EQ(s.DrvCurrent, 5);
  EXPECT_EQ(s.DiskFormat, 0);
  EXPECT_EQ(s.ConnectDevNum, 4);
}

// Set finds the vendor whose rows hold the name and shows the part by its place within that
// vendor: CX64 is row 4, Cellix starts at row 3, so the part index is 1. An unknown name such as
// NOPE falls back to the first vendor's first part, and Get then stores WBG in its place.
TEST(FormParameters, FlashPartIsLocatedByItsName) {
  // Sample list: Nandora WBG WBH WBS (rows 0..2), Cellix CX32 CX64 (rows 3..4).
  struct Case {
    const char* name;
    int vendor;
    int part;  // -1 none
    const char* taken;
  };
  const Case cases[] = {
      {"WBH", 0, 1, "WBH"},
      {"CX64", 1, 1, "CX64"},
      {"NOPE", 0, 0, "WBG"},
      {"", 1, -1, ""},
  };
  for (const Case& c : cases) {
    FormRig rig;
    rig.Settings().FlashUniName = c.name;
    rig.Set();
    EXPECT_EQ(rig.form.FlashVendorCmbx.items, (std::vector<std::string>{"Nandora", "Cellix"}));
    EXPECT_EQ(rig.form.FlashVendorCmbx.index, c.vendor) << c.name;
    EXPECT_EQ(rig.form.FlashCodeCmBx.index, c.part) << c.name;
    rig.Get();
    EXPECT_EQ(rig.Settings().FlashUniName, c.taken) << c.name;
  }
}

// The part index counts from the chosen vendor's first row, so vendor 1 with part 0 is row 3,
// CX32.
TEST(FormParameters, OperatorsPartChoiceIsTaken) {
  FormRig rig;
  rig.Set();
  rig.form.FlashVendorCmbx.index = 1;
  // Assigning the vendor index runs no handler, so the part list of that vendor is put in by hand.
  rig.form.FlashCodeCmBx.items = {"CX32", "CX64"};
  rig.form.FlashCodeCmBx.index = 0;
  rig.Get();
  EXPECT_EQ(rig.Settings().FlashUniName, "CX32");
  // An index past the vendor's rows (a stale list) names nothing.
  rig.form.FlashCodeCmBx.items = {"a", "b", "c"};
  // Part 2 of Cellix would be row 5, past its last row 4. Get must check the index against the
  // vendor's rows and not against the longer list on the form; the name taken before stays.
  rig.form.FlashCodeCmBx.index = 2;
  rig.Get();
  EXPECT_EQ(rig.Settings().FlashUniName, "CX32");
}

// An override is one mark followed by up to four characters: Z for a checked word, X for an
// unchecked one. Set splits the two, so Z1A2B shows as a checked 1A2B, and Get joins them again.
// Unchecking a word changes just the mark and keeps its characters: X1A2B.
TEST(FormParameters, IdentityOverridesShownAndTaken) {
  FormRig rig;
  rig.Settings().EnCustomizeIdentify = 1;
  for (auto& entry : rig.station->IdentifyOverride) entry = "XXXXX";
  rig.station->IdentifyOverride[5] = "Z1A2B";
  // A value shorter than four characters must come back as it was, without padding.
  rig.station->IdentifyOverride[6] = "Z12";
  rig.Set();
  const auto& items = rig.form.IdentifyListView.items;
  ASSERT_EQ(items.size(), kIdentifyWords);
  EXPECT_TRUE(rig.form.IdentifyListView.visible);
  EXPECT_EQ(items[5].caption, "1A2B");
  EXPECT_EQ(items[5].word_no, "005");
  EXPECT_TRUE(items[5].checked);
  EXPECT_EQ(items[255].word_no, "255");
  EXPECT_FALSE(items[4].checked);
  rig.form.IdentifyListView.items[5].checked = false;
  rig.form.IdentifyListView.items[7].checked = true;
  // The caption is longer than an entry can hold; Get keeps the first four characters after the
  // mark, giving ZABCD.
  rig.form.IdentifyListView.items[7].caption = "ABCDEF";
  rig.Get();
  EXPECT_EQ(rig.station->IdentifyOverride[5], "X1A2B");
  EXPECT_EQ(rig.station->IdentifyOverride[6], "Z12");
  EXPECT_EQ(rig.station->IdentifyOverride[7], "ZABCD");
  EXPECT_EQ(rig.station->IdentifyOverride[8], "XXXXX");
}

// With the option off the list has no rows, so Get must leave the station's overrides alone
// instead of rebuilding them from an empty list.
TEST(FormParameters, IdentityOverridesUntouchedWhenOff) {
  FormRig rig;
  rig.station->IdentifyOverride[3] = "Z0001";
  rig.Set();
  EXPECT_FALSE(rig.form.IdentifyListView.visible);
  EXPECT_TRUE(rig.form.IdentifyListView.items.empty());
  rig.Get();
  EXPECT_EQ(rig.station->IdentifyOverride[3], "Z0001");
}

// The model KX hides the banner whatever the hot keys are. Another model shows its own name,
// unless the hot-key state is 7, which replaces the caption.
TEST(FormParameters, ProductModelBanner) {
  struct Case {
    const char* model;
    uint8_t hot_keys;
    bool visible;
    const char* caption;
  };
  const Case cases[] = {
      {"KX", 0, false, ""},
      {"KX", 7, false, ""},
      {"ACME1", 0, true, "ACME1"},
      {"ACME1", 7, true, "God Mode"},
  };
  for (const Case& c : cases) {
    FormRig rig;
    rig.Settings().ProductModel = c.model;
    // Set reads the hot-key state when it builds the banner, so it has to be in place first.
    rig.form.HotKeyState = c.hot_keys;
    rig.Set();
    EXPECT_EQ(rig.form.ProdModalPanel.visible, c.visible) << c.model;
    if (c.visible) {
      EXPECT_EQ(rig.form.ProdModalPanel.caption, c.caption);
    }
  }
}

// The list has fewer entries than there are item ids, so positions and ids differ: ids 1, 7 and 13
// appear as checked entries 0, 3 and 7. Id 15 has its own check box instead of an entry.
TEST(FormParameters, TestItemListHoldsTheOfferedItemsWithTheirSwitches) {
  FormRig rig;
  auto& enable = rig.Settings().TestItemEnable;
  enable[1] = 1;
  enable[7] = 1;
  enable[13] = 1;  // Set Max LBA listed
  enable[15] = 1;  // Copy Image: never listed
  rig.Set();
  std::vector<std::string> texts;
  std::vector<bool> checks;
  for (const auto& e : rig.form.FunCheckListBox.entries) {
    texts.push_back(e.text);
    checks.push_back(e.checked);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Flash Module Test", "Bus Interface Test",
                                             "Flash Interface Test", "Preformat", "Download",
                                             "R/W Test", "Check Tables", "Set Max LBA"}));
  EXPECT_EQ(checks, (std::vector<bool>{true, false, false, true, false, false, false, true}));
  EXPECT_TRUE(rig.form.CopyImageCheckBox.checked);
  rig.Settings().UpdateFirmwareA2B = 1;
  rig.Set();
  // The firmware update switch changes what the second entry says, so the list has to be built
  // again by Set after the switch changes.
  EXPECT_EQ(rig.form.FunCheckListBox.entries[1].text, "Rebuild Bad Block");
  rig.Get();
  // The count covers the checked entries of the list, ids 1, 7 and 13; id 15 is on but not
  // counted.
  EXPECT_EQ(rig.Settings().CheckedItemCount, 3);
  EXPECT_EQ(enable[15], 1u) << "an item without an entry keeps its switch";
}

TEST(FormParameters, CheckBoxesAndBitsRoundTrip) {
  FormRig rig;
  auto& s = rig.Settings();
  // 0xF5 is 1111 0101 in binary. Its low five bits, 1 0101, drive CheckID1 to CheckID5, so 1, 3
  // and 5 are on and the value taken back is 0x15.
  s.CheckFlashMask = 0xF5;  // bits 5..7 are dropped
  s.DownloadType = 3;
  s.EnSMART = 1;
  s.EnSkipEraseGood = 0;
  s.EncryptionEnable = 1;
  s.EnableGetPutTable = 1;
  rig.station->DeviceOptions.EnBatchMode = 1;
  rig.form.UsbBinChk.checked = true;
  rig.Set();
  EXPECT_TRUE(rig.form.CheckID1.checked);
  EXPECT_FALSE(rig.form.CheckID2.checked);
  EXPECT_TRUE(rig.form.CheckID5.checked);
  EXPECT_FALSE(rig.form.UsbBinChk.visible);
  EXPECT_TRUE(rig.form.SataBinChk.checked);
  EXPECT_TRUE(rig.form.SMARTChk.checked);
  EXPECT_FALSE(rig.form.SkipEraseGoodChkBox.visible);
  EXPECT_TRUE(rig.form.GroupBox7.visible && rig.form.BnKeyFile.visible &&
              rig.form.LeEncryption.visible);
  EXPECT_TRUE(rig.form.TabSheet5.visible);
  EXPECT_TRUE(rig.form.TabSheet23.visible && rig.form.PanelBatchMode.visible);
  rig.form.RadioGroupIgnoreError.index = 1;
  rig.form.RebuildCloseChk.checked = true;
  // The block and the box are made to disagree after Set; the 0 that remains after Get shows that
  // the box was not read.
  s.EnSMART = 0;
  rig.form.SMARTChk.checked = true;  // shown only: never taken
  rig.Get();
  EXPECT_EQ(s.CheckFlashMask, 0x15);
  // Get writes the mask to the settings block and to the station's device options, and the two
  // must agree.
  EXPECT_EQ(rig.station->DeviceOptions.CheckFlashMask.load(), 0x15);
  EXPECT_EQ(s.DownloadType, 3);
  EXPECT_EQ(s.EnSMART, 0);
  EXPECT_EQ(rig.station->DeviceOptions.BatchStopOnError.load(), 1);
  EXPECT_EQ(s.CloseAfterRebuild, 1);
  // Set shows the encryption group when the option is on but does not hide it when the option goes
  // off, so a group once shown stays visible on the same form.
  s.EncryptionEnable = 0;
  rig.Set();
  EXPECT_TRUE(rig.form.GroupBox7.visible) << "nothing here hides the group again";
}

// The change handler cuts the text to four characters and writes it to the block straight away,
// without waiting for Get. Since Set triggers it too, merely showing a block with a five-character
// id shortens the stored id.
TEST(FormParameters, UsbIdsAreCutAndCopiedAtOnce) {
  FormRig rig;
  rig.Settings().VendorID = "12345";
  rig.Set();  // the edit's change runs on the programmatic change too
  EXPECT_EQ(rig.form.VendorIDEdit.text, "1234");
  EXPECT_EQ(rig.Settings().VendorID, "1234");
  auto ctx = rig.Context();
  rig.form.ProductIDEdit.text = "ABCDEF";
  // The tag tells the shared handler which edit and which member to work on.
  VendorIDEditChange(ctx, UsbIdTag::Product);
  EXPECT_EQ(rig.form.ProductIDEdit.text, "ABCD");
  EXPECT_EQ(rig.Settings().ProductID, "ABCD");
}

// The limit of 11 characters applies when format index 0 is selected: 12 characters are cut and
// reported, exactly 11 pass silently. With no format selected the label is left at its full
// length.
TEST(FormParameters, Fat32LabelIsCutWithAMessage) {
  struct Case {
    const char* label;
    int format;
    const char* after;
    bool message;
  };
  const Case cases[] = {
      {"ABCDEFGHIJKL", 0, "ABCDEFGHIJK", true},
      {"ABCDEFGHIJK", 0, "ABCDEFGHIJK", false},
      {"ABCDEFGHIJKL", -1, "ABCDEFGHIJKL", false},
  };
  for (const Case& c : cases) {
    FormRig rig;
    rig.Set();
    rig.form.FmtTypeComboBox.index = c.format;
    rig.form.VolumeLabeledEdit.text = c.label;
    auto ctx = rig.Context();
    FFsFmtChange(ctx);
    EXPECT_EQ(rig.form.VolumeLabeledEdit.text, c.after);
    if (c.message) {
      // This has to be an ASSERT, since the next lines read the first message and must not run on
      // an empty list.
      ASSERT_EQ(rig.ui.shown.size(), 1u);
      EXPECT_EQ(rig.ui.shown[0].text, "FAT32 only support Volume label 11 characters!");
      EXPECT_EQ(rig.ui.shown[0].caption, "Message");
    } else {
      EXPECT_TRUE(rig.ui.shown.empty());
    }
  }
}

// A filter returns the key to enter, possibly changed, or nothing to swallow it. The hex filter
// turns a into A and refuses g; control keys such as backspace and Enter pass through the filters
// so that editing still works. The model filter keeps letter case and refuses the backslash.
TEST(FormParameters, KeyFilters) {
  struct Case {
    char32_t key;
    std::optional<char32_t> hex, serial_decimal, model;
  };
  const auto none = std::nullopt;
  const Case cases[] = {
      {U'a', U'A', none, U'a'},     {U'F', U'F', none, U'F'},
      {U'g', none, none, U'g'},     {U'-', none, none, U'-'},
      {U'7', U'7', U'7', U'7'},     {U'\r', U'\r', U'\r', U'\r'},
      {U'\b', U'\b', U'\b', U'\b'}, {U'\x03', U'\x03', U'\x03', U'\x03'},
      {U'\\', none, none, none},    {U'\u00e9', none, none, U'\u00e9'},
  };
  for (const Case& c : cases) {
    // The key is printed as a number because C++20 streams have no output for char32_t.
    EXPECT_EQ(StringAEditKeyPress(c.key), c.hex) << uint32_t(c.key);
    // The first argument picks the serial number's notation: 0 follows the hex rules, 1 lets
    // digits through but no letters.
    EXPECT_EQ(SerialNumEditKeyPress(0, c.key), c.hex) << uint32_t(c.key);
    EXPECT_EQ(SerialNumEditKeyPress(1, c.key), c.serial_decimal) << uint32_t(c.key);
    EXPECT_EQ(ModelNumEditKeyPress(c.key), c.model) << uint32_t(c.key);
  }
}

// Set cuts a 41-character model number to 40, while the nine-character vendor name is within its
// limit and stays whole.
TEST(FormParameters, IdentityEditsAreCutToTheirLimitsWhenShown) {
  FormRig rig;
  rig.Settings().ModelNum = std::string(41, 'M');
  rig.Settings().VendorName = "VENDOR123";
  rig.Set();
  EXPECT_EQ(rig.form.ModelNumEdit.text, std::string(40, 'M'));
  EXPECT_EQ(rig.form.VendorNameEdit.text, "VENDOR123");
  EditState edit;
  edit.text = "123456789";
  // The result says whether the text was cut, so a second call on the shortened text returns
  // false.
  EXPECT_TRUE(StringEditChange(edit, 8));
  EXPECT_EQ(edit.text, "12345678");
  EXPECT_FALSE(StringEditChange(edit, 8));
}

// The same form is used for both passes, so the handler must also disable the box again and not
// just enable it.
TEST(FormParameters, RebuildCloseFollowsClaimNew) {
  FormState form;
  for (bool claim : {true, false}) {
    form.ClaimNewChk.checked = claim;
    RDPageClick(form);
    EXPECT_EQ(form.RebuildCloseChk.enabled, claim);
  }
}

// The list is "Don't Care" followed by the port numbers, capped at 50 even for a station with 80
// ports, which makes 51 items. An item's index equals its number, so a stored 3 selects index 3,
// while 60 lies past the end and selects nothing.
TEST(FormParameters, ConnectionChoicesStopAtTheStationsPorts) {
  FormState form;
  FillConnectionChoices(form, 80, 60);
  EXPECT_EQ(form.ConnectionChkCmbox.items.size(), 51u);
  EXPECT_EQ(form.ConnectionChkCmbox.items.front(), "Don't Care");
  EXPECT_EQ(form.ConnectionChkCmbox.items.back(), "50");
  EXPECT_EQ(form.ConnectionChkCmbox.index, -1);
  FillConnectionChoices(form, 4, 3);
  EXPECT_EQ(form.ConnectionChkCmbox.index, 3);
}

}  // namespace
}  // namespace kx::console
