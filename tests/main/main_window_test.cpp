// The main window offscreen on a simulated station: start-up with and without "Style.cs", the
// panels of 50 ports and the port limit, the settings lock and its password, the hot keys and
// the command line, a round from START to its end with the abort, the watchdog and a close
// request during it, the refresh and safe removal.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QElapsedTimer>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "console/port_job.h"
#include "main/gui_test_support.h"
#include "platform/profile_ini.h"
#include "run/run_records.h"
#include "run/test_item_table.h"
#include "test_paths.h"

namespace kx {
namespace {

using testing::WindowFixture;

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(MainWindowStartUp, FiftyPortsGetFiftyPanelsInTheGridAndTheLayoutIsSavedAtClose) {
  WindowFixture f(50);
  gui::MainWindow& w = f.Open();
  ASSERT_EQ(w.StartFailure(), 0);
  EXPECT_EQ(w.PanelCount(), 50);
  EXPECT_EQ(w.size(), QSize(1192, 755));
  // Columns of rows: the designed panel area holds 4 rows.
  EXPECT_EQ(w.Panel(0)->geometry().topLeft(), QPoint(0, 0));
  EXPECT_EQ(w.Panel(1)->geometry().topLeft(), QPoint(0, gui::kPanelHeight));
  EXPECT_EQ(w.Panel(4)->geometry().topLeft(), QPoint(gui::kPanelWidth, 0));
  EXPECT_EQ(w.Panel(49)->geometry().topLeft(), QPoint(12 * gui::kPanelWidth, gui::kPanelHeight));
  for (int port = 0; port < 50; ++port) EXPECT_TRUE(w.Panel(port)->isHidden()) << port;
  EXPECT_FALSE(w.StartButton()->isEnabled());

  w.RefreshBtnClick();
  testing::Settle(w);
  for (int port = 0; port < 50; ++port) {
    EXPECT_FALSE(w.Panel(port)->isHidden()) << port;
    EXPECT_EQ(w.Panel(port)->Colour(), console::kPanelYellow);
    EXPECT_EQ(w.Panel(port)->Caption(), "32 MB");  // the rig's drives hold no serial number
  }
  EXPECT_TRUE(w.StartButton()->isEnabled());

  EXPECT_TRUE(testing::SettledClose(w));
  const std::string style = testing::TempDir::Read(f.dir.File("Style.cs"));
  EXPECT_EQ(Count(style, "PortPanel"), 50);
  EXPECT_NE(style.find("PortPanel49=Left 2832 Top 104 Width 236 Height 104"), std::string::npos);
  for (const char* key : {"Left=", "Top=", "Width=1192", "Height=755"})
    EXPECT_NE(style.find(key), std::string::npos) << key;
}

TEST(MainWindowStartUp, TheLayoutFilePlacesThePanelsAndTheWindow) {
  WindowFixture f(4);
  f.dir.Write("Style.cs",
              "[Style]\nPortPanel0=Left 500 Top 20 Width 236 Height 112\nPortPanel1=NULL\n"
              "PortPanel2=Left 1 Top 2\nPortPanel9=Left 9 Top 9 Width 9 Height 9\n"
              "[Main]\nLeft=10\nTop=20\nWidth=900\nHeight=700\n");
  gui::MainWindow& w = f.Open();
  EXPECT_EQ(w.PanelCount(), 10);  // one hub of ten ports
  EXPECT_EQ(w.Panel(0)->geometry(), QRect(500, 20, 236, 112));
  EXPECT_EQ(w.Panel(1)->geometry().topLeft(), QPoint(0, gui::kPanelHeight));      // NULL: the grid
  EXPECT_EQ(w.Panel(2)->geometry().topLeft(), QPoint(0, 2 * gui::kPanelHeight));  // cut value
  EXPECT_EQ(w.Panel(9)->geometry(), QRect(9, 9, 9, 9));
  EXPECT_EQ(w.geometry(), QRect(10, 20, 900, 700));
}

TEST(MainWindowStartUp, MoreThanFiftyHubPortsEndTheStartWithTheLimitMessage) {
  WindowFixture f(1);
  for (int hub = 0; hub < 5; ++hub) f.rig->Sim().AddRootHub(10);  // 60 ports
  gui::MainWindow& w = f.Open();
  EXPECT_EQ(w.StartFailure(), 1);
  EXPECT_EQ(w.PanelCount(), 0);
  EXPECT_EQ(f.ui.Texts(), (std::vector<std::string>{
                              "Up to the limitation of total port number(50), Please remove the "
                              "usb hub"}));
}

TEST(MainWindowLock, PagesUnlockWithThePasswordAndLockAgain) {
  WindowFixture f(1);
  gui::MainWindow& w = f.Open();
  const auto pagesEnabled = [&w] {
    for (int k = 0; k < w.Pages()->count(); ++k)
      if (!w.Pages()->widget(k)->isEnabled()) return false;
    return true;
  };
  EXPECT_FALSE(pagesEnabled());
  EXPECT_FALSE(w.SaveIniButton()->isEnabled());
  EXPECT_TRUE(w.LockButton()->isChecked());

  f.ui.Push(std::optional<std::string>("wrong"));
  w.LockButton()->click();
  EXPECT_FALSE(pagesEnabled());
  EXPECT_TRUE(w.LockButton()->isChecked());

  f.ui.Push(std::optional<std::string>(std::string(testing::kTestPassword)));
  w.LockButton()->click();
  EXPECT_TRUE(pagesEnabled());
  EXPECT_TRUE(w.SaveIniButton()->isEnabled());
  EXPECT_FALSE(w.LockButton()->isChecked());
  ASSERT_EQ(f.ui.shown.size(), 2u);
  EXPECT_TRUE(f.ui.shown[1].masked);

  w.LockButton()->click();
  EXPECT_FALSE(pagesEnabled());
  EXPECT_FALSE(w.SaveIniButton()->isEnabled());
  EXPECT_TRUE(w.LockButton()->isChecked());
  EXPECT_EQ(f.ui.shown.size(), 2u);  // locking asks nothing
}

// Whatever the input path, the lock changes only through its handler: the accessibility actions
// of the button ask the password as a click does, and the button shows what the pages are.
TEST(MainWindowLock, TheButtonsAccessibilityActionsGoThroughThePassword) {
  WindowFixture f(1);
  gui::MainWindow& w = f.Open();
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(w.LockButton());
  ASSERT_NE(button, nullptr);
  QAccessibleActionInterface* actions = button->actionInterface();
  ASSERT_NE(actions, nullptr);
  const QString toggle = QAccessibleActionInterface::toggleAction();
  const QString press = QAccessibleActionInterface::pressAction();
  ASSERT_TRUE(actions->actionNames().contains(toggle));
  const std::string password(testing::kTestPassword);
  struct Case {
    QString action;
    bool asks;
    std::optional<std::string> typed;
    bool unlocked;  // after the action
  };
  const Case cases[] = {
      {toggle, true, "wrong", false},      {toggle, true, std::nullopt, false},
      {toggle, true, password, true},      {toggle, false, std::nullopt, false},
      {press, true, "wrong", false},       {press, true, password, true},
      {press, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action.toStdString() + " " + c.typed.value_or("(cancel)"));
    const size_t asked = f.ui.shown.size();
    if (c.asks) f.ui.Push(c.typed);
    actions->doAction(c.action);
    QTest::qWait(300);  // a press is an animated click
    ASSERT_EQ(f.ui.shown.size(), asked + (c.asks ? 1 : 0));
    if (c.asks) {
      EXPECT_TRUE(f.ui.shown.back().masked);
    }
    for (int k = 0; k < w.Pages()->count(); ++k)
      EXPECT_EQ(w.Pages()->widget(k)->isEnabled(), c.unlocked) << k;
    EXPECT_EQ(w.SaveIniButton()->isEnabled(), c.unlocked);
    EXPECT_EQ(w.LockButton()->isChecked(), !c.unlocked);
    EXPECT_EQ(button->state().checked, !c.unlocked);
  }
}

TEST(MainWindowModes, HotKeysInSequenceEnterTheEngineeringMode) {
  WindowFixture f(1);
  gui::MainWindow& w = f.Open();
  w.show();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  f.ui.Push(UiPort::Answer::Ok);  // the default firmware name
  for (char key : {'G', 'G', 'O', 'D'}) QTest::keyClick(&w, key, Qt::ControlModifier);
  EXPECT_EQ(w.HotKeys().State(), 0);
  EXPECT_FALSE(w.SpecialMode());
  for (char key : {'G', 'O', 'D'}) QTest::keyClick(&w, key, Qt::ControlModifier);
  EXPECT_EQ(w.HotKeys().State(), 7);
  EXPECT_TRUE(w.SpecialMode());
  EXPECT_EQ(w.ProductPanel()->text(), "God Mode");
  EXPECT_EQ(TheRunRecords().APGlobal.DefaultFwMode, 1);
  EXPECT_EQ(f.ui.shown.at(0).text, "Enter Special mode");
  EXPECT_TRUE(w.Pages()->isTabVisible(6));  // "RD"
}

// A mouse press on a widget, whether its page is the one shown or not.
void Press(QWidget* widget, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), widget->mapToGlobal(QPointF(3, 3)),
                    Qt::LeftButton, Qt::LeftButton, modifiers);
  QApplication::sendEvent(widget, &press);
}

