// The title window, the work-order window and the flash auto-detect result window as views:
// their controls, keys and buttons over their cores.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "gui_test_support.h"
#include "support/scripted_ui.h"
#include "windows/flash_detect_result_dialog.h"
#include "windows/title_dialog.h"
#include "windows/work_order_dialog.h"

namespace kx::windows {
namespace {

using testing::Named;

// Drives three dialogs through simulated keys and mouse clicks, then checks both what the widgets
// show and what ends up behind them. The title and work-order tests read the answers from each
// dialog's `Core()`, while the flash result test reads them from a fake page that the dialog
// writes to. Every test calls `GuiApp()` before building a widget, because Qt needs its
// application object first. Each dialog is shown before its visibility, focus or clicks are
// tested.
TEST(TitleDialogTest, PiecesAreFilteredCutAndJoined) {
  testing::GuiApp();
  TitleDialog title(2);
  ASSERT_TRUE(testing::ShowActive(title));
  EXPECT_EQ(title.windowTitle(), "Serial Number Information");
  QLineEdit* e1 = Named<QLineEdit>(title, "Edit1");
  QLineEdit* e2 = Named<QLineEdit>(title, "Edit2");
  QLineEdit* e3 = Named<QLineEdit>(title, "Edit3");
  ASSERT_TRUE(e1 && e2 && e3);
  // `isVisible()` is false for every child of a window not yet shown, so this check means
  // something only after `ShowActive`.
  EXPECT_FALSE(Named<QLineEdit>(title, "WOEdit")->isVisible());
  // Each character as the key that types it (letters of other scripts have no key code here).
  for (const QChar c : QString::fromUtf8("abc#-é1Ａ2Й34x"))
    QTest::sendKeyEvent(QTest::Click, e1, Qt::Key_unknown, QString(c), Qt::NoModifier);
  EXPECT_EQ(e1->text(), "ABC1234");  // upper case, "#", "-", "é", "Ａ", "Й" dropped, cut at 7
  // `setText` delivers the text in one piece instead of key by key, so the limit of four has to
  // hold on this path too.
  e2->setText("ABCDEFGHIJ");         // a paste
  EXPECT_EQ(e2->text(), "ABCD");
  QTest::keyClicks(e3, "z");
  Named<QCheckBox>(title, "SNChkBx")->setChecked(true);
  QTest::mouseClick(Named<QPushButton>(title, "OKBtn"), Qt::LeftButton);
  EXPECT_EQ(title.result(), QDialog::Accepted);
  EXPECT_EQ(title.Core().TitleSerialNumber(), "ABC1234-ABCD-Z");
  EXPECT_EQ(title.Core().TitleAutoIncrease(), 1u);

  // Mode 1 swaps the three pieces for the single `WOEdit`. Cancel must leave the core empty
  // although "wo-1" was typed.
  TitleDialog workOrder(1);
  ASSERT_TRUE(testing::ShowActive(workOrder));
  EXPECT_FALSE(Named<QLineEdit>(workOrder, "Edit1")->isVisible());
  QTest::keyClicks(Named<QLineEdit>(workOrder, "WOEdit"), "wo-1");
  QTest::mouseClick(Named<QPushButton>(workOrder, "CancelBtn"), Qt::LeftButton);
  EXPECT_EQ(workOrder.result(), QDialog::Rejected);
  EXPECT_EQ(workOrder.Core().TitleSerialNumber(), "");
  EXPECT_EQ(workOrder.Core().TitleAutoIncrease(), 0u);
}

TEST(WorkOrderDialogTest, EnterMovesOnAndStartNeedsBothAnswers) {
  testing::GuiApp();
  testing::ScriptedUi ui;
  WorkOrderDialog w(ui);
  ASSERT_TRUE(testing::ShowActive(w));
  EXPECT_EQ(w.windowTitle(), "Workorder");
  QLineEdit* worker = Named<QLineEdit>(w, "WorkIDLEdit");
  QLineEdit* key = Named<QLineEdit>(w, "KeyNumberLEdit");
  QPushButton* start = Named<QPushButton>(w, "StartBn");
  ASSERT_TRUE(worker && key && start);
  EXPECT_FALSE(Named<QLineEdit>(w, "WeekCodeEdit")->isVisible());
  worker->setFocus();
  // A single space counts as an answer: the later start succeeds with it, and the core returns it
  // untrimmed.
  QTest::keyClicks(worker, " ");
  QTest::keyClick(worker, Qt::Key_Return);
  EXPECT_TRUE(key->hasFocus());
  QTest::keyClick(key, Qt::Key_Return);
  EXPECT_TRUE(start->hasFocus());
  QTest::mouseClick(start, Qt::LeftButton);  // the key number is empty
  // Comparing the whole list proves that the refused start gave exactly one message.
  EXPECT_EQ(ui.Texts(), std::vector<std::string>{"Input error"});
  EXPECT_TRUE(w.isVisible());
  QTest::keyClicks(key, "K1");
  start->setFocus();
  QTest::keyClick(start, Qt::Key_Enter);  // Enter on "Start" presses it
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.Core().WorkorderWorkerId(), " ");
  EXPECT_EQ(w.Core().WorkorderKeyNumber(), "K1");

