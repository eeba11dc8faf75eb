// The settings pages' handlers over the real copy between the controls and the settings block,
// from the sample settings file.
#include "console/settings_pages.h"

#include <gtest/gtest.h>

#include "console/flash_choice.h"
#include "console/idema_calculator.h"
#include "console/program_files.h"
#include "console/settings_files.h"
#include "console/test_items.h"
#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "production/flash_part_list.h"
#include "production/settings_file.h"
#include "run/run_records.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace kx::console {
namespace {

// The global state and the pages offer the station's channel and bank choices.
void OfferTheStationsChoices(APGlobalRecord& g, FormState& form) {
  // The record and the form take their choices from the same two tables, so a combo box index
  // means the same entry on both sides.
  g.ChannelChoices = kChannelChoiceTable;
  g.ChannelChoiceCount = kChannelChoiceTable.size();
  g.BankChoices = kBankChoiceTable;
  g.BankChoiceCount = kBankChoiceTable.size();
  FillFormChoices(form, kChannelChoiceTable, kBankChoiceTable, 8);
}

// Each test starts with the flash list loaded, the sample settings in the station and the pages
// showing them, so it only has to change a control or a setting and call the handler under test.
class SettingsPagesTest : public ::testing::Test {
 protected:
  SettingsPagesTest() {
    OfferTheStationsChoices(records_->APGlobal, form_);
    EXPECT_TRUE(LoadFlashList(std::string(KX_TOOLS) + "/station/Flash.ini", station_->FlashList,
                              form_.FlashVendorCount, form_.FlashPartCount));
    IniText text;
    const StationFiles files{dir_.File("pc.ini"), dir_.File("station.key")};
    EXPECT_TRUE(LoadToolIni(std::string(KX_FIXTURES) + "/settings/default_KXMPTOOL.ini", text,
                            station_->SettingBlock, station_->FlashParam, files));
    station_->SettingBlock.Channel = 4;  // the default 8 channels are no choice of the page
    pages_ = std::make_unique<SettingsPages>(form_, ui_, dir_.Path().string() + "/");
    // Showing comes first: FlashInfoChange takes its choices from the controls, so it needs them
    // filled from the settings block before it runs.
    pages_->Pages().SetFormParameter();
    FlashInfoChange(pages_->Pages());  // as the settings load does after showing its file
  }

