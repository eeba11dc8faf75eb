#include "windows/rdt_reader_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <memory>

#include "production/rdt_log.h"
#include "windows/window_support.h"

namespace kx::windows {
namespace {

// The panels' places: the left column shows positions 0..3 and 12..15, the right 4..11.
constexpr int kLeftColumn[] = {0, 1, 2, 3, 12, 13, 14, 15};
constexpr int kRightColumn[] = {4, 5, 6, 7, 8, 9, 10, 11};

QLabel* MakeLamp(QWidget* parent, const std::string& name) {
  auto* lamp = Named(new QLabel(parent), name.c_str());
  lamp->setFixedSize(16, 16);
  return lamp;
}

}  // namespace

RdtReaderDialog::RdtReaderDialog(UiPort& ui, std::string programFolder, QWidget* parent)
    : QDialog(parent), ui_(ui), programFolder_(std::move(programFolder)) {
  setWindowTitle("Manual Setting");
  auto* layout = new QVBoxLayout(this);
  auto* head = new QHBoxLayout();
  overall_ = MakeLamp(this, "Shape16");
  auto* total = Named(new QLabel("Total Bad Block", this), "lbTotalThreshold");
  auto code = MakeLabeledEdit(this, "SsdErrorCode", "Error Code", true);
  errorCode_ = code.edit;
  dramLamp_ = MakeLamp(this, "Shape17");
  auto* dram = Named(new QLabel("Dram RW", this), "lbDramResult");
  head->addWidget(overall_);
  head->addWidget(total);
  head->addWidget(code.row);
  head->addWidget(dramLamp_);
  head->addWidget(dram);
  head->addStretch();
  overall_->hide();
  total->hide();
  dramLamp_->hide();
  dram->hide();
  layout->addLayout(head);

  for (size_t n = 0; n < console::kRdtPanels; ++n) {
    panels_[n] = Named(new QGroupBox(this), ("GB" + std::to_string(n)).c_str());
    auto* panelLayout = new QHBoxLayout(panels_[n]);
    lamps_[n] = MakeLamp(panels_[n], "Shape" + std::to_string(n));
    memos_[n] = Named(new QPlainTextEdit(panels_[n]), ("Memo" + std::to_string(n)).c_str());
    memos_[n]->setReadOnly(true);
    memos_[n]->setLineWrapMode(QPlainTextEdit::NoWrap);
    panelLayout->addWidget(lamps_[n], 0, Qt::AlignTop);
    panelLayout->addWidget(memos_[n], 1);
  }
  auto* grid = new QGridLayout();
  for (int row = 0; row < 8; ++row) {
    grid->addWidget(panels_[console::kRdtPanelOfPosition[kLeftColumn[row]]], row, 0);
    grid->addWidget(panels_[console::kRdtPanelOfPosition[kRightColumn[row]]], row, 1);
  }
  layout->addLayout(grid, 1);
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
  auto result = std::make_shared<RdtDumpResult>();
  const std::string folder = programFolder_;
  const auto started = job_.Start(
      port, [port, folder, result] { *result = DumpRDTResult(port, folder); },
      [this, result] {
        setEnabled(true);
        Show(console::RdtWindowViewOf(*result));
      });
  if (started == console::PortJob::StartResult::Started) setEnabled(false);
}

void RdtReaderDialog::Show(const console::RdtWindowView& view) {
  Paint(overall_, view.overall);
  errorCode_->setText(Q(view.errorCode));
  for (size_t n = 0; n < console::kRdtPanels; ++n) {
    const console::RdtPanelView& panel = view.panels[n];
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