  // Escape after typing "W" must discard the text: the core stays unanswered and its worker id
  // empty.
  WorkOrderDialog cancelled(ui);
  ASSERT_TRUE(testing::ShowActive(cancelled));
  QTest::keyClicks(Named<QLineEdit>(cancelled, "WorkIDLEdit"), "W");
  QTest::keyClick(&cancelled, Qt::Key_Escape);
  EXPECT_FALSE(cancelled.isVisible());
  EXPECT_FALSE(cancelled.Core().Answered());
  EXPECT_EQ(cancelled.Core().WorkorderWorkerId(), "");
}

// Stands in for the page behind the dialog. The vendor is stored and read back, and the counters
// show when the list and info refreshes happen.
class FakePage final : public console::FlashChoicePage {
 public:
  int VendorIndex() const override { return vendor; }
  int PartIndex() const override { return 0; }
  void SetVendorIndex(int v) override { vendor = v; }
  void SetFlashCodePreselect(int p) override { preselect = p; }
  void UpdateFlashList() override { ++updates; }
  void FlashInfoChange() override { ++changes; }
  int vendor = 1;
  // Starts at -1 so that a preselect of 0 can only come from a call.
  int preselect = -1;
  int updates = 0;
  int changes = 0;
};

TEST(FlashDetectResultDialogTest, ListsTheCandidatesAndTakesTheChoiceOnClose) {
  testing::GuiApp();
  FlashPartList list;
  list.FlashVendorName[0] = "Alpha";
  list.FlashVendorName[1] = "Beta";
  // Running totals: vendor 0 owns table row 0, and vendor 1 owns rows 1 and 2.
  list.FlashVendorPartCount = {0, 1, 3};
  for (size_t r = 0; r < 3; ++r) {
    list.FlashPartTable[r].UniName = "P" + std::to_string(r);
    list.FlashPartTable[r].PartNo = "N" + std::to_string(r);
    list.FlashPartTable[r].CECount = 2;
  }
  console::DetectionResults results;
  results.DetectedCount = 3;
  // Vendor and part are paired by position. The third candidate, vendor 1 part 1, is table row 1 +
  // 1 = 2.
  results.DetectedVendor = {0, 1, 1};
  results.DetectedPartInVendor = {0, 0, 1};
  results.OnfiPartName = "ONFI NAME";
  SettingBlockRecord settings;
  settings.Channel = 2;
  settings.Bank = 1;
  settings.DrvCurrent = 3;
  // Declared before the dialog, so the page and the script outlive it.
  FakePage page;
  testing::ScriptedUi ui;
  FlashDetectResultDialog dialog(page, ui);
  dialog.Fill(list, results, settings);
  ASSERT_TRUE(testing::ShowActive(dialog));
  EXPECT_EQ(dialog.windowTitle(), "Flash Auto Detect Result");
  QListWidget* box = Named<QListWidget>(dialog, "FlashTypeListBox");
  ASSERT_TRUE(box);
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->currentRow(), 2);
  EXPECT_EQ(box->item(0)->text(), "P0  /  N0 (2CE) (0)");
  EXPECT_EQ(Named<QLineEdit>(dialog, "VendorEdit")->text(), "Beta");
  // The last candidate is highlighted, yet this field shows P1: the page holds vendor 1 and part
  // 0, which is table row 1 + 0 = 1.
  EXPECT_EQ(Named<QLineEdit>(dialog, "TypeEdit")->text(), "P1  /  N1 (x2)");
  EXPECT_EQ(Named<QLineEdit>(dialog, "ChnnelBankEdit")->text(), "2 / 1");
  // The setting is a code, not milliamps: 3 is shown as 8mA.
  EXPECT_EQ(Named<QLineEdit>(dialog, "DrvCurrentEdit")->text(), "8mA");
  EXPECT_EQ(Named<QLabel>(dialog, "LabelFlashPartNumber")->text(), "ONFI NAME");

  // Esc does not close it; a click changes the vendor at once; Close takes the choice.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible());
  // `visualItemRect` gives viewport coordinates, so the click goes to the viewport and not to the
  // list widget itself.
  const QRect first = box->visualItemRect(box->item(0));
  QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, first.center());
  EXPECT_EQ(page.vendor, 0);
  EXPECT_EQ(Named<QLineEdit>(dialog, "VendorEdit")->text(), "Alpha");
  // Still zero after the click: the vendor changes at once, but the list refresh waits for Close.
  EXPECT_EQ(page.updates, 0);
  QTest::mouseClick(Named<QPushButton>(dialog, "FormCloseBtn"), Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(page.preselect, 0);
  EXPECT_EQ(page.updates, 1);
  EXPECT_EQ(page.changes, 1);
}

}  // namespace
}  // namespace kx::windows
