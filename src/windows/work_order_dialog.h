// The work-order window ("Workorder"): a thin dialog over WorkOrderCore. Enter in an edit moves the
// focus to the next control and on "Start" presses it, so the answers can be given without the
// mouse; Esc and the close box cancel, leaving both answers empty.
#pragma once

#include <QDialog>

#include "console/work_order.h"

class QLineEdit;
class QPushButton;

namespace kx::windows {

class WorkOrderDialog final : public QDialog {
 public:
  explicit WorkOrderDialog(UiPort& ui, QWidget* parent = nullptr);

  const console::WorkOrderCore& Core() const { return core_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void StartClicked();

  console::WorkOrderCore core_;
  QLineEdit* workerId_;
  QLineEdit* keyNumber_;
  QLineEdit* weekCode_;
  QPushButton* start_;
};

}  // namespace kx::windows
