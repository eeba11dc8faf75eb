// What the run machinery (the round, START, the port refresh, the safe removal) tells the
// station's owner and asks of it: the one narrow way up from this layer. The station model of
// the console layer implements it and publishes each call as a signal; the headless rig notes
// what it is told. Messages and prompts do not come this way: they go through UiPort (the main
// window's own input box, a window of its own, is shown through ShowInputBox).
//
// Every call is made on the main thread; the defaults do nothing and answer as a window with
// every port ticked and START hidden would.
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
  virtual void PortProgressed(int /*port*/, const PortProgress&) {}
  // Every port's record may have changed (a refresh, a round's end, the yield counted).
  virtual void PanelsChanged() {}
  // The port was seen empty: its panel's caption, serial number, WWN and counter texts go.
  virtual void PortCleared(int /*port*/) {}
  // The yield counters changed (pending results counted).
  virtual void YieldChanged() {}
  virtual void RefreshDone() {}

  // --- The round ---
  virtual void RoundStarted() {}
  virtual void RoundEnded() {}
  virtual void WaitPanelShown(bool /*shown*/) {}
  virtual void ElapsedTimeShown(std::string_view /*text*/) {}
  // SerialNumEdit and UIDLEdit.
  virtual void SerialNumbersShown(std::string_view /*serial*/, std::string_view /*uid*/) {}
  // LabelBatchModeRound and PanelBatchMode.
  virtual void BatchRoundShown(std::string_view /*text*/) {}
  virtual void BatchPanelColourShown(uint32_t /*colour*/) {}

  // --- The window's state ---
  // The settings-file panel, the settings pages, the port panels, the bottom panel and START;
  // unlocking also applies the engineering lock of the settings pages.
  virtual void WindowLocked(bool /*locked*/) {}
  virtual void StartEnabled(bool /*enabled*/) {}
  virtual bool StartVisibleAndEnabled() const { return false; }
  virtual void FocusStart() {}
  virtual void SafeRemoveColourShown(SafeRemoveColour) {}
  // The caption's interface word ("SATA", "USB"; empty: the caption keeps its word) redrawn.
  virtual void CaptionShown(std::string_view /*interfaceWord*/) {}
  virtual void AutoStartEnabled() {}
  virtual bool FlashAutoDetectEnabled() const { return true; }
  virtual bool PortChecked(int /*port*/) const { return true; }

  // --- The input box ---
  // Shows the main window's input box modally for the port (kNoInputBoxPort: the shared scanner
  // buffers) and mode; it stores what the operator confirms. False when there is no such
  // window: the refresh then asks through UiPort itself (InputBox).
  virtual bool ShowInputBox(int /*port*/, InputBoxMode) { return false; }
  virtual bool InputBoxVisible() const { return false; }

  // --- The settings pages ---
  // The controls into the settings, the flash choice applied to them, the settings back onto
  // the controls. A take returns false when a number edit was refused (the window has told the
  // operator): the action that asked ends.
  virtual bool TakeFormParameters() { return true; }
  virtual void ApplyFlashChoice() {}
  virtual void ShowFormParameters() {}
  // The window's values for START and the round, from its controls as they are now; false when
  // one was refused (the operator has been told). Without a window `controls` stays as it is.
  virtual bool ReadControls(ConsoleControls& /*controls*/) { return true; }

  // --- The program ---
  virtual void CloseRequested() {}
  virtual void QuitRequested() {}
  // The foreground window's picture; false when there is none.
  virtual bool CaptureForegroundWindow(QImage& /*image*/) { return false; }
};

}  // namespace kx
