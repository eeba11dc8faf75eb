// The main window and its auxiliary windows on a simulated station: the port's "?" button, the
// title window's answer at the first show and the work-order window's answer.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <functional>

#include "kxlib/station.h"
#include "main/gui_test_support.h"
#include "run/run_records.h"
#include "test_paths.h"
#include "windows/detail_dialog.h"
#include "windows/error_dialog.h"
#include "windows/flash_detect_result_dialog.h"
#include "windows/input_box_dialog.h"
#include "windows/title_dialog.h"
#include "windows/work_order_dialog.h"

namespace kx {
namespace {

using testing::StationRig;
using testing::WindowFixture;

template <class T>
T* Control(QWidget& window, const char* name) {
  for (T* w : window.findChildren<T*>())
    if (w->accessibleName() == name || w->objectName() == name) return w;
  ADD_FAILURE() << "no control " << name;
  return nullptr;
}

using testing::WhenModal;

// Runs the event loop until `done` or 10 s; whether `done` came.
bool RunUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 10'000) QTest::qWait(2);
  return done();
}

class HelpButton : public ::testing::Test {
 protected:
  HelpButton() : f(3) {
    f.Open();
    f.window->RefreshBtnClick();
    testing::Settle(*f.window);
    f.EnableAllItems();
  }
  gui::MainWindow& W() { return *f.window; }
  WindowFixture f;
};

TEST_F(HelpButton, AFailedPortOpensTheErrorWindowAndAPassedPortTheDetailWindow) {
  f.rig->Steps().Fail("CheckTemperature", 2);
  W().ExecuteBtnClick();
  testing::Settle(W());
  ASSERT_NE(f.rig->Record(2).ErrorCode, 0u);
  ASSERT_EQ(f.rig->Record(0).ErrorCode, 0u);

  QTest::mouseClick(W().Panel(2)->HelpButton(), Qt::LeftButton);
  EXPECT_EQ(W().CurrentPort(), 3);
  EXPECT_TRUE(W().ErrorWindow()->isVisible());
  EXPECT_TRUE(W().ErrorWindow()->isModal());
  EXPECT_FALSE(W().ErrorWindow()->Memo()->toPlainText().isEmpty());
  EXPECT_FALSE(W().DetailWindow()->isVisible());
  W().ErrorWindow()->close();

  W().DetailWindow()->Pages()->setCurrentIndex(1);
  QTest::mouseClick(W().Panel(0)->HelpButton(), Qt::LeftButton);
  EXPECT_EQ(W().CurrentPort(), 1);
  EXPECT_TRUE(W().DetailWindow()->isVisible());
  EXPECT_TRUE(W().DetailWindow()->isModal());
  EXPECT_EQ(W().DetailWindow()->Pages()->currentIndex(), 0);
  EXPECT_FALSE(W().ErrorWindow()->isVisible());
  W().DetailWindow()->close();
}

// Left on "Flash ID" for one port, the window opened for another reads the other port's drive.
TEST_F(HelpButton, TheDetailWindowReopenedForAnotherPortReadsThatPort) {
  windows::DetailDialog& detail = *W().DetailWindow();
  const auto settled = [&] {
    return !detail.Job().Running() && detail.windowTitle() == "Manual Setting";
  };
  QTest::mouseClick(W().Panel(0)->HelpButton(), Qt::LeftButton);
  ASSERT_TRUE(RunUntil(settled));
  EXPECT_TRUE(Control<QLineEdit>(detail, "SNEdit")->text().startsWith("SIMDRIVE1000"));
  // The operator opens "Flash ID" with a click on its tab.
  QTabBar* tabs = detail.Pages()->tabBar();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  ASSERT_EQ(detail.Pages()->currentIndex(), 1);
  ASSERT_TRUE(RunUntil(settled));
  detail.close();

  // The re-scan the window armed at its start refreshes the ports (it reads every drive).
  ASSERT_TRUE(f.rescan.Armed(0));
  EXPECT_EQ(f.rescan.Interval(0), static_cast<uint32_t>(gui::kRescanAtStartMs));
  f.Rescan();
  // The simulated drives record the commands they get from here on.
  for (int port : {0, 1}) f.rig->Drive(port).SetLogEnabled(true);
  QTest::mouseClick(W().Panel(1)->HelpButton(), Qt::LeftButton);
  EXPECT_EQ(detail.Pages()->currentIndex(), 0);
  EXPECT_EQ(detail.FlashIdView()->topLevelItemCount(), 0);
  ASSERT_TRUE(RunUntil(settled));
  EXPECT_TRUE(Control<QLineEdit>(detail, "SNEdit")->text().startsWith("SIMDRIVE1001"))
      << Control<QLineEdit>(detail, "SNEdit")->text().toStdString();
  EXPECT_TRUE(f.rig->Drive(0).LoggedCalls().empty());
  EXPECT_FALSE(f.rig->Drive(1).LoggedCalls().empty());
  detail.close();
}

// While the refresh works the ports (a drive holds it on its INQUIRY), no port's "?" is offered
// and none opens a window, and the plug-in counter reset is refused: nothing on the main thread
// reads the port table the refresh's drive work writes. Once the refresh has ended all are back.
TEST_F(HelpButton, NothingTouchesThePortsWhileTheRefreshHoldsThem) {
  f.rig->Drive(0).AddFault(sim::Fault(sim::FaultKind::Stall, sim::OnCdbOpcode(0x12), 1));
  W().RefreshBtnClick();
  ASSERT_TRUE(RunUntil([&] { return f.rig->Drive(0).StalledCalls() == 1; }));
  ASSERT_TRUE(W().Model().RefreshJob().Running());
  for (int port = 0; port < 3; ++port)
    EXPECT_FALSE(W().Panel(port)->HelpButton()->isEnabled()) << port;
  auto* reset = W().findChild<QToolButton*>("ResetPlugInCounter");
  ASSERT_NE(reset, nullptr);
  EXPECT_FALSE(reset->isEnabled());
  for (int port : {1, 2}) f.rig->Drive(port).SetLogEnabled(true);
  W().HelpClick(1);
  reset->click();  // no password prompt: the scripted operator answers none
  EXPECT_FALSE(W().DetailWindow()->isVisible());
  EXPECT_FALSE(W().ErrorWindow()->isVisible());
  // The drive's removal ends its stalled call; the refresh goes on to its end.
  f.rig->Sim().Unplug(0, 1);
  testing::Settle(W());
  ASSERT_FALSE(W().Model().RefreshJob().Running());
  EXPECT_TRUE(W().Panel(1)->HelpButton()->isEnabled());
  EXPECT_TRUE(reset->isEnabled());
  f.rig->Drive(1).SetLogEnabled(false);
}

TEST_F(HelpButton, APortWithoutADriveOpensNothing) {
  f.rig->Sim().Unplug(0, 2);  // port index 1
  W().RefreshBtnClick();
  testing::Settle(W());
  W().HelpClick(1);
  EXPECT_EQ(W().CurrentPort(), 2);
  EXPECT_FALSE(W().ErrorWindow()->isVisible());
  EXPECT_FALSE(W().DetailWindow()->isVisible());
  // Out of range: nothing, and no record is read.
  W().HelpClick(-1);
  W().HelpClick(kPortCount);
  EXPECT_EQ(W().CurrentPort(), 2);
}

TEST(FirstShow, TheTitleWindowsSerialNumberReachesTheSerialNumberEdit) {
  WindowFixture f(1, {"kxstation"}, "title");
  f.SetKey("Setting", "ShowTitle", "2");
  f.SetKey("DeviceSetting", "SerialNum", "OLD");
  f.SetKey("DeviceSetting", "SNAutoInc", "0");
  f.SetKey("DeviceSetting", "SNLength", "9");
  gui::MainWindow& w = f.Open();
  WhenModal([](QWidget& title) {
    Control<QLineEdit>(title, "Edit1")->setText("AB12");
    Control<QLineEdit>(title, "Edit2")->setText("CD");
    Control<QLineEdit>(title, "Edit3")->setText("Z");
    Control<QCheckBox>(title, "SNChkBx")->setChecked(true);
    QTest::mouseClick(Control<QPushButton>(title, "OKBtn"), Qt::LeftButton);
  });
  EXPECT_EQ(w.ShowTitleWindow(), QDialog::Accepted);
  w.show();
  EXPECT_EQ(TheStation().SettingBlock.SerialNum, "AB12-CD-Z");
  EXPECT_EQ(TheStation().SettingBlock.SNAutoInc, 1);
  QLineEdit* edit = w.Pages()->findChild<QLineEdit*>("SerialNumEdit");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text(), "AB12-CD-Z");
  TheStation().SettingBlock.ShowTitle = 0;
  testing::SettledClose(w);
}

