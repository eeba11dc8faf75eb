// The main window's controls as the operator uses them, on a station started as the program
// starts it (the default settings and the station's sample part list and timing profile, loaded
// by the window's own start-up): START on the RD page works the table of the page's choice, the
// expected-drive choice holds through START and the close, the flash page's channel and bank
// choices, the firmware boxes, a refused number before each action, the serial number the drive
// gets, a mode entered over typed text, and the batch rounds on the "Batch Mode" page.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "console/program_files.h"
#include "console/strict_int.h"
#include "kxlib/station.h"
#include "main/gui_test_support.h"
#include "main/station_window.h"
#include "platform/profile_ini.h"
#include "run/log_rows.h"
#include "run/run_records.h"
#include "sim/stand_in_images.h"
#include "test_paths.h"

namespace kx {
namespace {

using testing::BatchPanelView;
using testing::Calls;
using testing::Has;
using testing::Key;
using testing::kHandOutKeys;
using testing::kRoundKeys;
using testing::SeeBatchPanel;
using testing::StationWindow;
using testing::WhenModal;
using testing::WhileTheRoundRuns;
using testing::WindowFixture;
using testing::With;

TEST(WindowControls, StartOnTheRdPageWorksTheChosenTableOfTheFirstDriveAndNoRound) {
  StationWindow s(With(kRoundKeys, {{"RDSetting", "EnableGetPutTable", "1"}}));
  s.Refresh();
  s.Unlock();
  s.ShowPage("RD");
  s.Control<QRadioButton>("GetDefTabChk")->click();
  s.Type("TableInEdit", "defect.txt");
  s.Start();
  EXPECT_EQ(s.f.ui.Texts(), std::vector<std::string>{"Get Def. Table O.K."});
  EXPECT_EQ(Calls(s.f, 0),
            (std::vector<std::string>{"FlashModuleTest", "CheckLoaderBlock", "GetDefectTable"}));
  EXPECT_TRUE(Calls(s.f, 1).empty());
  EXPECT_TRUE(s.f.rig->Steps().Downloads(0).empty());

  // A put reads the file named in its own edit; a missing one fails without a drive write.
  s.f.ui.shown.clear();
  s.f.rig->Steps().ClearCalls();
  s.Control<QRadioButton>("PutDefTabChk")->click();
  s.Type("TableOutEdit", s.f.dir.File("missing.txt").c_str());
  s.Start();
  EXPECT_EQ(s.f.ui.Texts(), std::vector<std::string>{"Put Def. Table Fail"});
  EXPECT_FALSE(Has(Calls(s.f, 0), "PutDefectTable"));
  s.f.dir.Write("table.txt", "table");
  s.f.ui.shown.clear();
  s.Type("TableOutEdit", s.f.dir.File("table.txt").c_str());
  s.Start();
  EXPECT_EQ(s.f.ui.Texts(), std::vector<std::string>{"Put Def. Table O.K."});
  EXPECT_EQ(Calls(s.f, 0).back(), "LoadAndRunGDP");

  // The rebuild choice runs the rebuild-only round: the rebuild, no download.
  s.f.ui.shown.clear();
  s.f.rig->Steps().ClearCalls();
  s.Control<QRadioButton>("ClaimNewChk")->click();
  s.Start();
  EXPECT_TRUE(Has(Calls(s.f, 0), "RebuildBadBlock"));
  EXPECT_TRUE(s.f.rig->Steps().Downloads(0).empty());

  // The same choice on another page is a production round.
  s.f.rig->Steps().ClearCalls();
  s.ShowPage("Test Items");
  s.Start();
  EXPECT_EQ(s.f.rig->Steps().Downloads(0).size(), 1u);
  EXPECT_FALSE(Has(Calls(s.f, 0), "RebuildBadBlock"));
}

TEST(WindowControls, TheExpectedDriveCountHoldsThroughStartAndCloseAndFollowsLoadIni) {
  StationWindow s(kRoundKeys);
  gui::MainWindow& w = s.W();
  QComboBox* count = s.Control<QComboBox>("ConnectionChkCmbox");
  ASSERT_GE(count->count(), 3);
  EXPECT_EQ(count->currentText(), "Don't Care");
  s.Refresh();
  s.Choose("ConnectionChkCmbox", "1");  // two drives are there
  s.Start();
  EXPECT_EQ(s.f.ui.Texts(),
            std::vector<std::string>{"Please Make sure the Connection devices Number!!"});
  EXPECT_TRUE(s.f.rig->Steps().Downloads(0).empty());
  EXPECT_EQ(count->currentText(), "1");
  EXPECT_EQ(TheStation().SettingBlock.ConnectDevNum, 1);

  // Another settings file shows its own count.
  StationWindow::WriteKeys(s.f.dir.File("other.ini"), {});
  std::filesystem::copy_file(s.f.dir.File("KXMPTOOL.ini"), s.f.dir.File("other.ini"),
                             std::filesystem::copy_options::overwrite_existing);
  StationWindow::WriteKeys(s.f.dir.File("other.ini"), {{"Setting", "ConnectDevNum", "2"}});
  s.Unlock();
  s.f.ui.Push(std::optional<std::string>(s.f.dir.File("other.ini")));
  w.findChild<QPushButton*>("INILoadBtn")->click();
  EXPECT_EQ(count->currentText(), "2");

  // The operator's last choice is what the close saves.
  s.Choose("ConnectionChkCmbox", "1");
  EXPECT_TRUE(testing::SettledClose(w));
  EXPECT_EQ(s.Saved("ConnectDevNum"), "1");
}

// Settings that name a part the list does not hold: START refuses, naming the file, the key and
// the value; no save writes the list's first part (which the Flash page shows) over the file,
// neither START nor Save INI nor the close. The operator's choice of a part lifts it.
TEST(WindowControls, APartTheListDoesNotHoldRefusesStartUntilTheOperatorChoosesOne) {
  const std::vector<Key> keys = With(kRoundKeys, {{"FlashSetting", "FlashUniName", "NOPE"}});
  std::string settings;
  {
    StationWindow s(keys);
    gui::MainWindow& w = s.W();
    const std::string file = s.f.dir.File("KXMPTOOL.ini");
    settings = testing::TempDir::Read(file);
    w.RefreshBtnClick();
    testing::Settle(w);
    s.Start();
    EXPECT_EQ(s.f.ui.Texts(),
              std::vector<std::string>{file +
                                       ": FlashUniName=NOPE in [FlashSetting] names no part of "
                                       "the flash part list " +
                                       s.f.dir.File("Flash.ini") +
                                       ": choose the part on the Flash page or load another "
                                       "settings file"});
    EXPECT_TRUE(Calls(s.f, 0).empty());  // no drive was read
    EXPECT_EQ(testing::TempDir::Read(file), settings);
    // Another choice of the page is no choice of a part.
    s.Unlock();
    s.Choose("FlashBankCmBx", "1");
    s.f.ui.shown.clear();
    w.SaveIniButton()->click();
    EXPECT_EQ(s.f.ui.Texts().size(), 1u);
    EXPECT_TRUE(s.f.ui.Texts().front().starts_with(file + ": FlashUniName=NOPE"));
    s.f.ui.shown.clear();
    s.Start();
    EXPECT_EQ(s.f.ui.Texts().size(), 1u);
    EXPECT_TRUE(Calls(s.f, 0).empty());
    EXPECT_TRUE(testing::SettledClose(w));
    EXPECT_EQ(testing::TempDir::Read(file), settings);
  }
  StationWindow s(keys);
  EXPECT_EQ(testing::TempDir::Read(s.f.dir.File("KXMPTOOL.ini")), settings);
  s.Refresh();
  s.Unlock();
  // The part the page shows, chosen: the settings are the station's again.
  s.Choose("FlashCodeCmBx", s.Control<QComboBox>("FlashCodeCmBx")->itemText(0));
  s.f.ui.shown.clear();
  s.Start();
  EXPECT_EQ(s.f.rig->Steps().Downloads(0).size(), 1u) << ::testing::PrintToString(s.f.ui.Texts());
  EXPECT_EQ(s.Saved("FlashUniName"), TheStation().FlashList.FlashPartTable[0].UniName);
}

TEST(WindowControls, TheFlashPagesChannelAndBankListsOfferTheChoicesAndApplyThem) {
  // The default 8 channels are no choice: shown as they are until the operator chooses.
  StationWindow s({{"FlashSetting", "Channel", "8"}, {"FlashSetting", "Bank", "2"}});
  QComboBox* channels = s.Control<QComboBox>("FlashChanCmBx");
  QComboBox* banks = s.Control<QComboBox>("FlashBankCmBx");
  for (QComboBox* box : {channels, banks}) {
    ASSERT_EQ(box->count(), 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(box->itemText(k), QString::number(k + 1));
  }
  EXPECT_EQ(channels->currentIndex(), -1);
  EXPECT_EQ(channels->placeholderText(), "8");
  EXPECT_EQ(banks->currentText(), "2");
  s.Unlock();
  const std::string capacityBefore = s.Control<QLineEdit>("CapacityEdit")->text().toStdString();
  s.Choose("FlashChanCmBx", "2");
  EXPECT_EQ(TheStation().SettingBlock.Channel, 2);
  EXPECT_EQ(TheStation().FlashParam.Channels, 2);
  EXPECT_NE(s.Control<QLineEdit>("CapacityEdit")->text().toStdString(), capacityBefore);
  s.Choose("FlashBankCmBx", "4");
  EXPECT_EQ(TheStation().SettingBlock.Bank, 4);
  EXPECT_EQ(TheStation().FlashParam.Banks, 4);
  EXPECT_EQ(channels->currentText(), "2");
  // Each capacity box is labelled with its unit: the GB box holds 1.0737 times the GiB box.
  const auto labelOf = [](QWidget* edit) {
    QString text;
    int nearest = 1 << 30;
    for (QLabel* label : edit->parentWidget()->findChildren<QLabel*>()) {
      const QRect at = label->geometry();
      const int gap = edit->geometry().left() - at.right();
      if (label->isVisible() && gap >= 0 && gap < nearest &&
          std::abs(at.center().y() - edit->geometry().center().y()) <= 6) {
        nearest = gap;
        text = label->text();
      }
    }
    return text.toStdString();
  };
  auto* gb = s.Control<QLineEdit>("CapacityEdit");
  auto* gib = s.Control<QLineEdit>("CapacityEdit2");
  s.ShowPage("Flash Setting");
  EXPECT_EQ(labelOf(gb), "Capacity (GB)");
  EXPECT_EQ(labelOf(gib), "Capacity (GiB)");
  EXPECT_NEAR(gb->text().toDouble() / gib->text().toDouble(), 1.073741824, 0.01);
  EXPECT_TRUE(testing::SettledClose(s.W()));
  EXPECT_EQ(s.Saved("Channel"), "2");
  EXPECT_EQ(s.Saved("Bank"), "4");
}

TEST(WindowControls, TheFirmwareBoxesChooseTheFilesStartDownloads) {
  StationWindow s(kRoundKeys);
  s.Refresh();
  s.Unlock();
  QCheckBox* sata = s.Control<QCheckBox>("SataBinChk");
  QWidget* group = s.Control<QGroupBox>("SATAGroupBox");
  ASSERT_TRUE(sata->isChecked());
  EXPECT_FALSE(group->isAncestorOf(sata));
  sata->click();  // unticked: no firmware file
  EXPECT_TRUE(group->isHidden());
  EXPECT_FALSE(sata->isHidden());
  s.Start();
  EXPECT_EQ(s.f.ui.Texts(), std::vector<std::string>{"At lease one bin file needed!"});
  EXPECT_TRUE(s.f.rig->Steps().Downloads(0).empty());
  EXPECT_EQ(TheStation().SettingBlock.DownloadType, 0);

  s.f.ui.shown.clear();
  sata->click();
  EXPECT_FALSE(group->isHidden());
  EXPECT_FALSE(TheRunRecords().APGlobal.SataBinName.empty());
  s.Start();
  EXPECT_TRUE(s.f.ui.Texts().empty()) << s.f.ui.Texts().front();
  EXPECT_EQ(s.f.rig->Steps().Downloads(0).size(), 1u);
  EXPECT_EQ(TheStation().SettingBlock.DownloadType, 1);
}

TEST(WindowControls, StartHandsTheDriveTheSerialNumberAtItsLength) {
  StationWindow s(With(kRoundKeys, {{"DeviceSetting", "SNLength", "12"}}));
  s.Refresh();
  s.Unlock();
  s.Type("SerialNumEdit", "123");
  s.Start();
  ASSERT_EQ(s.f.rig->Steps().Downloads(0).size(), 1u) << ::testing::PrintToString(s.f.ui.Texts());
  EXPECT_EQ(s.f.rig->Steps().Downloads(0)[0].serial, "000000000123");
  EXPECT_EQ(s.Control<QLineEdit>("SerialNumEdit")->text(), "000000000123");
}

// The round saves the serial numbers and UIDs it hands out before its drives run (and shows the
// saved counters on the edits). While it runs the settings-file panel is locked (Load INI, Save
// INI, the file's name), also after the lock button has locked and unlocked the pages, and a load
// or save reached another way (the buttons' click signals, the settings files' own handlers)
// takes nothing and asks nothing: the next round goes on after the first's numbers, and no serial
// number or WWN comes twice in the day's log.
TEST(WindowControls, NoLoadOrSaveDuringARoundHandsTheNumbersOutAgain) {
  constexpr int kDrives = 5;
  StationWindow s(kHandOutKeys, kDrives);
  gui::MainWindow& w = s.W();
  s.Refresh();
  ASSERT_EQ(TheRunRecords().MatchedDeviceCount, static_cast<uint32_t>(kDrives));
  s.Unlock();
  QWidget* panel = s.Control<QWidget>("Panel7");
  QPushButton* load = s.Control<QPushButton>("INILoadBtn");
  QPushButton* save = w.SaveIniButton();
  ASSERT_TRUE(save->isEnabled());

  struct Seen {
    bool round = false;
    bool panel = true, load = true, save = true, fileName = true, saveAfterLock = true;
    std::vector<std::string> dialogs;  // the file dialogs opened
  } seen;
  const auto tried = WhileTheRoundRuns(s, [&] {
    seen.round = w.Model().RoundRunning();
    seen.panel = panel->isEnabled();
    seen.load = load->isEnabled();
    seen.save = save->isEnabled();
    seen.fileName = s.Control<QLineEdit>("INIFileEdit")->isEnabled();
    save->click();
    load->click();
    emit save->clicked();
    emit load->clicked();
    s.f.session->Files()->INISaveBtnClick();
    s.f.session->Files()->INILoadBtnClick();
    for (const auto& shown : s.f.ui.shown)
      if (shown.kind == "save" || shown.kind == "open") seen.dialogs.push_back(shown.kind);
    w.LockButton()->click();  // locked
    s.Unlock();               // and unlocked with the password
    seen.saveAfterLock = save->isEnabled();
  });
  s.Start();
  ASSERT_TRUE(*tried);
  EXPECT_TRUE(seen.round);
  EXPECT_FALSE(seen.panel);
  EXPECT_FALSE(seen.load);
  EXPECT_FALSE(seen.save);
  EXPECT_FALSE(seen.fileName);
  EXPECT_FALSE(seen.saveAfterLock);
  EXPECT_TRUE(seen.dialogs.empty()) << seen.dialogs.front();
  // The round's end gives the panel back.
  EXPECT_TRUE(panel->isEnabled());
  EXPECT_TRUE(save->isEnabled());

  s.Start();
  const auto rows = testing::Rows(s.f.LogText());
  ASSERT_EQ(rows.size(), 2u * kDrives);
  std::set<std::string> serials, wwns;
  for (const auto& row : rows) {
    ASSERT_GT(row.size(), testing::kSerialField + 1);
    EXPECT_TRUE(serials.insert(row[testing::kSerialField]).second) << row[testing::kSerialField];
    EXPECT_TRUE(wwns.insert(row[testing::kSerialField + 1]).second)
        << row[testing::kSerialField + 1];
  }
  EXPECT_EQ(*serials.begin(), "KX0000000001");
  EXPECT_EQ(*serials.rbegin(), "KX000000000A");
  EXPECT_EQ(s.Saved("SerialNum"), "KX000000000B");
  EXPECT_EQ(s.Saved("UID"), "5A000000B");
}

// A close asked for during the round closes the window once the round has ended, and what it
// saves holds the counters past every number the round handed out.
TEST(WindowControls, ACloseDuringARoundSavesTheCountersPastTheNumbersHandedOut) {
  constexpr int kDrives = 3;
  StationWindow s(kHandOutKeys, kDrives);
  gui::MainWindow& w = s.W();
  s.Refresh();
  bool closedAtOnce = true;
  const auto tried = WhileTheRoundRuns(s, [&] { closedAtOnce = w.close(); });
  s.Start();
  ASSERT_TRUE(*tried);
  EXPECT_FALSE(closedAtOnce);
  ASSERT_TRUE(QTest::qWaitFor([&w] { return w.ClosedForGood(); }, 30'000));
  const auto rows = testing::Rows(s.f.LogText());
  ASSERT_EQ(rows.size(), static_cast<size_t>(kDrives));
  EXPECT_EQ(rows.back()[testing::kSerialField], "KX0000000003");
  EXPECT_EQ(s.Saved("SerialNum"), "KX0000000004");
  EXPECT_EQ(s.Saved("UID"), "5A0000004");
}

// Each action with a number edit the parser refuses: the message once, nothing changed, the
// program goes on; the close saves the number as it was.
TEST(WindowControls, ARefusedNumberEndsEachActionAndChangesNothing) {
  StationWindow s(With(kRoundKeys, {{"TestItems", "CheckMaxTemperatureValue", "70"},
                                    {"DeviceSetting", "ModelNum", "KX MODEL"}}));
  gui::MainWindow& w = s.W();
  s.Refresh();
  s.Unlock();
  const std::string refused = console::ConversionErrorText("");
  const std::string fileBefore = testing::TempDir::Read(s.f.dir.File("KXMPTOOL.ini"));
  const SettingBlockRecord& settings = TheStation().SettingBlock;
  const std::string partBefore = settings.FlashUniName;
  const uint16_t resBefore = settings.ResPercentage;
  s.Type("ModelNumEdit", "KX TYPED");  // taken before the number, were the take partial
  s.Type("CheckMaxTemperatureValue", "");
  s.Control<QLineEdit>("IDEMAEdit")->setText("10");

  struct Action {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Action> actions = {
      {"START", [&] { s.Start(); }},
      {"vendor",
       [&] { s.Choose("FlashVendorCmbx", s.Control<QComboBox>("FlashVendorCmbx")->itemText(1)); }},
      {"part",
       [&] { s.Choose("FlashCodeCmBx", s.Control<QComboBox>("FlashCodeCmBx")->itemText(1)); }},
      {"channels", [&] { s.Choose("FlashChanCmBx", "1"); }},
      {"banks", [&] { s.Choose("FlashBankCmBx", "4"); }},
      {"IDEMA Set", [&] { s.Control<QPushButton>("CalcIDEMAToRatioBn")->click(); }},
      {"IDEMA Restore", [&] { s.Control<QPushButton>("RestoreReservedRatio")->click(); }},
      {"auto-detect", [&] { w.AutoDetectButton()->click(); }},
      {"Save INI", [&] { w.SaveIniButton()->click(); }},
  };
  for (const Action& a : actions) {
    SCOPED_TRACE(a.name);
    s.f.ui.shown.clear();
    const QString vendor = s.Control<QComboBox>("FlashVendorCmbx")->currentText();
    a.run();
    EXPECT_EQ(s.f.ui.Texts(), std::vector<std::string>{refused});
    EXPECT_EQ(settings.ModelNum, "KX MODEL");
    EXPECT_EQ(settings.FlashUniName, partBefore);
    EXPECT_EQ(settings.Channel, 4);
    EXPECT_EQ(settings.Bank, 2);
    EXPECT_EQ(settings.ResPercentage, resBefore);
    EXPECT_EQ(s.Control<QComboBox>("FlashVendorCmbx")->currentText(), vendor);
    EXPECT_EQ(s.Control<QLineEdit>("ModelNumEdit")->text(), "KX TYPED");
    EXPECT_TRUE(Calls(s.f, 0).empty());
    EXPECT_TRUE(w.StartButton()->isEnabled());
    EXPECT_EQ(testing::TempDir::Read(s.f.dir.File("KXMPTOOL.ini")), fileBefore);
  }

  // The close saves what it can take: the refused number keeps the value it had.
  s.f.ui.shown.clear();
  EXPECT_TRUE(testing::SettledClose(w));
  EXPECT_EQ(s.Saved("CheckMaxTemperatureValue"), "70");
}

// A drive of 8 channels: the page's choice becomes the first channel choice, and so does the
// settings file's count.
TEST(WindowControls, ADetectedChannelCountThatIsNoChoiceBecomesTheFirstChoice) {
  StationWindow s({{"FlashSetting", "Channel", "4"}}, 1, [](sim::SimDriveConfig& c) {
    c.controller.flashId = {0xC5, 0x48, 0x04, 0x4A, 0xA5, 0x00, 0x00, 0x00};
    c.flash.channels = 8;
  });
  gui::MainWindow& w = s.W();
  s.Refresh();
  ASSERT_EQ(TheRunRecords().MatchedDeviceCount, 1u);
  s.Unlock();
  WhenModal([](QWidget& result) {
    for (QPushButton* button : result.findChildren<QPushButton*>())
      if (button->text() == "Close") QTest::mouseClick(button, Qt::LeftButton);
  });
  QTest::mouseClick(w.AutoDetectButton(), Qt::LeftButton);
  ASSERT_TRUE(w.Model().Activity().detectionRunning);
  ASSERT_TRUE(QTest::qWaitFor([&w] { return !w.Model().Activity().detectionRunning; }, 30'000));
  ASSERT_TRUE(w.Detection().Found());
  EXPECT_EQ(s.Control<QComboBox>("FlashChanCmBx")->currentText(), "1");
  EXPECT_EQ(TheStation().SettingBlock.Channel, 1);
  EXPECT_EQ(s.Saved("Channel"), "1");
}

// A channel or bank count of the settings that is none of the choices: its box shows the number
// until the operator chooses, the status line the settings' count, and START says why it does
// not run.
TEST(WindowControls, ACountThatIsNoChoiceIsShownAsItIsAndStartSaysWhyItRefuses) {
  struct Case {
    const char* channel;
    const char* bank;
    const char* box;  // the box showing the count
    const char* count;
    const char* status;
    const char* refusal;
  };
  const Case cases[] = {
      {"8", "2", "FlashChanCmBx", "8", ", Channel: 8, Bank: 2",
       "Please check total channel's number, only support 1, 2, 3, and 4 channel"},
      {"4", "6", "FlashBankCmBx", "6", ", Channel: 4, Bank: 6",
       "Please check total bank's number, only support 1, 2, and 4 bank"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    StationWindow s(With(
        kRoundKeys, {{"FlashSetting", "Channel", c.channel}, {"FlashSetting", "Bank", c.bank}}));
    QComboBox* box = s.Control<QComboBox>(c.box);
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->placeholderText(), c.count);
    const QString status = s.Control<QLabel>("StatusBar1Panel0")->text();
    EXPECT_TRUE(status.startsWith("Flash: WBG(0x0852)")) << status.toStdString();
    EXPECT_TRUE(status.endsWith(c.status)) << status.toStdString();
    s.Refresh();
    s.Start();
    EXPECT_EQ(s.f.ui.Texts(), std::vector<std::string>{c.refusal});
    EXPECT_TRUE(Calls(s.f, 0).empty());
  }
}

// Two parts of the list carry the drive's flash id: the result window offers both with the later
// one highlighted, and Close applies the highlighted one, whether the mouse or a key moved the
// highlight there. With the highlight taken off (a Ctrl+click on it) Close applies nothing: it
// asks for a choice and the window stays open until one is made.
TEST(WindowControls, TheDetectionResultAppliesTheHighlightedPartWhateverMovedIt) {
  StationWindow s(
      {}, 1,
      [](sim::SimDriveConfig& c) {
        c.controller.flashId = {0x9A, 0xF1, 0x80, 0x15, 0x00, 0x00, 0x00, 0x00};
      },
      {{"Nandora", "Name003", "WBU NDR2GU8 0x001 1 1 0x9A 0xF1 0x80 0x15 0x00 0 0 0 0 0 0 1 0"}});
  gui::MainWindow& w = s.W();
  s.Refresh();
  ASSERT_EQ(TheRunRecords().MatchedDeviceCount, 1u);
  s.Unlock();
  struct Case {
    std::vector<Qt::Key> keys;  // pressed in the result window's list
    bool unchosen;  // the highlight Ctrl+clicked off, Close pressed, then the first entry clicked
    const char* applied;
  };
  const Case cases[] = {
      {{}, false, "WBU"},
      {{Qt::Key_Home}, false, "WBS"},
      {{Qt::Key_Up}, false, "WBS"},
      {{Qt::Key_Home, Qt::Key_Down}, false, "WBU"},
      {{}, true, "WBS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.applied + std::string(" after ") + std::to_string(c.keys.size()) + " keys" +
                 (c.unchosen ? ", unchosen first" : ""));
    QStringList offered;
    bool stayedOpen = false;
    std::vector<std::string> asked;  // the messages Close showed while no entry was chosen
    WhenModal([&](QWidget& result) {
      auto* list = result.findChild<QListWidget*>();
      if (list == nullptr) return;
      for (int k = 0; k < list->count(); ++k) offered << list->item(k)->text();
      for (Qt::Key key : c.keys) QTest::keyClick(list, key);
      QPushButton* close = nullptr;
      for (QPushButton* button : result.findChildren<QPushButton*>())
        if (button->text() == "Close") close = button;
      ASSERT_NE(close, nullptr);
      if (c.unchosen) {
        const QRect highlighted = list->visualItemRect(list->currentItem());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          highlighted.center());
        EXPECT_TRUE(list->selectedItems().isEmpty());
        s.f.ui.shown.clear();
        QTest::mouseClick(close, Qt::LeftButton);
        stayedOpen = result.isVisible();
        asked = s.f.ui.Texts();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(0)).center());
      }
      QTest::mouseClick(close, Qt::LeftButton);
    });
    QTest::mouseClick(w.AutoDetectButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&w] { return !w.Model().Activity().detectionRunning; }, 30'000));
    testing::Settle(w);  // the refresh after the detection
    ASSERT_EQ(offered.size(), 2);
    if (c.unchosen) {
      EXPECT_TRUE(stayedOpen);
      EXPECT_EQ(asked, std::vector<std::string>{"Please choose one flash type"});
    }
    EXPECT_TRUE(offered[0].startsWith("WBS  /  ")) << offered[0].toStdString();
    EXPECT_TRUE(offered[1].startsWith("WBU  /  ")) << offered[1].toStdString();
    EXPECT_EQ(TheStation().SettingBlock.FlashUniName, c.applied);
    EXPECT_TRUE(s.Control<QComboBox>("FlashCodeCmBx")->currentText().startsWith(c.applied));
    EXPECT_TRUE(s.Control<QLabel>("StatusBar1Panel0")
                    ->text()
                    .startsWith(QString("Flash: ") + c.applied + "(0x0001)"))
        << s.Control<QLabel>("StatusBar1Panel0")->text().toStdString();
  }
}

// A press on a widget, whether its page is the one shown or not.
void Press(QWidget* widget, Qt::KeyboardModifiers modifiers) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), widget->mapToGlobal(QPointF(3, 3)),
                    Qt::LeftButton, Qt::LeftButton, modifiers);
  QApplication::sendEvent(widget, &press);
}

TEST(WindowControls, EnteringTheSpecialModeKeepsWhatTheOperatorTyped) {
  StationWindow s({});
  s.Unlock();
  s.Type("ModelNumEdit", "KX TYPED MODEL");
  s.Type("CheckMaxTemperatureValue", "");
  s.f.ui.Push(UiPort::Answer::Cancel);  // keep the firmware's own name
  Press(s.Control<QLabel>("SpecialTipShape"), Qt::ControlModifier);
  ASSERT_TRUE(s.W().SpecialMode());
  EXPECT_EQ(s.Control<QLineEdit>("ModelNumEdit")->text(), "KX TYPED MODEL");
  EXPECT_EQ(s.Control<QLineEdit>("CheckMaxTemperatureValue")->text(), "");
}

// What the "Batch Mode" page's panel shows at one moment: the round's label and the colour drawn
// beside it, and whether both are drawn whole.
// A batch of three rounds on one drive: each round's number shows on the "Batch Mode" page on
// yellow, the end in lime when the drive passed and in red when it failed. With "Ignore Error"
// on "Disable" the failed round ends the batch; on "Enable" the batch goes on.
TEST(WindowControls, TheBatchModePageShowsTheRoundsAndTheBatchsEnd) {
  struct Case {
    const char* ignoreError;  // the choice of the "Ignore Error" group
    bool fails;
    std::vector<std::string> rounds;
    QRgb end;
  };
  const Case cases[] = {
      {"Enable",
       false,
       {"Batch Mode Round 1", "Batch Mode Round 2", "Batch Mode Round 3"},
       0x00FF00},
      {"Enable",
       true,
       {"Batch Mode Round 1", "Batch Mode Round 2", "Batch Mode Round 3"},
       0xFF0000},
      {"Disable", true, {"Batch Mode Round 1"}, 0xFF0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ignoreError) + (c.fails ? " failing" : " passing"));
    StationWindow s(With(kRoundKeys, {{"RDSetting", "EnBatchMode", "1"}}), 1);
    s.Refresh();
    s.Unlock();
    s.ShowPage("Batch Mode");
    auto* group = s.Control<QGroupBox>("RadioGroupIgnoreError");
    EXPECT_EQ(group->title().toStdString(), "Ignore Error");
    s.Control<QRadioButton>((std::string("RadioGroupIgnoreError") + c.ignoreError).c_str())
        ->click();
    s.Type("LabeledEditRepeatTimes", "3");
    if (c.fails) s.f.rig->Steps().Fail("BusInterfaceTest", 0);
    std::vector<BatchPanelView> seen;  // while each round works the drive
    s.f.rig->Steps().OnStep("BusInterfaceTest", [&](int) {
      s.f.rig->PostToMain([&] { seen.push_back(SeeBatchPanel(s)); });
    });
    s.Start();
    std::vector<std::string> rounds;
    for (const BatchPanelView& view : seen) {
      rounds.push_back(view.label);
      EXPECT_EQ(view.colour, 0xFFFF00u) << view.label;
      EXPECT_TRUE(view.whole) << view.label;
    }
    EXPECT_EQ(rounds, c.rounds);
    const BatchPanelView end = SeeBatchPanel(s);
    EXPECT_EQ(end.colour, c.end);
    EXPECT_EQ(end.label, c.rounds.back());
    EXPECT_TRUE(end.whole);
  }
}

// The batch's end is the whole batch's result, not the result of the drive that finished last:
// a drive that fails early in round 1 while the others pass after it ends the batch red, with
// "Ignore Error" on "Enable" (every round runs) and on "Disable" (no round after the failed one);
// so do a drive stopped by its watchdog and the abort in round 2. Lime only when every drive of
// every round passed.
TEST(WindowControls, TheBatchsEndIsTheResultOfEveryDriveOfEveryRound) {
  enum class Trouble : uint8_t { None, FailsInRound1, WatchdogInRound2, AbortInRound2 };
  struct Case {
    const char* name;
    const char* ignoreError;
    Trouble trouble;
    int rounds;  // the rounds START runs
    QRgb end;
  };
  constexpr QRgb kLime = 0x00FF00, kRed = 0xFF0000;
  const Case cases[] = {
      {"every drive passes", "Enable", Trouble::None, 3, kLime},
      {"every drive passes", "Disable", Trouble::None, 3, kLime},
      {"port 1 fails first in round 1", "Enable", Trouble::FailsInRound1, 3, kRed},
      {"port 1 fails first in round 1", "Disable", Trouble::FailsInRound1, 1, kRed},
      {"port 2's watchdog in round 2", "Enable", Trouble::WatchdogInRound2, 3, kRed},
      {"port 2's watchdog in round 2", "Disable", Trouble::WatchdogInRound2, 2, kRed},
      {"the abort in round 2", "Enable", Trouble::AbortInRound2, 2, kRed},
  };
  constexpr int kDrives = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", Ignore Error " + c.ignoreError);
    int round = 0;  // read by the drives' hooks: written on the main thread between rounds
    StationWindow s(With(kRoundKeys, {{"RDSetting", "EnBatchMode", "1"}}), kDrives);
    s.Refresh();
    s.Unlock();
    s.ShowPage("Batch Mode");
    s.Control<QRadioButton>((std::string("RadioGroupIgnoreError") + c.ignoreError).c_str())
        ->click();
    s.Type("LabeledEditRepeatTimes", "3");
    QObject::connect(&s.W().Model(), &console::StationModel::batchRoundChanged, &s.W(),
                     [&](const QString&) {
                       ++round;
                       // Port 1's failure is round 1's alone.
                       if (round == 2) s.f.rig->Steps().ClearFailures();
                     });
    testing::StationRig& rig = *s.f.rig;
    std::thread helper;
    if (c.trouble == Trouble::FailsInRound1) {
      rig.Steps().Fail("BusInterfaceTest", 0);
      // The passing drives finish after the failed one.
      rig.Steps().OnStep("Download", [&](int port) {
        if (round != 1 || port == 0) return;
        RunRecords& run = TheRunRecords();
        for (int wait = 0; wait < 5'000; ++wait) {
          {
            std::lock_guard lock(run.PortAccessMutex);
            if (run.PortStatusTable[0].FinalResult != RunNone) return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "port 1 never ended";
      });
    } else if (c.trouble != Trouble::None) {
      rig.Steps().OnStep("BusInterfaceTest", [&](int port) {
        if (round == 2 && port == 1) rig.Drive(1).AddFault(sim::Fault(sim::FaultKind::Stall));
      });
      const bool abort = c.trouble == Trouble::AbortInRound2;
      helper = std::thread([&s, &rig, abort] {
        rig.Drive(1).WaitForStalledCalls(1);
        // The other drives are into round 2's items too when the stop comes.
        for (int wait = 0; wait < 10'000; ++wait) {
          if (std::ranges::count(Calls(s.f, 0), "BusInterfaceTest") == 2 &&
              std::ranges::count(Calls(s.f, 2), "BusInterfaceTest") == 2)
            break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        rig.PostToMain([&s, abort] {
          if (abort)
            s.W().AbortClick();
          else
            s.f.dogs.Fire(1);
        });
      });
    }
    s.Start();
    if (helper.joinable()) helper.join();
    EXPECT_EQ(round, c.rounds);
    EXPECT_EQ(SeeBatchPanel(s).colour, c.end);
    EXPECT_EQ(std::ranges::count(Calls(s.f, 2), "BusInterfaceTest"), c.rounds) << "port 3";
  }
}

}  // namespace
}  // namespace kx
