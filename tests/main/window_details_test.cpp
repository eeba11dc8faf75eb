// The main window's details as the operator reads them, offscreen on a simulated station: the
// caption after a drive on the maker's USB controller, the port panels' labels and texts, the
// detail window at its opening size, and a close during safe removal. Every text is measured
// with its widget's font against the room the widget gives it.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>
#include <atomic>
#include <future>

#include "main/gui_test_support.h"
#include "windows/detail_dialog.h"

namespace kx {
namespace {

using testing::WindowFixture;

// The width an edit gives its text: inside its frame and the 2 pixels it keeps on either side.
int TextRoom(const QLineEdit& edit) {
  const int frame =
      edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &edit) : 0;
  const QMargins margins = edit.textMargins();
  return edit.width() - 2 * frame - 2 * 2 - margins.left() - margins.right();
}

int TextWidth(const QWidget& widget, const QString& text) {
  return widget.fontMetrics().horizontalAdvance(text);
}

// The edit shows the whole of its text (an IDENTIFY string's padding aside).
void ExpectWhole(const QLineEdit& edit) {
  EXPECT_FALSE(edit.text().isEmpty()) << edit.objectName().toStdString();
  EXPECT_LE(TextWidth(edit, edit.text().trimmed()), TextRoom(edit))
      << edit.objectName().toStdString() << ": " << edit.text().toStdString();
}

// The label shows the whole of its text and nothing of the panel covers it.
void ExpectWhole(const QLabel& label) {
  EXPECT_LE(TextWidth(label, label.text()), label.contentsRect().width())
      << label.text().toStdString();
  for (const QWidget* sibling :
       label.parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (sibling != &label && !sibling->isHidden()) {
      EXPECT_FALSE(sibling->geometry().intersects(label.geometry()))
          << label.text().toStdString() << " under " << sibling->objectName().toStdString();
    }
}

// The window opened, shown and its ports refreshed, as the operator finds it.
gui::MainWindow& ShownAndRefreshed(WindowFixture& f) {
  gui::MainWindow& w = f.Open();
  w.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.RefreshBtnClick();
  testing::Settle(w);
  return w;
}

// The titles the window manager gets: Qt's platform layer appends the application's display name
// (as it is at that moment) to a window title that does not end with it.
struct ShownTitles {
  explicit ShownTitles(QWidget& window) {
    QObject::connect(window.windowHandle(), &QWindow::windowTitleChanged, [this](const QString& t) {
      const QString name = QGuiApplication::applicationDisplayName();
      titles.push_back(t.endsWith(name) ? t : t + " \u2014 " + name);
    });
  }
  std::vector<QString> titles;
};

TEST(WindowDetails, TheCaptionNamesTheUsbPathOnce) {
  WindowFixture f(2, {"kxstation"}, "caption");
  gui::MainWindow& w = f.Open();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ShownTitles shown(w);
  w.RefreshBtnClick();
  testing::Settle(w);
  EXPECT_EQ(w.windowTitle(), "Kestrix T72 SATA M.P. Tool A.2.03.044(RC5)");
  // A drive on the maker's USB controller: the refresh chooses its USB command path.
  f.rig->Replug(1, [](sim::SimDriveConfig& c) { c.frontEnd = sim::FrontEndKind::MakerUsb; });
  w.RefreshBtnClick();
  testing::Settle(w);
  EXPECT_EQ(w.windowTitle(), "Kestrix T72 USB M.P. Tool A.2.03.044(RC5)");
  ASSERT_FALSE(shown.titles.empty());
  for (const QString& title : shown.titles)
    EXPECT_EQ(title.count("M.P. Tool"), 1) << title.toStdString();
  EXPECT_TRUE(shown.titles.back().startsWith(w.windowTitle())) << shown.titles.back().toStdString();
  testing::SettledClose(w);
}

TEST(WindowDetails, ThePanelsShowTheirLabelsAndTextsWhole) {
  // Eleven drives: the panel of "Port11" holds one.
  WindowFixture f(11, {"kxstation"}, "panels");
  gui::MainWindow& w = ShownAndRefreshed(f);
  // A round hands the drives their serial numbers.
  f.EnableAllItems();
  w.StartButton()->click();
  testing::Settle(w);
  for (int port : {0, 10}) {
    gui::PortPanelWidget* panel = w.Panel(port);
    ASSERT_TRUE(panel->isVisible()) << port;
    const QString number = QString::number(port + 1);
    std::vector<QString> labels;
    for (const QLabel* label : panel->findChildren<QLabel*>()) {
      if (label->isHidden() || label->text().isEmpty()) continue;
      labels.push_back(label->text());
      ExpectWhole(*label);
    }
    EXPECT_NE(std::ranges::find(labels, "Port" + number + ":SN"), labels.end()) << port;
    EXPECT_NE(std::ranges::find(labels, "Port" + number + ":WWN UID"), labels.end()) << port;
    ExpectWhole(*panel->SerialEdit());
  }
  testing::SettledClose(w);
}

TEST(WindowDetails, TheDetailWindowShowsTheModelNumberAndTheFlashIdsWithoutScrolling) {
  WindowFixture f(1, {"kxstation"}, "detail");
  // The model number's whole 40 characters, of the widest letters.
  const QString model = "KESTRIX KXR30X SATA SSD 1024GB MWMWMWMWM";
  ASSERT_EQ(model.size(), 40);
  f.rig->Replug(0, [&](sim::SimDriveConfig& c) { c.identity.model = model.toStdString(); });
  gui::MainWindow& w = ShownAndRefreshed(f);
  windows::DetailDialog& detail = *w.DetailWindow();
  const auto settled = [&] {
    return !detail.Job().Running() && detail.windowTitle() == "Manual Setting";
  };
  QTest::mouseClick(w.Panel(0)->HelpButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor(settled, 10'000));
  const QSize opened = detail.size();
  auto* modelEdit = detail.findChild<QLineEdit*>("ModNumEdit");
  ASSERT_NE(modelEdit, nullptr);
  EXPECT_EQ(modelEdit->text(), model);
  ExpectWhole(*modelEdit);
  for (const char* name : {"FWVerEdit", "SNEdit", "CapEdit"})
    ExpectWhole(*detail.findChild<QLineEdit*>(name));

  // The "Flash ID" page: every column as wide as its heading and its ids, all of them in view.
  QTabBar* tabs = detail.Pages()->tabBar();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  ASSERT_TRUE(QTest::qWaitFor(settled, 10'000));
  ASSERT_EQ(detail.Pages()->currentIndex(), 1);
  EXPECT_EQ(detail.size(), opened);
  QTreeWidget* ids = detail.FlashIdView();
  ASSERT_GT(ids->topLevelItemCount(), 0);
  QHeaderView* header = ids->header();
  int total = 0;
  for (int column = 0; column < header->count(); ++column) {
    const QString heading = ids->headerItem()->text(column);
    EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column))
        << heading.toStdString();
    EXPECT_GE(header->sectionSize(column),
              static_cast<const QAbstractItemView*>(ids)->sizeHintForColumn(column))
        << heading.toStdString();
    total += header->sectionSize(column);
  }
  EXPECT_LE(total, ids->viewport()->width());
  EXPECT_EQ(ids->horizontalScrollBar()->maximum(), 0);
  detail.close();
  testing::SettledClose(w);
}

TEST(WindowDetails, ACloseDuringSafeRemovalEndsWithoutTheWarning) {
  WindowFixture f(2, {"kxstation"}, "removal");
  gui::MainWindow& w = ShownAndRefreshed(f);
  // Port 1's device refuses every removal; the operator closes the window while it is asked.
  f.rig->Sim().ScriptEjectVeto(f.rig->HubOf(1), testing::StationRig::HubPortOf(1), 1000,
                               "volume in use");
  std::promise<bool> closed;
  std::shared_future<bool> answered = closed.get_future().share();
  std::atomic<bool> once{false};
  f.rig->Clock().OnSleep([&](uint32_t) {
    if (once.exchange(true)) return;
    f.rig->PostToMain([&] { closed.set_value(w.close()); });
    answered.wait();
  });
  w.findChild<QPushButton*>("SafeRmBtn")->click();
  testing::Settle(w);
  EXPECT_FALSE(answered.get());  // the close waited for the removal's end
  EXPECT_TRUE(QTest::qWaitFor([&w] { return w.ClosedForGood(); }, 10'000));
  EXPECT_TRUE(f.ui.Texts().empty()) << f.ui.Texts().front();
  f.rig->Clock().OnSleep({});
}

}  // namespace
}  // namespace kx
