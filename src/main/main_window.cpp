#include "main/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QListWidget>
#include <QMouseEvent>
#include <QNetworkInterface>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "console/flash_choice.h"
#include "console/program_files.h"
#include "console/strict_int.h"
#include "console/test_items.h"
#include "console/window_caption.h"
#include "console/window_rules.h"
#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "main/flash_choice_page.h"
#include "platform/profile_ini.h"
#include "run/run_records.h"
#include "ui_device_setting_page.h"
#include "ui_flash_setting_page.h"
#include "ui_identify_setting_page.h"
#include "ui_test_items_page.h"
#include "windows/detail_dialog.h"
#include "windows/error_dialog.h"
#include "windows/flash_detect_result_dialog.h"
#include "windows/flash_reader_dialog.h"
#include "windows/input_box_dialog.h"
#include "windows/pattern_dialog.h"
#include "windows/rdt_reader_dialog.h"
#include "windows/title_dialog.h"
#include "windows/window_support.h"
#include "windows/work_order_dialog.h"

namespace kx::gui {
namespace {

// The window's designed client size and its regions' heights.
constexpr int kDesignedWidth = 1192;
constexpr int kDesignedHeight = 755;
constexpr int kTopHeight = 185;
constexpr int kToolBarHeight = 42;
constexpr int kBottomHeight = 57;
constexpr int kStatusHeight = 22;
constexpr int kScrollBarAndFrame = 20;
constexpr int kDesignedPanelArea = kDesignedHeight - kTopHeight - kToolBarHeight - kBottomHeight -
                                   kStatusHeight - kScrollBarAndFrame;

QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <class W>
W* Named(W* widget, const QString& name) {
  widget->setObjectName(name);
  widget->setAccessibleName(name);
  return widget;
}

// The wait panel's paint box: the strip's picture (177 x 17) drawn with its left edge at x.
class WaitBox final : public QWidget {
 public:
  WaitBox(const console::WaitStrip& strip, QWidget* parent) : QWidget(parent), strip_(strip) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(strip_.X(), 0, strip_.X() + 177, 0);
    g.setColorAt(0, QColor(0, 0, 160, 0));
    g.setColorAt(1, QColor(0, 80, 255));
    p.fillRect(QRect(strip_.X(), 0, 177, 17), g);
  }

 private:
  const console::WaitStrip& strip_;
};

// A small shape or label that tells a press with or without Ctrl (the hidden mode switches).
class PressArea final : public QLabel {
 public:
  PressArea(const QString& name, const QString& text, QWidget* parent,
            std::function<void(bool ctrl)> pressed)
      : QLabel(text, parent), pressed_(std::move(pressed)) {
    setObjectName(name);
    setAccessibleName(name);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    pressed_(event->modifiers().testFlag(Qt::ControlModifier));
  }

 private:
  std::function<void(bool)> pressed_;
};

int PortsWithPanels() {
  return static_cast<int>(std::min<uint32_t>(TheRunRecords().HubPortCount, kPortCount));
}

}  // namespace

MainWindow::MainWindow(MainWindowSetup setup, QWidget* parent)
    : QMainWindow(parent),
      setup_(std::move(setup)),
      session_(*setup_.session),
      ui_(&session_.Ui()),
      gate_(session_.Gate()),
      model_(session_.ModelPtr()),
      form_(session_.Form()) {
  setup_.programFolder = session_.ProgramFolder();
  Named(this, "MainForm");
  ShowCaption(interfaceWord_);
  autoTest_.setSingleShot(true);
  autoTest_.setInterval(kAutoStartMs);
  connect(&autoTest_, &QTimer::timeout, this, windows::Guarded(ui_, [this] { OnAutoTestTimer(); }));
  frame_.setSingleShot(true);
  frame_.setInterval(kFrameMs);
  connect(&frame_, &QTimer::timeout, this, windows::Guarded(ui_, [this] { FlushFrame(); }));
  waitTimer_.setInterval(console::kWaitStepMs);
  connect(&waitTimer_, &QTimer::timeout, this, windows::Guarded(ui_, [this] {
    strip_.Step();
    waitBox_->update();
  }));
  // The switches' flags (the item list is not filled yet).
  ApplyCommandLine();
  model_->SetStartVisible(true);

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  setCentralWidget(central);
  BuildTop();
  scroll_ = Named(new QScrollArea(central), "StyleScrollBox");
  panelArea_ = new QWidget;
  panelArea_->resize(0, 0);
  scroll_->setWidget(panelArea_);
  scroll_->setWidgetResizable(false);
  column->addWidget(pages_->parentWidget());
  column->addWidget(scroll_, 1);
  BuildToolBar();
  BuildBottom();
  // The status bar's panels show the flash choice, the firmware files and the program versions.
  Named(statusBar(), "StatusBar1");
  const int widths[] = {300, 260, 250, 50};
  for (size_t k = 0; k < status_.size(); ++k) {
    status_[k] = Named(new QLabel(this), QStringLiteral("StatusBar1Panel%1").arg(k));
    status_[k]->setMinimumWidth(widths[k]);
    statusBar()->addWidget(status_[k]);
  }
  formView_->AddRoot(statusBar());
  ShowActions();

  // The program files, the choice tables, the settings and the program files again.
  if (!StartSession()) {
    startFailure_ = session_.FailureStatus();
    return;
  }
  const uint32_t hubPorts = console::ScanPortsAtStart([this] { model_->Refresh().ScanPorts(); });
  session_.RescanTimer().Arm(kRescanAtStartMs, [this] { model_->rescanTimer(); });
  if (hubPorts > kPortCount) {
    char text[160];
    std::snprintf(text, sizeof text, kPortLimitText.data(), kPortCount);
    ui_->Message(text);
    startFailure_ = 1;
    return;
  }
  resize(kDesignedWidth, kDesignedHeight);
  if (const QScreen* screen = QApplication::primaryScreen(); screen != nullptr)
    move(screen->availableGeometry().center() - rect().center());
  BuildPanels();
  BindModel();
  ApplyLayoutFile();
  UpdateDrawPanel();
  console::FillConnectionChoices(form_, hubPorts, TheStation().SettingBlock.ConnectDevNum);
  for (const std::string& item : form_.ConnectionChkCmbox.items) connection_->addItem(Q(item));
  connection_->setCurrentIndex(form_.ConnectionChkCmbox.index);
  waitPanel_->hide();
  waitPanel_->raise();
  if (!session_.ChooseDailyLog()) {
    startFailure_ = session_.FailureStatus();
    return;
  }
  ApplyLock(
      settingsLock_.Click(false, *ui_, [this](std::string_view t) { return CheckPassword(t); }));
  model_->ClearRunInProgress();
  for (auto [key, seq] :
       {std::pair{console::HotKey::CtrlG, "Ctrl+G"}, std::pair{console::HotKey::CtrlO, "Ctrl+O"},
        std::pair{console::HotKey::CtrlD, "Ctrl+D"}}) {
    auto* shortcut = new QShortcut(QKeySequence(seq), this);
    shortcut->setContext(Qt::ApplicationShortcut);
    connect(shortcut, &QShortcut::activated, this,
            windows::Guarded(ui_, [this, hotKey = key] { HotKey(hotKey); }));
  }
  NoteLocalIp();
  // The creation handler: the device notices, then the switches again with the item list filled.
  if (setup_.deviceEvents) model_->startDeviceEvents();
  ApplyCommandLine();
  if (!session_.AllocatePortBuffers()) {
    startFailure_ = session_.FailureStatus();
    return;
  }
  BindForm();
  CreateWindows();
}

