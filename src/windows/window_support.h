// Small helpers the windows share: the one guard of every slot, controls named as the station
// names them (object and accessible name alike), and a labelled edit.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <concepts>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "run/ui_port.h"

namespace kx::windows {

// Tells the operator of an exception that ended a slot's action: through `ui` (caption "Error"),
// or a message box of its own when there is none.
void ReportSlotError(UiPort* ui, std::string_view text);

// The one guard of every connection of the main window and the dialogs: the slot runs `action`
// with the signal's arguments (as many as it takes), and an exception the action throws ends the
// action with its message; none leaves the slot. Use: connect(sender, &S::signal, this,
// Guarded(ui, [this] { ... })).
template <class F>
auto Guarded(UiPort* ui, F action) {
  return [ ui, action = std::move(action) ](
      auto&&... args) mutable requires std::invocable<F&, decltype(args)...> {
    try {
      action(std::forward<decltype(args)>(args)...);
    } catch (const std::exception& error) {
      ReportSlotError(ui, error.what());
    } catch (...) {
      ReportSlotError(ui, "The action ended with an unknown error.");
    }
  };
}
template <class F>
auto Guarded(UiPort& ui, F action) {
  return Guarded(&ui, std::move(action));
}

template <class W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setAccessibleName(QString::fromLatin1(name));
  return widget;
}

// Every named control below `root` gets its name as its accessible name (a form's controls).
void NameForAccessibility(QWidget* root);

inline QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Caps Lock off on the display the program's windows are on, where a program may change it: X11
// (Qt's "xcb" platform). Elsewhere (Wayland, offscreen) nothing happens. Whether it is off now.
bool CapsLockOffWhereSupported();

// A read-only (or editable) edit with its label on the left, in one row widget.
struct LabeledEdit {
  QWidget* row = nullptr;
  QLabel* label = nullptr;
  QLineEdit* edit = nullptr;
};
LabeledEdit MakeLabeledEdit(QWidget* parent, const char* name, const QString& caption,
                            bool readOnly);

}  // namespace kx::windows