TEST(MainWindowModes, OnlyACtrlPressOnTheShapeEntersTheSpecialMode) {
  WindowFixture f(1);
  gui::MainWindow& w = f.Open();
  auto* shape = w.Pages()->findChild<QLabel*>("SpecialTipShape");
  ASSERT_NE(shape, nullptr);
  Press(shape, Qt::ControlModifier);  // the pages are locked: nothing reaches the shape
  EXPECT_FALSE(w.SpecialMode());
  f.ui.Push(std::optional<std::string>(std::string(testing::kTestPassword)));
  w.LockButton()->click();
  f.ui.shown.clear();
  Press(shape);
  EXPECT_FALSE(w.SpecialMode());
  EXPECT_TRUE(f.ui.shown.empty());
  f.ui.Push(UiPort::Answer::Cancel);  // keep the firmware's own name
  Press(shape, Qt::ControlModifier);
  EXPECT_TRUE(w.SpecialMode());
  EXPECT_EQ(TheRunRecords().APGlobal.DefaultFwMode, 0);
  EXPECT_EQ(TheStation().DeviceOptions.DumpDebugFile, 1);
  EXPECT_EQ(TheStation().DeviceOptions.EnGodMode, 0);  // only the hot keys' mode sets it
  EXPECT_NE(w.ProductPanel()->text(), "God Mode");

  auto* type = w.Pages()->findChild<QLabel*>("Label27");
  auto* dram = w.Pages()->findChild<QWidget*>("DramGroupBox");
  ASSERT_NE(type, nullptr);
  ASSERT_NE(dram, nullptr);
  Press(type);
  EXPECT_TRUE(dram->isHidden());
  Press(type, Qt::ControlModifier);
  EXPECT_FALSE(dram->isHidden());
}