MainWindow::~MainWindow() {
  frame_.stop();
  waitTimer_.stop();
  // The windows go first: they use the MES client, the flash page and the model.
  detection_.reset();
  for (QDialog* window :
       std::initializer_list<QDialog*>{readFlash_, inputBox_, rdtReader_, pattern_, workOrder_,
                                       detail_, flashInfo_, error_, title_})
    delete window;
  if (model_) {
    model_->Refresh().StopDeviceEvents();
    // The session may outlive the window.
    model_->SetCaptureProvider({});
    model_->SetFormPort(nullptr);
    model_->SetInputBox({});
  }
  model_.reset();
}

void MainWindow::BuildTop() {
  auto* top = new QWidget(centralWidget());
  top->setObjectName("TopPanel");
  top->setFixedHeight(kTopHeight);
  auto* row = new QHBoxLayout(top);
  row->setContentsMargins(2, 2, 2, 2);
  pages_ = Named(new QTabWidget(top), "PageControl1");
  for (std::string_view name : console::SettingsPageCaptions()) {
    auto* page = new QWidget;
    page->setObjectName(Q(name));
    page->setAccessibleName(Q(name));
    pages_->addTab(page, Q(name));
  }
  pages_->setTabVisible(2, false);  // "Dram Setting"
  BuildSettingsPages();
  row->addWidget(pages_, 1);
  auto* panel7 = Named(new QWidget(top), "Panel7");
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
  formView_->AddRoot(panel7);
  // The lock's state starts with every page of the page control.
  form_.PageControl1.clear();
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
  pin_->setChecked(true);
  connect(pin_, &QToolButton::toggled, this, windows::Guarded(ui_, [this](bool down) {
            for (PortPanelWidget* p : panels_)
              if (p != nullptr) p->SetPinned(down);
          }));
  connect(button("SpeedButton2", "Layout", false), &QToolButton::clicked, this,
          windows::Guarded(ui_, [this] { ResetLayoutClick(); }));
  lock_ = button("SpeedButton8", "Lock", true);
  // The button's down state follows the lock: whatever flips it (a click, a key, an accessibility
  // action) runs the lock's handler, which asks the password and sets the state shown.
  connect(lock_, &QToolButton::toggled, this, windows::Guarded(ui_, [this] { LockClick(); }));
  resetPlugIn_ = button("ResetPlugInCounter", "Plug-In", false);
  resetPlugIn_->hide();
  connect(resetPlugIn_, &QToolButton::clicked, this,
          windows::Guarded(ui_, [this] { ResetPlugInCounterClick(); }));
  abort_ = button("SpeedButton9", "Abort", false);
  abort_->hide();
  connect(abort_, &QToolButton::clicked, this, windows::Guarded(ui_, [this] { AbortClick(); }));
  row->addStretch(1);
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
  connect(close_, &QPushButton::clicked, this, windows::Guarded(ui_, [this] { close(); }));
  for (QWidget* w : std::initializer_list<QWidget*>{refreshBtn_, start_, safeRemove_, close_})
    row->addWidget(w);
  waitPanel_ = Named(new QWidget(bottom), "WaitPanel");
  waitPanel_->setFixedSize(133, 48);
  waitBox_ = new WaitBox(strip_, waitPanel_);
  waitBox_->setObjectName("PaintBox1");
  waitBox_->setGeometry(0, 16, 145, 17);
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
  // The expected-drive choice belongs to the pages' state: its choice is the settings' at once.
  connection_ = Named(new QComboBox(bottom), "ConnectionChkCmbox");
  connect(connection_, &QComboBox::activated, this, windows::Guarded(ui_, [this] {
            formView_->Take();
            if (formContext_ != nullptr) {
              console::ConnectionChkCmboxChange(*formContext_);
            } else {
              console::ChooseExpectedDrives(form_);
            }
          }));
  row->addWidget(connection_);
  batchPanel_ = Named(new QWidget(bottom), "PanelBatchMode");
  batchLabel_ = Named(new QLabel("Batch Mode Round 1", batchPanel_), "LabelBatchModeRound");
  batchPanel_->hide();
  row->addWidget(batchPanel_);
  row->addStretch(1);
  static_cast<QVBoxLayout*>(centralWidget()->layout())->addWidget(bottom);
  formView_->AddRoot(bottom);
}

