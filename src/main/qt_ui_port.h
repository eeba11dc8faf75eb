// The operator-facing prompts with Qt's dialogs: message boxes, the input box (masked for
// passwords) and the file dialogs, each modal over the main window.
#pragma once

#include <QPointer>
#include <QWidget>

#include "run/ui_port.h"

namespace kx::gui {

class QtUiPort final : public UiPort {
 public:
  explicit QtUiPort(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }

  Answer Ask(std::string_view text, std::string_view caption, Icon icon, Buttons buttons) override;
  std::optional<std::string> Input(std::string_view caption, std::string_view prompt,
                                   std::string_view initial, bool masked) override;
  std::optional<std::string> OpenFileName(std::string_view caption, std::string_view folder,
                                          std::string_view filter) override;
  std::optional<std::string> SaveFileName(std::string_view caption, std::string_view folder,
                                          std::string_view filter, ExistingFile existing) override;
  // OK starts the check on a thread of its own; the box stays, its controls off, until the
  // check's answer closes it. A close of the box meanwhile (a close request) waits for the check.
  bool CheckedPassword(std::string_view caption, std::string_view prompt,
                       const std::function<bool(std::string_view)>& check) override;

 private:
  QPointer<QWidget> parent_;
};

}  // namespace kx::gui