// A scripted run: "InitFunc%d" names a position of the test-item list as the settings fill it.
// The sample settings leave "Rebuild Bad Block", "Dram Test" and "EraseBlocks" out of the list,
// so "InitFunc3" is its fourth entry "Preformat" (which brings "Download" with it), not item 4
// "Flash Interface Test"; the automatic START runs just these two on the drive.
TEST(MainWindowModes, TheCommandLineChecksTheListsEntriesAndTheAutomaticRoundRunsThem) {
  WindowFixture f(1, {"/opt/kx/kxstation", "ClearInitFunc", "InitFunc3", "AutoExecute"});
  gui::MainWindow& w = f.Open();
  ASSERT_EQ(w.StartFailure(), 0);
  auto* list = w.findChild<QListWidget*>("FunCheckListBox");
  ASSERT_NE(list, nullptr);
  QStringList entries;
  QStringList checked;
  for (int k = 0; k < list->count(); ++k) {
    entries << list->item(k)->text();
    if (list->item(k)->checkState() == Qt::Checked) checked << list->item(k)->text();
  }
  EXPECT_EQ(entries.join(", ").toStdString(),
            "Flash Module Test, Bus Interface Test, Flash Interface Test, Preformat, Download, "
            "R/W Test, Check Tables");
  EXPECT_EQ(checked.join(", ").toStdString(), "Preformat, Download");
  EXPECT_TRUE(w.AutoTestTimer().isActive());
  EXPECT_EQ(w.AutoTestTimer().interval(), 3000);
  // START is not enabled yet (no refresh): the timer fires once and runs nothing.
  w.AutoTestTimer().stop();
  QMetaObject::invokeMethod(&w.AutoTestTimer(), "timeout", Qt::DirectConnection);
  EXPECT_FALSE(w.AutoTestTimer().isActive());
  EXPECT_EQ(f.rig->Record(0).FinalResult, RunNone);

  w.RefreshBtnClick();
  testing::Settle(w);
  QMetaObject::invokeMethod(&w.AutoTestTimer(), "timeout", Qt::DirectConnection);
  testing::Settle(w);
  const PortRecord& record = f.rig->Record(0);
  ASSERT_EQ(record.FinalResult, RunPass);
  for (int item = 1; item <= 32; ++item) {
    const bool ran = item == 7 || item == 8;  // "Preformat", "Download"
    EXPECT_EQ(record.ItemStatus[static_cast<size_t>(item)], ran ? ItemPass : ItemOff) << item;
  }
}