TEST(FirstShow, ACancelledTitleWindowChangesNoSerialNumber) {
  WindowFixture f(1, {"kxstation"}, "titlecancel");
  f.SetKey("Setting", "ShowTitle", "2");
  f.SetKey("DeviceSetting", "SerialNum", "KEEP1");
  f.SetKey("DeviceSetting", "SNLength", "5");
  gui::MainWindow& w = f.Open();
  WhenModal([](QWidget& title) {
    Control<QLineEdit>(title, "Edit1")->setText("AB12");
    QTest::mouseClick(Control<QPushButton>(title, "CancelBtn"), Qt::LeftButton);
  });
  EXPECT_EQ(w.ShowTitleWindow(), QDialog::Rejected);
  w.show();
  EXPECT_EQ(TheStation().SettingBlock.SerialNum, "KEEP1");
  TheStation().SettingBlock.ShowTitle = 0;
  // Without ShowTitle the window is not shown at all.
  EXPECT_EQ(w.ShowTitleWindow(), -1);
  testing::SettledClose(w);
}

TEST(FirstShow, TheWorkOrderAnswerGoesToTheRecordsOrAnEmptyOneClosesTheWindow) {
  struct Case {
    const char* worker;
    const char* key;
    bool closes;
  };
  for (const Case& c : {Case{"W07", "K42", false}, Case{"", "", true}}) {
    SCOPED_TRACE(c.worker);
    WindowFixture f(1, {"kxstation"}, c.closes ? "woempty" : "woanswer");
    f.SetKey("Setting", "EnableWorkOrder", "1");
    gui::MainWindow& w = f.Open();
    WhenModal([c](QWidget& order) {
      if (c.closes) {
        QTest::keyClick(&order, Qt::Key_Escape);
        return;
      }
      // Without the mouse: scan, Enter, scan, Enter, then Enter on "Start". Each key goes where
      // the focus is, once the window has it.
      const bool active = QTest::qWaitForWindowActive(&order) &&
                          QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; });
      const auto type = [&order](const QString& text, Qt::Key key) {
        QWidget* at = QApplication::focusWidget();
        if (at == nullptr || at->window() != &order) return;
        if (!text.isEmpty()) QTest::keyClicks(at, text);
        QTest::keyClick(at, key);
      };
      type(c.worker, Qt::Key_Return);
      type(c.key, Qt::Key_Enter);
      EXPECT_EQ(QApplication::focusWidget(), Control<QPushButton>(order, "StartBn"));
      type({}, Qt::Key_Return);
      if (order.isVisible()) {
        ADD_FAILURE() << "the keys did not answer the window (active: " << active << ")";
        QTest::keyClick(&order, Qt::Key_Escape);
      }
    });
    w.show();
    TheStation().DeviceOptions.EnableWorkOrder = 0;
    EXPECT_EQ(TheRunRecords().APGlobal.WorkerID, c.worker);
    EXPECT_EQ(TheRunRecords().APGlobal.KeyNumber, c.key);
    // A close asked for while a job runs closes the window once that job has ended.
    testing::Settle(w);
    if (c.closes) {
      EXPECT_TRUE(QTest::qWaitFor([&w] { return w.ClosedForGood(); }, 10'000));
    }
    EXPECT_EQ(w.ClosedForGood(), c.closes);
    EXPECT_EQ(w.isVisible(), !c.closes);
    if (!c.closes) {
      EXPECT_TRUE(w.windowTitle().contains("W07"));
      testing::SettledClose(w);
    }
    TheRunRecords().APGlobal.WorkerID.clear();
    TheRunRecords().APGlobal.KeyNumber.clear();
  }
}