void MainWindow::BuildPanels() {
  const int rows = std::max(console::PanelRows(kDesignedPanelArea, kPanelHeight), 1);
  panelArea_->resize(0, 0);
  for (int port = 0; port < PortsWithPanels(); ++port) {
    auto* panel = new PortPanelWidget(port, panelArea_);
    const console::PanelRect r = console::GridRect(port, rows, kPanelWidth, kPanelHeight);
    panel->setGeometry(r.left, r.top, r.width, r.height);
    panel->SetPinned(pin_->isChecked());
    GrowScrollArea(panel->geometry());
    connect(panel, &PortPanelWidget::Moved, this, windows::Guarded(ui_, [this](int p) {
              GrowScrollArea(panels_[static_cast<size_t>(p)]->geometry());
            }));
    connect(panel, &PortPanelWidget::HelpClicked, this,
            windows::Guarded(ui_, [this](int p) { HelpClick(p); }));
    panels_[static_cast<size_t>(port)] = panel;
  }
}

void MainWindow::GrowScrollArea(const QRect& rect) {
  panelArea_->resize(std::max(panelArea_->width(), rect.right() + 1),
                     std::max(panelArea_->height(), rect.bottom() + 1));
}

void MainWindow::ApplyLayoutFile() {
  const platform::ProfileIni ini(setup_.programFolder + std::string(console::kLayoutFile));
  if (!ini.Exists()) return;
  panelArea_->resize(0, 0);
  for (int port = 0; port < PortsWithPanels(); ++port) {
    PortPanelWidget* panel = panels_[static_cast<size_t>(port)];
    const std::string value =
        ini.ReadString(console::kStyleSection, console::PanelName(port), console::kStyleNull);
    if (value != console::kStyleNull) {
      if (const auto r = console::ParseStyleValue(value))
        panel->setGeometry(r->left, r->top, r->width, r->height);
    }
    GrowScrollArea(panel->geometry());
  }
  setGeometry(ini.ReadInt(console::kMainSection, "Left", 0),
              ini.ReadInt(console::kMainSection, "Top", 0),
              ini.ReadInt(console::kMainSection, "Width", 600),
              ini.ReadInt(console::kMainSection, "Height", 600));
}

void MainWindow::SaveLayout() {
  platform::ProfileIni ini(setup_.programFolder + std::string(console::kLayoutFile));
  ini.BeginBatch();
  bool written = ini.EraseSection(console::kStyleSection);
  for (PortPanelWidget* p : panels_) {
    if (p == nullptr) continue;
    const QRect g = p->geometry();
    written = ini.WriteString(console::kStyleSection, console::PanelName(p->Port()),
                              console::FormatStyleValue({g.x(), g.y(), g.width(), g.height()})) &&
              written;
  }
  const QRect w = geometry();
  for (auto [key, value] : {std::pair{"Left", w.x()}, std::pair{"Top", w.y()},
                            std::pair{"Width", w.width()}, std::pair{"Height", w.height()}})
    written = ini.WriteInt(console::kMainSection, key, value) && written;
  written = ini.CommitBatch() && written;
  if (!written) DebugPrint("Cannot write %s\r\n", ini.Path().c_str());
}

PortPanelWidget* MainWindow::Panel(int port) const {
  if (port < 0 || port >= kPortCount) return nullptr;
  return panels_[static_cast<size_t>(port)];
}

int MainWindow::PanelCount() const {
  return static_cast<int>(std::count_if(panels_.begin(), panels_.end(),
                                        [](const PortPanelWidget* p) { return p != nullptr; }));
}

bool MainWindow::SpecialMode() const {
  return TheRunRecords().APGlobal.SpecialMode != 0;
}

bool MainWindow::CheckPassword(std::string_view typed) const {
  return setup_.password && setup_.password(typed);
}

// ---- Drawing ----