class MainWindowRound : public ::testing::Test {
 protected:
  MainWindowRound() : f(4) {
    f.Open();
    f.window->RefreshBtnClick();
    testing::Settle(*f.window);
    f.EnableAllItems();
  }
  gui::MainWindow& W() { return *f.window; }
  void StallIn(const std::string& step, int port) {
    f.rig->Steps().OnStep(step, [this, port](int p) {
      if (p == port) f.rig->Drive(port).AddFault(sim::Fault(sim::FaultKind::Stall));
    });
  }
  void WhenStalled(std::vector<int> ports, std::function<void()> action) {
    helper = std::thread([this, ports, action = std::move(action)] {
      for (int port : ports) f.rig->Drive(port).WaitForStalledCalls(1);
      f.rig->PostToMain(action);
    });
  }
  void TearDown() override {
    if (helper.joinable()) helper.join();
  }
  WindowFixture f;
  std::thread helper;
};

TEST_F(MainWindowRound, StartRunsTheRoundAndThePanelsShowTheResults) {
  f.rig->Steps().Fail("CheckTemperature", 3);
  f.rig->Steps().OnStep("Preformat", [this](int) {
    f.rig->PostToMain([this] { EXPECT_FALSE(W().WaitPanel()->isHidden()); });
  });
  ASSERT_TRUE(W().StartButton()->isEnabled());
  W().StartButton()->click();
  testing::Settle(W());
  for (int port = 0; port < 3; ++port) {
    EXPECT_EQ(W().Panel(port)->Caption(), "Pass") << port;
    EXPECT_EQ(W().Panel(port)->Colour(), console::kPanelGreen);
    EXPECT_FALSE(W().Panel(port)->SerialEdit()->text().isEmpty());
    // The workers' notices were drawn, each panel at most once a frame.
    EXPECT_GT(W().Panel(port)->Paints(), 1);
  }
  EXPECT_EQ(W().Panel(3)->Colour(), console::kPanelRed);
  EXPECT_TRUE(W().Panel(3)->Caption().startsWith("Fail (Q09), Temperature:"))
      << W().Panel(3)->Caption().toStdString();
  EXPECT_EQ(W().YieldEdit()->text(), "3 / 4");
  EXPECT_TRUE(W().WaitPanel()->isHidden());
  EXPECT_EQ(Count(f.LogText(), "\n"), 5);  // the header and one row a drive
  // A later redraw counts nothing again.
  W().UpdateDrawPanel();
  EXPECT_EQ(W().YieldEdit()->text(), "3 / 4");
}