TEST(InputBox, TheModelsRequestShowsTheWindowsInputBoxForThePortAndMode) {
  WindowFixture f(2, {"kxstation"}, "inputbox");
  gui::MainWindow& w = f.Open();
  QWidget* shown = nullptr;
  QString caption;
  WhenModal([&](QWidget& box) {
    shown = &box;
    caption = box.windowTitle();
    QTest::keyClick(&box, Qt::Key_Escape);
  });
  ASSERT_TRUE(w.Model().InputBox());
  w.Model().InputBox()(1, InputBoxMode::WWN);
  EXPECT_EQ(shown, w.InputBoxWindow());
  EXPECT_EQ(caption.toStdString(), InputBoxCaption(InputBoxMode::WWN, 1));
  EXPECT_FALSE(w.InputBoxWindow()->isVisible());
  // Nothing was asked through the prompts instead.
  EXPECT_TRUE(f.ui.shown.empty());
}

TEST(HiddenAutoDetect, OnlyTheRightPasswordStartsTheDetection) {
  struct Case {
    std::optional<std::string> typed;
    std::string message;
  };
  const std::string noDevice{console::kNoDeviceText};
  const std::string fail{console::kPasswordFailText};
  for (const Case& c : {Case{std::string(testing::kTestPassword), noDevice},
                        Case{std::string("wrong"), fail}, Case{std::nullopt, fail}}) {
    SCOPED_TRACE(c.message);
    WindowFixture f(1, {"kxstation"}, "hidden");
    gui::MainWindow& w = f.Open();
    f.ui.shown.clear();
    f.ui.Push(c.typed);
    // No refresh has matched a drive: the detection says so and ends at once.
    auto* hidden = w.findChild<QToolButton*>("SpeedButton6");
    ASSERT_NE(hidden, nullptr);
    EXPECT_TRUE(hidden->isHidden());
    hidden->click();
    ASSERT_EQ(f.ui.shown.size(), 2u);
    EXPECT_TRUE(f.ui.shown[0].masked);
    EXPECT_EQ(f.ui.shown[1].text, c.message);
    EXPECT_FALSE(f.session->Gate().Running());
  }
}

