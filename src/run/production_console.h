// The production side of the main window without its widgets: the production round with one
// worker thread per drive, its watchdogs and the abort, the result files at the round's end, and
// START with its pre-run checks and batch rounds. The station model owns one, publishes what it
// is told through StationEvents, asks the operator through UiPort and forwards the operator's
// actions and the timers; tests and the headless rig drive it the same way.
//
// It is driven from the main thread, which never sends a drive command: START is a job's task
// (run/job.h) whose steps hand the checks of the drives, the table operations and the result
// files to a thread of their own (co_await OffMainThread) while the main thread serves its event
// loop; the messages between them stay on the main thread, in order. While a round waits for its
// workers its step is suspended, so the workers' progress notices, the watchdogs, the abort and a
// close request are served by the main event loop meanwhile.
// A worker writes only its own port's records (through the port lock); the round reads the run
// results after every worker has ended.
//
// Decisions of this implementation:
// - The round arms each port's watchdog as it starts the worker's thread (the worker's first
//   notice would do it a moment later), so a worker that stalls before its first notice is
//   stopped too.
// - The round waits on the workers' end notices rather than polling their threads.
// - One elapsed time per round of START: it counts from the moment START began the round
//   through the checks of the settings and the drives, the vendor-mode pass and the workers'
//   wait (each whole second told once), and the round's end shows the time from it too; each
//   batch round counts from its own start. A message that ends START or the round stops the
//   count. The result rows keep the round's own start time.
// - Serial numbers, WWNs and PPIDs are handed to every drive of the round first; the advanced
//   counters are then saved with the settings (the file replaced whole) before any worker
//   starts, so a station that dies during a round never hands out the same numbers again.
// - Workers run at the platform's normal priority: a time-critical thread per drive would need
//   privileges on Linux and could starve the main thread.
// - A table file path is taken as it is when it is absolute, else within the program's folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "production/ini_text.h"
#include "production/settings_file.h"
#include "run/batch_state.h"
#include "run/console_controls.h"
#include "run/elapsed_ticker.h"
#include "run/identity_handout.h"
#include "run/job.h"
#include "run/main_thread_mailbox.h"
#include "run/port_refresh.h"
#include "run/production_steps.h"
#include "run/result_log.h"
#include "run/station_events.h"
#include "run/ui_port.h"
#include "run/watchdog.h"
#include "run/worker_slots.h"

class QImage;

namespace kx {

inline constexpr std::string_view kConnectionCountText =
    "Please Make sure the Connection devices Number!!";
inline constexpr std::string_view kRebuildDoneText = "Rebuild O.K., Close the AP";
// Our own text: the round refuses to start when its advanced counters cannot be saved.
inline constexpr std::string_view kCounterSaveFailedText =
    "Cannot save the serial number and WWN counters to the settings file; the round is not "
    "started.";
// Our own texts, each followed by the file's path and ".": the settings written back after a
// round, and the plug-in counter file, could not be written.
inline constexpr std::string_view kSettingsSaveFailedText = "Cannot save the settings to ";
inline constexpr std::string_view kPlugInSaveFailedText = "Cannot write the plug-in counter file ";
// Our own texts: followed by the log's path and the ports, rows the log refused; followed by
// their paths a line each, "SingleExecuteResult.log" or marker files not written.
inline constexpr std::string_view kRowsRefusedText = "Cannot write the result rows into ";
inline constexpr std::string_view kOtherResultFilesFailedText =
    "Cannot write these result files of the round:";
// Why a drive found and selected was not tested (our own texts): short, as its panel's caption
// shows it after "Not tested: "; NotTestedExplained adds what it means for the round's end and
// the headless results.
inline constexpr std::string_view kNotReadyText = "not ready";
inline constexpr std::string_view kOverCountText = "over count";
inline constexpr std::string_view kNoWorkerText = "no worker";
std::string NotTestedExplained(std::string_view reason);
// START pressed with no test item enabled: no round runs (our own text, for START's outcome).
inline constexpr std::string_view kNoTestItemText = "No test item is enabled.";
inline constexpr std::string_view kPlugInSection = "PlugInRecord";
inline constexpr uint32_t kPutDefectPauseMs = 300;
inline constexpr size_t kTableBufferBytes = 65'536;
inline constexpr uint32_t kColourLime = 0x00FF00;
inline constexpr size_t kWorkersPerTurn = 1;

// "1 Hour 2 Min 3 Sec": the non-zero parts of the time in whole seconds; empty for 0.
std::string ElapsedText(uint64_t ms);

// Counts the pending yield results of the ports whose worker does not run into TotalTestCount
// and NumberOfPass (1 passed, -1 failed) and clears them, so each result counts once.
void CountPendingYield(SettingBlockRecord& settings, const WorkerSlots& workers);

struct ConsolePaths {
  std::string ProgramFolder = "./";  // ends in a separator
  std::string LogDir = "log/";       // ends in a separator
  std::string IniPath = "KXMPTOOL.ini";
  std::string PlugInCountPath = "KXPlugInCount.log";
  StationFiles Station;
};

class ProductionConsole {
 public:
  ProductionConsole(PortRefresh& refresh, StationEvents& events, UiPort& ui,
                    const ProductionSteps& steps = DefaultProductionSteps(),
                    const Watchdogs::TimerFactory& makeTimer = {});
  ~ProductionConsole();
  ProductionConsole(const ProductionConsole&) = delete;
  ProductionConsole& operator=(const ProductionConsole&) = delete;

