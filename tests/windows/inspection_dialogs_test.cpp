// The inspection dialogs offscreen: each opens and shows its core's output, the main thread's
// loop keeps running while a dialog's read hangs on its drive, and closing or destroying a dialog
// during a read ends the read without a crash.
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>

#include "console/error_window.h"
#include "console/pattern_editor.h"
#include "kxlib/station.h"
#include "sim/rdt_marks.h"
#include "windows/detail_dialog.h"
#include "windows/error_dialog.h"
#include "windows/flash_reader_dialog.h"
#include "windows/pattern_dialog.h"
#include "windows/rdt_reader_dialog.h"
#include "windows/window_test_support.h"

namespace kx::windows {
namespace {

using testing::RunUntil;
using testing::TimerProbe;

// Looks a child up by its object name, unlike Named in gui_test_support.h, which compares
// accessible names. A missing child is recorded as a failure and null is still returned, so a call
// chained onto the result needs a name that exists.
template <class W>
W* Find(QWidget& parent, const char* name) {
  W* w = parent.findChild<W*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

class DialogTest : public testing::WindowFixture {
 protected:
  DialogTest() : WindowFixture("inspection_dialogs") {}
};

TEST_F(DialogTest, ErrorDialogShowsTheDetailAndPictures) {
  st_->PortErrorDetail.Allocate();
  (*records_)->PortStatusTable[3].ErrorCode = 25;
  // The slot belongs to port 3 and code 25, the same pair as the record's ErrorCode and the
  // ShowPort call. The 77 at index 4 comes back as the LBA in the memo's second line.
  auto slot = st_->PortErrorDetail.Slot(3, 25);
  slot[0] = 1;
  slot[4] = 77;
  QImage picture(8, 4, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  // Only the front picture is written, and before the dialog is shown, so the front label gets a
  // pixmap and the back label stays without one.
  ASSERT_TRUE(picture.save(QString::fromStdString(dir_.File(console::kLayoutFrontPicture))));

  ErrorDialog dialog(dir_.Path().string());
  dialog.ShowPort(3);
  EXPECT_TRUE(dialog.isVisible());
  const QStringList lines = dialog.Memo()->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[1], "Write fail on LBA(77)");
  EXPECT_FALSE(dialog.FrontImage()->pixmap().isNull());
  EXPECT_TRUE(dialog.BackImage()->pixmap().isNull());
  // A picture removed later: the one loaded stays.
  std::filesystem::remove(dir_.File(console::kLayoutFrontPicture));
  dialog.ShowPort(3);
  EXPECT_FALSE(dialog.FrontImage()->pixmap().isNull());
}

TEST_F(DialogTest, DetailDialogReadsOffTheMainThread) {
  auto config = DriveConfig();
  config.identity.serial = "KX2612000099";
  // 2048 sectors of 512 bytes are 1 MiB, so 2048 * 12 = 24576 sectors show as "12 MB".
  config.userSectors = 2048 * 12;
  auto drive = Plug(2, config);
  DetailDialog dialog;
  dialog.ShowPort(2);
  // ShowPort returns while the read is still under way. This is checked before RunUntil, so the
  // pages are seen disabled before the finished read enables them again.
  EXPECT_FALSE(dialog.Pages()->isEnabled());  // disabled while it reads
  ASSERT_TRUE(RunUntil([&] { return !dialog.Job().Running(); }));
  EXPECT_TRUE(dialog.Pages()->isEnabled());
  EXPECT_EQ(Find<QLineEdit>(dialog, "CapEdit")->text(), "12 MB");
  EXPECT_TRUE(Find<QLineEdit>(dialog, "SNEdit")->text().startsWith("KX2612000099"));

  // The "Flash ID" page: one row per channel and bank, then the detail read again.
  dialog.Pages()->setCurrentIndex(1);
  EXPECT_EQ(dialog.windowTitle(), "Waiting...!");
  ASSERT_TRUE(RunUntil([&] { return dialog.windowTitle() == "Manual Setting"; }));
  // 16 rows stand for 4 channels of 4 banks. The 0x2C in column 3 is the first flash ID byte that
  // SetSampleDriveFlash gives a drive.
  EXPECT_EQ(dialog.FlashIdView()->topLevelItemCount(), 16);
  EXPECT_EQ(dialog.FlashIdView()->topLevelItem(0)->text(3), "0x2C");
}

TEST_F(DialogTest, DetailDialogStaysResponsiveAndClosesDuringARead) {
  auto drive = Plug(2);
  drive->AddFault(sim::Fault(sim::FaultKind::Stall));
  auto dialog = std::make_unique<DetailDialog>();
  dialog->ShowPort(2);
  // Waits until the read really hangs in the drive; without this the ticks below could be counted
  // before the read had reached it.
  drive->WaitForStalledCalls(1);
  TimerProbe probe;
  // Five timer ticks with the job still running show that the hanging read does not block the main
  // thread's loop.
  EXPECT_TRUE(RunUntil([&] { return probe.ticks >= 5; }, 5'000));
  EXPECT_TRUE(dialog->Job().Running());
  dialog->close();
  ASSERT_TRUE(RunUntil([&] { return !dialog->Job().Running(); }));
  EXPECT_EQ(Find<QLineEdit>(*dialog, "CapEdit")->text(), "");  // the stopped read shows nothing
  // Destroyed during a read.
  drive->AddFault(sim::Fault(sim::FaultKind::Stall));
  // The closed dialog is shown again, so a stopped job must be able to start anew, and the new
  // stall holds this second read too.
  dialog->ShowPort(2);
  drive->WaitForStalledCalls(1);
  dialog.reset();
  // The condition is never true, so this just runs the event loop until its limit of 20. Anything
  // still queued for the destroyed dialog would be delivered here, within the test.
  RunUntil([] { return false; }, 20);
}

TEST_F(DialogTest, FlashReaderShowsPagesAndChecksParameters) {
  auto drive = Plug(1);
  drive->WithState([](sim::SimDriveState& s) {
    std::vector<uint8_t> page(4096, 0xA5);
    // The address is channel 2, bank 1, block 7, page 3; the second read below finds these bytes
    // in channel 2's memo.
    return s.flash.ProgramPage({2, 1, 7, 3}, page);
  });
  FlashReaderDialog dialog(ui_, dir_.Path().string());
  dialog.ShowPort(1);
  auto* channels = Find<QTabWidget>(dialog, "PageControl2");
  // The drive has 4 channels, so tabs 0 to 3 are visible and tab 4 is the first hidden one.
  EXPECT_TRUE(channels->isTabVisible(3));
  EXPECT_FALSE(channels->isTabVisible(4));
  // This page depends on EnGodMode, which this test leaves alone; the engineering mode test below
  // sets it and sees the tab.
  EXPECT_FALSE(Find<QTabWidget>(dialog, "PageControl1")->isTabVisible(1));  // "Read LBA"

  Find<QLineEdit>(dialog, "BankLabeledEdit")->setText("1");
  Find<QLineEdit>(dialog, "BlockLabeledEdit")->setText("3");
  Find<QLineEdit>(dialog, "PageLabeledEdit")->setText("3");
  Find<QLineEdit>(dialog, "PageCountLabeledEdit")->setText("2");
  Find<QPushButton>(dialog, "ReadDataButton")->click();
  ASSERT_TRUE(RunUntil([&] { return !dialog.Job().Running(); }));
  // Each line shows 16 bytes, so 2 pages of 4096 bytes give 512 lines.
  EXPECT_EQ(dialog.ChannelMemo(2)->toPlainText().split('\n').size(), 2 * 4096 / 16);
  // Bank 1: blocks below 6 are readable outside bank 0.
  Find<QLineEdit>(dialog, "BlockLabeledEdit")->setText("7");
  // Start page 3 and count 2 still stand from the first read, so the programmed page 3 comes first
  // in the memo. Its offset is 00000000 because offsets count from the start of the read, not of
  // the block.
  Find<QPushButton>(dialog, "ReadDataButton")->click();
  ASSERT_TRUE(RunUntil([&] { return !dialog.Job().Running(); }));
  EXPECT_TRUE(dialog.ChannelMemo(2)->toPlainText().startsWith(
      "00000000  A5 A5 A5 A5  A5 A5 A5 A5 - A5 A5 A5 A5  A5 A5 A5 A5\n"));

  Find<QLineEdit>(dialog, "BankLabeledEdit")->setText("0");
  Find<QLineEdit>(dialog, "BlockLabeledEdit")->setText("3");
  // Neither this click nor the next starts a read, so there is no job to wait for. Block 3 of bank
  // 0 is still entered at the second click, yet the notice is about the number: the fields are
  // parsed before the block is checked.
  Find<QPushButton>(dialog, "ReadDataButton")->click();
  Find<QLineEdit>(dialog, "PageCountLabeledEdit")->setText("two");
  Find<QPushButton>(dialog, "ReadDataButton")->click();
  EXPECT_EQ(ui_.Texts(), (std::vector<std::string>{"Invalid Read Flash Block!",
                                                   "'two' is not a valid integer value"}));

  // Save to Files: the chosen name split at its file name's last ".".
  Find<QLineEdit>(dialog, "BankLabeledEdit")->setText("1");
  Find<QLineEdit>(dialog, "BlockLabeledEdit")->setText("7");
  Find<QLineEdit>(dialog, "PageCountLabeledEdit")->setText("1");
  Find<QPushButton>(dialog, "ReadDataButton")->click();
  ASSERT_TRUE(RunUntil([&] { return !dialog.Job().Running(); }));
  // The folder's name holds a "." and the file's name has none. Splitting the whole path at its
  // last "." would cut inside "a.b" instead of giving names such as
  // dump_Ch0_Bank1_Block7_Page3.txt.
  std::filesystem::create_directories(dir_.Path() / "a.b");
  // The reply must be queued before the click, because ScriptedUi takes it at the moment the save
  // dialog is asked for.
  ui_.Push(std::optional<std::string>((dir_.Path() / "a.b" / "dump").string()));
  Find<QPushButton>(dialog, "SaveToFilesButton")->click();
  for (int c = 0; c < 4; ++c)
    EXPECT_TRUE(std::filesystem::exists(
        dir_.Path() / "a.b" / ("dump_Ch" + std::to_string(c) + "_Bank1_Block7_Page3.txt")))
        << c;
}

TEST_F(DialogTest, FlashReaderLongReadGoesToFiles) {
  auto drive = Plug(1);
  FlashReaderDialog dialog(ui_, dir_.Path().string());
  dialog.ShowPort(1);
  Find<QLineEdit>(dialog, "BankLabeledEdit")->setText("1");
  Find<QLineEdit>(dialog, "BlockLabeledEdit")->setText("7");
  Find<QLineEdit>(dialog, "PageLabeledEdit")->setText("0");
  // Ten pages still go to the memos, without a notice.
  Find<QLineEdit>(dialog, "PageCountLabeledEdit")->setText("10");
  Find<QPushButton>(dialog, "ReadDataButton")->click();
  ASSERT_TRUE(RunUntil([&] { return !dialog.Job().Running(); }));
  EXPECT_TRUE(ui_.Texts().empty());
  // 10 pages of 256 lines each are 2560 lines, all in the memo.
  EXPECT_EQ(dialog.ChannelMemo(3)->toPlainText().split('\n').size(), 10 * 4096 / 16);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "FlashData_Ch3_Bank1_Block7_Page0.txt"));

  // 11 is the first count past the limit: the read now goes to files, with a notice before it and
  // one after it.
  Find<QLineEdit>(dialog, "PageCountLabeledEdit")->setText("11");
  Find<QPushButton>(dialog, "ReadDataButton")->click();
  EXPECT_TRUE(Find<QProgressBar>(dialog, "ReadProgressBar")->isVisible());
  ASSERT_TRUE(RunUntil([&] { return !dialog.Job().Running(); }));
  ASSERT_EQ(ui_.Texts().size(), 2u);
  EXPECT_EQ(ui_.Texts()[1], "Save results to FlashData_XXXXXXXX.txt done");
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "FlashData_Ch3_Bank1_Block7_Page0.txt"));
  // The files are numbered by channel from 0, so Ch3 is the last one for a drive of 4 channels.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "FlashData_Ch4_Bank1_Block7_Page0.txt"));
  EXPECT_TRUE(dialog.ChannelMemo(0)->toPlainText().isEmpty());

