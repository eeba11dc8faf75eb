// The station as the windows see it: one main-thread object that owns the station's run state
// (the production console with its round, START and watchdogs, the port refresh, the safe
// removal), publishes it with signals and takes the operator's actions as slots. The main window
// binds it; tests drive it headless in a core application.
//
// Ports: each port change is announced with its index (portChanged); a view then reads the
// port's PortSnapshot, an immutable copy taken under the port lock when the change came in. While
// the refresh, START's checks or the safe removal have drive work running on a thread of their
// own, the snapshots stay those of before, so a view that draws meanwhile never reads a record
// that is being written.
//
// Messages and prompts go to the UiPort the model is given (each message is announced with
// messageShown as well); they stay modal on the main thread. The main window's own input box is
// a window: the model shows it through the function given with SetInputBox and asks through
// UiPort when it has none. START and the round read the settings pages through the FormPort
// given with SetFormPort. The model asserts that every slot
// and every read runs on the main thread (in debug and sanitizer builds).
//
// Long actions are jobs (run/job.h): START, the refresh and the safe removal each run as the
// model's job; a slot starts one and returns at once, and the main event loop serves every other
// slot, timer and notice while a job waits for its drive work. jobsChanged tells each start and
// end; a job that ends with an exception is told to the operator (one message) and to the debug
// output.
//
// Decisions of this implementation:
// - An action that comes in while START, a refresh or the safe removal runs does not run beside
//   it: START and the safe removal are ignored then, as is a refresh during START or the safe
//   removal (the window is locked); a refresh asked for during a refresh runs after it (the port
//   refresh's own rule); a re-scan or device notice during the safe removal's ejects refreshes
//   the ports then, and the removal's own refresh follows it; during START (its checks and its
//   round) the re-scan and the device notices do nothing, as the station always did; abort and
//   close always act at once.
// - The settings are written into the settings file (START, the round's counters) only while the
//   gate given with SetSettingsSaveGate is open; the window passes "the controls hold loaded
//   settings", so a failed load is never followed by the form's defaults over the operator's file.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "console/form_port.h"
#include "console/port_snapshot.h"
#include "console/station_actions.h"
#include "run/job.h"
#include "run/one_shot_timer.h"
#include "run/port_refresh.h"
#include "run/production_console.h"
#include "run/production_steps.h"
#include "run/safe_removal.h"
#include "run/station_events.h"
#include "run/ui_port.h"
#include "run/watchdog.h"

namespace kx::console {

class StationModel : public QObject, private StationEvents, private UiPort {
  Q_OBJECT

 public:
  struct Options {
    const ProductionSteps* Steps = nullptr;     // nullptr: the station's own
    Watchdogs::TimerFactory WatchdogTimers;     // empty: QTimers
    std::unique_ptr<OneShotTimer> RescanTimer;  // nullptr: a QTimer
  };

  // ui answers every message and prompt; it outlives the model. Made on the main thread, with a
  // core application present.
  explicit StationModel(UiPort& ui, QObject* parent = nullptr);
  StationModel(UiPort& ui, Options options, QObject* parent = nullptr);
  ~StationModel() override;
  StationModel(const StationModel&) = delete;
  StationModel& operator=(const StationModel&) = delete;

  // The machinery, for the start-up and the settings pages (paths, controls, the day's log).
  ProductionConsole& Console() { return *console_; }
  PortRefresh& Refresh() { return *refresh_; }

