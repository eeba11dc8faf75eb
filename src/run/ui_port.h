// The one way the station asks and tells the operator: messages, OK/Cancel warnings, the input
// and password boxes and the file dialogs. The round, START, the refresh, the settings pages'
// handlers and the auxiliary windows' cores all speak through it; the main window gives it Qt's
// dialogs, tests a scripted double that records every text and answers every prompt.
//
// Every call is made on the main thread and is modal: it returns the operator's answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

class UiPort {
 public:
  enum class Icon : uint8_t { None, Information, Warning, Error, Question };
  enum class Buttons : uint8_t { Ok, OkCancel, YesNo, YesNoCancel };
  enum class Answer : uint8_t { Ok, Cancel, Yes, No };
  // What a save dialog does with an existing file the operator chose: asks whether to replace
  // it, or takes it as it is (a save dialog that names a file the station only reads).
  enum class ExistingFile : uint8_t { AskReplace, Take };

  virtual ~UiPort() = default;

  // A message box; returns the button pressed (Ok for a plain message, Cancel when the box was
  // closed without a choice).
  virtual Answer Ask(std::string_view text, std::string_view caption, Icon icon,
                     Buttons buttons) = 0;

  // A one-line input box; nullopt when cancelled. masked: the entry shows "*" (passwords).
  virtual std::optional<std::string> Input(std::string_view caption, std::string_view prompt,
                                           std::string_view initial, bool masked) = 0;

  // The file dialogs; nullopt when cancelled. filter: "Settings (*.ini)" style, may be empty.
  virtual std::optional<std::string> OpenFileName(std::string_view caption, std::string_view folder,
                                                  std::string_view filter) = 0;
  virtual std::optional<std::string> SaveFileName(std::string_view caption, std::string_view folder,
                                                  std::string_view filter,
                                                  ExistingFile existing) = 0;

  // Shorthands.
  void Message(std::string_view text, std::string_view caption = {},
               Icon icon = Icon::Information) {
    Ask(text, caption, icon, Buttons::Ok);
  }
  void Error(std::string_view text, std::string_view caption = "Error") {
    Ask(text, caption, Icon::Error, Buttons::Ok);
  }
  // A warning with OK and Cancel: true when the operator chose OK.
  bool WarningOkCancel(std::string_view text, std::string_view caption = "Warning") {
    return Ask(text, caption, Icon::Warning, Buttons::OkCancel) == Answer::Ok;
  }
  std::optional<std::string> Password(std::string_view caption, std::string_view prompt) {
    return Input(caption, prompt, {}, true);
  }
  // A password box whose entry `check` judges (a slow salted hash): true when the operator
  // entered one it accepts, false when it refused it or the box was cancelled. The window's box
  // checks off the main thread and keeps the window answering meanwhile; this one asks, then
  // checks.
  virtual bool CheckedPassword(std::string_view caption, std::string_view prompt,
                               const std::function<bool(std::string_view)>& check) {
    const std::optional<std::string> typed = Password(caption, prompt);
    return typed && check(*typed);
  }
};

}  // namespace kx
