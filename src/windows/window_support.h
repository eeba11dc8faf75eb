// Small helpers the inspection dialogs share: controls named as the station names them (object
// and accessible name alike), and a labelled edit.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <string>

namespace kx::windows {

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