  // The window's values the round and START use, as the window last gave them (StationEvents::
  // ReadControls at START and after each take of the controls); without a window they stay as
  // their owner set them.
  ConsoleControls Controls;
  ConsolePaths Paths;
  IniText Ini;  // the text of the current settings file, as last loaded
  DailyLog Log;
  BatchState Batch;
  uint32_t TableMode = 0;
  uint32_t RebuildMode = 0;
  bool RunEvent = true;  // set while no round waits
  // The firmware files of a round that downloads, uploads or checks tables (START lists them).
  FirmwareFileList FirmwareFiles;

  // What the last press of START came to over all its rounds: what the headless run reports and
  // the program's exit status tells (also the window's with AutoExecuteQuit).
  struct StartOutcome {
    bool pressed = false;  // START ran, at least its checks
    // Why START or one of its rounds worked no drive: the message that said so (a check's
    // refusal, a firmware file missing, the expected drive count, ...); the first one.
    std::string refusal;
    uint32_t roundsRun = 0;     // rounds whose drives were worked on
    uint32_t passed = 0;        // drives that passed and have their row in the result log
    uint32_t failed = 0;        // drives that failed or were stopped, with or without a row
    uint32_t notTested = 0;     // drives found and selected that a round could not start
    uint32_t notRecorded = 0;   // drives that passed but whose row is not in the result log
    bool recordFailed = false;  // a record (rows, reports, counters, settings) was not written
  };
  const StartOutcome& LastStart() const { return outcome_; }

  // The day's log (at start-up; per round with EnWriteLogFileNameEnd). Throws LogDirectoryError.
  void ChooseDailyLogFile();

  // The selected drives: supported and ticked, in port order.
  std::vector<int> SelectedDrives() const;
  // The selected drives a round may take: without a port whose worker is already active (an
  // inspection window reading its drive).
  std::vector<int> SelectedIdleDrives() const;

  // One production round; 0 when the expected drives were not there, else 1. elapsedOrigin: the
  // moment (TickMs) START began this round, which the elapsed time counts from.
  Task<int> RunProductionRound(uint64_t elapsedOrigin);

  // START: the pre-run checks, then one round or the batch's rounds, the settings written back;
  // a job's task (its owner runs it). Nothing when START runs already.
  Task<void> ExecuteBtnClick();

  // Whether START runs now (its checks or its rounds).
  bool Running() const { return starting_; }
  // Whether START is in its checks (before a round works its drives): what a close request or
  // an abort may cancel as a whole.
  bool Checking() const { return starting_ && !inRound_; }
  // What START does now: nothing, its checks (the vendor-mode pass included), a round's drives
  // (or its table operation), or the round's end once its workers have ended (the result files).
  enum class Phase : uint8_t { Idle, Checks, Drives, Results };
  Phase StartPhase() const;

  // The abort button.
  void SpeedButton9Click();
  // A main-window timer: a port's watchdog stops its worker, then the panels are redrawn.
  void WMTimer(uint32_t id);
  // A close request: true when the window may close now. During a round the running workers are
  // stopped as their watchdogs would, no further batch round runs, and the window is closed
  // once the round has ended. During START's checks it ends START before any further drive is
  // read and before a serial number is handed out or a worker starts.
  bool CloseRequest();

  // Counts the pending yields and redraws the panels (UpdateDrawPanel).
  void UpdateDrawPanel();

