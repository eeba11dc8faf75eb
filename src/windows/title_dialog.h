// The title window ("Serial Number Information"): a thin dialog over TitleCore, shown modally
// before the main window when the settings ask for it.
#pragma once

#include <QDialog>
#include <array>

#include "console/title_form.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kx::windows {

class TitleDialog final : public QDialog {
 public:
  // showTitle: the settings' ShowTitle when the window is made (1 work order and number, 2 three
  // pieces, other: no text input).
  explicit TitleDialog(uint8_t showTitle, QWidget* parent = nullptr);

  const console::TitleCore& Core() const { return core_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OkClicked();
  void PieceChanged(int tag);

  console::TitleCore core_;
  QLineEdit* woEdit_;
  QLineEdit* snEdit_;
  std::array<QLineEdit*, 3> pieces_{};
  std::array<QLabel*, 2> dashes_{};
  QCheckBox* autoIncrease_;
};

}  // namespace kx::windows