// The switch CaptureAppImage: the round's end saves the window's picture into the log folder.
TEST(MainWindowCapture, ARoundWithCaptureAppImageWritesTheWindowAsAJpeg) {
  WindowFixture f(2, {"kxstation", "CaptureAppImage"}, "capture");
  gui::MainWindow& w = f.Open();
  w.RefreshBtnClick();
  testing::Settle(w);
  f.EnableAllItems();
  ASSERT_TRUE(w.StartButton()->isEnabled());
  w.StartButton()->click();
  testing::Settle(w);
  ASSERT_EQ(f.rig->Record(0).FinalResult, RunPass);

  std::vector<std::filesystem::path> images;
  for (const auto& entry : std::filesystem::directory_iterator(w.Console().Paths.LogDir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("Image_")) images.push_back(entry.path());
  }
  ASSERT_EQ(images.size(), 1u);
  const std::string name = images[0].filename().string();
  EXPECT_TRUE(
      QRegularExpression("^Image_\\d{10}\\.jpg$").match(QString::fromStdString(name)).hasMatch())
      << name;
  QImageReader reader(QString::fromStdString(images[0].string()));
  EXPECT_EQ(reader.format(), "jpeg");
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(image.size(), w.size());
}

// The whole seconds of an elapsed text ("1 Hour 2 Min 3 Sec"); 0 for the empty text.
int ElapsedSeconds(const QString& text) {
  int seconds = 0;
  const QStringList words = text.split(' ', Qt::SkipEmptyParts);
  for (qsizetype k = 0; k + 1 < words.size(); k += 2) {
    const int unit = words[k + 1] == "Hour" ? 3600 : words[k + 1] == "Min" ? 60 : 1;
    seconds += words[k].toInt() * unit;
  }
  return seconds;
}

// START's elapsed time in the window's box: blank at START, then one count from START through
// the drives' checks, the vendor-mode pass before the round and the workers' wait, never
// starting again; the round's end shows the time since START. Each phase takes time on the
// station's clock and waits until the box has shown it.
TEST_F(MainWindowRound, TheElapsedTimeCountsFromStartToTheRoundsEndWithoutRestarting) {
  auto* edit = W().findChild<QLineEdit*>("ElapsedEdit");
  ASSERT_NE(edit, nullptr);
  platform::FakeClock& clock = f.rig->Clock();
  enum Phase { kChecks, kVendorPass, kDrives, kEnded };
  bool checking = false;
  bool inRound = false;
  bool ended = false;
  std::vector<std::pair<Phase, QString>> shown;
  std::atomic<uint64_t> shownAt{0};  // the clock's tick at the box's last change
  console::StationModel& model = W().Model();
  QObject::connect(&model, &console::StationModel::driveChecksChanged,
                   [&](bool running) { checking = running; });
  QObject::connect(&model, &console::StationModel::roundStarted, [&] { inRound = true; });
  // The wait panel goes once the workers have ended; the round's end follows.
  QObject::connect(&model, &console::StationModel::waitPanelChanged, [&](bool panel) {
    if (!panel && inRound) ended = true;
  });
  QObject::connect(&model, &console::StationModel::elapsedTimeChanged, [&] {
    const Phase phase = ended      ? kEnded
                        : checking ? (inRound ? kVendorPass : kChecks)
                        : inRound  ? kDrives
                                   : kChecks;
    shown.emplace_back(phase, edit->text());
    shownAt = clock.TickMs();
  });
  // Off the main thread: the station's clock moves on, and the box shows the new time before the
  // drive work goes on.
  const auto takes = [&](uint64_t ms) {
    clock.Advance(ms);
    const uint64_t moved = clock.TickMs();
    QElapsedTimer waited;
    waited.start();
    while (shownAt.load() < moved && waited.elapsed() < 10'000)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  f.rig->Steps().OnStep("HasNtfsPartition", [&](int) { takes(1'500); });
  // The vendor-mode pass: port 2's first enable of the vendor commands (port 1, the first drive,
  // has its own in the checks' program load) waits 4.321 s on the station's clock.
  constexpr uint32_t kVendorPassMs = 4'321;
  f.rig->Drive(1).AddFault(sim::DelayFault(kVendorPassMs, sim::OnSubOpcode(0x83)));
  clock.OnSleep([&](uint32_t ms) {
    if (ms == kVendorPassMs) takes(0);
  });
  f.rig->Steps().OnStep("Preformat", [&](int port) {
    if (port == 0) takes(2'500);
  });
  const uint64_t pressed = clock.TickMs();
  W().StartButton()->click();
  testing::Settle(W());
  clock.OnSleep(nullptr);
  ASSERT_EQ(f.rig->Record(0).FinalResult, RunPass);

  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), std::make_pair(kChecks, QString()));  // blank at START
  std::set<Phase> counted;
  int last = 0;
  for (size_t k = 1; k < shown.size(); ++k) {
    SCOPED_TRACE(shown[k].second.toStdString());
    const int seconds = ElapsedSeconds(shown[k].second);
    EXPECT_GT(seconds, 0) << "blank again at " << k;
    EXPECT_GE(seconds, last) << "the count started again at " << k;
    last = seconds;
    counted.insert(shown[k].first);
  }
  EXPECT_EQ(counted, (std::set<Phase>{kChecks, kVendorPass, kDrives, kEnded}));
  // The round's end: the time since START.
  EXPECT_EQ(shown.back().first, kEnded);
  EXPECT_EQ(ElapsedSeconds(shown.back().second),
            static_cast<int>((clock.TickMs() - pressed) / 1000));
  EXPECT_EQ(edit->text(), shown.back().second);
}

