/*
 * Holds the decisions behind the station's switches, hot keys, settings lock and counter reset,
 * and leaves the widgets to the caller. Results come back as values to apply: a switch record, a
 * new state, a LockView or a port index. The lock and the counter reset share AskPassword, which
 * leaves the check itself to the supplied function.
 */
#include "console/operator_modes.h"

#include <charconv>
#include <cstdio>

namespace kx::console {

CommandLineSwitches ParseCommandLine(std::string_view commandLine, int listEntries) {
  const auto has = [commandLine](std::string_view text) {
    return commandLine.find(text) != std::string_view::npos;
  };
  CommandLineSwitches s;
  s.clearInitFunc = has("ClearInitFunc");
  for (int j = 0; j < listEntries; ++j)
    if (has("InitFunc" + std::to_string(j))) s.initFunc.push_back(j);
  s.autoExecuteQuit = has("AutoExecuteQuit");
  s.autoExecute = has("AutoExecute");
  s.captureAppImage = has("CaptureAppImage");
  s.singleExecuteResult = has("SingleExecuteResult");
  return s;
}

void ApplyItemSwitches(const CommandLineSwitches& switches, std::vector<bool>& checked) {
  // Clearing comes before checking, so both switches together leave just the named entries
  // checked.
  if (switches.clearInitFunc) checked.assign(checked.size(), false);
  for (int j : switches.initFunc)
    if (j >= 0 && static_cast<size_t>(j) < checked.size()) checked[static_cast<size_t>(j)] = true;
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    line += arg;
  }
  return line;
}

std::optional<uint8_t> HotKeySequence::Press(HotKey key) {
  if (state_ == kEngineeringState) return std::nullopt;
  switch (key) {
    case HotKey::CtrlG:
      // Ctrl+G outside state 0 resets and doesn't start again: G, G, O gives 1, 0, 0.
      state_ = state_ == 0 ? 1 : 0;
      break;
    case HotKey::CtrlO:
      state_ = state_ == 1 ? 3 : 0;
      break;
    case HotKey::CtrlD:
      state_ = state_ == 3 ? kEngineeringState : 0;
      break;
  }
  return state_;
}

bool AskPassword(UiPort& ui, const PasswordCheck& check) {
  return ui.CheckedPassword(kPasswordCaption, kPasswordLabel, check);
}

LockView SettingsLock::Click(bool fromButton, UiPort& ui, const PasswordCheck& check) {
  LockView view;
  // A call from the program while unlocked only enables the pages again; buttonDown stays empty,
  // so the button keeps its position.
  if (!fromButton && *unlocked_) {
    view.pagesEnabled = true;
    view.saveEnabled = true;
    view.changed = true;
    return view;
  }
  // Locking needs no password. A program call that gets here found the lock closed, and writes the
  // locked view out in full.
  if (!fromButton || *unlocked_) {
    *unlocked_ = false;
  } else {
    if (!AskPassword(ui, check)) return view;  // wrong: nothing changes, nothing is shown
    *unlocked_ = true;
  }
  view.pagesEnabled = *unlocked_;
  view.saveEnabled = *unlocked_;
  view.buttonDown = !*unlocked_;
  view.changed = true;
  return view;
}

std::optional<int> ResetPlugInCounter(UiPort& ui, const PasswordCheck& check, uint32_t hubPortCount,
                                      std::span<uint32_t> plugInCount,
                                      const std::function<void()>& redraw) {
  const std::string text = ui.Input(kPortNumberCaption, kPortNumberLabel, "1", false).value_or("1");
  // The password is asked before the port text is judged, so a bad number is reported only after a
  // correct password.
  if (!AskPassword(ui, check)) return std::nullopt;
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The number must use up the whole text: "3a" stops at the "a" and is refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    ui.Error("'" + text + "' is not a valid integer value");
    return std::nullopt;
  }
  // Testing n < 1 first makes the unsigned casts valid. A port beyond the hub or the counter array
  // ends without a message.
  if (n < 1 || static_cast<uint32_t>(n) > hubPortCount ||
      static_cast<size_t>(n) > plugInCount.size())
    return std::nullopt;
  plugInCount[static_cast<size_t>(n - 1)] = 0;
  if (redraw) redraw();
  char message[64];
  std::snprintf(message, sizeof message, "The Port %d be reset successfully", n);
  ui.Message(message);
  return n - 1;
}

}  // namespace kx::console
