// The station's main window: the settings pages over the port panels, the tool bar and the
// bottom bar with Refresh, START, Safe Remove and Close. It binds the station model
// (console/station_model.h): it shows the ports' snapshots and the model's signals, forwards the
// operator's buttons, timers, hot keys and device notices to the model's slots, and holds no
// production rule of its own: the drawing and mode rules live in the console layer's cores
// (console/port_panel_state.h, console/operator_modes.h).
//
// Workers never touch it: their progress reaches the main thread as the run layer's queued
// notices and the model's port signals; the window repaints each port whose worker runs at most
// once per frame (kFrameMs) from the port's newest snapshot, however many notices came
// meanwhile.
//
// Start-up as the station orders it: the caller has installed the backends and prepared the
// session's folder; the window runs the session's start-up load (program files, choice tables,
// settings, program files again) in its place among its own steps, then walks the hub ports, arms
// the re-scan timer, refuses more than 50 hub ports, builds one panel per hub port (at most 50;
// ports found later get none until the program is restarted), applies "Style.cs", draws the panels,
// fills the expected-drives choice, chooses the day's log, locks the settings pages and notes the
// local IP address.
//
// Close: during a round the close request stops the running workers as their watchdogs would
// and the window closes once the round has ended. Closing writes "Style.cs", the settings
// (only when the controls hold loaded settings: settings the controls did not load are never
// saved), the yield counters and the plug-in counters.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/flash_detection.h"
#include "console/form_parameters.h"
#include "console/form_state.h"
#include "console/mes_exchange.h"
#include "console/operator_modes.h"
#include "console/port_panel_state.h"
#include "console/settings_files.h"
#include "console/settings_pages.h"
#include "console/station_model.h"
#include "console/station_session.h"
#include "console/wait_strip.h"
#include "main/aux_windows.h"
#include "main/detection_binding.h"
#include "main/form_view.h"
#include "main/panel_area.h"
#include "main/port_panel_widget.h"
#include "main/settings_pages_view.h"
#include "run/job.h"
#include "run/one_shot_timer.h"
#include "run/production_console.h"
#include "run/ui_port.h"

