#include "console/station_model.h"

#include "console/port_job.h"
#include "console/program_files.h"
#include "kxlib/station.h"
#include "run/job_support.h"
#include "run/main_thread.h"
#include "run/run_records.h"

namespace kx::console {

namespace {

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

StationModel::StationModel(UiPort& ui, QObject* parent) : StationModel(ui, Options(), parent) {}

StationModel::StationModel(UiPort& ui, Options options, QObject* parent)
    : QObject(parent), ui_(ui), rescanTimer_(std::move(options.RescanTimer)) {
  AssertMainThread("StationModel::StationModel");
  if (!rescanTimer_) rescanTimer_ = std::make_unique<QtOneShotTimer>();
  UiPort& prompts = *this;
  StationEvents& events = *this;
  refresh_ = std::make_unique<PortRefresh>(events, prompts, *rescanTimer_);
  console_ = std::make_unique<ProductionConsole>(
      *refresh_, events, prompts,
      options.Steps != nullptr ? *options.Steps : DefaultProductionSteps(), options.WatchdogTimers);
  safeRemoval_ = std::make_unique<SafeRemoval>(*refresh_, events, prompts);
  startJob_ = std::make_unique<Job>("START");
  removalJob_ = std::make_unique<Job>("Safe Remove");
  refresh_->SetJobNotice([this] { emit jobsChanged(); });
  for (int port = 0; port < kPortCount; ++port) TakeSnapshot(port, nullptr);
  // Every start and end of a job, and of a window's port read, may change what the operator may do.
  connect(this, &StationModel::jobsChanged, this, [this] {
    PublishActions();
    if (closeAfterJobs_ && !refresh_->RefreshJob().Running() && !removalJob_->Running()) {
      closeAfterJobs_ = false;
      emit closeRequested();
    }
  });
  PortJob::SetActivityHook([this](bool) {
    portReads_ = PortJob::RunningCount();
    PublishActions();
  });
  // Which job holds which port decides which port's windows the operator may open.
  Job::WatchHolds(this, [this] { PublishActions(); });
}

StationModel::~StationModel() {
  // The jobs first (a running one is cancelled and waits for its drive work; its steps' clean-up
  // still finds the whole model, which tells nobody any more), then the console: it stops its
  // notices before the refresh it uses goes.
  tearingDown_ = true;
  blockSignals(true);  // the views may be going too
  PortJob::SetActivityHook({});
  Job::UnwatchHolds(this);
  refresh_->SetJobNotice({});
  startJob_->Drop();
  removalJob_->Drop();
  refresh_->DropJob();
  console_.reset();
  safeRemoval_.reset();
  refresh_.reset();
}

PortSnapshotPtr StationModel::Snapshot(int port) const {
  AssertMainThread("StationModel::Snapshot");
  if (port < 0 || port >= kPortCount) return nullptr;
  return snapshots_[static_cast<size_t>(port)];
}

uint32_t StationModel::TotalTestCount() const {
  return TheStation().SettingBlock.TotalTestCount;
}

uint32_t StationModel::PassCount() const {
  return TheStation().SettingBlock.NumberOfPass;
}

bool StationModel::Busy() const {
  return startJob_->Running() || removalJob_->Running() || refresh_->RefreshJob().Running() ||
         console_->Running() || refresh_->Running();
}

void StationModel::RunJob(Job& job, Task<void> task) {
  const bool started = job.Start(std::move(task), [this, &job](std::exception_ptr failure) {
    if (failure) ReportJobFailure(*this, job.Name(), failure);
    emit jobsChanged();
  });
  if (started && job.Running()) emit jobsChanged();
}

StationActivity StationModel::Activity() const {
  StationActivity a;
  a.roundLocked = locked_;
  a.startRunning = startJob_->Running() || console_->Running();
  a.refreshRunning = refresh_->RefreshJob().Running() || refresh_->Running();
  a.removalRunning = removalJob_->Running();
  a.detectionRunning = detectionRunning_;
  a.portReads = portReads_;
  a.startReady = startEnabled_;
  a.startVisible = startVisible_;
  for (int port = 0; port < kPortCount; ++port)
    a.heldPorts[static_cast<size_t>(port)] = Job::HolderOf(port) != nullptr;
  a.pagesUnlocked = pagesUnlocked_;
  a.saveOffered = saveOffered_;
  return a;
}

void StationModel::PublishActions() {
  AssertMainThread("StationModel::PublishActions");
  if (tearingDown_) return;
  const StationActivity now = Activity();
  if (told_ == now) return;
  told_ = now;
  emit actionsChanged();
}

void StationModel::SetStartVisible(bool visible) {
  startVisible_ = visible;
  PublishActions();
}

void StationModel::SetDetectionRunning(bool running) {
  detectionRunning_ = running;
  PublishActions();
}

void StationModel::ClearRunInProgress() {
  AssertMainThread("StationModel::ClearRunInProgress");
  TheRunRecords().RunInProgress = 0;
  PublishActions();
}

void StationModel::SetSettingsLock(bool pagesUnlocked, bool saveOffered) {
  pagesUnlocked_ = pagesUnlocked;
  saveOffered_ = saveOffered;
  PublishActions();
}

void StationModel::SetPortChecked(int port, bool checked) {
  AssertMainThread("StationModel::SetPortChecked");
  if (port < 0 || port >= kPortCount) return;
  if (checked)
    unchecked_.erase(port);
  else
    unchecked_.insert(port);
  if (Busy()) return;  // published with the flow's next change
  TakeSnapshot(port, nullptr);
  emit portChanged(port);
}

void StationModel::TakeSnapshot(int port, const PortProgress* progress) {
  const RunRecords& run = TheRunRecords();
  auto snapshot = std::make_shared<PortSnapshot>();
  snapshot->Port = port;
  const PortSnapshotPtr& last = snapshots_[static_cast<size_t>(port)];
  if (progress != nullptr)
    snapshot->Progress = *progress;
  else if (last)
    snapshot->Progress = last->Progress;
  snapshot->WorkerActive = run.WorkerActive(port);
  snapshot->Checked = !unchecked_.contains(port);
  snapshot->PlugInCount = run.APGlobal.PlugInCount[static_cast<size_t>(port)];
  snapshot->MaxPlugInCount = run.APGlobal.MaxPlugInCount;
  run.ReadPort(port, [&](const PortRecord& record) { snapshot->Record = record; });
  snapshots_[static_cast<size_t>(port)] = std::move(snapshot);
}

// --- Slots -------------------------------------------------------------------------------------

std::string StationModel::StartOffReason() const {
  if (Actions().start) return {};
  const RunRecords& run = TheRunRecords();
  const SettingBlockRecord& s = TheStation().SettingBlock;
  if (Busy()) return "the station is busy";
  if (!startVisible_) return "START is hidden";
  switch (StartOffAfterRefresh(run.BinFilesOk, run.MatchedDeviceCount, s.ConnectDevNum)) {
    case StartOff::ProgramFiles:
      return "START is off: the program files " + std::string(kGdpFileName) + " and " +
             std::string(kSataTestFileName) + " must both be in the program folder " +
             console_->Paths.ProgramFolder;
    case StartOff::NoDrive:
      return "START is off: no drive was found on the station's ports";
    case StartOff::DriveCount:
      return std::string(kConnectionCountText) + " (" + std::to_string(s.ConnectDevNum) +
             " expected, " + std::to_string(run.MatchedDeviceCount) + " found)";
    case StartOff::None:
      break;
  }
  return "START is off until the next port refresh";
}

void StationModel::start() {
  AssertMainThread("StationModel::start");
  if (!Actions().start || closing_) return;
  RunJob(*startJob_, console_->ExecuteBtnClick());
  // START's checks and round work on every drive there is (a window's read keeps its own).
  if (startJob_->Running()) startJob_->HoldFree(kPortCount);
}

void StationModel::abort() {
  AssertMainThread("StationModel::abort");
  console_->SpeedButton9Click();
  // START's checks end at once (their drive work is cancelled); a round's drives are stopped by
  // the abort itself.
  if (console_->Checking()) startJob_->Cancel();
}

void StationModel::refresh() {
  AssertMainThread("StationModel::refresh");
  // Not while START, a round, the removal, the detection or a window's read uses the drives; a
  // refresh asked for during one runs after it.
  if (!Actions().refresh || closing_) return;
  refresh_->RefreshBtnClick();
}

void StationModel::safeRemove() {
  AssertMainThread("StationModel::safeRemove");
  // Only while nothing else uses the drives (the detection and a window's read included).
  if (!Actions().safeRemove || closing_) return;
  RunJob(*removalJob_, safeRemoval_->SafeRmBtnClick());
  if (removalJob_->Running()) removalJob_->HoldFree(kPortCount);
}

bool StationModel::requestClose() {
  AssertMainThread("StationModel::requestClose");
  // No job starts from here on, and every running one ends at its next wait whatever its drive
  // does: START's checks, the refresh, the safe removal, the detection, the windows' reads. A
  // round is not cancelled as a job: it stops its drives as their watchdogs would, so every
  // started drive gets its row.
  closing_ = true;
  refresh_->StopForClose();
  Job::CancelAll(console_->Checking() ? nullptr : startJob_.get());
  if (!console_->CloseRequest()) return false;  // START closes the window at its end
  // A refresh or a safe removal still works the drives and writes the port records: the window
  // closes once it has ended, so its close never reads what the drive work is writing.
  if (refresh_->RefreshJob().Running() || removalJob_->Running()) {
    closeAfterJobs_ = true;
    return false;
  }
  return true;
}

void StationModel::SetSettingsSaveGate(std::function<bool()> allowed) {
  AssertMainThread("StationModel::SetSettingsSaveGate");
  console_->SettingsSaveAllowed = std::move(allowed);
}

void StationModel::SetFormPort(FormPort* pages) {
  AssertMainThread("StationModel::SetFormPort");
  formPort_ = pages;
}

void StationModel::SetInputBox(InputBoxShow show) {
  AssertMainThread("StationModel::SetInputBox");
  inputBox_ = std::move(show);
}

bool StationModel::TakeFormParameters() {
  return formPort_ == nullptr || formPort_->TakeForm();
}

void StationModel::ApplyFlashChoice() {
  if (formPort_ != nullptr) formPort_->ApplyFlashChoice();
}

void StationModel::ShowFormParameters() {
  if (formPort_ != nullptr) formPort_->ShowForm();
}

bool StationModel::ReadControls(ConsoleControls& controls) {
  return formPort_ == nullptr || formPort_->ReadControls(controls);
}

void StationModel::SetCaptureProvider(std::function<bool(QImage&)> capture) {
  AssertMainThread("StationModel::SetCaptureProvider");
  captureProvider_ = std::move(capture);
}

bool StationModel::CaptureForegroundWindow(QImage& image) {
  return captureProvider_ && captureProvider_(image);
}

void StationModel::rescanTimer() {
  AssertMainThread("StationModel::rescanTimer");
  if (closing_) return;
  refresh_->OnRescanTimer();
}

bool StationModel::startDeviceEvents() {
  AssertMainThread("StationModel::startDeviceEvents");
  return refresh_->StartDeviceEvents();
}

// --- What the machinery tells ------------------------------------------------------------------

void StationModel::PortProgressed(int port, const PortProgress& progress) {
  if (port < 0 || port >= kPortCount) return;
  TakeSnapshot(port, &progress);
  emit portChanged(port);
  emit portProgressed(port);
}

void StationModel::PanelsChanged() {
  RunRecords& run = TheRunRecords();
  for (int port = 0; port < kPortCount; ++port) {
    TakeSnapshot(port, nullptr);
    // A drawn drive's WWN is its bar-code WWN from now on (a running port is not drawn).
    const PortSnapshot& s = *snapshots_[static_cast<size_t>(port)];
    if (!s.WorkerActive && s.Record.Supported != 0 && !s.Record.WWN.empty())
      run.APGlobal.PortBarcodeWWN[static_cast<size_t>(port)] = s.Record.WWN;
  }
  for (int port = 0; port < PortsToVisit(TheRunRecords().HubPortCount); ++port)
    emit portChanged(port);
  emit panelsChanged();
  PublishActions();
}

void StationModel::PortCleared(int port) {
  if (port < 0 || port >= kPortCount) return;
  TakeSnapshot(port, nullptr);
  auto cleared = std::make_shared<PortSnapshot>(*snapshots_[static_cast<size_t>(port)]);
  cleared->Progress = {};
  snapshots_[static_cast<size_t>(port)] = std::move(cleared);
  emit portChanged(port);
}

void StationModel::YieldChanged() {
  emit yieldChanged(TotalTestCount(), PassCount());
}

void StationModel::RefreshDone() {
  emit refreshDone();
  PublishActions();
}

void StationModel::RoundStarted() {
  roundRunning_ = true;
  emit roundStarted();
  PublishActions();
}

void StationModel::RoundEnded() {
  roundRunning_ = false;
  emit roundEnded();
  PublishActions();
}

void StationModel::WaitPanelShown(bool shown) {
  waitPanel_ = shown;
  emit waitPanelChanged(shown);
}

void StationModel::ElapsedTimeShown(uint64_t elapsedMs) {
  elapsedMs_ = elapsedMs;
  elapsed_ = Text(kx::ElapsedText(elapsedMs));
  emit elapsedTimeChanged(elapsed_);
}

void StationModel::SerialNumbersShown(std::string_view serial, std::string_view uid) {
  if (formPort_ != nullptr) formPort_->ShowCounters(serial, uid);
  emit serialNumbersChanged(Text(serial), Text(uid));
}

void StationModel::BatchRoundShown(std::string_view text) {
  emit batchRoundChanged(Text(text));
}

void StationModel::BatchPanelColourShown(uint32_t colour) {
  emit batchColourChanged(colour);
}

void StationModel::WindowLocked(bool locked) {
  locked_ = locked;
  emit lockChanged(locked);
  PublishActions();
}

void StationModel::StartEnabled(bool enabled) {
  startEnabled_ = enabled;
  emit startEnabledChanged(enabled);
  PublishActions();
}

bool StationModel::StartVisibleAndEnabled() const {
  return startVisible_ && startEnabled_;
}

void StationModel::FocusStart() {
  emit focusStartRequested();
}

void StationModel::SafeRemoveColourShown(SafeRemoveColour colour) {
  emit safeRemoveColourChanged(static_cast<int>(colour));
}

void StationModel::CaptionShown(std::string_view interfaceWord) {
  if (interfaceWord.empty()) return;  // the caption keeps its word
  emit captionChanged(Text(interfaceWord));
}

void StationModel::AutoStartEnabled() {
  emit autoStartEnabled();
}

bool StationModel::ShowInputBox(int port, InputBoxMode mode) {
  if (!inputBox_) return false;
  inputBoxShown_ = true;
  struct Shown {
    bool& flag;
    ~Shown() { flag = false; }
  } shown{inputBoxShown_};
  inputBox_(port, mode);
  return true;
}

// --- Prompts -----------------------------------------------------------------------------------

UiPort::Answer StationModel::Ask(std::string_view text, std::string_view caption, Icon icon,
                                 Buttons buttons) {
  AssertMainThread("StationModel::Ask");
  emit messageShown(Text(text), Text(caption));
  return ui_.Ask(text, caption, icon, buttons);
}

std::optional<std::string> StationModel::Input(std::string_view caption, std::string_view prompt,
                                               std::string_view initial, bool masked) {
  AssertMainThread("StationModel::Input");
  return ui_.Input(caption, prompt, initial, masked);
}

std::optional<std::string> StationModel::OpenFileName(std::string_view caption,
                                                      std::string_view folder,
                                                      std::string_view filter) {
  AssertMainThread("StationModel::OpenFileName");
  return ui_.OpenFileName(caption, folder, filter);
}

std::optional<std::string> StationModel::SaveFileName(std::string_view caption,
                                                      std::string_view folder,
                                                      std::string_view filter,
                                                      ExistingFile existing) {
  AssertMainThread("StationModel::SaveFileName");
  return ui_.SaveFileName(caption, folder, filter, existing);
}

}  // namespace kx::console