void MainWindow::BindModel() {
  console::StationModel* m = model_.get();
  using M = console::StationModel;
  connect(m, &M::portChanged, this, windows::Guarded(ui_, [this](int port) { DrawPort(port); }));
  connect(m, &M::panelsChanged, this, windows::Guarded(ui_, [this] { ShowYield(); }));
  connect(m, &M::yieldChanged, this,
          windows::Guarded(ui_, [this](uint32_t, uint32_t) { ShowYield(); }));
  connect(m, &M::actionsChanged, this, windows::Guarded(ui_, [this] { ShowActions(); }));
  ShowActions();
  // START takes the focus once it is offered (the round that asks still runs meanwhile).
  connect(m, &M::focusStartRequested, this, windows::Guarded(ui_, [this] {
            focusStart_ = true;
            ShowActions();
          }));
  connect(m, &M::lockChanged, this, windows::Guarded(ui_, [this](bool locked) {
            // Unlocking puts the settings lock's own state back on the pages.
            if (!locked)
              ApplyLock(settingsLock_.Click(
                  false, *ui_, [this](std::string_view t) { return CheckPassword(t); }));
          }));
  connect(m, &M::waitPanelChanged, this, windows::Guarded(ui_, [this](bool shown) {
            if (shown) {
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
  connect(m, &M::serialNumbersChanged, this,
          windows::Guarded(ui_, [this](const QString& serial, const QString& uid) {
            if (auto* edit = pages_->findChild<QLineEdit*>("SerialNumEdit")) edit->setText(serial);
            if (auto* edit = pages_->findChild<QLineEdit*>("UIDLEdit")) edit->setText(uid);
          }));
  // The panel is shown with the batch mode setting (the settings' copy onto the controls).
  connect(m, &M::batchRoundChanged, this,
          windows::Guarded(ui_, [this](const QString& text) { batchLabel_->setText(text); }));
  connect(m, &M::batchColourChanged, this, windows::Guarded(ui_, [this](uint32_t colour) {
            batchPanel_->setStyleSheet(
                QString("background-color: #%1;").arg(colour, 6, 16, QLatin1Char('0')));
          }));
  connect(m, &M::safeRemoveColourChanged, this, windows::Guarded(ui_, [this](int colour) {
            const auto c = static_cast<SafeRemoveColour>(colour);
            safeRemove_->setStyleSheet(c == SafeRemoveColour::Green ? "color: #008000;"
                                       : c == SafeRemoveColour::Red ? "color: #ff0000;"
                                                                    : QString());
          }));
  connect(m, &M::captionChanged, this,
          windows::Guarded(ui_, [this](const QString& word) { ShowCaption(word.toStdString()); }));
  connect(m, &M::autoStartEnabled, this, windows::Guarded(ui_, [this] { autoTest_.start(); }));
  // The round's capture: the foreground window once what is pending has been drawn (the main
  // window when no window of the program is active).
  m->SetCaptureProvider([this](QImage& image) {
    QCoreApplication::processEvents();
    QWidget* window = QApplication::activeWindow();
    if (window == nullptr) window = this;
    image = window->grab().toImage();
    return !image.isNull();
  });
  const auto closeLater = [this] { QTimer::singleShot(0, this, [this] { close(); }); };
  connect(m, &M::closeRequested, this, windows::Guarded(ui_, closeLater));
  connect(m, &M::quitRequested, this, windows::Guarded(ui_, closeLater));
  for (PortPanelWidget* panel : panels_) {
    if (panel == nullptr) continue;
    connect(panel->CheckBox(), &QCheckBox::toggled, this,
            windows::Guarded(ui_, [this, port = panel->Port()](bool checked) {
              model_->SetPortChecked(port, checked);
            }));
  }
}

void MainWindow::ShowActions() {
  const console::ActionStates a = model_->Actions();
  start_->setEnabled(a.start);
  refreshBtn_->setEnabled(a.refresh);
  safeRemove_->setEnabled(a.safeRemove);
  abort_->setEnabled(a.abort);
  loadIni_->setEnabled(a.loadIni);
  saveIni_->setEnabled(a.saveIni);
  lock_->setEnabled(a.lock);
  if (autoDetect_ != nullptr) autoDetect_->setEnabled(a.autoDetect);
  pages_->setEnabled(a.settingsArea);
  for (int k = 0; k < pages_->count(); ++k) pages_->widget(k)->setEnabled(a.settingsPages);
  // The panels take no clicks during a round, but stay readable (not greyed).
  panelArea_->setAttribute(Qt::WA_TransparentForMouseEvents, !a.panelsClickable);
  close_->setEnabled(a.close);
  if (focusStart_ && a.start) {
    focusStart_ = false;
    start_->setFocus();
  }
}

void MainWindow::UpdateDrawPanel() {
  model_->Console().UpdateDrawPanel();
}

void MainWindow::DrawPort(int port) {
  PortPanelWidget* panel = Panel(port);
  if (panel == nullptr) return;  // a port found after start-up has no panel
  const console::PortSnapshotPtr snap = model_->Snapshot(port);
  if (!snap) return;
  if (snap->WorkerActive) {
    // A worker's progress: drawn with the next frame, from the newest snapshot then.
    if (repaint_.Mark(port) && !frame_.isActive()) frame_.start();
    return;
  }
  // Progress still waiting for its frame is drawn first: the result replaces only what it shows.
  if (repaint_.Unmark(port)) panel->ApplyProgress(snap->Progress);
  const PortRecord& r = snap->Record;
  panel->ApplyDrawing(console::DrawPort(r, snap->PlugInCount, snap->MaxPlugInCount,
                                        TheStation().SettingBlock.EnSelectDevice != 0));
  if (r.Present == 0 && r.Supported == 0) panel->ClearTexts();  // the drive was taken away
}

void MainWindow::ShowYield() {
  form_.YieldEdit.text = console::YieldText(model_->PassCount(), model_->TotalTestCount());
  yield_->setText(Q(form_.YieldEdit.text));
}

void MainWindow::FlushFrame() {
  for (int port : repaint_.Take()) {
    const console::PortSnapshotPtr snap = model_->Snapshot(port);
    if (snap) panels_[static_cast<size_t>(port)]->ApplyProgress(snap->Progress);
  }
}

// ---- The operator's actions ----

void MainWindow::ExecuteBtnClick() {
  if (!model_->Actions().start) return;
  model_->start();
  model_->RecheckActions();
}

void MainWindow::AbortClick() {
  model_->abort();
}

void MainWindow::RefreshBtnClick() {
  if (!model_->Actions().refresh) return;
  model_->refresh();
  model_->RecheckActions();
}

void MainWindow::SafeRmBtnClick() {
  model_->safeRemove();
  model_->RecheckActions();
}

void MainWindow::LockClick() {
  const QSignalBlocker quiet(lock_);
  ApplyLock(
      settingsLock_.Click(true, *ui_, [this](std::string_view t) { return CheckPassword(t); }));
  lock_->setChecked(!settingsLock_.Unlocked());
}

void MainWindow::ApplyLock(const console::LockView& view) {
  if (!view.changed) return;
  for (console::PageState& page : form_.PageControl1) page.enabled = view.pagesEnabled;
  form_.INISaveBtn.enabled = view.saveEnabled;
  if (view.buttonDown) form_.SpeedButton8.checked = *view.buttonDown;
  ShowLock();
}

void MainWindow::ShowLock() {
  const auto& pages = form_.PageControl1;
  model_->SetSettingsLock(std::all_of(pages.begin(), pages.end(),
                                      [](const console::PageState& p) { return p.enabled; }),
                          form_.INISaveBtn.enabled);
  const QSignalBlocker quiet(lock_);
  lock_->setChecked(form_.SpeedButton8.checked);
}

void MainWindow::ResetPlugInCounterClick() {
  console::ResetPortPlugInCounter(
      *ui_, [this](std::string_view t) { return CheckPassword(t); }, [this] { UpdateDrawPanel(); });
}

void MainWindow::ResetYieldBtnClick() {
  const bool written = console::ResetYieldCounters(model_->Console().Paths.LogDir);
  ShowYield();
  if (!written)
    ui_->Error("Cannot write " + model_->Console().Paths.LogDir +
               std::string(console::kYieldFileName));
}

void MainWindow::ResetLayoutClick() {
  if (pin_->isChecked()) return;
  const int rows = console::PanelRows(scroll_->viewport()->height(), kPanelHeight);
  if (rows == 0) return;
  panelArea_->resize(0, 0);
  for (PortPanelWidget* p : panels_) {
    if (p == nullptr) continue;
    const console::PanelRect r = console::GridRect(p->Port(), rows, kPanelWidth, kPanelHeight);
    p->setGeometry(r.left, r.top, r.width, r.height);
    GrowScrollArea(p->geometry());
  }
}

void MainWindow::HotKey(console::HotKey key) {
  const auto state = hotKeys_.Press(key);
  if (!state) return;
  form_.HotKeyState = *state;
  DebugPrint("######### - %d", static_cast<int>(*state));
  if (*state == console::kEngineeringState) EnterMode(true);
}

void MainWindow::SpecialTipShapeClick(bool ctrlHeld) {
  if (ctrlHeld) EnterMode(false);
}

void MainWindow::EnterMode(bool engineering) {
  console::EnterMode(engineering, form_, *ui_, [this] {
    if (formView_) formView_->Take();
  });
  pages_->setTabVisible(6, true);  // "RD"
  // What the operator typed and has not taken yet stays on the controls.
  if (formView_) formView_->Show();
  // The firmware file choice sees the mode (the default firmware name, the special mode).
  if (settingsPages_) {
    console::BinFileChkClick(settingsPages_->Pages());
    formView_->Show();
  }
}

void MainWindow::ApplyCommandLine() {
  const size_t items = model_ ? model_->Console().Controls.TestItemList.size() : 0;
  if (console::ApplyCommandLine(setup_.commandLine, items)) autoTest_.start();
}

void MainWindow::OnAutoTestTimer() {
  autoTest_.stop();
  if (TheRunRecords().APGlobal.AutoExecute != 0) ExecuteBtnClick();
}

void MainWindow::NoteLocalIp() {
  std::vector<std::string> addresses;
  for (const QHostAddress& address : QNetworkInterface::allAddresses())
    if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
      addresses.push_back(address.toString().toStdString());
  console::NoteLocalIp(addresses);
}

void MainWindow::ShowCaption(const std::string& interfaceWord) {
  interfaceWord_ = interfaceWord;
  const APGlobalRecord& g = TheRunRecords().APGlobal;
  setWindowTitle(Q(console::WindowCaption(interfaceWord_, g.WorkerID, g.KeyNumber)));
  QApplication::setApplicationDisplayName(Q(console::ApplicationTitle(interfaceWord_)));
}

// ---- Life cycle ----

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  // First show: the reset button and the abort button appear, START takes the focus.
  resetPlugIn_->show();
  for (int k : {7, 9, 10}) pages_->setTabVisible(k, false);
  abort_->show();
  if (!start_->isHidden() && start_->isEnabled()) start_->setFocus();
  FirstShow();
}

// ---- The auxiliary windows ----

void MainWindow::CreateWindows() {
  console::MesClientConfig mes;
  mes.programFolder = setup_.programFolder;
  mes_ = std::make_unique<console::MesClient>(mes);
  flashChoice_ = std::make_unique<FormFlashChoicePage>(
      form_,
      [this]() -> console::PagesContext* {
        return settingsPages_ ? &settingsPages_->Pages() : nullptr;
      },
      [this] {
        if (formView_) formView_->Take();
      },
      [this] {
        if (formView_) formView_->Show();
      });
  title_ = new windows::TitleDialog(TheStation().SettingBlock.ShowTitle, this);
  error_ = new windows::ErrorDialog(setup_.programFolder, this);
  flashInfo_ = new windows::FlashDetectResultDialog(*flashChoice_, *ui_, this);
  detail_ = new windows::DetailDialog(this);
  workOrder_ = new windows::WorkOrderDialog(*ui_, this);
  pattern_ = new windows::PatternDialog(*ui_, setup_.programFolder, this);
  rdtReader_ = new windows::RdtReaderDialog(*ui_, setup_.programFolder, this);
  inputBox_ = new windows::InputBoxDialog(*ui_, *mes_, this);
  readFlash_ = new windows::FlashReaderDialog(*ui_, setup_.programFolder, this);
  // The error and detail windows are modal; the detail window's reads run on its own thread, so
  // it is shown without a nested event loop.
  error_->setWindowModality(Qt::ApplicationModal);
  detail_->setWindowModality(Qt::ApplicationModal);
  BindDetection();
  model_->SetInputBox(
      windows::Guarded(ui_, [this](int port, InputBoxMode mode) { inputBox_->Ask(port, mode); }));
}

int MainWindow::ShowTitleWindow() {
  if (title_ == nullptr || TheStation().SettingBlock.ShowTitle == 0) return -1;
  titleResult_ = title_->exec();
  return titleResult_;
}

void MainWindow::FirstShow() {
  if (title_ != nullptr && titleResult_ == QDialog::Accepted) {
    console::TakeTitleAnswer(title_->Core(), form_);
    if (formView_) formView_->Show();
    if (auto* edit = pages_->findChild<QLineEdit*>("SerialNumEdit"))
      edit->setText(Q(form_.SerialNumEdit.text));
    if (auto* check = pages_->findChild<QCheckBox*>("SNIncChk"))
      check->setChecked(form_.SNIncChk.checked);
  }
  if (settingsPages_) {
    // The flash part of the settings applied when its list is there, then the test-item list's
    // check handler (which also chooses the firmware files).
    if (formView_) formView_->Take();
    session_.ApplyChoices();
    if (formView_) formView_->Show();
  }
  if (workOrder_ != nullptr && TheStation().DeviceOptions.EnableWorkOrder != 0) {
    workOrder_->exec();
    if (console::TakeWorkOrderAnswer(workOrder_->Core())) {
      ShowCaption(interfaceWord_);
    } else {
      // An empty answer ends the program; the close runs once the show has finished.
      QMetaObject::invokeMethod(
          this, [this] { close(); }, Qt::QueuedConnection);
    }
  }
  // The test-item list's first entry selected, and its sub page the one shown.
  if (formView_ && !form_.FunCheckListBox.entries.empty()) {
    formView_->Take();
    form_.FunCheckListBox.selected = 0;
    console::SubPageControl(form_.FunCheckListBox, form_.PageControl2);
    formView_->Show();
  }
  // The settings file's checksum only where the settings ask for it.
  form_.CRC32Label.visible = TheStation().SettingBlock.EnCRCLabel != 0;
  formView_->Show();
}

// ---- Flash auto-detection ----

void MainWindow::BindDetection() {
  detection_ = std::make_unique<console::FlashAutoDetect>(
      gate_, static_cast<console::FlashDetectionView&>(*this), *ui_, setup_.programFolder);
  gate_.SetRefresh([this] { model_->rescanTimer(); });
  gate_.onRunningChanged = [this](bool running) { DetectionRunning(running); };
  autoDetect_ = pages_->findChild<QPushButton*>("FlashAutoDetectBtn");
  if (autoDetect_ == nullptr) {
    // The Flash Setting page's form has no button of its own: it goes below the page.
    for (int k = 0; k < pages_->count(); ++k) {
      if (pages_->tabText(k) != "Flash Setting") continue;
      QWidget* tab = pages_->widget(k);
      autoDetect_ = Named(new QPushButton("Auto Detect", tab), "FlashAutoDetectBtn");
      if (tab->layout() != nullptr) tab->layout()->addWidget(autoDetect_);
    }
  }
  if (autoDetect_ != nullptr)
    connect(autoDetect_, &QPushButton::clicked, this,
            windows::Guarded(ui_, [this] { FlashAutoDetectBtnClick(); }));
  // The engineering way in: a button the window never shows.
  auto* hidden = Named(new QToolButton(this), "SpeedButton6");
  hidden->hide();
  connect(hidden, &QToolButton::clicked, this,
          windows::Guarded(ui_, [this] { SpeedButton6Click(); }));
}

void MainWindow::SpeedButton6Click() {
  // A cancelled prompt counts as a wrong password, as an empty answer always has.
  if (!console::AskPassword(*ui_, [this](std::string_view t) { return CheckPassword(t); })) {
    ui_->Message(console::kPasswordFailText);
    return;
  }
  FlashAutoDetectBtnClick();
}

void MainWindow::FlashAutoDetectBtnClick() {
  if (!gate_.DetectAllowed()) return;
  // The detection ends in the page's round trip: a number that trip would refuse ends it before
  // any drive is read or any setting changed.
  if (formContext_ != nullptr) {
    formView_->Take();
    if (!console::GuardUi(*ui_, [this] { console::CheckFormParameter(*formContext_); })) return;
  }
  detection_->FlashAutoDetectBtnClick();
}

void MainWindow::DetectionRunning(bool running) {
  // A removal meanwhile arms no re-scan; START and Refresh wait for the refresh after it.
  model_->SetFlashAutoDetectEnabled(!running);
  model_->SetDetectionRunning(running);
}

bool MainWindow::PortChecked(int port) const {
  const PortPanelWidget* panel = Panel(port);
  return panel != nullptr && panel->Checked();
}

void MainWindow::SetIdle() {
  model_->ClearRunInProgress();
  // The pages are locked again unless the operator unlocked them.
  ApplyLock(
      settingsLock_.Click(false, *ui_, [this](std::string_view t) { return CheckPassword(t); }));
}

void MainWindow::WaitPortsReady(std::function<void()> done) {
  model_->Refresh().WaitPortsReady();
  if (done) done();
}

void MainWindow::ApplyDetected(const console::DetectedChoice& choice) {
  if (formView_) formView_->Take();
  form_.FlashVendorCmbx.index = choice.vendor;
  form_.ChosenPartIndex = choice.part;
  flashChoice_->UpdateFlashList();
  form_.FlashCodeCmBx.index = choice.part;
  form_.FlashChanCmBx.index = choice.channelIndex;
  form_.FlashBankCmBx.index = choice.bankIndex;
  form_.DrvCurrentCmBx.index = choice.drvCurrent;
  SettingBlockRecord& s = TheStation().SettingBlock;
  s.Channel = choice.channel;
  s.Bank = choice.bank;
  s.DrvCurrent = choice.drvCurrent;
  if (choice.bankMapSet) {
    uint8_t* map[] = {&s.FwBankSet0, &s.FwBankSet1, &s.FwBankSet2, &s.FwBankSet3,
                      &s.FwBankSet4, &s.FwBankSet5, &s.FwBankSet6, &s.FwBankSet7};
    for (size_t k = 0; k < choice.bankMap.size(); ++k) *map[k] = choice.bankMap[k];
  }
  if (formView_) formView_->Show();
  flashChoice_->FlashInfoChange();
}

void MainWindow::ShowResult(const console::DetectionResults& results) {
  const Station& station = TheStation();
  flashInfo_->Fill(station.FlashList, results, station.SettingBlock);
  flashInfo_->exec();
}

void MainWindow::ChooseFirmwareFiles() {
  if (settingsPages_) console::BinFileChkClick(settingsPages_->Pages());
  if (formView_) formView_->Show();
}

void MainWindow::HelpClick(int port) {
  if (port < 0 || port >= kPortCount) return;
  currentPort_ = port + 1;
  switch (console::HelpWindowFor(port)) {
    case console::PortWindow::Error:
      error_->ShowPort(port);
      break;
    case console::PortWindow::Detail:
      detail_->ShowPort(port);
      break;
    case console::PortWindow::None:
      break;
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (panelArea_ != nullptr) ResetLayoutClick();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!closed_ && !model_->requestClose()) {
    // A round runs: its workers are stopped; the round's end closes the window.
    event->ignore();
    return;
  }
  if (!closed_) SaveOnClose();
  closed_ = true;
  event->accept();
}

void MainWindow::SaveOnClose() {
  frame_.stop();
  if (startFailure_ != 0) return;
  SaveLayout();
  // The controls into the settings and the settings saved (only when they were loaded), then
  // the counter files.
  formView_->Take();
  settingsFiles_->Close();
}

}  // namespace kx::gui

namespace kx::gui {

// ---- Settings pages ----

void MainWindow::BuildSettingsPages() {
  const auto page = [this](std::string_view caption) {
    for (int k = 0; k < pages_->count(); ++k)
      if (pages_->tabText(k) == Q(caption)) return pages_->widget(k);
    return static_cast<QWidget*>(nullptr);
  };
  // Each page's controls scroll within the settings area.
  const auto fill = [&](std::string_view caption, auto form) {
    QWidget* tab = page(caption);
    auto* scroll = new QScrollArea(tab);
    auto* inner = new QWidget;
    form->setupUi(inner);
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    delete form;
  };
  fill("Test Items", new Ui::TestItemsPage);
  fill("Flash Setting", new Ui::FlashSettingPage);
  fill("Device Setting", new Ui::DeviceSettingPage);
  fill("Identify Setting", new Ui::IdentifySettingPage);
  // The radio buttons of a group exclude each other only within it.
  const std::vector<std::vector<const char*>> groups = {
      {"SNDecimal", "SNHexadecimal"},
      {"LaterChk", "EarlyChk", "EraseChk", "InheritChk"},
      {"UIDDecimal", "UIDHexadecimal"}};
  for (const auto& names : groups) {
    auto* group = new QButtonGroup(pages_);
    for (const char* name : names)
      if (auto* radio = pages_->findChild<QRadioButton*>(name)) group->addButton(radio);
  }
  // The hidden switches: a Ctrl+press on either shape enters the special mode; a Ctrl+click on
  // "Type " shows or hides the DRAM options.
  for (auto [caption, name] :
       {std::pair{"F/W Setting", "SpecialTipShape"}, std::pair{"RDT F/W Setting", "Shape1"}}) {
    auto* shape =
        new PressArea(name, {}, page(caption), [this](bool ctrl) { SpecialTipShapeClick(ctrl); });
    shape->setGeometry(2, 2, 15, 15);
  }
  QWidget* dram = page("Dram Setting");
  auto* dramBox = new QGroupBox("DRAM", dram);
  dramBox->setObjectName("DramGroupBox");
  dramBox->setAccessibleName("DramGroupBox");
  dramBox->setGeometry(80, 2, 300, 120);
  dramBox->hide();
  auto* type = new PressArea("Label27", "Type ", dram, [dramBox](bool ctrl) {
    if (ctrl) dramBox->setVisible(!dramBox->isVisible());
  });
  type->setGeometry(4, 4, 60, 18);
  formView_ = std::make_unique<FormView>(form_, pages_);
}

bool MainWindow::StartSession() {
  session_.SetCapsLockOff(setup_.capsLockOff ? setup_.capsLockOff
                                             : [] { windows::CapsLockOffWhereSupported(); });
  if (!session_.LoadAtStart()) return false;
  settingsPages_ = session_.Pages();
  formContext_ = &settingsPages_->Copy();
  settingsFiles_ = session_.Files();
  connect(loadIni_, &QPushButton::clicked, this, windows::Guarded(ui_, [this] {
            // The load re-applies the lock itself (a file with an MPVersion locks the pages
            // again).
            settingsFiles_->INILoadBtnClick();
            ShowForm();
            ShowLock();
          }));
  // The save takes the controls itself: a refused number saves nothing.
  connect(saveIni_, &QPushButton::clicked, this, windows::Guarded(ui_, [this] {
            formView_->Take();
            settingsFiles_->INISaveBtnClick();
          }));
  return true;
}

void MainWindow::BindForm() {
  if (!formContext_) return;
  console::FillFormChoices(form_, formContext_->channel_choices, formContext_->bank_choices,
                           TheRunRecords().HubPortCount);
  console::ReapplySettingsLock(form_);
  ShowForm();
  formView_->Bind(*settingsPages_);
  // START and the round read the pages through the model.
  model_->SetFormPort(this);
  // The operator's choices (a combo's activated, never its index change) run the pages'
  // handlers on what the controls hold, then show what they changed. A refused number ends the
  // action with its message and the combo shows its choice as before.
  using Combo = console::ComboState console::FormState::*;
  const auto operatorAction = [this](void (*handler)(console::PagesContext&),
                                     Combo combo = nullptr) {
    return [this, handler, combo] {
      const int before = combo != nullptr ? (form_.*combo).index : -1;
      formView_->Take();
      try {
        handler(settingsPages_->Pages());
      } catch (const console::ConversionError&) {
        if (combo != nullptr) (form_.*combo).index = before;
        formView_->Show();
        throw;
      }
      formView_->Show();
    };
  };
  using F = console::FormState;
  const std::pair<const char*, Combo> flashChoices[] = {{"FlashVendorCmbx", &F::FlashVendorCmbx},
                                                        {"FlashCodeCmBx", &F::FlashCodeCmBx},
                                                        {"FlashChanCmBx", &F::FlashChanCmBx},
                                                        {"FlashBankCmBx", &F::FlashBankCmBx}};
  for (const auto& [name, combo] : flashChoices) {
    auto* box = pages_->findChild<QComboBox*>(name);
    if (box == nullptr) continue;
    const auto handler =
        combo == &F::FlashVendorCmbx ? &console::FlashVendorCmbxChange : &console::FlashInfoChange;
    connect(box, &QComboBox::activated, this,
            windows::Guarded(ui_, operatorAction(handler, combo)));
  }
  for (const char* name : {"SataBinChk", "UsbBinChk"})
    if (auto* box = pages_->findChild<QCheckBox*>(name))
      connect(box, &QCheckBox::clicked, this,
              windows::Guarded(ui_, operatorAction(&console::BinFileChkClick)));
  if (auto* items = pages_->findChild<QListWidget*>("FunCheckListBox"))
    connect(items, &QListWidget::itemChanged, this,
            windows::Guarded(ui_, operatorAction(&console::FunCheckListBoxClickCheck)));
}

bool MainWindow::TakeForm() {
  if (!formContext_) return true;
  bool taken = false;
  windows::Guarded(ui_, [this, &taken] {
    formView_->Take();
    // A refused number takes nothing: the action that asked ends with the one message.
    taken = console::GuardUi(*ui_, [this] {
      console::CheckFormParameter(*formContext_);
      console::GetFormParameter(*formContext_);
    });
  })();
  return taken;
}

void MainWindow::ApplyFlashChoice() {
  windows::Guarded(ui_, [this] { console::ChangeGlobalParameter(settingsPages_->Pages()); })();
}

void MainWindow::ShowForm() {
  windows::Guarded(ui_, [this] {
    if (formContext_) console::SetFormParameter(*formContext_);
    formView_->Show();
  })();
}

bool MainWindow::ReadControls(ConsoleControls& controls) {
  bool read = false;
  windows::Guarded(ui_, [this, &controls, &read] {
    formView_->Take();
    const bool batch = TheStation().DeviceOptions.EnBatchMode.load() != 0;
    read = console::GuardUi(*ui_, [&] { console::ReadConsoleControls(form_, batch, controls); });
  })();
  return read;
}

}  // namespace kx::gui