namespace kx::gui {

inline constexpr int kRescanTimerId = 51;
inline constexpr int kRescanAtStartMs = 1500;
inline constexpr int kAutoStartMs = 3000;

struct MainWindowSetup {
  // The station's session (console/station_session.h): the model, the settings pages' state,
  // the settings files and the operator's prompts. It outlives the window.
  console::StationSession* session = nullptr;
  std::string programFolder;  // the session's ("Style.cs" lies here); set by the window
  console::PasswordCheck password;
  std::vector<std::string> commandLine;  // the program's path first
  // Device notices from the platform (off in tests that drive the refresh themselves).
  bool deviceEvents = true;
  // Caps Lock off after a settings load with EnBarCode on; empty: the display's (X11 only).
  std::function<void()> capsLockOff;
};

class MainWindow final : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(MainWindowSetup setup, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Non-zero when the start-up must end the program: the exit code (1 for the port limit, the
  // session's status when its start failed).
  int StartFailure() const { return startFailure_; }

  console::StationModel& Model() { return *model_; }
  ProductionConsole& Console() { return model_->Console(); }
  // The panel of a port; null for a port without one.
  PortPanelWidget* Panel(int port) const;
  int PanelCount() const;
  QPushButton* StartButton() const { return start_; }
  QToolButton* LockButton() const { return lock_; }
  QTabWidget* Pages() const { return pages_; }
  QPushButton* SaveIniButton() const { return saveIni_; }
  QLineEdit* YieldEdit() const { return yield_; }
  QWidget* WaitPanel() const { return waitPanel_; }
  const console::HotKeySequence& HotKeys() const { return hotKeys_; }
  bool SpecialMode() const;
  QTimer& AutoTestTimer() { return autoTest_; }
  QLabel* ProductPanel() const { return prodModal_; }
  console::FormState& Form() { return form_; }
  // The settings pages' widgets bound to Form() (null before the window is built).
  FormView* Pages2Form() const { return pagesView_.View().get(); }
  bool ClosedForGood() const { return closed_; }

  // The settings onto the pages' controls.
  void ShowForm();

  // The auxiliary windows (null when the start failed).
  windows::ErrorDialog* ErrorWindow() const { return aux_.error; }
  windows::DetailDialog* DetailWindow() const { return aux_.detail; }
  windows::RdtReaderDialog* RdtReaderWindow() const { return aux_.rdtReader; }
  windows::InputBoxDialog* InputBoxWindow() const { return aux_.inputBox; }
  // Flash auto-detection: its button and the detection itself.
  QPushButton* AutoDetectButton() const { return detection_ ? detection_->Button() : nullptr; }
  console::FlashAutoDetect& Detection() { return detection_->Detection(); }
  // The 1-based port whose detail or error window was opened last (0: none).
  int CurrentPort() const { return currentPort_; }

  // Before the window is first shown: the title window, modally, when the settings ask for it.
  // Its answer is taken into the settings at the first show. Returns the dialog's result (-1:
  // not shown).
  int ShowTitleWindow();

  // The operator's actions (the buttons call these; tests too).
  void ExecuteBtnClick();
  // A port's "?" button (port 0-based).
  void HelpClick(int port);
  void AbortClick();
  void RefreshBtnClick();
  void SafeRmBtnClick();
  void LockClick();
  void ResetPlugInCounterClick();
  void ResetYieldBtnClick();
  void ResetLayoutClick();
  void HotKey(console::HotKey key);
  void SpecialTipShapeClick(bool ctrlHeld);
  // The panels' drawing after a refresh or a round.
  void UpdateDrawPanel();
  // Draws the panels waiting for a next frame now (tests; the frame timer does it).
  void FlushFrame();
  // Whether panels wait for a next frame (a station's results are drawn over a few frames).
  bool PanelsWaiting() const;
  // Writes "Style.cs" from the panels and the window.
  void SaveLayout();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The regions (main_window_bars.cpp).
  void BuildLayout();
  void BuildTop();
  void BuildToolBar();
  void BuildBottom();
  // What the bottom bar and the batch panel show of the model.
  void BindBars();
  void BindModel();
  // The model's Actions() onto the widgets: the one place the window enables them.
  void ShowActions();
  void ShowCaption(const std::string& interfaceWord);
  void ApplyLock(const console::LockView& view);
  // The pages locked again unless the operator unlocked them.
  void Relock();
  // The settings lock as the pages' state holds it: pages, "Save INI", the lock button.
  void ShowLock();
  void ShowYield();
  void NoteLocalIp();
  void ApplyCommandLine();
  void OnAutoTestTimer();
  void SaveOnClose();
  bool CheckPassword(std::string_view typed) const;
  void CreateWindows();
  void FirstShow();

  MainWindowSetup setup_;
  console::StationSession& session_;
  UiPort* ui_ = nullptr;
  int startFailure_ = 0;
  bool closed_ = false;
  bool shown_ = false;
  std::string interfaceWord_ = "SATA";

  const console::PasswordCheck check_{[this](std::string_view t) { return CheckPassword(t); }};
  // The session's: the model and the pages' state.
  std::shared_ptr<console::StationModel> model_;
  console::FormState& form_;
  SettingsPagesView pagesView_;
  PanelArea panels_;

  console::WaitStrip strip_;
  QTimer waitTimer_;
  QTimer autoTest_;
  console::HotKeySequence hotKeys_;
  // The pages' state owns whether they are unlocked (a settings load may lock them again).
  console::SettingsLock settingsLock_{form_.SettingsUnlocked};

  QTabWidget* pages_ = nullptr;
  QWidget* settingsFile_ = nullptr;  // Panel7: Load INI, Save INI, the file's name and checksum
  QPushButton* loadIni_ = nullptr;
  QPushButton* saveIni_ = nullptr;
  QLabel* prodModal_ = nullptr;
  QToolButton* pin_ = nullptr;
  QToolButton* lock_ = nullptr;
  QToolButton* resetPlugIn_ = nullptr;
  QToolButton* abort_ = nullptr;
  QPushButton* refreshBtn_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* safeRemove_ = nullptr;
  QPushButton* close_ = nullptr;
  QWidget* waitPanel_ = nullptr;
  QWidget* waitBox_ = nullptr;
  QLineEdit* yield_ = nullptr;
  QLineEdit* elapsed_ = nullptr;
  // On the "Batch Mode" page.
  QLabel* batchLabel_ = nullptr;
  QWidget* batchPanel_ = nullptr;
  QComboBox* connection_ = nullptr;
  std::array<QLabel*, 4> status_{};

  AuxWindows aux_;
  // Made with the auxiliary windows, dropped before them.
  std::unique_ptr<DetectionBinding> detection_;
  int currentPort_ = 0;
  bool focusStart_ = false;
};

}  // namespace kx::gui