TEST_F(MainWindowRound, ProgressIsRepaintedOncePerFrame) {
  // A worker's notices come one at a time: each is taken before the next is posted (the loop
  // watches for the next notice once its timers have had a turn).
  RunRecords& run = TheRunRecords();
  (void)run.BeginWorker(1);
  const int before = W().Panel(1)->Paints();
  QElapsedTimer elapsed;
  elapsed.start();
  for (int k = 0; k <= 100; ++k) {
    run.UpdateProgress(1, [k](PortProgress& p) {
      p.MainGauge = static_cast<uint32_t>(k);
      p.Caption = "Item " + std::to_string(k);
      p.PanelColour = console::kPanelYellow;
    });
    QTest::qWait(2);
  }
  W().FlushFrame();
  const int frames = static_cast<int>(elapsed.elapsed() / gui::kFrameMs) + 2;
  EXPECT_LE(W().Panel(1)->Paints() - before, frames);
  EXPECT_EQ(W().Panel(1)->Gauge()->value(), 100);
  EXPECT_EQ(W().Panel(1)->Caption(), "Item 100");
  run.EndWorker(1);
}

// The bottom bar's controls stay where they are while the wait animation shows during a round
// and after it is gone.
TEST_F(MainWindowRound, TheBottomBarsControlsKeepTheirPlacesAroundTheWaitAnimation) {
  const char* names[] = {"RefreshBtn", "ExecuteBtn",    "SafeRmBtn",   "CloseBtn",
                         "YieldEdit",  "ResetYieldBtn", "ElapsedEdit", "ConnectionChkCmbox"};
  const auto places = [this, &names] {
    std::vector<QRect> at;
    for (const char* name : names) {
      auto* control = W().findChild<QWidget*>(name);
      EXPECT_NE(control, nullptr) << name;
      if (control != nullptr) at.emplace_back(control->mapTo(&W(), QPoint(0, 0)), control->size());
    }
    return at;
  };
  W().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&W()));
  QWidget* passTotal = nullptr;
  for (QLabel* label : W().findChildren<QLabel*>())
    if (label->text() == "Pass/Total") passTotal = label;
  ASSERT_NE(passTotal, nullptr);
  const std::vector<QRect> idle = places();
  const QPoint labelIdle = passTotal->mapTo(&W(), QPoint(0, 0));
  std::vector<QRect> animated;
  QPoint labelAnimated;
  bool animationShown = false;
  f.rig->Steps().OnStep("Preformat", [&](int port) {
    if (port != 0) return;
    f.rig->PostToMain([&] {
      animationShown = W().WaitPanel()->isVisible();
      animated = places();
      labelAnimated = passTotal->mapTo(&W(), QPoint(0, 0));
    });
  });
  W().ExecuteBtnClick();
  testing::Settle(W());
  ASSERT_TRUE(animationShown);
  EXPECT_EQ(animated, idle);
  EXPECT_EQ(labelAnimated, labelIdle);
  EXPECT_TRUE(W().WaitPanel()->isHidden());
  EXPECT_EQ(places(), idle);
}

