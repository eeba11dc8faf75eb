#include "main/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QScreen>
#include <QShortcut>
#include <cstdio>

#include "console/program_files.h"
#include "console/window_caption.h"
#include "console/window_rules.h"
#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "main/widget_names.h"
#include "run/run_records.h"
#include "windows/detail_dialog.h"
#include "windows/error_dialog.h"
#include "windows/input_box_dialog.h"
#include "windows/title_dialog.h"
#include "windows/window_support.h"

namespace kx::gui {
namespace {

// The window's designed client size and the panels' share of its height.
constexpr int kDesignedWidth = 1192;
constexpr int kDesignedHeight = 755;
constexpr int kDesignedPanelArea = kDesignedHeight - 185 - 42 - 57 - 22 - 20;

}  // namespace

MainWindow::MainWindow(MainWindowSetup setup, QWidget* parent)
    : QMainWindow(parent),
      setup_(std::move(setup)),
      session_(*setup_.session),
      ui_(&session_.Ui()),
      model_(session_.ModelPtr()),
      form_(session_.Form()),
      pagesView_(session_, *ui_),
      panels_(*model_, *ui_, session_.ProgramFolder() + std::string(console::kLayoutFile)) {
  setup_.programFolder = session_.ProgramFolder();
  Named(this, "MainForm");
  ShowCaption(interfaceWord_);
  autoTest_.setSingleShot(true);
  autoTest_.setInterval(kAutoStartMs);
  connect(&autoTest_, &QTimer::timeout, this, windows::Guarded(ui_, [this] { OnAutoTestTimer(); }));
  // The switches' flags (the item list is not filled yet).
  ApplyCommandLine();
  model_->SetStartVisible(true);
  BuildLayout();
  ShowActions();

  // The program files, the choice tables, the settings and the program files again.
  if (!pagesView_.StartSession(loadIni_, saveIni_, setup_.capsLockOff, [this] { ShowLock(); })) {
    startFailure_ = session_.FailureStatus();
    return;
  }
  const uint32_t hubPorts = console::ScanPortsAtStart([this] { model_->Refresh().ScanPorts(); });
  session_.RescanTimer().Arm(kRescanAtStartMs, [this] { model_->rescanTimer(); });
  if (hubPorts > kPortCount) {
    char text[160];
    std::snprintf(text, sizeof text, console::kPortLimitText.data(), kPortCount);
    ui_->Error(text);  // the start ends here
    startFailure_ = 1;
    return;
  }
  resize(kDesignedWidth, kDesignedHeight);
  if (const QScreen* screen = QApplication::primaryScreen(); screen != nullptr)
    move(screen->availableGeometry().center() - rect().center());
  panels_.BuildPanels(kDesignedPanelArea, pin_->isChecked(), [this](int p) { HelpClick(p); });
  BindModel();
  panels_.ApplyLayoutFile(*this);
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
  Relock();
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
  pagesView_.Bind();
  CreateWindows();
}

MainWindow::~MainWindow() {
  panels_.StopDrawing();
  waitTimer_.stop();
  // The windows go first: they use the MES client, the flash page and the model.
  detection_.reset();
  aux_.DeleteWindows();
  if (model_) {
    model_->Refresh().StopDeviceEvents();
    // The session may outlive the window.
    model_->SetCaptureProvider({});
    model_->SetFormPort(nullptr);
    model_->SetInputBox({});
  }
  model_.reset();
}

PortPanelWidget* MainWindow::Panel(int port) const {
  return panels_.Panel(port);
}

int MainWindow::PanelCount() const {
  return panels_.PanelCount();
}

bool MainWindow::SpecialMode() const {
  return TheRunRecords().APGlobal.SpecialMode != 0;
}

bool MainWindow::CheckPassword(std::string_view typed) const {
  return setup_.password && setup_.password(typed);
}

void MainWindow::ShowForm() {
  pagesView_.ShowForm();
}

void MainWindow::SaveLayout() {
  panels_.SaveLayout(*this);
}

void MainWindow::FlushFrame() {
  panels_.FlushFrame();
}

bool MainWindow::PanelsWaiting() const {
  return panels_.Waiting();
}

// ---- Drawing ----

void MainWindow::BindModel() {
  console::StationModel* m = model_.get();
  using M = console::StationModel;
  connect(m, &M::portChanged, this,
          windows::Guarded(ui_, [this](int port) { panels_.DrawPort(port); }));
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
            if (!locked) Relock();
          }));
  BindBars();
  connect(m, &M::captionChanged, this,
          windows::Guarded(ui_, [this](const QString& word) { ShowCaption(word.toStdString()); }));
  connect(m, &M::autoStartEnabled, this, windows::Guarded(ui_, [this] { autoTest_.start(); }));
  // The round's capture: the foreground window (the main window when no window of the program is
  // active), rendered as it stands now: grab() paints the widgets afresh.
  m->SetCaptureProvider([this](QImage& image) {
    QWidget* window = QApplication::activeWindow();
    if (window == nullptr) window = this;
    image = window->grab().toImage();
    return !image.isNull();
  });
  const auto closeLater = [this] { QTimer::singleShot(0, this, [this] { close(); }); };
  connect(m, &M::closeRequested, this, windows::Guarded(ui_, closeLater));
  connect(m, &M::quitRequested, this, windows::Guarded(ui_, closeLater));
}

