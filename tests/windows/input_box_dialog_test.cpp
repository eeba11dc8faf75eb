// The input box's dialog: caption and fields per mode, Enter moving on or confirming, and the MES
// exchange with a client that hangs: ended at the time-out, the box stays open for a new scan.
#include "windows/input_box_dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include "gui_test_support.h"
#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "run/run_records.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace kx::windows {
namespace {

using testing::Named;

class InputBoxDialogTest : public ::testing::Test {
 protected:
  // The index counts from 0 while the title counts from 1, so the box prepared for port 2 is
  // titled Port3 and stores into Live(2).
  PortRecord& Live(int port) { return run->PortStatusTable[static_cast<size_t>(port)]; }

  // Members are built in the order declared. dir comes before mes, whose settings take its path,
  // and box comes last because it is a widget constructed from ui and mes.
  QApplication& app = testing::GuiApp();  // before any widget
  platform::TestPlatform platform;
  ScopedStation st;
  ScopedRunRecords run;
  testing::ScriptedUi ui;
  testing::TempDir dir{"input_box_dialog"};
  console::MesClient mes{{dir.Path().string() + "/", KX_FAKE_MES_CLIENT, 300, 0}};
  InputBoxDialog box{ui, mes};
};

TEST_F(InputBoxDialogTest, EnterMovesOnOrConfirms) {
  box.Prepare(4, 2);
  ASSERT_TRUE(testing::ShowActive(box));
  EXPECT_EQ(box.windowTitle(), "Please Input the SN and PPID(Port3)");
  QLineEdit* first = Named<QLineEdit>(box, "LabeledEdit1");
  QLineEdit* second = Named<QLineEdit>(box, "LabeledEdit2");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(second->isVisible());
  EXPECT_EQ(first->maxLength(), 39);
  EXPECT_EQ(second->maxLength(), 23);
  QTest::keyClicks(first, "SN3");
  QTest::keyClick(first, Qt::Key_Return);
  // Enter in the first field only moves the focus in mode 4; nothing is confirmed until Enter in
  // the second.
  EXPECT_TRUE(second->hasFocus());
  EXPECT_TRUE(box.isVisible());
  QTest::keyClicks(second, "PPID3");
  QTest::keyClick(second, Qt::Key_Return);
  EXPECT_FALSE(box.isVisible());
  EXPECT_EQ(box.result(), QDialog::Accepted);
  EXPECT_EQ(Live(2).SerialNumber, "SN3");
  EXPECT_EQ(Live(2).PPID, "PPID3");

  // Mode 1 after mode 4: one field, Enter confirms.
  box.Prepare(1, 0);
  ASSERT_TRUE(testing::ShowActive(box));
  EXPECT_FALSE(second->isVisible());
  EXPECT_EQ(box.height(), 160);
  // The same box and field are used again, so the plain SN1 expected below also shows that the SN3
  // typed earlier did not survive into this entry.
  QTest::keyClicks(first, "SN1");
  QTest::keyClick(first, Qt::Key_Return);
  EXPECT_FALSE(box.isVisible());
  EXPECT_EQ(Live(0).SerialNumber, "SN1");

  // Esc cancels and stores nothing.
  box.Prepare(3, 5);
  ASSERT_TRUE(testing::ShowActive(box));
  QTest::keyClicks(first, "PPID");
  QTest::keyClick(first, Qt::Key_Escape);
  EXPECT_FALSE(box.isVisible());
  EXPECT_EQ(box.result(), QDialog::Rejected);
  EXPECT_EQ(Live(5).PPID, "");
}

TEST_F(InputBoxDialogTest, AHangingMesClientIsEndedAndTheBoxStaysOpen) {
  // With this setting on, the OK click starts the exchange with the client instead of closing the
  // box at once as in the test above.
  st->SettingBlock.EnNORPAWWN = 1;
  ::setenv("KX_FAKE_MES_MODE", "hang", 1);
  box.Prepare(1, 0);
  ASSERT_TRUE(testing::ShowActive(box));
  QLineEdit* first = Named<QLineEdit>(box, "LabeledEdit1");
  QPushButton* ok = Named<QPushButton>(box, "ButtonOK");
  ASSERT_TRUE(first && ok);
  QTest::keyClicks(first, "1A3B2XYZ0001");
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_FALSE(ok->isEnabled());  // the exchange runs
  box.reject();                   // the close box does nothing meanwhile
  EXPECT_TRUE(box.isVisible());
  // OK coming back enabled marks the end of the exchange. qWait keeps the event loop running
  // meanwhile, and the 10 second bound turns an exchange that never ends into a failed expectation
  // instead of an endless test.
  QElapsedTimer t;
  t.start();
  while (!ok->isEnabled() && t.elapsed() < 10'000) QTest::qWait(20);
  ::unsetenv("KX_FAKE_MES_MODE");
  EXPECT_TRUE(ok->isEnabled());
  EXPECT_TRUE(box.isVisible());
  // The ended exchange leaves nothing behind: the field is empty for the next scan, and neither
  // the serial number nor the WWN reaches the port's record.
  EXPECT_EQ(first->text(), "");
  EXPECT_EQ(Live(0).SerialNumber, "");
  EXPECT_EQ(Live(0).WWN, "");
  // No reply was pushed, so this notice must offer only OK; with other buttons ScriptedUi would
  // fail the test for an unscripted prompt.
  EXPECT_EQ(ui.Texts(),
            std::vector<std::string>{
                "The MES client gave no answer in time and was ended; please scan again."});
  // The same call that was ignored during the exchange closes the box now that it is over.
  box.reject();
  EXPECT_FALSE(box.isVisible());
}

}  // namespace
}  // namespace kx::windows