  // Members are destroyed in reverse order, so the pages go before the form, the scripted operator
  // and the station state they work on.
  kx::testing::TempDir dir_{"settings_pages"};
  platform::TestPlatform platform_;
  ScopedStation station_;
  ScopedRunRecords records_;
  FormState form_;
  kx::testing::ScriptedUi ui_;
  std::unique_ptr<SettingsPages> pages_;
};

TEST_F(SettingsPagesTest, ShowingTheSettingsListsTheNamedPartsVendor) {
  EXPECT_EQ(form_.FlashVendorCmbx.index, 0);
  EXPECT_EQ(form_.FlashCodeCmBx.items,
            (std::vector<std::string>{"WBG  /  NDR64G2A (1CE)", "WBH  /  NDR128G4A (2CE)",
                                      "WBS  /  NDR2GS8 (1CE)"}));
  EXPECT_EQ(form_.FlashCodeCmBx.index, 0);

  // Only the part's name changes, neither combo box index, so vendor 1 and part 1 have to be found
  // by looking up CX64.
  station_->SettingBlock.FlashUniName = "CX64";
  form_.ChosenPartIndex = 0;
  pages_->Pages().SetFormParameter();
  EXPECT_EQ(form_.FlashVendorCmbx.index, 1);
  EXPECT_EQ(form_.FlashCodeCmBx.index, 1);
  EXPECT_TRUE(ui_.shown.empty());
}

TEST_F(SettingsPagesTest, OperatorsVendorAndChannelChoicesMakeTheRoundTrip) {
  // Only the vendor index is set. The handler has to pick that vendor's first part, CX32 at index
  // 0, and store its names while the 4 channels stay.
  form_.FlashVendorCmbx.index = 1;
  FlashVendorCmbxChange(pages_->Pages());
  const Station& st = *station_;
  EXPECT_EQ(st.SettingBlock.FlashUniName, "CX32");
  EXPECT_EQ(st.SettingBlock.FlashName, "CLX32G08");
  EXPECT_EQ(form_.FlashVendorCmbx.index, 1);
  EXPECT_EQ(form_.FlashCodeCmBx.index, 0);
  EXPECT_EQ(form_.StatusBar1[0], "Flash: CX32(0x0A8A), Channel: 4, Bank: 2");
  EXPECT_EQ(st.FlashParam.CustomizeUserLBA, CalcTotalLBASectors());

  // Index 1 of the channel list stands for 2 channels. The number must reach both the settings
  // block and the flash parameters, and the list must still stand at index 1 afterwards.
  form_.FlashChanCmBx.index = 1;
  FlashInfoChange(pages_->Pages());
  EXPECT_EQ(st.SettingBlock.Channel, 2);
  EXPECT_EQ(st.FlashParam.Channels, 2);
  EXPECT_EQ(form_.FlashChanCmBx.index, 1);
  EXPECT_EQ(form_.StatusBar1[0], "Flash: CX32(0x0A8A), Channel: 2, Bank: 2");
  EXPECT_TRUE(ui_.shown.empty());
}

TEST_F(SettingsPagesTest, IdemaRatioReachesItsEditThroughTheRoundTrip) {
  form_.IDEMAEdit.text = "60";  // WBG on 4 channels of 2 banks: 64 GiB raw
  CalcIDEMAToRatioBnClick(pages_->Pages());
  // The expected 126 fits parts per thousand: 60 GB by the IDEMA formula is 117,231,408 sectors of
  // the 134,217,728 raw ones, which leaves 16,986,320, or 126.56 thousandths with the fraction
  // dropped.
  EXPECT_EQ(form_.IDEMARatio.text, "126");
  EXPECT_EQ(form_.ResBlkRatioEdit.text, "126");
  EXPECT_EQ(station_->FlashParam.ResPercentage, 126);
  RestoreReservedRatioClick(pages_->Pages());
  EXPECT_EQ(form_.ResBlkRatioEdit.text, "68");
}

TEST_F(SettingsPagesTest, CheckingPreformatBringsDownloadIntoTheSettings) {
  std::vector<CheckListState::Entry>& entries = form_.FunCheckListBox.entries;
  // Finds an entry by its text, so the test does not depend on the list's order, and returns a
  // reference, so a tick set through it lands in the form.
  const auto entry = [&](std::string_view text) -> CheckListState::Entry& {
    return *std::find_if(entries.begin(), entries.end(),
                         [&](const auto& e) { return e.text == text; });
  };
  // Download has to start unticked, or the tick seen after the handler would prove nothing.
  ASSERT_FALSE(entry("Download").checked);
  entry("Preformat").checked = true;
  FunCheckListBoxClickCheck(pages_->Pages());
  EXPECT_TRUE(entry("Download").checked);
  pages_->Pages().GetFormParameter();
  EXPECT_EQ(station_->SettingBlock.TestItemEnable[kPreformatItem], 1u);
  EXPECT_EQ(station_->SettingBlock.TestItemEnable[kDownloadItem], 1u);
  // The firmware file choice ran: the SATA download names its missing file.
  EXPECT_EQ(form_.StatusBar1[1], records_->APGlobal.SataBinName);
  EXPECT_EQ(records_->APGlobal.SataBinName, SataFirmwareName(station_->FlashParam, false));
}

// The sample program folder with the pages wired to the settings files.
class SettingsPagesLoad : public ::testing::Test {
 protected:
  SettingsPagesLoad() {
    // The tests work on copies in a temporary folder, so what Close writes never reaches the
    // samples, and Sample can still read the original text for comparison.
    for (const char* name : {"KXMPTOOL.ini", "Flash.ini", "TMC.ini"})
      dir_.Write(name, Sample(name));
    dir_.Write("KXPlugInCount.log", "[PlugInRecord]\nMaxPlugInCount=500\n");
    OfferTheStationsChoices(records_->APGlobal, form_);
    paths_.ProgramFolder = dir_.Path().string() + "/";
    paths_.LogDir = paths_.ProgramFolder + "log/";
    paths_.PlugInCountPath = dir_.File("KXPlugInCount.log");
    paths_.Station.pc_ini = dir_.File("pc.ini");
    paths_.Station.station_key = dir_.File("station.key");
    pages_ = std::make_unique<SettingsPages>(form_, ui_, paths_.ProgramFolder);
    // The files object is built on the pages' copy and the pages are then wired to the files
    // object, so the pages must exist first and Wire comes last.
    files_ =
        std::make_unique<SettingsFiles>(pages_->Copy(), ui_, paths_, ini_, *station_, *records_);
    pages_->Wire(*files_);
  }
  static std::string Sample(std::string_view name) {
    return kx::testing::TempDir::Read(std::string(KX_TOOLS) + "/station/" + std::string(name));
  }

