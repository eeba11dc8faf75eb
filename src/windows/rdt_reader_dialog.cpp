/*
 * Shows one port's RDT result. ShowPort blanks the lamps and texts, then starts a job that fills a
 * result shared with the job's completion. The completion turns that result into a view and passes
 * it to Show, which fills the controls. The window is disabled while the job runs; the completion
 * and closeEvent both enable it again.
 */
#include "windows/rdt_reader_dialog.h"

#include <QCloseEvent>
#include <memory>

#include "production/rdt_log.h"
#include "ui_rdt_reader_dialog.h"
#include "windows/window_support.h"

namespace kx::windows {

RdtReaderDialog::~RdtReaderDialog() = default;

RdtReaderDialog::RdtReaderDialog(UiPort& ui, std::string programFolder, QWidget* parent)
    : QDialog(parent),
      ui_(ui),
      programFolder_(std::move(programFolder)),
      form_(std::make_unique<Ui::RdtReaderDialog>()) {
  form_->setupUi(this);
  NameForAccessibility(this);
  overall_ = form_->Shape16;
  dramLamp_ = form_->Shape17;
  errorCode_ = form_->SsdErrorCode;
  // The numbered controls are found by object name: n = 0 gives GB0, Shape0 and Memo0. findChild
  // returns null for a name it does not find, so the form must hold all three for each index below
  // kRdtPanels.
  for (size_t n = 0; n < console::kRdtPanels; ++n) {
    const QString number = QString::number(n);
    panels_[n] = findChild<QGroupBox*>("GB" + number);
    lamps_[n] = findChild<QLabel*>("Shape" + number);
    memos_[n] = findChild<QPlainTextEdit*>("Memo" + number);
  }
}

QString RdtReaderDialog::LampColour(console::Lamp lamp) {
  switch (lamp) {
    case console::Lamp::Green:
      return "green";
    case console::Lamp::Yellow:
      return "yellow";
    case console::Lamp::Red:
      return "red";
    case console::Lamp::Silver:
      break;
  }
  return "silver";
}

void RdtReaderDialog::Paint(QLabel* lamp, console::Lamp colour) {
  lamp->setProperty("lamp", LampColour(colour));
  lamp->setStyleSheet(QString("background-color: %1; border-radius: 8px; border: 1px solid gray;")
                          .arg(LampColour(colour)));
}

void RdtReaderDialog::ShowPort(int port) {
  for (auto* memo : memos_) memo->clear();
  for (auto* lamp : lamps_) Paint(lamp, console::Lamp::Silver);
  Paint(overall_, console::Lamp::Silver);
  Paint(dramLamp_, console::Lamp::Silver);
  errorCode_->clear();
  show();
  // Both callables hold this pointer, so the result outlives ShowPort. The work captures copies
  // and not `this`, so it touches no control.
  auto result = std::make_shared<RdtDumpResult>();
  const std::string folder = programFolder_;
  const auto started = job_.Start(
      port, [port, folder, result] { *result = DumpRDTResult(port, folder); },
      [this, result] {
        setEnabled(true);
        Show(console::RdtWindowViewOf(*result));
      });
  // Only a started job brings the completion that enables the window again.
  if (started == console::PortJob::StartResult::Started) setEnabled(false);
}

void RdtReaderDialog::Show(const console::RdtWindowView& view) {
  Paint(overall_, view.overall);
  errorCode_->setText(Q(view.errorCode));
  for (size_t n = 0; n < console::kRdtPanels; ++n) {
    const console::RdtPanelView& panel = view.panels[n];
    // An empty caption leaves the panel's present title in place.
    if (!panel.caption.empty()) panels_[n]->setTitle(Q(panel.caption));
    Paint(lamps_[n], panel.lamp);
    memos_[n]->setPlainText(Q(panel.text).replace("\r\n", "\n"));
  }
  if (view.message) ui_.Error(*view.message);
}

void RdtReaderDialog::closeEvent(QCloseEvent* event) {
  job_.Stop();
  setEnabled(true);
  QDialog::closeEvent(event);
}

}  // namespace kx::windows