  // --- What the views read ---
  // The port's last snapshot (never null for a port index 0..kPortCount-1; nullptr past it).
  PortSnapshotPtr Snapshot(int port) const;
  bool StartEnabled() const { return startEnabled_; }
  bool Locked() const { return locked_; }
  bool RoundRunning() const { return roundRunning_; }
  bool WaitPanelShown() const { return waitPanel_; }
  // The round's elapsed time as ElapsedTime shows it, and in milliseconds since START began the
  // round.
  const QString& ElapsedText() const { return elapsed_; }
  uint64_t ElapsedMs() const { return elapsedMs_; }
  uint32_t TotalTestCount() const;
  uint32_t PassCount() const;
  // Whether START, a refresh or the safe removal runs now.
  bool Busy() const;
  // The long actions as jobs: START (its checks and rounds), the port refresh, the safe removal.
  const Job& StartJob() const { return *startJob_; }
  const Job& RefreshJob() const { return refresh_->RefreshJob(); }
  const Job& RemovalJob() const { return *removalJob_; }
  // What the station is doing now, and which of the window's actions it leaves to the operator
  // (console/station_actions.h). actionsChanged tells each change.
  StationActivity Activity() const;
  ActionStates Actions() const { return EnabledActions(Activity()); }
  // Why START is not offered now (empty: it is). The window greys the button, whose reason was
  // said when it came (the program files at start-up, the drive count after a refresh); the
  // headless run, which has no button, says it.
  std::string StartOffReason() const;

  // --- What the window tells the model ---
  void SetPortChecked(int port, bool checked);
  void SetStartVisible(bool visible);
  // The flash auto-detection runs (START, Refresh and Auto Detect wait for it).
  void SetDetectionRunning(bool running);
  // No run holds the station any more (the start-up, a detection that ended early).
  void ClearRunInProgress();
  // The settings lock as the pages' state holds it: the pages unlocked, Save INI offered.
  void SetSettingsLock(bool pagesUnlocked, bool saveOffered);
  // Whether the settings may be written into the settings file now (empty: always).
  void SetSettingsSaveGate(std::function<bool()> allowed);
  // The window's settings pages, which START and the round read and show (nullptr: no window;
  // the console's own settings and values stay). It outlives its use or is reset first.
  void SetFormPort(FormPort* pages);
  // The window's input box, shown modally for the port (kNoInputBoxPort: the shared scanner
  // buffers) and mode; the refresh goes on with what it stored. Empty: the model asks through
  // its UiPort.
  using InputBoxShow = std::function<void(int port, InputBoxMode mode)>;
  void SetInputBox(InputBoxShow show);
  const InputBoxShow& InputBox() const { return inputBox_; }
  // What takes the picture of the foreground window for the round's capture (empty: there is
  // no window to capture). False when there is none.
  void SetCaptureProvider(std::function<bool(QImage&)> capture);

 public slots:
  // START, only when Actions() offers it (the headless run's START included).
  void start();
  void abort();
  // Each only when Actions() offers it (a refresh asked for during a refresh runs after it).
  void refresh();
  void safeRemove();
  // true when the window may close now; during a round the workers are stopped and the window
  // is closed (closeRequested) once the round has ended; during START's checks START ends and
  // the window is closed then; during a refresh or a safe removal the window is closed once it
  // has ended.
  bool requestClose();
  // The re-scan timer fired.
  void rescanTimer();
  // Device notices from the platform, delivered on the main thread.
  bool startDeviceEvents();

 signals:
  void portChanged(int port);
  // A worker's progress notice for the port (after its portChanged).
  void portProgressed(int port);
  void panelsChanged();
  void roundStarted();
  void roundEnded();
  void refreshDone();
  void yieldChanged(uint32_t total, uint32_t passed);
  void messageShown(const QString& text, const QString& caption);
  void startEnabledChanged(bool enabled);
  void focusStartRequested();
  void lockChanged(bool locked);
  void waitPanelChanged(bool shown);
  // The round's elapsed time changed (ElapsedText, ElapsedMs): each whole second while it counts.
  void elapsedTimeChanged(const QString& text);
  // START's checks of the drives began or ended.
  void driveChecksChanged(bool running);
  void serialNumbersChanged(const QString& serial, const QString& uid);
  void batchRoundChanged(const QString& text);
  void batchColourChanged(uint32_t colour);
  void safeRemoveColourChanged(int colour);  // a SafeRemoveColour
  void captionChanged(const QString& interfaceWord);
  void autoStartEnabled();
  // Actions() may differ: the activity changed.
  void actionsChanged();
  void closeRequested();
  void quitRequested();
  // One of the jobs (StartJob, RefreshJob, RemovalJob) started or ended.
  void jobsChanged();