// Scanned serial numbers arrive as typed keys: a settings load with EnBarCode on turns Caps Lock
// off, at start-up and from Load INI; with it off the keyboard is left alone.
TEST(SettingsLoad, CapsLockGoesOffOnlyWhenSerialNumbersAreScanned) {
  for (const int barCode : {1, 0}) {
    SCOPED_TRACE(barCode);
    WindowFixture f(1, {"kxstation"}, barCode != 0 ? "capslockon" : "capslockoff");
    for (const char* name : {"KXMPTOOL.ini", "Flash.ini", "TMC.ini"})
      std::filesystem::copy_file(std::string(KX_TOOLS) + "/station/" + name, f.dir.File(name),
                                 std::filesystem::copy_options::overwrite_existing);
    std::string ini = testing::TempDir::Read(f.dir.File("KXMPTOOL.ini"));
    const size_t key = ini.find("EnBarCode=0");
    ASSERT_NE(key, std::string::npos);
    ini.replace(key, 11, "EnBarCode=" + std::to_string(barCode));
    f.dir.Write("KXMPTOOL.ini", ini);
    int calls = 0;
    gui::MainWindowSetup setup = f.Setup();
    setup.capsLockOff = [&calls] { ++calls; };
    f.window = std::make_unique<gui::MainWindow>(setup);
    ASSERT_EQ(f.window->StartFailure(), 0);
    EXPECT_EQ(TheStation().SettingBlock.EnBarCode, barCode);
    EXPECT_EQ(calls, barCode);
    f.ui.Push(std::optional<std::string>(f.dir.File("KXMPTOOL.ini")));
    Control<QPushButton>(*f.window, "INILoadBtn")->click();
    EXPECT_EQ(calls, 2 * barCode);
  }
}