// The gauges are filled in their colour up to the part done and blank beyond it, also for a
// host-side test over more sectors than an int counts.
TEST_F(MainWindowRound, TheGaugesShowThePartDoneInTheirColours) {
  RunRecords& run = TheRunRecords();
  (void)run.BeginWorker(1);
  constexpr uint64_t sectors = uint64_t{1} << 40;
  run.UpdateProgress(1, [](PortProgress& p) {
    p.PanelColour = console::kPanelYellow;
    p.MainGauge = 40;
    p.SecondGaugeVisible = true;
    p.SecondGaugeColour = kColourRed;
    p.SecondGaugeScale = sectors;
    p.SecondGaugePosition = sectors / 4 * 3;
  });
  ASSERT_TRUE(QTest::qWaitFor([this] { return W().Panel(1)->Gauge()->value() == 40; }));
  W().FlushFrame();
  const auto colourAt = [](QProgressBar* gauge, double part) {
    const QImage image = gauge->grab().toImage();
    return image.pixelColor(static_cast<int>(image.width() * part), image.height() / 2);
  };
  gui::PortPanelWidget* panel = W().Panel(1);
  const QColor done = panel->Gauge()->palette().color(QPalette::Highlight);
  EXPECT_EQ(colourAt(panel->Gauge(), 0.3), done);
  EXPECT_NE(colourAt(panel->Gauge(), 0.7), done);
  EXPECT_EQ(colourAt(panel->SecondGauge(), 0.7), QColor(Qt::red));
  EXPECT_NE(colourAt(panel->SecondGauge(), 0.8), QColor(Qt::red));
  run.EndWorker(1);
}

TEST_F(MainWindowRound, TheAbortFailsTheRunningDrivesWithoutCountingThem) {
  for (int port = 0; port < 4; ++port) StallIn("Preformat", port);
  WhenStalled({0, 1, 2, 3}, [this] { W().AbortClick(); });
  W().ExecuteBtnClick();
  testing::Settle(W());
  for (int port = 0; port < 4; ++port) {
    EXPECT_EQ(W().Panel(port)->Colour(), console::kPanelRed) << port;
    EXPECT_EQ(f.rig->Record(port).ErrorCode, 7u);
  }
  EXPECT_EQ(W().YieldEdit()->text(), "0 / 0");
}

TEST_F(MainWindowRound, TheWatchdogStopsAStalledDrive) {
  StallIn("Preformat", 2);
  WhenStalled({2}, [this] { f.dogs.Fire(2); });
  W().ExecuteBtnClick();
  testing::Settle(W());
  EXPECT_EQ(W().Panel(2)->Caption(), "(T00)  Fail");
  EXPECT_EQ(W().Panel(1)->Caption(), "Pass");
  EXPECT_EQ(W().YieldEdit()->text(), "3 / 3");
}

