// The main window's regions: the settings area with the INI buttons on top, the panels' scroll
// area, the tool bar, the bottom bar and the status bar.
#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QStatusBar>
#include <QVBoxLayout>

#include "console/settings_pages.h"
#include "main/main_window.h"
#include "main/widget_names.h"
#include "windows/window_support.h"

namespace kx::gui {
namespace {

// The regions' heights.
constexpr int kTopHeight = 185;
// The three region heights are also written as plain numbers in kDesignedPanelArea of
// main_window.cpp (755 - 185 - 42 - 57 - 22 - 20 = 429), so a change here must be made there too.
constexpr int kToolBarHeight = 42;
constexpr int kBottomHeight = 57;

// The wait panel's paint box: the strip's picture (177 x 17) drawn with its left edge at x.
class WaitBox final : public QWidget {
 public:
  // The box keeps a reference to the window's strip, not a copy, so the next paint shows wherever
  // Step() or Restart() has put it.
  WaitBox(const console::WaitStrip& strip, QWidget* parent) : QWidget(parent), strip_(strip) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The gradient starts and ends with the strip, so the fade travels with it: transparent at the
    // left edge, full blue at the right. With X at 20 it runs from 20 to 197, and the widget clips
    // what lies beyond its own width.
    QLinearGradient g(strip_.X(), 0, strip_.X() + 177, 0);
    g.setColorAt(0, QColor(0, 0, 160, 0));
    g.setColorAt(1, QColor(0, 80, 255));
    p.fillRect(QRect(strip_.X(), 0, 177, 17), g);
  }

 private:
  const console::WaitStrip& strip_;
};

}  // namespace

// The order matters: the three Build calls take centralWidget() as parent, and the tool bar and
// bottom bar append themselves to its layout, so both must be set first. ShowActions uses the
// widgets made here without a null check, so the constructor calls it afterwards.
void MainWindow::BuildLayout() {
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  setCentralWidget(central);
  BuildTop();
  // The parent of pages_ is the top panel, which BuildTop keeps in a local variable.
  column->addWidget(pages_->parentWidget());
  // The stretch of 1 gives the panels all the spare height; the regions above and below are fixed.
  column->addWidget(panels_.CreateScrollArea(central), 1);
  BuildToolBar();
  BuildBottom();
  // The status bar's panels show the flash choice, the firmware files and the program versions.
  Named(statusBar(), "StatusBar1");
  // The loop runs over status_, so this list needs an entry for each of its labels.
  const int widths[] = {300, 260, 250, 50};
  for (size_t k = 0; k < status_.size(); ++k) {
    status_[k] = Named(new QLabel(this), QStringLiteral("StatusBar1Panel%1").arg(k));
    status_[k]->setMinimumWidth(widths[k]);
    statusBar()->addWidget(status_[k]);
  }
  pagesView_.View()->AddRoot(statusBar());
}

void MainWindow::BuildTop() {
  auto* top = new QWidget(centralWidget());
  top->setObjectName("TopPanel");
  top->setFixedHeight(kTopHeight);
  auto* row = new QHBoxLayout(top);
  row->setContentsMargins(2, 2, 2, 2);
  pages_ = Named(new QTabWidget(top), "PageControl1");
  for (std::string_view name : console::SettingsPageCaptions()) {
    // The page is made without a parent because addTab hands it to the tab widget. Tabs are
    // addressed by position here and in showEvent (2, 7, 9, 10), so a change in the captions'
    // order changes which pages get hidden.
    auto* page = new QWidget;
    page->setObjectName(Q(name));
    page->setAccessibleName(Q(name));
    pages_->addTab(page, Q(name));
  }
  // A hidden tab keeps its index and still counts in count(), so the later positions do not shift.
  pages_->setTabVisible(2, false);  // "Dram Setting"
  // Build must come before the rest of this method: View() is used below, and the batch panel and
  // label are looked up by name in the form that the "Batch Mode" page receives here.
  pagesView_.Build(pages_, [this](bool ctrl) { SpecialTipShapeClick(ctrl); });
  row->addWidget(pages_, 1);
  auto* panel7 = Named(new QWidget(top), "Panel7");
  settingsFile_ = panel7;
  panel7->setFixedWidth(288);
  auto* side = new QVBoxLayout(panel7);
  loadIni_ = Named(new QPushButton("Load INI", panel7), "INILoadBtn");
  saveIni_ = Named(new QPushButton("Save INI", panel7), "INISaveBtn");
  auto* file = Named(new QLineEdit(panel7), "INIFileEdit");
  file->setReadOnly(true);
  auto* crc = Named(new QLabel(panel7), "CRC32Label");
  prodModal_ = Named(new QLabel(panel7), "ProdModalPanel");
  for (QWidget* w : std::initializer_list<QWidget*>{loadIni_, saveIni_, file, crc, prodModal_})
    side->addWidget(w);
  row->addWidget(panel7);
  pagesView_.View()->AddRoot(panel7);
  // The batch rounds' panel stands on the "Batch Mode" page. The window's lock disables the page
  // during the rounds; the round's number stays readable on the panel's colour.
  batchPanel_ = pages_->findChild<QWidget*>("PanelBatchMode");
  batchLabel_ = pages_->findChild<QLabel*>("LabelBatchModeRound");
  QPalette text = batchLabel_->palette();
  text.setColor(QPalette::Disabled, QPalette::WindowText,
                text.color(QPalette::Active, QPalette::WindowText));
  batchLabel_->setPalette(text);
  // The lock's state starts with every page of the page control.
  form_.PageControl1.clear();
  // One entry per tab in tab order, hidden ones included.
  for (int k = 0; k < pages_->count(); ++k)
    form_.PageControl1.push_back({pages_->tabText(k).toStdString(), true, true});
}

