// A UiPort for tests: records every text it is shown and answers every prompt from a script,
// in order. A prompt with no scripted answer fails the test and is answered Cancel. The file
// dialogs may be handed to a real one instead (`fileDialogs`).
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/ui_port.h"

namespace kx::testing {

class ScriptedUi : public UiPort {
 public:
  struct Shown {
    std::string kind;  // "ask", "input", "open", "save"
    std::string text;  // the message or the prompt
    std::string caption;
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
    bool masked = false;
    ExistingFile existing = ExistingFile::AskReplace;  // of a save dialog
  };
  // What the next prompt answers: a button for Ask, a text (nullopt: cancelled) for the rest.
  struct Reply {
    Answer answer = Answer::Ok;
    std::optional<std::string> text;
  };

  std::vector<Shown> shown;
  std::deque<Reply> replies;
  UiPort* fileDialogs = nullptr;  // shows the file dialogs when set (noted, not scripted)

  void Push(Answer answer) { replies.push_back({answer, std::nullopt}); }
  void Push(std::optional<std::string> text) { replies.push_back({Answer::Ok, std::move(text)}); }

  // The texts shown, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& s : shown) out.push_back(s.text);
    return out;
  }

  Answer Ask(std::string_view text, std::string_view caption, Icon icon, Buttons buttons) override {
    shown.push_back({"ask", std::string(text), std::string(caption), icon, buttons, false});
    if (buttons == Buttons::Ok) return Answer::Ok;
    return Next("ask", text).answer;
  }
  std::optional<std::string> Input(std::string_view caption, std::string_view prompt,
                                   std::string_view, bool masked) override {
    shown.push_back(
        {"input", std::string(prompt), std::string(caption), Icon::None, Buttons::Ok, masked});
    return Next("input", prompt).text;
  }
  std::optional<std::string> OpenFileName(std::string_view caption, std::string_view folder,
                                          std::string_view filter) override {
    shown.push_back({"open", std::string(caption), std::string(caption)});
    if (fileDialogs != nullptr) return fileDialogs->OpenFileName(caption, folder, filter);
    return Next("open", caption).text;
  }
  std::optional<std::string> SaveFileName(std::string_view caption, std::string_view folder,
                                          std::string_view filter, ExistingFile existing) override {
    shown.push_back({"save", std::string(caption), std::string(caption), Icon::None, Buttons::Ok,
                     false, existing});
    if (fileDialogs != nullptr) return fileDialogs->SaveFileName(caption, folder, filter, existing);
    return Next("save", caption).text;
  }

 private:
  Reply Next(std::string_view kind, std::string_view text) {
    if (replies.empty()) {
      ADD_FAILURE() << "unscripted " << kind << " prompt: " << text;
      return {Answer::Cancel, std::nullopt};
    }
    Reply r = std::move(replies.front());
    replies.pop_front();
    return r;
  }
};

}  // namespace kx::testing
