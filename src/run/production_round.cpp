// RunProductionRound: from the moment START has passed its checks until every drive of the round
// has its result on screen and in the result log.
#include <QImage>
#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <optional>

#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "platform/platform.h"
#include "run/error_reports.h"
#include "run/main_thread.h"
#include "run/production_console.h"
#include "run/production_worker.h"
#include "run/screen_capture.h"
#include "run/worker_param.h"

namespace kx {

namespace {

constexpr int kPreformat = 7;
constexpr int kDownload = 8;

// The drive work's answer, the work run off the main thread.
Task<bool> OffMainPassed(std::function<bool()> work) {
  bool passed = false;
  co_await OffMainThread([&passed, &work] { passed = work(); });
  co_return passed;
}

// The firmware version number (FwVersionNumber read as a decimal integer; 0 when it is none).
uint32_t FirmwareVersionNumber() {
  const std::string& text = TheRunRecords().APGlobal.FwVersionNumber;
  uint32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// A table that was not got whole leaves no file behind: put back later, a cut table would name
// too few blocks (a later-bad table none at all).
bool TableGot(bool got, const std::string& path) {
  if (got) return true;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return false;
}

}  // namespace

std::string ProductionConsole::TablePath(const std::string& edit) const {
  return std::filesystem::path(edit).is_absolute() ? edit : Paths.ProgramFolder + edit;
}

Task<int> ProductionConsole::RunProductionRound(uint64_t elapsedOrigin) {
  AssertMainThread("ProductionConsole::RunProductionRound");
  view_.RoundStarted();
  // However the round ends, its elapsed time stands and START's checks are over.
  struct Ended {
    ProductionConsole& console;
    ~Ended() {
      console.elapsed_.Stop();
      console.ShowDriveChecks(false);
      console.view_.RoundEnded();
    }
  } ended{*this};
  Station& station = TheStation();
  RunRecords& run = TheRunRecords();
  SettingBlockRecord& settings = station.SettingBlock;
  platform::Clock& clock = platform::TheClock();
  const platform::LocalTime start = clock.Now();
  elapsed_.Start(elapsedOrigin);  // goes on as START counts it
  started_.clear();
  notTested_.clear();
  tableOperation_ = false;
  {
    // What the last round said of its drives gives way to this round's.
    std::lock_guard lock(run.PortAccessMutex);
    for (int port = 0; port < kPortCount; ++port) {
      if (run.WorkerActive(port)) continue;
      PortRecord& r = run.PortStatusTable[static_cast<size_t>(port)];
      r.NotTested.clear();
      r.RowMissing = 0;
    }
  }
  // The drives found and selected when START was pressed: each is tested or named as not tested.
  const std::vector<int> chosen = SelectedIdleDrives();

  const bool animation = run.ConnectedDrives != 0;
  if (animation) {
    RunEvent = false;
    view_.WaitPanelShown(true);  // drawn while the next step waits
  }
  auto endWait = [&] {
    RunEvent = true;
    if (animation) view_.WaitPanelShown(false);
  };

  // Every selected drive is put into vendor mode and the ports matched again: START's last check
  // of the drives, shown as the checks are. A close request or an abort cancels it between two
  // drives, and the round ends before any serial number is handed out.
  ShowDriveChecks(true);
  co_await refresh_.WaitPortsReady();
  ShowDriveChecks(false);
  if (closeRequested_ || JobCancelRequested()) {
    endWait();
    co_return 1;
  }
  if (run.ConnectedDrives == 0 ||
      (settings.ConnectDevNum != 0 && settings.ConnectDevNum != run.ConnectedDrives)) {
    Message(kConnectionCountText);
    endWait();
    co_return 0;
  }
  steps_.SetFormatRetryLimit(run.ConnectedDrives * 5);
  // The controls as START checked them (the pages are locked meanwhile); a refused number or a
  // close request ends the round before any drive is worked on.
  if (closeRequested_ || !TakeControls()) {
    endWait();
    co_return 1;
  }
  view_.ApplyFlashChoice();
  view_.ShowFormParameters();

  std::vector<int> selected = SelectedIdleDrives();
  {
    // A drive that stopped answering in the vendor-mode pass is no longer matched.
    std::vector<int> dropped;
    std::ranges::set_difference(chosen, selected, std::back_inserter(dropped));
    MarkNotTested(dropped, kNotReadyText);
  }
  // From here the round works its drives as a whole: a close stops them as their watchdogs
  // would, never by cancelling START's job (each started drive gets its row).
  inRound_ = true;
  struct RoundPhase {
    bool& flag;
    bool& recording;
    ~RoundPhase() { flag = recording = false; }
  } roundPhase{inRound_, recording_};
  if (TableMode == 1 && !selected.empty()) {
    tableOperation_ = true;
    co_await TableOperation(selected.front());
    endWait();
    co_return 1;
  }

  // A close request that came while the round got ready: no serial number is handed out and no
  // worker starts (nothing serves events from here until the workers run).
  if (closeRequested_) {
    endWait();
    co_return 1;
  }
  IdentityHandout handout(settings, run.APGlobal, RebuildMode == 1);
  // A special-mode round that downloads without a pre-format tells the download so; every round
  // decides it anew.
  const bool downloadOnly = run.APGlobal.SpecialMode == 1 &&
                            settings.TestItemEnable[kPreformat] == 0 &&
                            settings.TestItemEnable[kDownload] != 0;
  station.DeviceOptions.DownloadWithoutPreformat = downloadOnly ? 1 : 0;

  if (selected.size() > run.ConnectedDrives) {
    MarkNotTested(std::span(selected).subspan(run.ConnectedDrives), kOverCountText);
    selected.resize(run.ConnectedDrives);
  }
  // A drive whose number is to be scanned and was not is never given the counter's number: the
  // same number would go to every such drive.
  std::erase_if(selected, [&](int port) {
    const std::string_view missing = handout.MissingScan(port);
    if (!missing.empty()) MarkNotTested(std::span(&port, 1), missing);
    return !missing.empty();
  });
  // The counters as they were, so a round that cannot save its advanced counters hands nothing out.
  const std::string serialBefore = settings.SerialNum;
  const std::string uidBefore = settings.UID;
  const std::string savedSerialBefore = run.APGlobal.SavedSerialNum;
  const uint32_t reuseNextBefore = run.APGlobal.ReuseSNNext;
  std::vector<WorkerParam> params;
  const platform::LocalTime today = clock.Now();
  for (int port : selected) {
    params.push_back(MakeWorkerParam(port, static_cast<int>(RebuildMode)));
    handout.HandOut(port, run.PortStatusTable[static_cast<size_t>(port)], today);
  }
  // The advanced counters are on disk before any drive is worked on: a round whose counters
  // cannot be saved does not start, or a station that died in it could hand the numbers out again.
  const bool advanced = settings.SerialNum != serialBefore || settings.UID != uidBefore ||
                        run.APGlobal.ReuseSNNext != reuseNextBefore;
  if (!SaveSettings() && advanced) {
    settings.SerialNum = serialBefore;
    settings.UID = uidBefore;
    run.APGlobal.SavedSerialNum = savedSerialBefore;
    run.APGlobal.ReuseSNNext = reuseNextBefore;
    for (const WorkerParam& param : params) ReleaseWorkerParam(param);
    RecordFailed(RecordFailureText(kCounterSaveFailedText, std::array{Paths.IniPath}));
    endWait();
    co_return 0;
  }
  // The edits show the counters as saved: a save of the settings meanwhile keeps them.
  view_.SerialNumbersShown(settings.SerialNum, settings.UID);

  // The workers are joined and their ports released once they have ended; a round dropped while
  // they run (its job destroyed with its owner) stops them as their watchdogs would first.
  struct Release {
    Release(ProductionConsole& c, const std::vector<WorkerParam>& p) : console(c), params(p) {}
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    ProductionConsole& console;
    const std::vector<WorkerParam>& params;
    bool ended = false;
    ~Release() {
      if (!ended)
        for (int port : console.started_) console.watchdogs_.TimeOut(port);
      for (const WorkerParam& param : params) {
        console.workers_.Join(param.Port);
        console.watchdogs_.Kill(param.Port);
        ReleaseWorkerParam(param);
      }
    }
  };
  std::optional<Release> release;

  WorkerEnvironment env;
  env.Steps = &steps_;
  env.Workers = &workers_;
  env.Batch = &Batch;
  env.Options = &station.DeviceOptions;
  env.Files = &FirmwareFiles;
  env.LogDir = Paths.LogDir;
  env.FwVersionNumber = FirmwareVersionNumber();
  env.ProgramFolder = Paths.ProgramFolder;
  started_.clear();
  release.emplace(*this, params);
  startingWorkers_ = true;
  abortWhileStarting_ = false;
  size_t made = 0;
  for (const WorkerParam& param : params) {
    env.BarcodeSN = run.APGlobal.PortBarcodeSN[static_cast<size_t>(param.Port)];
    watchdogs_.Arm(param.Port, param.SettingCopy().TimeOut);
    if (workers_.Start(param.Port, [param, env] { PortWorkerThread(param, env); })) {
      started_.push_back(param.Port);
    } else {
      watchdogs_.Kill(param.Port);
      MarkNotTested(std::span(&param.Port, 1), kNoWorkerText);
    }
    // A thread start takes its time on a busy machine (a millisecond and more on a virtual one):
    // the event loop gets a turn after every kWorkersPerTurn of them.
    if (++made % kWorkersPerTurn == 0 && made < params.size()) co_await EventLoopTurn();
  }
  startingWorkers_ = false;
  // An abort or a close served between two groups reaches the workers started after it too.
  if (abortWhileStarting_) watchdogs_.Abort(TickedRoundPorts(), TheStation().DeviceOptions);
  if (closeRequested_)
    for (int port : started_) watchdogs_.TimeOut(port);
  co_await WaitForWorkers();
  // The drives are done: the elapsed time stands until the round's end shows its own.
  elapsed_.Stop();
  recording_ = true;
  release->ended = true;
  release.reset();

  endWait();
  view_.SerialNumbersShown(settings.SerialNum, settings.UID);
  co_await EndOfRound(selected, start, handout);
  TellNotTested();
  co_return 1;
}

Task<void> ProductionConsole::WaitForWorkers() {
  if (AllWorkersEnded()) co_return;
  // OnWorkerEnded fires the event once the round's last worker has ended.
  waitingForWorkers_ = true;
  struct Waiting {
    bool& flag;
    ~Waiting() { flag = false; }
  } waiting{waitingForWorkers_};
  co_await workersEnded_;
}

void ProductionConsole::ShowDriveChecks(bool running) {
  if (checksShown_ == running) return;
  checksShown_ = running;
  view_.DriveChecksShown(running);
}

Task<void> ProductionConsole::EndOfRound(std::span<const int> selected,
                                         const platform::LocalTime& start,
                                         IdentityHandout& handout) {
  Station& station = TheStation();
  RunRecords& run = TheRunRecords();
  SettingBlockRecord& settings = station.SettingBlock;
  const APGlobalRecord& g = run.APGlobal;

  // The files are written off the main thread (the rows append with a flush each) from copies
  // taken here: the window goes on drawing meanwhile and never sees a record being written.
  PortTable table;
  {
    std::lock_guard lock(run.PortAccessMutex);
    table = run.PortStatusTable;
  }
  const SettingBlockRecord settingsNow = settings;
  const std::vector<std::string> testItems(Controls.TestItemList.begin(),
                                           Controls.TestItemList.end());
  const std::string workerId = g.WorkerID;
  const std::string keyNumber = g.KeyNumber;
  const std::string weekCode = g.WeekCode;
  ResultRowsRequest request;
  request.log = &Log;
  request.logDir = Paths.LogDir;
  request.ports = selected;
  request.table = &table;
  request.matchedDeviceCount = run.MatchedDeviceCount;
  request.settings = &settingsNow;
  request.testItemList = testItems;
  request.workerId = workerId;
  request.keyNumber = keyNumber;
  request.weekCode = weekCode;
  request.start = start;
  request.singleExecuteResult = g.SingleExecuteResult != 0;
  if (station.DeviceOptions.EnBatchMode.load() != 0)
    request.batchRound = Controls.RepeatTimes - Batch.BatchRoundsLeft + 1;
  request.readFreeBlocks = ReadFreeBlockValues;  // the drive is read where the rows are written
  ResultRowsResult rows;
  co_await OffMainThread([&] { rows = WriteResultRows(request); });
  if (!rows.rowless.empty()) {
    // A record that cannot be written is never a pass: a drive without its row is not counted
    // in the yield, and its panel says that its row is missing.
    std::lock_guard lock(run.PortAccessMutex);
    for (int port : rows.rowless) {
      PortRecord& r = run.PortStatusTable[static_cast<size_t>(port)];
      r.YieldResult = RunNone;
      r.RowMissing = 1;
    }
  }
  if (!rows.written) {
    // The round ends here; the drives' results stay on their panels until the next round.
    UpdateDrawPanel();
    RecordFailed(RecordFailureText(kLogOpenFailedText, rows.unwrittenFiles));
    co_return;
  }
  if (!rows.rowless.empty()) {
    std::string ports;
    for (int port : rows.rowless) ports += (ports.empty() ? "" : ", ") + std::to_string(port + 1);
    RecordFailed(std::string(kRowsRefusedText) + Log.LogFileName + " (port " + ports +
                 "): these drives are not recorded.");
  }
  if (!rows.othersWritten) {
    std::vector<std::string> others = rows.unwrittenFiles;
    std::erase(others, Log.LogFileName);
    RecordFailed(RecordFailureText(kOtherResultFilesFailedText, others));
  }
  view_.ElapsedTimeShown(elapsed_.ElapsedMs());  // from START's begin of the round to its end
  std::vector<int> reportsMissing;
  co_await OffMainThread(
      [&] { reportsMissing = WriteErrorReports(Paths.LogDir, rows.end, selected, table); });
  {
    // The report formatters set what the panels show of the failure.
    std::lock_guard lock(run.PortAccessMutex);
    for (int port : selected) {
      const PortRecord& done = table[static_cast<size_t>(port)];
      PortRecord& live = run.PortStatusTable[static_cast<size_t>(port)];
      live.ReportedErrorCode = done.ReportedErrorCode;
      live.ErrorCount = done.ErrorCount;
      live.SubError = done.SubError;
    }
  }
  if (!reportsMissing.empty()) {
    std::vector<std::string> reports;
    for (int port : reportsMissing)
      reports.push_back(ErrorReportFileName(Paths.LogDir, rows.end, port,
                                            table[static_cast<size_t>(port)].SerialNumber));
    RecordFailed(RecordFailureText(kErrorReportFailedText, reports));
  }
  UpdateDrawPanel();
  handout.KeepFailedDownloads(rows.failedDownloadPorts);

  if (RebuildMode == 1 && settings.CloseAfterRebuild != 0 && !selected.empty() &&
      run.PortStatusTable[static_cast<size_t>(selected.front())].FinalResult == RunPass) {
    Message(kRebuildDoneText);
    view_.CloseRequested();
  }
  co_await SavePlugInCounts();
  if (g.CaptureAppImage != 0) {
    QImage image;
    if (view_.CaptureForegroundWindow(image))
      SaveScreenCapture(image, ScreenCaptureFileName(Paths.LogDir, rows.end));
  }
}

Task<void> ProductionConsole::TableOperation(int port) {
  // The drive work runs off the main thread; each message follows the work it tells of.
  std::vector<uint8_t> buffer(kTableBufferBytes, 0);
  const uint32_t version = FirmwareVersionNumber();
  const bool checkModule = TheRunRecords().APGlobal.SpecialMode == 0;
  if (checkModule &&
      !co_await OffMainPassed([&] { return steps_.FlashModuleTest(port, buffer, 0); })) {
    Message("Check Flash Module Fail. Please choose a correct flash module");
    co_return;
  }
  if (!co_await OffMainPassed([&] { return steps_.CheckLoaderBlock(port, buffer, 0); })) {
    Message("Get Block Fail.");
    co_return;
  }
  if (Controls.GetDefTabChk) {
    const std::string path = TablePath(Controls.TableInEdit);
    const bool got = co_await OffMainPassed(
        [&] { return TableGot(steps_.GetDefectTable(port, buffer, path, version), path); });
    Message(got ? "Get Def. Table O.K." : "Get Def. Table Fail");
  } else if (Controls.PutDefTabChk) {
    const std::string path = TablePath(Controls.TableOutEdit);
    const bool put = co_await OffMainPassed([&] {
      if (!std::filesystem::exists(path) ||
          !steps_.PutDefectTable(port, buffer, path, version, FirmwareFiles))
        return false;
      platform::TheSleeper().SleepMs(kPutDefectPauseMs);
      steps_.LoadAndRunGDP(port, buffer, 0, 0);
      return true;
    });
    Message(put ? "Put Def. Table O.K." : "Put Def. Table Fail");
  } else if (Controls.GetLaterTabChk) {
    const std::string path = TablePath(Controls.LaterTableInEdit);
    const bool got = co_await OffMainPassed(
        [&] { return TableGot(steps_.GetLaterTable(port, buffer, path, version), path); });
    Message(got ? "Get Later Table O.K." : "Get Later Table Fail");
  } else if (Controls.PutLaterTabChk) {
    const std::string path = TablePath(Controls.LaterTableOutEdit);
    const bool put =
        co_await OffMainPassed([&] { return steps_.PutLaterTable(port, buffer, path); });
    Message(put ? "Put Later Table O.K." : "Put Later Table Fail");
  }
}

}  // namespace kx