void MainWindow::BuildToolBar() {
  auto* bar = Named(new QWidget(centralWidget()), "ToolBarPanel");
  bar->setFixedHeight(kToolBarHeight);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(4, 4, 4, 4);
  const auto button = [bar, row](const QString& name, const QString& text, bool checkable) {
    auto* b = Named(new QToolButton(bar), name);
    b->setText(text);
    b->setToolTip(text);
    b->setFixedSize(52, 30);
    b->setCheckable(checkable);
    row->addWidget(b);
    return b;
  };
  pin_ = button("PinSBtn", "Pin", true);
  pin_->setToolTip("Pin the panels");
  // Checked before the signal is connected, so SetPinned does not run while the panels are still
  // unbuilt; BuildPanels reads the button's state later.
  pin_->setChecked(true);
  connect(pin_, &QToolButton::toggled, this,
          windows::Guarded(ui_, [this](bool down) { panels_.SetPinned(down); }));
  connect(button("SpeedButton2", "Layout", false), &QToolButton::clicked, this,
          windows::Guarded(ui_, [this] { ResetLayoutClick(); }));
  lock_ = button("SpeedButton8", "Lock", true);
  // The button's down state follows the lock: whatever flips it (a click, a key, an accessibility
  // action) runs the lock's handler, which asks the password and sets the state shown.
  connect(lock_, &QToolButton::toggled, this, windows::Guarded(ui_, [this] { LockClick(); }));
  resetPlugIn_ = button("ResetPlugInCounter", "Plug-In", false);
  // This button and Abort stay hidden until showEvent shows them at the window's first show.
  resetPlugIn_->hide();
  connect(resetPlugIn_, &QToolButton::clicked, this,
          windows::Guarded(ui_, [this] { ResetPlugInCounterClick(); }));
  abort_ = button("SpeedButton9", "Abort", false);
  abort_->hide();
  connect(abort_, &QToolButton::clicked, this, windows::Guarded(ui_, [this] { AbortClick(); }));
  row->addStretch(1);
  // The cast relies on BuildLayout having installed a QVBoxLayout. The bar lands below whatever
  // was added before it, here the panels.
  static_cast<QVBoxLayout*>(centralWidget()->layout())->addWidget(bar);
}