  kx::testing::TempDir dir_{"settings_pages_load"};
  platform::TestPlatform platform_;
  ScopedStation station_;
  ScopedRunRecords records_;
  FormState form_;
  kx::testing::ScriptedUi ui_;
  ConsolePaths paths_;
  IniText ini_;
  std::unique_ptr<SettingsPages> pages_;
  std::unique_ptr<SettingsFiles> files_;
};

// Start-up, the first show's test-item list (which applies the part) and the close: the
// sample settings file comes back byte for byte.
TEST_F(SettingsPagesLoad, StartUpFirstShowAndCloseKeepTheSampleFile) {
  ASSERT_TRUE(files_->StartUpLoad());
  FunCheckListBoxClickCheck(pages_->Pages());
  EXPECT_EQ(station_->SettingBlock.FlashName, "NDR2GS8");
  files_->Close();
  EXPECT_TRUE(ui_.shown.empty());
  EXPECT_EQ(kx::testing::TempDir::Read(dir_.File("KXMPTOOL.ini")), Sample("KXMPTOOL.ini"));
}

// Load INI: the loaded file's part is applied and shown, and the firmware file choice runs,
// before the operator sees the pages.
TEST_F(SettingsPagesLoad, LoadINIAppliesTheLoadedPartAndRunsTheTestItems) {
  std::string other = Sample("KXMPTOOL.ini");
  // The counts 16 and 9 are the lengths of the searched texts, so each is replaced whole although
  // CX64 is one character longer than WBS. If the sample lacked a text, find would return npos and
  // replace would throw, so an unchanged file is never loaded by mistake.
  other.replace(other.find("FlashUniName=WBS"), 16, "FlashUniName=CX64");
  other.replace(other.find("Channel=4"), 9, "Channel=2");
  const std::string otherPath = dir_.Write("other.ini", other);
  ASSERT_TRUE(files_->StartUpLoad());

  // The path is queued before the click, because the handler asks for it while it runs.
  ui_.Push(otherPath);
  files_->INILoadBtnClick();
  EXPECT_EQ(ui_.Texts(), std::vector<std::string>{"Load INI"});
  EXPECT_EQ(station_->SettingBlock.FlashName, "CLX64G16");
  EXPECT_EQ(station_->FlashParam.Channels, 2);
  EXPECT_EQ(form_.FlashVendorCmbx.index, 1);
  EXPECT_EQ(form_.FlashCodeCmBx.index, 1);
  EXPECT_EQ(form_.StatusBar1[0], "Flash: CX64(0x2A53), Channel: 2, Bank: 2");
  EXPECT_EQ(form_.FlashDetailMemo.lines.size(), 4u);
  EXPECT_EQ(station_->FlashParam.CustomizeUserLBA, CalcTotalLBASectors());
  EXPECT_EQ(records_->APGlobal.SataBinName, SataFirmwareName(station_->FlashParam, false));
  EXPECT_EQ(form_.StatusBar1[1], records_->APGlobal.SataBinName);
}

}  // namespace
}  // namespace kx::console