  // Page 5 cannot be read: the read ends there, and the pages before it are saved and named.
  ui_.shown.clear();
  // The file of the read before is removed, so the one found below can only come from this read;
  // the shown texts are cleared for the same reason.
  std::filesystem::remove(dir_.Path() / "FlashData_Ch3_Bank1_Block7_Page0.txt");
  // The fault hits only page 5 of block 7. The fields still ask for 11 pages from page 0, so pages
  // 0 to 4 are read before it.
  drive->AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnFlashPage(0x89, 7, 5)));
  Find<QPushButton>(dialog, "ReadDataButton")->click();
  ASSERT_TRUE(RunUntil([&] { return !dialog.Job().Running(); }));
  EXPECT_EQ(ui_.Texts(), (std::vector<std::string>{
                             console::PageCountNotice(), "Read Page fail!",
                             "Not read: page 5. The read ended there; the files hold pages 0 to 4.",
                             "Save results to FlashData_XXXXXXXX.txt done"}));
  const std::string saved =
      kx::testing::TempDir::Read((dir_.Path() / "FlashData_Ch3_Bank1_Block7_Page0.txt").string());
  // Pages 0 to 4 make 5 * 256 = 1280 lines. Page 4 covers offsets 0x4000 to 0x4FFF, so its last
  // line starts at 00004FF0 and a line at 00005000 would belong to the failed page.
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 5 * 4096 / 16);
  EXPECT_NE(saved.find("\n00004FF0  "), std::string::npos);  // the last line of page 4
  EXPECT_EQ(saved.find("\n00005000  "), std::string::npos);

  // The failed first page: nothing is read, nothing saved.
  ui_.shown.clear();
  std::filesystem::remove(dir_.Path() / "FlashData_Ch3_Bank1_Block7_Page0.txt");
  drive->AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnFlashPage(0x89, 7, 0)));
  Find<QPushButton>(dialog, "ReadDataButton")->click();
  ASSERT_TRUE(RunUntil([&] { return !dialog.Job().Running(); }));
  // With no page read before the failure, both the "Not read" text and the "done" text are left
  // out.
  EXPECT_EQ(ui_.Texts(), (std::vector<std::string>{console::PageCountNotice(), "Read Page fail!"}));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "FlashData_Ch3_Bank1_Block7_Page0.txt"));
}