 private:
  // StationEvents
  void PortProgressed(int port, const PortProgress& progress) override;
  void PanelsChanged() override;
  void PortCleared(int port) override;
  void YieldChanged() override;
  void RefreshDone() override;
  void RoundStarted() override;
  void RoundEnded() override;
  void WaitPanelShown(bool shown) override;
  void ElapsedTimeShown(uint64_t elapsedMs) override;
  void DriveChecksShown(bool running) override { emit driveChecksChanged(running); }
  void SerialNumbersShown(std::string_view serial, std::string_view uid) override;
  void BatchRoundShown(std::string_view text) override;
  void BatchPanelColourShown(uint32_t colour) override;
  void WindowLocked(bool locked) override;
  void StartEnabled(bool enabled) override;
  bool StartVisibleAndEnabled() const override;
  void FocusStart() override;
  void SafeRemoveColourShown(SafeRemoveColour colour) override;
  void CaptionShown(std::string_view interfaceWord) override;
  void AutoStartEnabled() override;
  bool ShowInputBox(int port, InputBoxMode mode) override;
  bool InputBoxVisible() const override { return inputBoxShown_; }
  // While a detection runs, the drive it unplugs arms no re-scan.
  bool FlashAutoDetectEnabled() const override { return !detectionRunning_; }
  bool PortChecked(int port) const override { return !unchecked_.contains(port); }
  bool TakeFormParameters() override;
  bool ReadControls(ConsoleControls& controls) override;
  void ApplyFlashChoice() override;
  void ShowFormParameters() override;
  void CloseRequested() override { emit closeRequested(); }
  void QuitRequested() override { emit quitRequested(); }
  bool CaptureForegroundWindow(QImage& image) override;
  // UiPort: the given one, each message announced.
  Answer Ask(std::string_view text, std::string_view caption, Icon icon, Buttons buttons) override;
  std::optional<std::string> Input(std::string_view caption, std::string_view prompt,
                                   std::string_view initial, bool masked) override;
  std::optional<std::string> OpenFileName(std::string_view caption, std::string_view folder,
                                          std::string_view filter) override;
  std::optional<std::string> SaveFileName(std::string_view caption, std::string_view folder,
                                          std::string_view filter, ExistingFile existing) override;

  // A new snapshot of the port (record under the port lock, the given or the last progress).
  void TakeSnapshot(int port, const PortProgress* progress);
  // Starts task as job; jobsChanged at its start and end, a failure told.
  void RunJob(Job& job, Task<void> task);
  // actionsChanged when the activity differs from the one last told (each job's start and end,
  // a window's port read, the lock, START's readiness).
  void PublishActions();

  UiPort& ui_;
  std::unique_ptr<OneShotTimer> rescanTimer_;
  std::unique_ptr<PortRefresh> refresh_;
  std::unique_ptr<ProductionConsole> console_;
  std::unique_ptr<SafeRemoval> safeRemoval_;
  // Destroyed first: their tasks use the machinery above.
  std::unique_ptr<Job> startJob_;
  std::unique_ptr<Job> removalJob_;
  std::array<PortSnapshotPtr, kPortCount> snapshots_;
  std::set<int> unchecked_;
  bool startVisible_ = true;
  bool startEnabled_ = false;
  bool locked_ = false;
  bool roundRunning_ = false;
  bool waitPanel_ = false;
  bool inputBoxShown_ = false;
  bool detectionRunning_ = false;
  int portReads_ = 0;
  bool closeAfterJobs_ = false;  // a close asked for while the refresh or the removal ran
  bool closing_ = false;         // a close was asked for: no job starts any more
  bool tearingDown_ = false;     // the model is being destroyed: nothing is published
  bool pagesUnlocked_ = false;
  bool saveOffered_ = false;
  std::optional<StationActivity> told_;
  QString elapsed_;
  uint64_t elapsedMs_ = 0;
  FormPort* formPort_ = nullptr;
  InputBoxShow inputBox_;
  std::function<bool(QImage&)> captureProvider_;
};

}  // namespace kx::console
