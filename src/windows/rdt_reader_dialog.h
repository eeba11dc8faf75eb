// The RDT result reader window: a drive's RDT record read and written into the RDT log tree (on
// a job thread, console/port_job.h), shown as an overall lamp, the error code and one panel per
// flash position with its lamp and report text.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <array>
#include <memory>
#include <string>

#include "console/port_job.h"
#include "console/rdt_reader_window.h"
#include "run/ui_port.h"

namespace Ui {
class RdtReaderDialog;
}

namespace kx::windows {

class RdtReaderDialog : public QDialog {
  Q_OBJECT

 public:
  RdtReaderDialog(UiPort& ui, std::string programFolder, QWidget* parent = nullptr);
  ~RdtReaderDialog() override;

  // Shows the window and reads the port's (0-based) RDT record.
  void ShowPort(int port);

  console::PortJob& Job() { return job_; }
  QPlainTextEdit* Memo(int panel) const { return memos_[static_cast<size_t>(panel)]; }
  QGroupBox* Panel(int panel) const { return panels_[static_cast<size_t>(panel)]; }
  QLabel* Lamp(int panel) const { return lamps_[static_cast<size_t>(panel)]; }
  QLabel* OverallLamp() const { return overall_; }
  QLineEdit* ErrorCode() const { return errorCode_; }
  static QString LampColour(console::Lamp lamp);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Show(const console::RdtWindowView& view);
  static void Paint(QLabel* lamp, console::Lamp colour);

  UiPort& ui_;
  std::string programFolder_;
  std::unique_ptr<Ui::RdtReaderDialog> form_;
  console::PortJob job_;
  std::array<QGroupBox*, console::kRdtPanels> panels_{};
  std::array<QLabel*, console::kRdtPanels> lamps_{};
  std::array<QPlainTextEdit*, console::kRdtPanels> memos_{};
  QLabel* overall_;
  QLabel* dramLamp_;
  QLineEdit* errorCode_;
};

}  // namespace kx::windows