TEST_F(MainWindowRound, ACloseDuringARoundWaitsForTheRoundsEnd) {
  StallIn("Preformat", 3);
  bool closedAtOnce = true;
  WhenStalled({3}, [this, &closedAtOnce] {
    closedAtOnce = W().close();
    EXPECT_FALSE(W().ClosedForGood());
  });
  W().ExecuteBtnClick();
  testing::Settle(W());
  EXPECT_FALSE(closedAtOnce);
  EXPECT_EQ(f.rig->Record(3).ErrorCode, kErrorTimeout);
  EXPECT_TRUE(QTest::qWaitFor([this] { return W().ClosedForGood(); }, 10'000));
  EXPECT_TRUE(std::filesystem::exists(f.dir.File("Style.cs")));
}

// The buttons follow what the model says the station does: a window reading a port holds START,
// Refresh and Safe Remove (a detection holds them too: WindowDetection); during the round the
// panels take no clicks.
TEST_F(MainWindowRound, TheButtonsFollowTheModelsActions) {
  const auto button = [this](const char* name) { return W().findChild<QPushButton*>(name); };
  const auto offered = [&] {
    return std::vector<bool>{W().StartButton()->isEnabled(), button("RefreshBtn")->isEnabled(),
                             button("SafeRmBtn")->isEnabled()};
  };
  ASSERT_EQ(offered(), (std::vector<bool>{true, true, true}));
  {
    // A window's read of port 1, until it is released.
    std::atomic<bool> release{false};
    console::PortJob read;
    ASSERT_EQ(read.Start(
                  0,
                  [&release] {
                    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  },
                  [] {}),
              console::PortJob::StartResult::Started);
    EXPECT_EQ(offered(), (std::vector<bool>{false, false, false}));
    release = true;
    for (int k = 0; k < 2000 && read.Running(); ++k) QTest::qWait(5);
    ASSERT_FALSE(read.Running());
  }
  EXPECT_EQ(offered(), (std::vector<bool>{true, true, true}));

  bool heldDuring = false;
  bool startedDuring = false;
  f.rig->Steps().OnStep("Preformat", [&](int) {
    f.rig->PostToMain([&] {
      heldDuring = !W().StartButton()->isEnabled() && !button("INILoadBtn")->isEnabled() &&
                   !W().Pages()->isEnabled() &&
                   W().Panel(0)->parentWidget()->testAttribute(Qt::WA_TransparentForMouseEvents);
      // The hidden engineering button's way to the detection, and the model's Safe Remove,
      // start nothing.
      f.ui.Push(std::optional<std::string>(std::string(testing::kTestPassword)));
      W().findChild<QToolButton*>("SpeedButton6")->click();
      W().Model().safeRemove();
      startedDuring =
          startedDuring || W().Detection().Running() || W().Model().Activity().removalRunning;
    });
  });
  W().StartButton()->click();
  testing::Settle(W());
  EXPECT_TRUE(heldDuring);
  EXPECT_FALSE(startedDuring);
  EXPECT_EQ(f.rig->Record(0).FinalResult, RunPass);
  EXPECT_TRUE(W().StartButton()->isEnabled());
  EXPECT_TRUE(button("INILoadBtn")->isEnabled());
  EXPECT_FALSE(W().Panel(0)->parentWidget()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(MainWindowRound, RefreshAndSafeRemovalHideTheRemovedDrives) {
  f.rig->Sim().Unplug(0, 2);  // the first root hub's port 2: port index 1
  W().RefreshBtnClick();
  testing::Settle(W());
  EXPECT_TRUE(W().Panel(1)->isHidden());
  EXPECT_FALSE(W().Panel(0)->isHidden());
  W().SafeRmBtnClick();
  testing::Settle(W());
  for (int port = 0; port < 4; ++port) EXPECT_TRUE(W().Panel(port)->isHidden()) << port;
  EXPECT_FALSE(W().StartButton()->isEnabled());
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

TEST(MainWindowPages, TheControlsShowTheSettingsFileAndCloseSavesWhatTheOperatorChanged) {
  WindowFixture f(2, {"kxstation"}, "pages");
  f.SetKey("DeviceSetting", "ModelNum", "KX MODEL A");
  gui::MainWindow& w = f.Open();
  ASSERT_EQ(w.StartFailure(), 0);
  ASSERT_NE(w.Pages2Form(), nullptr);
  EXPECT_GT(w.Pages2Form()->BoundControls(), 40);
  auto* model = w.Pages()->findChild<QLineEdit*>("ModelNumEdit");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->accessibleName(), "ModelNumEdit");
  EXPECT_EQ(model->text(), "KX MODEL A");
  auto* items = w.Pages()->findChild<QListWidget*>("FunCheckListBox");
  ASSERT_NE(items, nullptr);
  const auto entry = [items](int id) -> QListWidgetItem* {
    const QString name = QString::fromUtf8(FindTestItem(static_cast<uint32_t>(id))->ItemName);
    for (int row = 0; row < items->count(); ++row)
      if (items->item(row)->text() == name) return items->item(row);
    return nullptr;
  };
  ASSERT_NE(entry(4), nullptr);
  const bool wasChecked = entry(4)->checkState() == Qt::Checked;
  EXPECT_EQ(wasChecked, TheStation().SettingBlock.TestItemEnable[4] != 0);

  model->setText("KX MODEL B");
  entry(4)->setCheckState(wasChecked ? Qt::Unchecked : Qt::Checked);
  EXPECT_TRUE(testing::SettledClose(w));
  EXPECT_EQ(TheStation().SettingBlock.ModelNum, "KX MODEL B");
  EXPECT_EQ(TheStation().SettingBlock.TestItemEnable[4], wasChecked ? 0u : 1u);
  const std::string saved = testing::TempDir::Read(f.dir.File("KXMPTOOL.ini"));
  EXPECT_NE(saved.find("KX MODEL B"), std::string::npos);
}

}  // namespace
}  // namespace kx
