// The main window's rules on the station's records: the command-line switches, the special and
// engineering modes, the port's "?" window, the expected-drive choice and the yield reset.
#include "console/window_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/form_parameters.h"
#include "console/settings_files.h"
#include "console/window_caption.h"
#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "run/run_records.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace kx::console {
namespace {

using kx::testing::ScriptedUi;
using kx::testing::TempDir;

// The records as the program starts with them.
struct FreshRecords {
  platform::TestPlatform platform;
  ScopedStation station;
  ScopedRunRecords run;
};

// The test-item list as the sample settings show it: items 2, 9 and 12..16 are left out, so
// list positions and item numbers part after "Flash Module Test".
CheckListState SampleList(bool checked = false) {
  CheckListState list;
  for (const char* text : {"Flash Module Test", "Bus Interface Test", "Flash Interface Test",
                           "Preformat", "Download", "R/W Test", "Check Tables"})
    list.entries.push_back({text, checked});
  return list;
}

TEST(ApplyCommandLine, SwitchesBecomeTheRunsFlagsAndTheListsCheckMarks) {
  struct Row {
    std::vector<std::string> args;
    bool listFilled;
    bool autoStart;
    std::array<uint8_t, 4>
        flags;  // AutoExecute, AutoExecuteQuit, CaptureAppImage, SingleExecuteResult
    std::vector<size_t> checkedItems;  // item numbers whose switch is on
  };
  const Row rows[] = {
      {{"/opt/kx/kxstation"}, true, false, {0, 0, 0, 0}, {}},
      {{"kxstation", "AutoExecute"}, true, true, {1, 0, 0, 0}, {}},
      {{"kxstation", "AutoExecuteQuit", "CaptureAppImage"}, true, true, {1, 1, 1, 0}, {}},
      {{"kxstation", "SingleExecuteResult"}, true, false, {0, 0, 0, 1}, {}},
      // Positions of the list: 0 "Flash Module Test" (item 1), 2 "Flash Interface Test" (item 4).
      {{"kxstation", "InitFunc0", "InitFunc2"}, true, false, {0, 0, 0, 0}, {1, 4}},
      // Position 3 is "Preformat" (item 7), which brings "Download" (item 8) with it.
      {{"kxstation", "ClearInitFunc", "InitFunc3"}, true, false, {0, 0, 0, 0}, {7, 8}},
      // The list not filled yet (the first call at start-up): no item is touched.
      {{"kxstation", "InitFunc3", "AutoExecute"}, false, true, {1, 0, 0, 0}, {}},
      // The switches are substrings: "InitFunc25" holds "InitFunc2"; 25 is past the list.
      {{"kxstation", "InitFunc25"}, true, false, {0, 0, 0, 0}, {4}},
      // "InitFunc61" holds "InitFunc6" (the list's last entry "Check Tables", item 11).
      {{"kxstation", "InitFunc61"}, true, false, {0, 0, 0, 0}, {11}},
  };
  for (const Row& row : rows) {
    const std::string name = JoinCommandLine(row.args);
    FreshRecords records;
    CheckListState list = row.listFilled ? SampleList() : CheckListState{};
    EXPECT_EQ(ApplyCommandLine(row.args, list), row.autoStart) << name;
    const APGlobalRecord& g = records.run->APGlobal;
    const std::array<uint8_t, 4> flags = {
        static_cast<uint8_t>(g.AutoExecute), static_cast<uint8_t>(g.AutoExecuteQuit),
        static_cast<uint8_t>(g.CaptureAppImage), static_cast<uint8_t>(g.SingleExecuteResult)};
    EXPECT_EQ(flags, row.flags) << name;
    const SettingBlockRecord& s = records.station->SettingBlock;
    std::vector<size_t> checked;
    for (size_t item = 0; item < s.TestItemEnable.size(); ++item)
      if (s.TestItemEnable[item] != 0) checked.push_back(item);
    EXPECT_EQ(checked, row.checkedItems) << name;
    // The list shows what the switches hold.
    size_t marks = 0;
    for (const CheckListState::Entry& entry : list.entries) marks += entry.checked ? 1 : 0;
    EXPECT_EQ(marks, row.checkedItems.size()) << name;
    if (!row.checkedItems.empty()) {
      EXPECT_EQ(s.CheckedItemCount, row.checkedItems.size()) << name;
    }
  }
}

TEST(ApplyCommandLine, ClearInitFuncUnchecksOnlyTheListsEntries) {
  FreshRecords records;
  SettingBlockRecord& s = records.station->SettingBlock;
  s.TestItemEnable[1] = s.TestItemEnable[3] = 1;
  s.TestItemEnable[6] = 1;  // "EraseBlocks" has no entry in the list
  CheckListState list = SampleList();
  list.entries[0].checked = list.entries[1].checked = true;
  ApplyCommandLine({"kxstation", "InitFunc5"}, list);  // never unchecks
  for (size_t item : {1, 3, 6, 10}) EXPECT_EQ(s.TestItemEnable[item], 1u) << "item " << item;
  ApplyCommandLine({"kxstation", "ClearInitFunc", "InitFunc6"}, list);
  for (size_t item = 1; item <= 16; ++item)
    EXPECT_EQ(s.TestItemEnable[item] != 0, item == 6 || item == 11) << "item " << item;
  EXPECT_EQ(s.CheckedItemCount, 1u);
  EXPECT_TRUE(list.entries[6].checked);
}

TEST(EnterMode, TheModeFreesTheEngineeringControls) {
  struct Row {
    const char* name;
    bool engineering;
    UiPort::Answer defaultName;  // the answer to the default firmware name question
  };
  const Row rows[] = {{"special, default name", false, UiPort::Answer::Ok},
                      {"special, own name", false, UiPort::Answer::Cancel},
                      {"engineering", true, UiPort::Answer::Ok}};
  for (const Row& row : rows) {
    FreshRecords records;
    FormState form;
    ScriptedUi ui;
    ui.Push(row.defaultName);
    int taken = 0;
    // The controls are taken before the mode frees any of them.
    EnterMode(row.engineering, form, ui, [&] {
      ++taken;
      EXPECT_FALSE(form.EngineeringEditsActive);
      EXPECT_FALSE(form.TabSheet5.visible);
    });
    EXPECT_EQ(taken, 1) << row.name;
    ASSERT_EQ(ui.Texts().size(), 2u) << row.name;
    EXPECT_EQ(ui.Texts()[0], "Enter Special mode") << row.name;
    const APGlobalRecord& g = records.run->APGlobal;
    EXPECT_EQ(g.DefaultFwMode, row.defaultName == UiPort::Answer::Ok ? 1 : 0) << row.name;
    EXPECT_EQ(g.SpecialMode, 1) << row.name;
    for (const LabelState* panel : {&form.Panel4, &form.Panel5, &form.Panel8})
      EXPECT_TRUE(panel->enabled) << row.name;
    for (const CheckBoxState* check : {&form.SMARTChk, &form.SecurityChk, &form.SlumberChk,
                                       &form.InterleaveChk, &form.ScrambleChk, &form.RemapChk,
                                       &form.ParalMemChk, &form.SecurityEraseChk, &form.OneDramChk})
      EXPECT_TRUE(check->enabled) << row.name;
    EXPECT_TRUE(form.EngineeringEditsActive) << row.name;
    EXPECT_TRUE(form.TabSheet5.visible && form.DecodeNameBn.visible && form.DecodeNameEdit.visible)
        << row.name;
    const Station& station = *records.station;
    EXPECT_EQ(station.SettingBlock.EnableGetPutTable, 1) << row.name;
    EXPECT_EQ(station.DeviceOptions.DumpDebugFile, 1) << row.name;
    EXPECT_EQ(station.DeviceOptions.EnGodMode, row.engineering ? 1 : 0) << row.name;
    EXPECT_EQ(form.ProdModalPanel.caption == kGodModeCaption, row.engineering) << row.name;
  }
}

TEST(HelpWindowFor, APortsStateChoosesItsWindow) {
  struct Row {
    const char* name;
    int port;
    uint32_t connectedDrives;
    uint8_t supported;
    uint32_t errorCode;
    PortWindow expected;
  };
  const Row rows[] = {
      {"passed drive", 3, 1, 1, 0, PortWindow::Detail},
      {"failed drive", 3, 1, 1, 0x21, PortWindow::Error},
      {"drive not supported", 3, 1, 0, 0x21, PortWindow::None},
      {"no drive found by the last refresh", 3, 0, 1, 0x21, PortWindow::None},
      {"last port", kPortCount - 1, 1, 1, 0, PortWindow::Detail},
      {"port before the first", -1, 1, 1, 0, PortWindow::None},
      {"port past the last", kPortCount, 1, 1, 0, PortWindow::None},
  };
  for (const Row& row : rows) {
    FreshRecords records;
    RunRecords& run = *records.run;
    // What the last refresh or round left: every port with the row's drive.
    run.ConnectedDrives = row.connectedDrives;
    for (PortRecord& record : run.PortStatusTable) {
      record.Present = 1;
      record.Supported = row.supported;
      record.ErrorCode = row.errorCode;
    }
    EXPECT_EQ(HelpWindowFor(row.port), row.expected) << row.name;
  }
}

TEST(ApplyLockView, TheLocksClickIntoThePagesState) {
  struct Case {
    const char* name;
    LockView view;
    bool applied;
    bool pagesEnabled;
    bool saveEnabled;
    bool buttonDown;
  };
  // The pages start locked: disabled, "Save INI" disabled, the button down.
  const Case cases[] = {
      {"nothing changed", {true, true, false, false}, false, false, false, true},
      {"unlocked", {true, true, false, true}, true, true, true, false},
      {"locked, button left alone", {false, false, std::nullopt, true}, true, false, false, true},
      {"pages only", {true, false, std::nullopt, true}, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormState form;
    form.PageControl1.resize(3);
    for (PageState& page : form.PageControl1) page.enabled = false;
    form.INISaveBtn.enabled = false;
    form.SpeedButton8.checked = true;
    EXPECT_EQ(ApplyLockView(c.view, form), c.applied);
    for (const PageState& page : form.PageControl1) EXPECT_EQ(page.enabled, c.pagesEnabled);
    EXPECT_EQ(AllPagesEnabled(form), c.pagesEnabled);
    EXPECT_EQ(form.INISaveBtn.enabled, c.saveEnabled);
    EXPECT_EQ(form.SpeedButton8.checked, c.buttonDown);
  }
  // One page still disabled: the pages are not all enabled.
  FormState form;
  form.PageControl1.resize(2);
  form.PageControl1[0].enabled = true;
  form.PageControl1[1].enabled = false;
  EXPECT_FALSE(AllPagesEnabled(form));
}

TEST(ChooseExpectedDrives, TheChoiceIsTheSettingsDriveCount) {
  FreshRecords records;
  SettingBlockRecord& s = records.station->SettingBlock;
  FormState form;
  // The start-up fills the choice from the hub ports and the settings' count.
  FillConnectionChoices(form, 8, s.ConnectDevNum);
  ASSERT_TRUE(form.ConnectionChkCmbox.HasSelection());
  for (int chosen : {5, 0, 8}) {
    form.ConnectionChkCmbox.index = chosen;
    ChooseExpectedDrives(form);
    EXPECT_EQ(s.ConnectDevNum, chosen);
  }
  // No choice leaves the count as it was.
  form.ConnectionChkCmbox.index = -1;
  ChooseExpectedDrives(form);
  EXPECT_EQ(s.ConnectDevNum, 8);
}

TEST(ResetYieldCounters, CountersBackToZeroAndWritten) {
  FreshRecords records;
  SettingBlockRecord& s = records.station->SettingBlock;
  TempDir dir("window_rules_yield");
  const std::string logDir = dir.Path().string() + "/";
  // The counters as rounds leave them, their file written.
  s.TotalTestCount = 12;
  s.NumberOfPass = 9;
  ASSERT_TRUE(WriteYieldCounters(logDir, s.TotalTestCount, s.NumberOfPass));
  EXPECT_TRUE(ResetYieldCounters(logDir));
  EXPECT_EQ(s.TotalTestCount, 0u);
  EXPECT_EQ(s.NumberOfPass, 0u);
  EXPECT_EQ(TempDir::Read(logDir + std::string(kYieldFileName)),
            "[TestRecord]\nTotalTestCount=0\nNumberOfPass=0\n");
}

TEST(ResetYieldCounters, AFileThatCannotBeWrittenIsReported) {
  FreshRecords records;
  SettingBlockRecord& s = records.station->SettingBlock;
  TempDir dir("window_rules_yield_fail");
  // The log folder's place is taken by a file.
  const std::string logDir = dir.Write("log", "not a folder") + "/";
  s.TotalTestCount = 3;
  s.NumberOfPass = 1;
  EXPECT_FALSE(ResetYieldCounters(logDir));
  EXPECT_EQ(s.TotalTestCount, 0u);
  EXPECT_EQ(s.NumberOfPass, 0u);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("log")));
}

}  // namespace
}  // namespace kx::console