void MainWindow::ShowActions() {
  const console::ActionStates a = model_->Actions();
  start_->setEnabled(a.start);
  refreshBtn_->setEnabled(a.refresh);
  safeRemove_->setEnabled(a.safeRemove);
  abort_->setEnabled(a.abort);
  settingsFile_->setEnabled(a.settingsFile);
  loadIni_->setEnabled(a.loadIni);
  saveIni_->setEnabled(a.saveIni);
  lock_->setEnabled(a.lock);
  if (QPushButton* detect = AutoDetectButton(); detect != nullptr) detect->setEnabled(a.autoDetect);
  pages_->setEnabled(a.settingsArea);
  for (int k = 0; k < pages_->count(); ++k) pages_->widget(k)->setEnabled(a.settingsPages);
  // The panels take no clicks during a round, but stay readable (not greyed).
  panels_.Area()->setAttribute(Qt::WA_TransparentForMouseEvents, !a.panelsClickable);
  // A port a job holds (a detection, a window's read, the refresh) opens no window of its own.
  for (int port = 0; port < kPortCount; ++port)
    if (PortPanelWidget* panel = panels_.Panel(port); panel != nullptr)
      panel->HelpButton()->setEnabled(a.portWindows[static_cast<size_t>(port)]);
  resetPlugIn_->setEnabled(a.plugInReset);
  close_->setEnabled(a.close);
  if (focusStart_ && a.start) {
    focusStart_ = false;
    start_->setFocus();
  }
}

void MainWindow::UpdateDrawPanel() {
  model_->Console().UpdateDrawPanel();
}

void MainWindow::ShowYield() {
  form_.YieldEdit.text = console::YieldText(model_->PassCount(), model_->TotalTestCount());
  yield_->setText(Q(form_.YieldEdit.text));
}

// ---- The operator's actions ----

void MainWindow::ExecuteBtnClick() {
  if (!model_->Actions().start) return;
  model_->start();
}

void MainWindow::AbortClick() {
  model_->abort();
}

void MainWindow::RefreshBtnClick() {
  model_->refresh();
}

void MainWindow::SafeRmBtnClick() {
  model_->safeRemove();
}

void MainWindow::LockClick() {
  const QSignalBlocker quiet(lock_);
  ApplyLock(settingsLock_.Click(true, *ui_, check_));
  lock_->setChecked(!settingsLock_.Unlocked());
}

void MainWindow::ApplyLock(const console::LockView& view) {
  if (console::ApplyLockView(view, form_)) ShowLock();
}

void MainWindow::Relock() {
  ApplyLock(settingsLock_.Click(false, *ui_, check_));
}

