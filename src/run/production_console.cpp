/*
 * Keeps the main-thread bookkeeping of a production run: which ports have a worker, which drives
 * were left out, and what the run came to. Two notices bound in the constructor carry worker
 * events in: one leads to OnProgress, the other to OnWorkerEnded, which joins the worker and wakes
 * the waiting round after the last one. A round fills started_ and notTested_, and NoteRound then
 * folds these and the port records into outcome_ and the batch state. Texts for the operator pass
 * through Message, and NoteRefusal can reuse the last one as the reason no drive was worked.
 */
#include "run/production_console.h"

#include <algorithm>

#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "platform/platform.h"
#include "platform/profile_ini.h"
#include "run/main_thread.h"
#include "run/run_records.h"
#include "run/test_item_table.h"

namespace kx {

// Hours have no upper limit, so 90,000,000 ms gives "25 Hour ". Zero parts are left out but the
// space after an earlier part stays: 3,723,000 ms gives "1 Hour 2 Min 3 Sec", 3,600,000 ms gives
// "1 Hour " and 999 ms gives nothing.
std::string ElapsedText(uint64_t ms) {
  const uint64_t seconds = ms / 1000;
  std::string text;
  if (const uint64_t hours = seconds / 3600) text += std::to_string(hours) + " Hour ";
  if (const uint64_t minutes = seconds / 60 % 60) text += std::to_string(minutes) + " Min ";
  if (const uint64_t rest = seconds % 60) text += std::to_string(rest) + " Sec";
  return text;
}

// Takes no lock itself: the caller holds PortAccessMutex, as UpdateDrawPanel does.
void CountPendingYield(SettingBlockRecord& settings, const WorkerSlots& workers) {
  RunRecords& run = TheRunRecords();
  for (int port = 0; port < PortsToVisit(run.HubPortCount); ++port) {
    PortRecord& r = run.PortStatusTable[static_cast<size_t>(port)];
    // A port skipped here keeps its pending result, so a later call can still count it once its
    // worker has ended.
    if (!workers.Ended(port) || r.Supported == 0) continue;
    if (r.YieldResult == RunPass) {
      ++settings.TotalTestCount;
      ++settings.NumberOfPass;
    } else if (r.YieldResult == RunFail) {
      // A failure raises the total only; the number of failures is TotalTestCount minus
      // NumberOfPass.
      ++settings.TotalTestCount;
    }
    r.YieldResult = RunNone;
  }
}

// Members are built in the order the class declares them, and the later ones depend on it:
// workers_ takes the address of ended_, and watchdogs_ takes workers_. Keep that order when moving
// fields.
ProductionConsole::ProductionConsole(PortRefresh& refresh, StationEvents& events, UiPort& ui,
                                     const ProductionSteps& steps,
                                     const Watchdogs::TimerFactory& makeTimer)
    : refresh_(refresh),
      view_(events),
      ui_(ui),
      elapsed_([this](uint64_t ms) { view_.ElapsedTimeShown(ms); }),
      steps_(steps),
      progress_([this](int port) { OnProgress(port); }),
      ended_([this](int port) { OnWorkerEnded(port); }),
      workers_(&ended_),
      watchdogs_(workers_, Batch, makeTimer) {
  // Names are appended in id order, so a position in the list follows from the id. Each id in the
  // range needs an entry in the item table, because the lookup's result is used directly.
  for (int id = kFirstTestItem; id <= kLastTestItem; ++id)
    Controls.TestItemList.emplace_back(FindTestItem(static_cast<uint32_t>(id))->ItemName);
  RunRecords& run = TheRunRecords();
  for (int port = 0; port < kPortCount; ++port)
    run.APGlobal.PortTimerId[static_cast<size_t>(port)] = Watchdogs::TimerId(port);
  run.SetProgressNotice(&progress_);
  watchdogs_.SetHandler([this](uint32_t id) { WMTimer(id); });
}

ProductionConsole::~ProductionConsole() {
  // The run records hold a pointer to the member progress_, which must be withdrawn before that
  // member is destroyed.
  TheRunRecords().SetProgressNotice(nullptr);
}

void ProductionConsole::ChooseDailyLogFile() {
  // The kx:: prefix picks the free function; without it the name would mean this method, which
  // takes no arguments.
  kx::ChooseDailyLogFile(Log, Paths.LogDir, platform::TheClock().Now());
}

std::vector<int> ProductionConsole::SelectedDrives() const {
  const RunRecords& run = TheRunRecords();
  std::vector<int> selected;
  for (int port = 0; port < PortsToVisit(run.HubPortCount); ++port)
    if (run.PortStatusTable[static_cast<size_t>(port)].Supported != 0 && view_.PortChecked(port))
      selected.push_back(port);
  return selected;
}

std::vector<int> ProductionConsole::SelectedIdleDrives() const {
  std::vector<int> selected = SelectedDrives();
  std::erase_if(selected, [](int port) { return TheRunRecords().WorkerActive(port); });
  return selected;
}

void ProductionConsole::OnProgress(int port) {
  const PortProgress progress = TheRunRecords().TakeProgress(port);
  if (progress.Watchdog == WatchdogRequest::Kill) watchdogs_.Kill(port);
  view_.PortProgressed(port, progress);
}

void ProductionConsole::OnWorkerEnded(int port) {
  // The join comes first, so the worker is finished with before the check whether all have ended.
  workers_.Join(port);
  if (waitingForWorkers_ && AllWorkersEnded()) {
    // Cleared before the event fires, so one wait is answered once. Workers that end while no
    // round waits fire nothing.
    waitingForWorkers_ = false;
    workersEnded_.Fire();
  }
}

ProductionConsole::Phase ProductionConsole::StartPhase() const {
  if (!starting_) return Phase::Idle;
  if (!inRound_) return Phase::Checks;
  return recording_ ? Phase::Results : Phase::Drives;
}

bool ProductionConsole::AllWorkersEnded() const {
  // True also when started_ is empty, so a round without workers has nothing to wait for.
  return std::ranges::all_of(started_, [this](int port) { return workers_.Ended(port); });
}

void ProductionConsole::SpeedButton9Click() {
  AssertMainThread("ProductionConsole::SpeedButton9Click");
  // Ports whose worker is yet to start are not in started_, so the Abort below cannot reach them;
  // the flag remembers the press for them.
  if (startingWorkers_) abortWhileStarting_ = true;
  watchdogs_.Abort(TickedRoundPorts(), TheStation().DeviceOptions);
}

std::vector<int> ProductionConsole::TickedRoundPorts() const {
  // The round's own ports only: outside a round a refresh may be writing the port table.
  std::vector<int> ports;
  for (int port : started_)
    if (view_.PortChecked(port)) ports.push_back(port);
  return ports;
}

void ProductionConsole::WMTimer(uint32_t id) {
  if (watchdogs_.Expired(id)) UpdateDrawPanel();
}

bool ProductionConsole::CloseRequest() {
  AssertMainThread("ProductionConsole::CloseRequest");
  RunRecords& run = TheRunRecords();
  if (run.RunInProgress == 0) return true;
  // This flag and BatchContinue are set before the workers are stopped, so the round's end already
  // finds that no further round may follow.
  closeRequested_ = true;
  Batch.BatchContinue = 0;
  for (int port : started_) watchdogs_.TimeOut(port);
  return false;
}

void ProductionConsole::UpdateDrawPanel() {
  // The lock covers the counting and is still held during both calls to the view.
  std::lock_guard lock(TheRunRecords().PortAccessMutex);
  CountPendingYield(TheStation().SettingBlock, workers_);
  view_.YieldChanged();
  view_.PanelsChanged();
}

bool ProductionConsole::SaveSettings() {
  if (Paths.IniPath.empty()) return false;
  if (SettingsSaveAllowed && !SettingsSaveAllowed()) return false;
  Station& station = TheStation();
  const ToolIniSave saved =
      SaveToolIni(Paths.IniPath, Ini, station.SettingBlock, station.FlashParam, Paths.Station);
  if (!saved.written) DebugPrint("Cannot save the settings to %s\r\n", Paths.IniPath.c_str());
  return saved.written;
}

bool ProductionConsole::SettingsUsable() {
  const std::string why = SettingsRefusal ? SettingsRefusal() : std::string();
  if (why.empty()) return true;
  Message(why, UiPort::Icon::Error, "Error");
  return false;
}

Task<bool> ProductionConsole::SavePlugInCounts() {
  RunRecords& run = TheRunRecords();
  const APGlobalRecord& g = run.APGlobal;
  // The values are taken here; the file (one replace for all its keys, with its flushes) is
  // written off the main thread.
  const uint32_t maxCount = g.MaxPlugInCount;
  const auto counts = g.PlugInCount;
  const int ports = PortsToVisit(run.HubPortCount);
  bool written = false;
  // The lambda may capture by reference because the suspended coroutine keeps these locals alive
  // until the file work is done.
  co_await OffMainThread([&] {
    platform::ProfileIni ini(Paths.PlugInCountPath);
    ini.BeginBatch();
    written = ini.WriteInt(kPlugInSection, "MaxPlugInCount", static_cast<int32_t>(maxCount));
    // Stops at the first failed write. Keys count from one: port 0 is stored as "PortCount1".
    for (int port = 0; written && port < ports; ++port)
      written = ini.WriteInt(kPlugInSection, "PortCount" + std::to_string(port + 1),
                             static_cast<int32_t>(counts[static_cast<size_t>(port)]));
    // CommitBatch stands on the left of && so that the batch is closed even after a failed write;
    // the earlier failure still makes the result false.
    written = ini.CommitBatch() && written;
  });
  if (!written) RecordFailed(std::string(kPlugInSaveFailedText) + Paths.PlugInCountPath + ".");
  co_return written;
}

void ProductionConsole::Message(std::string_view text, UiPort::Icon icon,
                                std::string_view caption) {
  // Every message while the elapsed time counts ends START's checks or the round: the time
  // stands still behind it.
  elapsed_.Stop();
  lastMessage_ = text;
  ui_.Ask(text, caption, icon, UiPort::Buttons::Ok);
}

void ProductionConsole::RecordFailed(std::string_view text) {
  outcome_.recordFailed = true;
  Message(text, UiPort::Icon::Error, kLogOpenFailedCaption);
}

void ProductionConsole::MarkNotTested(std::span<const int> ports, std::string_view why) {
  RunRecords& run = TheRunRecords();
  std::lock_guard lock(run.PortAccessMutex);
  for (int port : ports) {
    PortRecord& r = run.PortStatusTable[static_cast<size_t>(port)];
    // No result of an earlier round stands for this one.
    r.NotTested = why;
    r.FinalResult = RunNone;
    // Without this, CountPendingYield could count an earlier round's result for a drive that was
    // not tested now.
    r.YieldResult = RunNone;
    r.RowMissing = 0;
    notTested_.push_back(port);
  }
}

// Only an exact match gets an explanation: "over count" becomes "over count (more drives than the
// expected count)", while an unlisted reason comes back unchanged.
std::string NotTestedExplained(std::string_view reason) {
  static constexpr std::pair<std::string_view, std::string_view> kMeanings[] = {
      {kNotReadyText, "the drive stopped answering before the round"},
      {kOverCountText, "more drives than the expected count"},
      {kNoWorkerText, "its worker thread could not be started"},
      {kNoScannedSerialText, "scan its serial number (Refresh) and press START again"},
      {kNoScannedWwnText, "scan its WWN (Refresh) and press START again"},
  };
  std::string text(reason);
  for (const auto& [key, meaning] : kMeanings)
    if (key == reason) text += " (" + std::string(meaning) + ")";
  return text;
}

void ProductionConsole::TellNotTested() {
  if (notTested_.empty()) return;
  // MarkNotTested appends ports call by call, one reason at a time, so they can be out of port
  // order.
  std::ranges::sort(notTested_);
  std::string text = "These drives were not tested:";
  {
    RunRecords& run = TheRunRecords();
    std::lock_guard lock(run.PortAccessMutex);
    for (int port : notTested_)
      text += "\nport " + std::to_string(port + 1) + ": " +
              NotTestedExplained(run.PortStatusTable[static_cast<size_t>(port)].NotTested);
  }
  // Shown after the lock is released, so that waiting for the operator's answer does not hold up
  // users of the port records.
  Message(text, UiPort::Icon::Warning);
}

void ProductionConsole::NoteRefusal(std::string_view why) {
  // The first reason of a START wins. With no `why` given, the last message shown serves as the
  // reason, and the fixed text below is used if there was none.
  if (outcome_.refusal.empty()) outcome_.refusal = why.empty() ? lastMessage_ : std::string(why);
  if (outcome_.refusal.empty()) outcome_.refusal = "START ran no round";
  FailBatch();
}

void ProductionConsole::FailBatch() {
  Batch.BatchAllPassed = 0;
  if (TheStation().DeviceOptions.BatchStopOnError.load() == 1) Batch.BatchContinue = 0;
}

// Example: of three started drives one passes, one passes with RowMissing set and one fails, and a
// fourth was not tested. passed, notRecorded, failed and notTested each grow by 1, roundsRun grows
// by 1 if `result` is not 0, and the batch is failed.
void ProductionConsole::NoteRound(int result) {
  RunRecords& run = TheRunRecords();
  bool passed = result != 0 && !started_.empty() && notTested_.empty();
  {
    std::lock_guard lock(run.PortAccessMutex);
    for (int port : started_) {
      const PortRecord& r = run.PortStatusTable[static_cast<size_t>(port)];
      const bool pass = r.FinalResult == RunPass;
      if (!pass)
        ++outcome_.failed;
      else if (r.RowMissing != 0)
        ++outcome_.notRecorded;
      else
        ++outcome_.passed;
      passed = passed && pass && r.RowMissing == 0;
    }
  }
  outcome_.notTested += static_cast<uint32_t>(notTested_.size());
  // A round that named its drives as not tested ran too: its results say so.
  const bool workedDrives = !started_.empty() || !notTested_.empty();
  if (workedDrives && result != 0) ++outcome_.roundsRun;
  // A round with neither started nor untested drives counts as a refusal even when `result` is 1.
  // NoteRefusal fails the batch itself, so FailBatch is needed only in the other branch.
  if (result == 0 || !workedDrives)
    NoteRefusal();
  else if (!passed)
    FailBatch();
}

}  // namespace kx