TEST_F(DialogTest, FlashReaderClosesDuringARead) {
  auto drive = Plug(1);
  // The stall is bound to sub-opcode 0x89, the one used above for faults on flash pages, so other
  // commands to the drive are not held.
  drive->AddFault(sim::Fault(sim::FaultKind::Stall, sim::OnSubOpcode(0x89)));
  auto dialog = std::make_unique<FlashReaderDialog>(ui_, dir_.Path().string());
  dialog->ShowPort(1);
  Find<QLineEdit>(*dialog, "BankLabeledEdit")->setText("1");
  Find<QLineEdit>(*dialog, "BlockLabeledEdit")->setText("7");
  Find<QLineEdit>(*dialog, "PageLabeledEdit")->setText("0");
  Find<QLineEdit>(*dialog, "PageCountLabeledEdit")->setText("1");
  Find<QPushButton>(*dialog, "ReadDataButton")->click();
  drive->WaitForStalledCalls(1);
  TimerProbe probe;
  EXPECT_TRUE(RunUntil([&] { return probe.ticks >= 5; }, 5'000));
  dialog->close();
  ASSERT_TRUE(RunUntil([&] { return !dialog->Job().Running(); }));
  EXPECT_TRUE(ui_.Texts().empty());  // a stopped read shows no failure
  dialog.reset();
}

TEST_F(DialogTest, FlashReaderSectorPageInEngineeringMode) {
  auto drive = Plug(1);
  // Set before ShowPort, after which the sector page is expected to be visible.
  st_->DeviceOptions.EnGodMode = 1;
  std::vector<uint8_t> data(512, 0x3C);
  // Sector 0x20 is the 32 typed into the LBA field below, which is read as decimal.
  drive->WriteUserSectors(0x20, data);
  FlashReaderDialog dialog(ui_, dir_.Path().string());
  dialog.ShowPort(1);
  EXPECT_TRUE(Find<QTabWidget>(dialog, "PageControl1")->isTabVisible(1));
  Find<QLineEdit>(dialog, "DiskLBALabeledEdit")->setText("32");
  Find<QLineEdit>(dialog, "SectorCountLabeledEdit")->setText("1");
  Find<QPushButton>(dialog, "ReadSectorButton")->click();
  ASSERT_TRUE(RunUntil([&] { return !dialog.Job().Running(); }));
  // One sector of 512 bytes at 16 bytes a line gives 32 lines.
  EXPECT_EQ(dialog.SectorMemo()->toPlainText().split('\n').size(), 32);
  // The chosen name has no extension; the file is written as sectors.txt.
  ui_.Push(std::optional<std::string>(dir_.File("sectors")));
  Find<QPushButton>(dialog, "SaveSectorDataButton")->click();
  const std::string saved = kx::testing::TempDir::Read(dir_.File("sectors.txt"));
  // The first line is 61 characters plus CR and LF, hence 63. The file ends its lines with CR LF,
  // while the memo's text above is split at LF alone.
  EXPECT_EQ(saved.substr(0, 63),
            "00000000  3C 3C 3C 3C  3C 3C 3C 3C - 3C 3C 3C 3C  3C 3C 3C 3C\r\n");
  Find<QLineEdit>(dialog, "SectorCountLabeledEdit")->setText("129");
  Find<QPushButton>(dialog, "ReadSectorButton")->click();
  ASSERT_TRUE(RunUntil([&] { return !dialog.Job().Running(); }));
  // Only the last text is compared, since the save dialog's caption was recorded before it.
  EXPECT_EQ(ui_.Texts().back(), "Invalid Read Disk Parameters");
}

TEST_F(DialogTest, PatternDialogEditsTheTaskSettings) {
  // The task settings are shared state that outlives the dialog, so the test starts from cleared
  // ones and clears them again at its end. They are filled in before ShowEditor, which shows them.
  console::TheRdtTaskSetting() = {};
  console::TheRdtTaskSetting().RdtTask = 1;
  console::TheRdtTaskSetting().LtsTask = 1;
  console::TheRdtTaskSetting().SetRunTime = 1;
  PatternDialog dialog(ui_, dir_.Path().string());
  dialog.ShowEditor();
  EXPECT_EQ(dialog.TaskGroup()->title(), "LTS Task");
  EXPECT_FALSE(Find<QGroupBox>(dialog, "LTSTaskGroup")->isVisible());
  // Add a node from the catalogue entry's values.
  Find<QListWidget>(dialog, "ListBox_Pattern")->setCurrentRow(0);
  EXPECT_EQ(Find<QLineEdit>(dialog, "Edit_Param2_0")->text(), "0x1E");
  // The index chosen in the box is itself the data byte: entry 0x5A gives the node "RW with data
  // 0x5A".
  Find<QComboBox>(dialog, "ComboBox1")->setCurrentIndex(0x5A);
  dialog.Add();
  ASSERT_EQ(dialog.Sequence()->count(), 1);
  EXPECT_EQ(dialog.Sequence()->item(0)->text(), "0. RW with data 0x5A");
  // Special mode only with Ctrl held.
  dialog.EnterSpecialMode(false);
  EXPECT_TRUE(ui_.Texts().empty());
  dialog.EnterSpecialMode(true);
  EXPECT_EQ(ui_.Texts(), std::vector<std::string>{"Enter Special mode"});
  EXPECT_TRUE(Find<QLineEdit>(dialog, "Edit_Param1_3")->isVisible());
  // Done: a run time of 0 with its box ticked clears the box.
  Find<QLineEdit>(dialog, "ePatternRunTime")->setText("0");
  Find<QCheckBox>(dialog, "cbSetRunTime")->setChecked(true);
  Find<QPushButton>(dialog, "Btn_Close")->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(console::TheRdtTaskSetting().SetRunTime, 0);
  // Closing also empties the dialog's list of nodes.
  EXPECT_EQ(dialog.Sequence()->count(), 0);
  console::TheRdtTaskSetting() = {};
}

TEST_F(DialogTest, RdtReaderShowsThePanels) {
  auto drive = Plug(0);
  sim::RdtRecordSpec spec;
  spec.block = 50;
  spec.flags = 0x02;
  spec.driveName = "KXRDT01";
  // Position 0 is shown on panel 7, so that panel's lamp turns yellow, while the lamp of panel 6,
  // for which nothing is planted, stays silver.
  spec.positionFlags[0] = 0x02;
  sim::RdtDieSpec die;
  die.address = 0x80;
  spec.dies = {die};
  // The record must be in the flash before ShowPort, which starts the read that looks for it.
  drive->WithState([&](sim::SimDriveState& s) { sim::PlantRdtRecord(s.flash, spec); });
  RdtReaderDialog dialog(ui_, dir_.Path().string());
  dialog.ShowPort(0);
  ASSERT_TRUE(RunUntil([&] { return !dialog.Job().Running(); }, 30'000));
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(ui_.Texts().empty()) << ui_.Texts().front();
  EXPECT_EQ(dialog.ErrorCode()->text(), "[P05]");
  EXPECT_EQ(dialog.OverallLamp()->property("lamp").toString(), "red");
  EXPECT_TRUE(dialog.OverallLamp()->isVisible());
  EXPECT_FALSE(Find<QLabel>(dialog, "Shape17")->isVisible());
  EXPECT_EQ(dialog.Panel(7)->title(), "F00 [P05]");  // position 0
  EXPECT_EQ(dialog.Lamp(7)->property("lamp").toString(), "yellow");
  EXPECT_TRUE(dialog.Memo(7)->toPlainText().startsWith("RDT FIRMWARE VERVION : RDT101"));
  EXPECT_EQ(dialog.Lamp(6)->property("lamp").toString(), "silver");
  // The read also writes a log: its folder is the error code without the brackets, and the last
  // part of the path is the record's drive name.
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "RDT_Log" / "RDT_NG" / "P05" / "KXRDT01"));
}

}  // namespace
}  // namespace kx::windows
