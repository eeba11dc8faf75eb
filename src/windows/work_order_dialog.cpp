/*
 * Asks for a worker ID and a key number and passes them to WorkOrderCore. The event filter turns
 * Enter into a focus move or a press of Start, and a press by mouse or key ends in StartClicked.
 * The dialog closes as accepted only when the core's Start returns true.
 */
#include "windows/work_order_dialog.h"

#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <initializer_list>

#include "windows/window_support.h"

namespace kx::windows {

WorkOrderDialog::WorkOrderDialog(UiPort& ui, QWidget* parent)
    : QDialog(parent),
      core_(ui),
      workerId_(new QLineEdit(this)),
      keyNumber_(new QLineEdit(this)),
      weekCode_(new QLineEdit(this)),
      start_(new QPushButton("Start", this)) {
  setWindowTitle("Workorder");
  workerId_->setAccessibleName("WorkIDLEdit");
  keyNumber_->setAccessibleName("KeyNumberLEdit");
  weekCode_->setAccessibleName("WeekCodeEdit");
  start_->setAccessibleName("StartBn");
  // Enter belongs to eventFilter alone; an auto-default button could also be pressed by the dialog
  // itself.
  start_->setAutoDefault(false);
  auto* form = new QFormLayout(this);
  form->addRow("Worker ID", workerId_);
  form->addRow("Key Number", keyNumber_);
  auto* weekLabel = new QLabel("WeekCode", this);
  form->addRow(weekLabel, weekCode_);
  weekLabel->hide();
  weekCode_->hide();  // never shown, never read
  form->addRow(start_);
  for (QWidget* w : std::initializer_list<QWidget*>{workerId_, keyNumber_, start_})
    w->installEventFilter(this);
  connect(start_, &QPushButton::clicked, this, Guarded(ui, [this] { StartClicked(); }));
}

void WorkOrderDialog::StartClicked() {
  if (core_.Start(workerId_->text().toStdString(), keyNumber_->text().toStdString())) {
    accept();
    return;
  }
  // From Start the focus wraps round to the worker ID, the first edit.
  focusNextChild();  // the focus moves on, the window stays
}

bool WorkOrderDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Key_Return is the main key, Key_Enter the keypad's. Enter in the worker ID goes to the key
    // number, a second one skips the hidden week code and reaches Start, and a third presses it.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // On "Start" Enter presses it (a scanner's Enter after the key number, then the
      // operator's), in the edits it moves the focus on.
      if (watched == start_)
        start_->click();
      else
        focusNextChild();
      // The key is used up here, so neither the edit nor the dialog acts on the same Enter again.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace kx::windows