  // The settings with their advanced counters into the current settings file. False when the
  // file was not written, also when SettingsSaveAllowed says no.
  bool SaveSettings();
  // Whether the settings may be written into the settings file now; empty: always. The window
  // closes it while its controls do not hold loaded settings (a failed load), so that no save
  // writes the form's defaults over the operator's file.
  std::function<bool()> SettingsSaveAllowed;
  // Why the loaded settings cannot make a round (empty: they can; none: always can). START
  // refuses with it before it reads any drive.
  std::function<std::string()> SettingsRefusal;

 private:
  void OnProgress(int port);
  // The ticked ports whose worker this round started (those the abort stops).
  std::vector<int> TickedRoundPorts() const;
  void OnWorkerEnded(int port);
  bool AllWorkersEnded() const;
  // Until every worker of the round has ended.
  Task<void> WaitForWorkers();
  // Tells the begin or end of START's checks of the drives (once each).
  void ShowDriveChecks(bool running);
  Task<void> TableOperation(int port);
  Task<void> EndOfRound(std::span<const int> selected, const platform::LocalTime& start,
                        IdentityHandout& handout);
  // False when the plug-in counter file was not written (the operator has been told).
  Task<bool> SavePlugInCounts();
  void Message(std::string_view text, UiPort::Icon icon = UiPort::Icon::Information,
               std::string_view caption = {});
  std::string TablePath(const std::string& edit) const;
  // START's pieces.
  // False, with SettingsRefusal's message, when the settings cannot make a round.
  bool SettingsUsable();
  bool SettingsChecksPass();
  Task<bool> DriveChecksPass(std::span<const int> selected);
  // The drive reads of START's checks (not on the main thread): the failure's message, or
  // empty when every drive passed.
  std::string DriveChecks(std::span<const int> selected);
  enum class RoundPlan : uint8_t { Run, Skip, Refuse };
  // The controls into the settings and the window's values into Controls; false when the window
  // refused a number (it told the operator): the action ends.
  bool TakeControls();
  RoundPlan NormalRoundChecks();
  // START's rounds (ExecuteBtnClick without its close at the end).
  Task<void> StartRounds();
  // A round's end folded into START's outcome and, in batch mode, into the batch's result: the
  // batch is failed by a round that could not run its drives (`result` 0), tested none, or left
  // a drive that did not pass, was not tested or has no row in the result log.
  void NoteRound(int result);
  // START or its round worked no drive: the reason (the message that said it, or `why`) kept
  // for the outcome, and the batch failed.
  void NoteRefusal(std::string_view why = {});
  // The batch is no pass; with "Ignore Error" on Disable it ends after this round.
  void FailBatch();
  // A record that cannot be written: the operator is told, and START's outcome is no pass.
  void RecordFailed(std::string_view text);
  // The selected drives the round could not start, each with why: their panels say so, and
  // they count against the round.
  void MarkNotTested(std::span<const int> ports, std::string_view why);
  // The round's end tells the operator which drives it did not test.
  void TellNotTested();
  void Unlock();

  PortRefresh& refresh_;
  StationEvents& view_;
  UiPort& ui_;
  // The round's elapsed time, from START's begin of the round (told through view_).
  ElapsedTicker elapsed_;
  bool checksShown_ = false;  // START's checks of the drives are shown as running
  const ProductionSteps& steps_;
  PortProgressNotice progress_;
  PortProgressNotice ended_;
  WorkerSlots workers_;
  Watchdogs watchdogs_;
  std::vector<int> started_;    // the ports whose worker this round started
  std::vector<int> notTested_;  // the selected drives this round could not start
  StartOutcome outcome_;
  std::string lastMessage_;  // the last message shown (a refusal's reason)
  // Fired when the round's last worker has ended while the round waits for them.
  MainThreadEvent workersEnded_;
  bool waitingForWorkers_ = false;
  // Set on the main thread, read also by START's drive checks off it.
  std::atomic<bool> closeRequested_{false};
  bool starting_ = false;
  bool inRound_ = false;         // the round works its drives (from its drive choice to its end)
  bool recording_ = false;       // the round's workers have ended: its end writes the results
  bool tableOperation_ = false;  // the round worked a table of one drive instead of workers
  // The round starts its workers kWorkersPerTurn at a time; an abort that comes between two
  // groups is applied again once all have started.
  bool startingWorkers_ = false;
  bool abortWhileStarting_ = false;
};

}  // namespace kx
