// The input box: a thin dialog over InputBoxCore. The port refresh asks it through the station
// model (the input box the window gives it with SetInputBox calls Ask); it shows modally for one
// port and mode and stores what the operator confirms.
#pragma once

#include <QDialog>

#include "console/input_box.h"
#include "run/input_box.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kx::windows {

class InputBoxDialog final : public QDialog {
 public:
  InputBoxDialog(UiPort& ui, console::MesTransport& mes, QWidget* parent = nullptr);

  // Shows the box modally for the port (negative: the shared scanner buffers).
  void Ask(int port, InputBoxMode mode);
  bool Visible() const { return isVisible(); }
  // A close request: the box closes as its Cancel, also while an MES exchange runs (ended).
  void CloseForShutdown();

  // The box's state for the mode and port, without running it (Ask shows it).
  void Prepare(int mode, int port);
  console::InputBoxCore& Core() { return core_; }

  void reject() override;  // Cancel, Esc and the close box

 private:
  void OkClicked();
  void FirstReturn();
  void Apply(const console::InputBoxCore::Reply& reply);
  void SetBusy(bool busy);

  console::InputBoxCore core_;
  QLabel* label1_;
  QLineEdit* edit1_;
  QLabel* label2_;
  QLineEdit* edit2_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace kx::windows
