// The station's reserved functions without widgets: the command-line switches, the hot-key
// sequence that enters the engineering mode, the settings lock and the plug-in counter reset.
// The main window forwards its shortcuts and buttons here and applies what comes back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/ui_port.h"

namespace kx::console {

// ---- Command line ----
// Each switch is on when its text occurs anywhere in the whole command line (case-sensitive),
// so "InitFunc1" is also found in "InitFunc12" and "AutoExecute" in "AutoExecuteQuit".
struct CommandLineSwitches {
  bool clearInitFunc = false;
  std::vector<int> initFunc;  // list indexes to check, ascending
  bool autoExecute = false;
  bool autoExecuteQuit = false;
  bool captureAppImage = false;
  bool singleExecuteResult = false;
};
CommandLineSwitches ParseCommandLine(std::string_view commandLine, int listEntries);
// The test-item list's check marks after the switches: "ClearInitFunc" first, then the
// "InitFunc%d" checks (which never uncheck).
void ApplyItemSwitches(const CommandLineSwitches& switches, std::vector<bool>& checked);
// The program's arguments joined as the whole command line (program path first, blanks between).
std::string JoinCommandLine(const std::vector<std::string>& args);

// ---- Hot keys ----
enum class HotKey : uint8_t { CtrlG, CtrlO, CtrlD };
inline constexpr uint8_t kEngineeringState = 7;
// HotKeyState: 0 -> 1 (Ctrl+G) -> 3 (Ctrl+O) -> 7 (Ctrl+D); any key out of order back to 0;
// 7 is final.
class HotKeySequence {
 public:
  // The new state, or nullopt when the key was ignored (the state is already 7).
  std::optional<uint8_t> Press(HotKey key);
  uint8_t State() const { return state_; }
  bool Engineering() const { return state_ == kEngineeringState; }

 private:
  uint8_t state_ = 0;
};

// ---- The password ----
inline constexpr std::string_view kPasswordCaption = "Please Input the Password";
inline constexpr std::string_view kPasswordLabel = "Password";
inline constexpr std::string_view kPasswordFailText = "Password Fail!";
// Asks the operator for the engineering password (masked) and checks it; false when cancelled
// or wrong. The typed text goes nowhere else.
using PasswordCheck = std::function<bool(std::string_view typed)>;
bool AskPassword(UiPort& ui, const PasswordCheck& check);

// ---- Settings lock ----
// What the lock's click leaves: pages and "Save INI" enabled, the lock button down.
struct LockView {
  bool pagesEnabled = false;
  bool saveEnabled = false;
  std::optional<bool> buttonDown;  // nullopt: left as it was
  bool changed = false;            // anything to apply
};
class SettingsLock {
 public:
  SettingsLock() = default;
  // The unlocked flag lives in `unlocked` (the pages' state, which a settings load may clear).
  explicit SettingsLock(bool& unlocked) : unlocked_(&unlocked) {}
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;

  // A click on the lock button (fromButton) or the program's own call (start-up, "Load INI").
  LockView Click(bool fromButton, UiPort& ui, const PasswordCheck& check);
  bool Unlocked() const { return *unlocked_; }

 private:
  bool own_ = false;
  bool* unlocked_ = &own_;
};

// ---- Plug-in counter reset ----
inline constexpr std::string_view kPortNumberCaption = "Port Number";
inline constexpr std::string_view kPortNumberLabel = "Please Input the Port Number";
// Asks for the port (default "1"; a cancel keeps the default) and the password, then sets the
// port's counter to 0, redraws the panels and shows "The Port %d be reset successfully". The reset
// port (0-based), or nullopt when nothing was reset. A port text that is no decimal number shows
// the conversion error and resets nothing.
std::optional<int> ResetPlugInCounter(UiPort& ui, const PasswordCheck& check, uint32_t hubPortCount,
                                      std::span<uint32_t> plugInCount,
                                      const std::function<void()>& redraw);

}  // namespace kx::console
