/*
 * Gives the windows their error reports, Caps Lock switch, accessible names and labelled edits, as
 * free functions that share no state.
 */
#include "windows/window_support.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>

#include "kxlib/debug_print.h"
#include "platform/x11/caps_lock.h"

namespace kx::windows {

void ReportSlotError(UiPort* ui, std::string_view text) {
  if (ui != nullptr) {
    ui->Error(text);
    return;
  }
  // The length is passed along because a string_view need not end in a null character.
  QMessageBox::critical(nullptr, "Error",
                        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

bool CapsLockOffWhereSupported() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  const platform::CapsLockResult result = platform::TurnCapsLockOff();
  if (result == platform::CapsLockResult::WasOff || result == platform::CapsLockResult::TurnedOff)
    return true;
  // Only a failed attempt is printed; on another platform the same false comes back silently.
  DebugPrint("Caps Lock could not be turned off\r\n");
  return false;
}

void NameForAccessibility(QWidget* root) {
  // The search covers all levels below `root` but not `root` itself. Accessible names already set
  // are kept, so a second call does no harm.
  for (QWidget* w : root->findChildren<QWidget*>())
    if (!w->objectName().isEmpty() && w->accessibleName().isEmpty())
      w->setAccessibleName(w->objectName());
}

LabeledEdit MakeLabeledEdit(QWidget* parent, const char* name, const QString& caption,
                            bool readOnly) {
  LabeledEdit e;
  // The row owns the label and the edit, so deleting it frees both.
  e.row = new QWidget(parent);
  auto* layout = new QHBoxLayout(e.row);
  layout->setContentsMargins(0, 0, 0, 0);
  e.label = new QLabel(caption, e.row);
  e.edit = Named(new QLineEdit(e.row), name);
  e.edit->setReadOnly(readOnly);
  e.label->setBuddy(e.edit);
  layout->addWidget(e.label);
  layout->addWidget(e.edit, 1);
  return e;
}

}  // namespace kx::windows