void MainWindow::ShowLock() {
  model_->SetSettingsLock(console::AllPagesEnabled(form_), form_.INISaveBtn.enabled);
  const QSignalBlocker quiet(lock_);
  lock_->setChecked(form_.SpeedButton8.checked);
}

void MainWindow::ResetPlugInCounterClick() {
  if (!model_->Actions().plugInReset) return;
  // A refresh that began while the password was asked redraws the panels at its end.
  console::ResetPortPlugInCounter(*ui_, check_, [this] {
    if (model_->Actions().plugInReset) UpdateDrawPanel();
  });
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
  panels_.ResetLayout();
}

void MainWindow::HotKey(console::HotKey key) {
  const auto state = hotKeys_.Press(key);
  if (!state) return;
  form_.HotKeyState = *state;
  DebugPrint("######### - %d", static_cast<int>(*state));
  if (*state == console::kEngineeringState) pagesView_.EnterMode(true);
}

void MainWindow::SpecialTipShapeClick(bool ctrlHeld) {
  if (ctrlHeld) pagesView_.EnterMode(false);
}

void MainWindow::ApplyCommandLine() {
  if (console::ApplyCommandLine(setup_.commandLine, form_.FunCheckListBox)) autoTest_.start();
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
  // The caption alone: Qt's platform layer appends the application's display name to every
  // window title that does not end with it, so a title without the operator part set as the
  // display name would show the caption twice (another interface word, the work order).
  setWindowTitle(Q(console::WindowCaption(interfaceWord_, g.WorkerID, g.KeyNumber)));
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
  aux_.Create(*this, form_, pagesView_, *ui_, setup_.programFolder);
  detection_ = std::make_unique<DetectionBinding>(
      DetectionParts{&session_, &pagesView_, &aux_, &panels_, check_,
                     [this] {
                       model_->ClearRunInProgress();
                       Relock();
                     }},
      *this, *pages_);
  model_->SetInputBox(windows::Guarded(
      ui_, [this](int port, InputBoxMode mode) { aux_.inputBox->Ask(port, mode); }));
}

int MainWindow::ShowTitleWindow() {
  return aux_.ShowTitle();
}

void MainWindow::FirstShow() {
  if (const console::TitleCore* title = aux_.AcceptedTitle()) pagesView_.TakeTitleAnswer(*title);
  pagesView_.ApplyChoices();
  switch (aux_.AskWorkOrder()) {
    case AuxWindows::WorkOrder::Answered:
      ShowCaption(interfaceWord_);
      break;
    case AuxWindows::WorkOrder::Refused:
      // An empty answer ends the program; the close runs once the show has finished.
      QMetaObject::invokeMethod(
          this, [this] { close(); }, Qt::QueuedConnection);
      break;
    case AuxWindows::WorkOrder::NotAsked:
      break;
  }
  pagesView_.SelectFirstItem();
}

void MainWindow::HelpClick(int port) {
  if (port < 0 || port >= kPortCount) return;
  if (!model_->Actions().portWindows[static_cast<size_t>(port)]) return;
  currentPort_ = port + 1;
  switch (console::HelpWindowFor(port)) {
    case console::PortWindow::Error:
      aux_.error->ShowPort(port);
      break;
    case console::PortWindow::Detail:
      aux_.detail->ShowPort(port);
      break;
    case console::PortWindow::None:
      break;
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (panels_.Area() != nullptr) ResetLayoutClick();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A serial-number box open (a SIGTERM reaches the window through it) closes as its Cancel, an
  // MES exchange in it ended; the refresh that asked opens no further box.
  if (!closed_ && aux_.inputBox != nullptr) aux_.inputBox->CloseForShutdown();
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
  panels_.StopDrawing();
  if (startFailure_ != 0) return;
  SaveLayout();
  // The controls into the settings and the settings saved (only when they were loaded), then
  // the counter files.
  pagesView_.Take();
  pagesView_.Files()->Close();
}

}  // namespace kx::gui