void MainWindow::BuildBottom() {
  auto* bottom = Named(new QWidget(centralWidget()), "BottomPanel");
  bottom->setFixedHeight(kBottomHeight);
  auto* row = new QHBoxLayout(bottom);
  refreshBtn_ = Named(new QPushButton("Refresh", bottom), "RefreshBtn");
  start_ = Named(new QPushButton("START", bottom), "ExecuteBtn");
  start_->setAccessibleName("START");
  safeRemove_ = Named(new QPushButton("Safe Remove", bottom), "SafeRmBtn");
  close_ = Named(new QPushButton("Close", bottom), "CloseBtn");
  connect(refreshBtn_, &QPushButton::clicked, this,
          windows::Guarded(ui_, [this] { RefreshBtnClick(); }));
  connect(start_, &QPushButton::clicked, this,
          windows::Guarded(ui_, [this] { ExecuteBtnClick(); }));
  connect(safeRemove_, &QPushButton::clicked, this,
          windows::Guarded(ui_, [this] { SafeRmBtnClick(); }));
  // close() goes through closeEvent, which ignores the request while a round runs and leaves the
  // closing to the round's end.
  connect(close_, &QPushButton::clicked, this, windows::Guarded(ui_, [this] { close(); }));
  for (QWidget* w : std::initializer_list<QWidget*>{refreshBtn_, start_, safeRemove_, close_})
    row->addWidget(w);
  waitPanel_ = Named(new QWidget(bottom), "WaitPanel");
  waitPanel_->setFixedSize(133, 48);
  waitBox_ = new WaitBox(strip_, waitPanel_);
  waitBox_->setObjectName("PaintBox1");
  // The box is 145 wide in a panel of 133, so its last 12 pixels are cut off.
  waitBox_->setGeometry(0, 16, 145, 17);
  // Hidden, the wait panel keeps its place: the bar's other controls stay where they are when
  // the animation shows and goes.
  QSizePolicy keepPlace = waitPanel_->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);
  waitPanel_->setSizePolicy(keepPlace);
  row->addWidget(waitPanel_);
  row->addWidget(new QLabel("Pass/Total", bottom));
  yield_ = Named(new QLineEdit(bottom), "YieldEdit");
  yield_->setReadOnly(true);
  yield_->setFixedWidth(90);
  row->addWidget(yield_);
  auto* resetYield = Named(new QPushButton("Reset", bottom), "ResetYieldBtn");
  connect(resetYield, &QPushButton::clicked, this,
          windows::Guarded(ui_, [this] { ResetYieldBtnClick(); }));
  row->addWidget(resetYield);
  elapsed_ = Named(new QLineEdit(bottom), "ElapsedEdit");
  elapsed_->setReadOnly(true);
  row->addWidget(elapsed_);
  connection_ = Named(new QComboBox(bottom), "ConnectionChkCmbox");
  // activated fires on the operator's choice and not on setCurrentIndex, so the constructor can
  // fill and preset the list without running ConnectionChosen.
  connect(connection_, &QComboBox::activated, this,
          windows::Guarded(ui_, [this] { pagesView_.ConnectionChosen(); }));
  row->addWidget(connection_);
  row->addStretch(1);
  static_cast<QVBoxLayout*>(centralWidget()->layout())->addWidget(bottom);
  pagesView_.View()->AddRoot(bottom);
}

void MainWindow::BindBars() {
  console::StationModel* m = model_.get();
  using M = console::StationModel;
  // Sets the pace alone; the timer starts and stops with waitPanelChanged, so no steps run while
  // the panel is hidden.
  waitTimer_.setInterval(console::kWaitStepMs);
  connect(&waitTimer_, &QTimer::timeout, this, windows::Guarded(ui_, [this] {
    strip_.Step();
    waitBox_->update();
  }));
  connect(m, &M::waitPanelChanged, this, windows::Guarded(ui_, [this](bool shown) {
            if (shown) {
              // Restarted before the panel shows, so the animation does not resume where it last
              // stopped.
              strip_.Restart();
              waitPanel_->show();
              waitPanel_->raise();
              waitTimer_.start();
            } else {
              waitTimer_.stop();
              waitPanel_->hide();
            }
          }));
  connect(m, &M::elapsedTimeChanged, elapsed_, &QLineEdit::setText);
  // The panel is shown with the batch mode setting (the settings' copy onto the controls).
  connect(m, &M::batchRoundChanged, this,
          windows::Guarded(ui_, [this](const QString& text) { batchLabel_->setText(text); }));
  connect(m, &M::batchColourChanged, this, windows::Guarded(ui_, [this](uint32_t colour) {
            QPalette p = batchPanel_->palette();
            // Without a colour group, setColor covers the disabled state too, so the colour also
            // shows while the page is locked. The value is read as 0xRRGGBB: 0xFF8000 gives red
            // 255, green 128, blue 0.
            p.setColor(QPalette::Window, QColor::fromRgb(colour));
            batchPanel_->setPalette(p);
          }));
  connect(m, &M::safeRemoveColourChanged, this, windows::Guarded(ui_, [this](int colour) {
            // The signal carries the colour as an int. A value other than Green or Red clears the
            // style sheet, which brings back the button's normal text colour.
            const auto c = static_cast<SafeRemoveColour>(colour);
            safeRemove_->setStyleSheet(c == SafeRemoveColour::Green ? "color: #008000;"
                                       : c == SafeRemoveColour::Red ? "color: #ff0000;"
                                                                    : QString());
          }));
}

}  // namespace kx::gui
