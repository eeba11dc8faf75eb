// What the run machinery (the round, START, the port refresh, the safe removal) tells the
// station's owner and asks of it: the one narrow way up from this layer. The station model of
// the console layer implements it and publishes each call as a signal; the headless rig notes
// what it is told. Messages and prompts do not come this way: they go through UiPort (the main
// window's own input box, a window of its own, is shown through ShowInputBox).
//
// Every call is made on the main thread. Every event is pure virtual, so an implementation that
// leaves one out does not build.
#pragma once

#include <cstdint>
#include <string_view>

#include "run/console_controls.h"
#include "run/input_box.h"
#include "run/port_progress.h"

class QImage;

namespace kx {

// Colour of the safe-removal button's caption.
enum class SafeRemoveColour : uint8_t { WindowText, Green, Red };

class StationEvents {
 public:
  virtual ~StationEvents() = default;

  // --- Ports ---
  // A port's worker handed over its progress (taken under the port lock).
  virtual void PortProgressed(int port, const PortProgress&) = 0;
  // Every port's record may have changed (a refresh, a round's end, the yield counted).
  virtual void PanelsChanged() = 0;
  // The port was seen empty: its panel's caption, serial number, WWN and counter texts go.
  virtual void PortCleared(int port) = 0;
  // The yield counters changed (pending results counted).
  virtual void YieldChanged() = 0;
  virtual void RefreshDone() = 0;

  // --- The round ---
  virtual void RoundStarted() = 0;
  virtual void RoundEnded() = 0;
  virtual void WaitPanelShown(bool shown) = 0;
  // ElapsedTime: the time since START began this round (shown as ElapsedText), told for each
  // whole second from START's checks through the vendor-mode pass to the end of the workers'
  // wait, and once more at the round's end.
  virtual void ElapsedTimeShown(uint64_t elapsedMs) = 0;
  // START's checks of the drives began (true) or ended (false): from the first drive's check to
  // the end of the vendor-mode pass before the round's workers, or to START's end when no round
  // follows.
  virtual void DriveChecksShown(bool running) = 0;
  // SerialNumEdit and UIDLEdit.
  virtual void SerialNumbersShown(std::string_view serial, std::string_view uid) = 0;
  // LabelBatchModeRound and PanelBatchMode.
  virtual void BatchRoundShown(std::string_view text) = 0;
  virtual void BatchPanelColourShown(uint32_t colour) = 0;

  // --- The window's state ---
  // The settings-file panel, the settings pages, the port panels, the bottom panel and START;
  // unlocking also applies the engineering lock of the settings pages.
  virtual void WindowLocked(bool locked) = 0;
  virtual void StartEnabled(bool enabled) = 0;
  virtual bool StartVisibleAndEnabled() const = 0;
  virtual void FocusStart() = 0;
  virtual void SafeRemoveColourShown(SafeRemoveColour) = 0;
  // The caption's interface word ("SATA", "USB"; empty: the caption keeps its word) redrawn.
  virtual void CaptionShown(std::string_view interfaceWord) = 0;
  virtual void AutoStartEnabled() = 0;
  virtual bool FlashAutoDetectEnabled() const = 0;
  virtual bool PortChecked(int port) const = 0;

  // --- The input box ---
  // Shows the main window's input box modally for the port (kNoInputBoxPort: the shared scanner
  // buffers) and mode; it stores what the operator confirms. False when there is no such
  // window: the refresh then asks through UiPort itself (InputBox).
  virtual bool ShowInputBox(int port, InputBoxMode) = 0;
  virtual bool InputBoxVisible() const = 0;

  // --- The settings pages ---
  // The controls into the settings, the flash choice applied to them, the settings back onto
  // the controls. A take returns false when a number edit was refused (the window has told the
  // operator): the action that asked ends.
  virtual bool TakeFormParameters() = 0;
  virtual void ApplyFlashChoice() = 0;
  virtual void ShowFormParameters() = 0;
  // The window's values for START and the round, from its controls as they are now; false when
  // one was refused (the operator has been told). Without a window `controls` stays as it is.
  virtual bool ReadControls(ConsoleControls& controls) = 0;

  // --- The program ---
  virtual void CloseRequested() = 0;
  virtual void QuitRequested() = 0;
  // The foreground window's picture; false when there is none.
  virtual bool CaptureForegroundWindow(QImage& image) = 0;
};

}  // namespace kx