// The station's own settings files on drives whose flash is the list's Cellix CX32; the window
// loads the settings itself and hears the simulated station's device notices.
class WindowDetection : public ::testing::Test {
 protected:
  WindowDetection() : f(2, {"kxstation"}, "detect") {
    StationRig::Options o;
    o.drives = 2;
    o.folder = f.dir.Path().string();
    o.console = false;
    o.realSteps = true;
    o.driveConfig = [](sim::SimDriveConfig& c) {
      c.controller.flashId = {0xC5, 0x48, 0x04, 0x4A, 0xA5, 0x00, 0x00, 0x00};
    };
    f.rig.reset();
    f.rig = std::make_unique<StationRig>(o);
    for (const char* name : {"KXMPTOOL.ini", "Flash.ini", "TMC.ini"})
      std::filesystem::copy_file(std::string(KX_TOOLS) + "/station/" + name, f.dir.File(name),
                                 std::filesystem::copy_options::overwrite_existing);
    gui::MainWindowSetup setup = f.Setup();
    setup.deviceEvents = true;
    f.window = std::make_unique<gui::MainWindow>(setup);
  }
  gui::MainWindow& W() { return *f.window; }
  // Runs the detection from the window's button to its end, closing the result window.
  void Detect() {
    startDuring = -1;
    refreshDuring = -1;
    safeRemoveDuring = -1;
    // What the window offers once it has shown the detection's start.
    QObject::connect(&W().Model(), &console::StationModel::actionsChanged, &W(), [this] {
      if (startDuring != -1 || !W().Model().Activity().detectionRunning) return;
      startDuring = W().StartButton()->isEnabled() ? 1 : 0;
      refreshDuring = W().findChild<QPushButton*>("RefreshBtn")->isEnabled() ? 1 : 0;
      safeRemoveDuring = W().findChild<QPushButton*>("SafeRmBtn")->isEnabled() ? 1 : 0;
    });
    WhenModal([this](QWidget& result) {
      // The detected drive is the detection's own: its "?" is not offered and opens nothing;
      // the other drive's is.
      heldHelpOffered = W().Panel(0)->HelpButton()->isEnabled() ? 1 : 0;
      otherHelpOffered = W().Panel(1)->HelpButton()->isEnabled() ? 1 : 0;
      f.rig->Drive(0).SetLogEnabled(true);
      W().HelpClick(0);
      heldPortWindowOpened = W().DetailWindow()->isVisible() || W().ErrorWindow()->isVisible();
      heldPortCommands = static_cast<int>(f.rig->Drive(0).LoggedCalls().size());
      f.rig->Drive(0).SetLogEnabled(false);
      // A drive arrives while the result window is up: its re-scan falls due inside the
      // detection and waits.
      f.rig->Replug(1, [](sim::SimDriveConfig&) {});
      QElapsedTimer t;
      t.start();
      while (!f.rescan.Armed(0) && t.elapsed() < 10'000) QTest::qWait(5);
      f.rescan.Fire(0);
      matchedDuring = static_cast<int>(TheRunRecords().MatchedDeviceCount);
      for (QPushButton* button : result.findChildren<QPushButton*>())
        if (button->text() == "Close") QTest::mouseClick(button, Qt::LeftButton);
    });
    QTest::mouseClick(W().AutoDetectButton(), Qt::LeftButton);
    ASSERT_TRUE(W().Model().Activity().detectionRunning);
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return !W().Model().Activity().detectionRunning; }, 30'000));
    testing::Settle(W());  // the one refresh after the detection
  }
  WindowFixture f;
  int startDuring = -1;
  int refreshDuring = -1;
  int safeRemoveDuring = -1;
  int matchedDuring = -1;
  int heldHelpOffered = -1;
  int otherHelpOffered = -1;
  bool heldPortWindowOpened = true;
  int heldPortCommands = -1;
};

TEST_F(WindowDetection, TheDetectedFlashBecomesThePagesChoiceAndTheRefreshWaitsForIt) {
  ASSERT_EQ(W().StartFailure(), 0);
  f.Rescan();  // the re-scan the window armed at its start
  ASSERT_FALSE(f.rescan.Armed(0));
  ASSERT_EQ(TheRunRecords().MatchedDeviceCount, 2u);
  ASSERT_NE(TheStation().SettingBlock.FlashUniName, "CX32");
  ASSERT_NE(W().AutoDetectButton(), nullptr);
  // The button lies on the settings pages: they are unlocked first.
  EXPECT_FALSE(W().AutoDetectButton()->isEnabled());
  f.ui.replies.clear();  // the load's prompts are over
  f.ui.Push(std::optional<std::string>(std::string(testing::kTestPassword)));
  W().LockButton()->click();
  ASSERT_TRUE(W().AutoDetectButton()->isEnabled());
  Detect();
  EXPECT_EQ(startDuring, 0);
  EXPECT_EQ(refreshDuring, 0);
  EXPECT_EQ(safeRemoveDuring, 0);
  EXPECT_EQ(heldHelpOffered, 0);
  EXPECT_EQ(otherHelpOffered, 1);
  EXPECT_FALSE(heldPortWindowOpened);
  EXPECT_EQ(heldPortCommands, 0);
  EXPECT_FALSE(f.session->Gate().Running());
  EXPECT_TRUE(W().Detection().Found());
  EXPECT_EQ(TheStation().SettingBlock.FlashUniName, "CX32");
  auto* vendor = W().Pages()->findChild<QComboBox*>("FlashVendorCmbx");
  auto* part = W().Pages()->findChild<QComboBox*>("FlashCodeCmBx");
  ASSERT_TRUE(vendor && part);
  EXPECT_EQ(vendor->currentText(), "Cellix");
  EXPECT_TRUE(part->currentText().startsWith("CX32")) << part->currentText().toStdString();
  // The drive's re-enumeration was heard during the detection: its re-scan waited for the one
  // refresh after it.
  EXPECT_GE(f.session->Gate().Deferred(), 1);
  EXPECT_EQ(matchedDuring, 2);  // no refresh ran inside
  EXPECT_TRUE(W().AutoDetectButton()->isEnabled());
  EXPECT_EQ(TheRunRecords().MatchedDeviceCount, 2u);
  EXPECT_NE(testing::TempDir::Read(f.dir.File("KXMPTOOL.ini")).find("FlashUniName=CX32"),
            std::string::npos);
}

}  // namespace
}  // namespace kx
