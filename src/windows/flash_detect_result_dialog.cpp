/*
 * Shows the outcome of a flash detection and lets the operator choose one entry of its list. Fill
 * gives the detection to the core and then copies the core's texts and entries into the widgets,
 * so it has to run before the dialog is shown. From then on each highlight change goes to the
 * core, which holds the choice and also decides whether the Close button may end the dialog.
 */
#include "windows/flash_detect_result_dialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "windows/window_support.h"

namespace kx::windows {

// CustomizeWindowHint with only the title hint gives a title bar without a close button, which
// matches the empty reject(). The part number label stays hidden until ShowTexts has set its text.
FlashDetectResultDialog::FlashDetectResultDialog(console::FlashChoicePage& page, UiPort& ui,
                                                 QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      core_(page, ui),
      vendor_(new QLineEdit(this)),
      type_(new QLineEdit(this)),
      channelBank_(new QLineEdit(this)),
      drvCurrent_(new QLineEdit(this)),
      partNumber_(new QLabel(this)),
      list_(new QListWidget(this)) {
  setWindowTitle("Flash Auto Detect Result");
  setModal(true);
  setFixedSize(362, 320);
  vendor_->setAccessibleName("VendorEdit");
  type_->setAccessibleName("TypeEdit");
  channelBank_->setAccessibleName("ChnnelBankEdit");
  drvCurrent_->setAccessibleName("DrvCurrentEdit");
  partNumber_->setAccessibleName("LabelFlashPartNumber");
  list_->setAccessibleName("FlashTypeListBox");
  partNumber_->hide();
  for (QLineEdit* e : {vendor_, type_, channelBank_, drvCurrent_}) e->setReadOnly(true);
  auto* close = new QPushButton("Close", this);
  close->setAccessibleName("FormCloseBtn");
  auto* form = new QFormLayout;
  form->addRow("Vendor ", vendor_);
  form->addRow(list_);
  form->addRow("Type ", type_);
  form->addRow("Channel / Bank ", channelBank_);
  form->addRow("Drive Current ", drvCurrent_);
  auto* top = new QVBoxLayout(this);
  top->addWidget(partNumber_);
  top->addLayout(form);
  top->addWidget(close);
  // The highlighted entry is the choice, whether a click or a key moved the highlight; a click
  // on the entry already highlighted chooses it too, a Ctrl+click that takes the highlight off
  // leaves no choice.
  connect(list_, &QListWidget::itemClicked, this, Guarded(ui, [this](QListWidgetItem* item) {
            if (item->isSelected()) Choose(list_->row(item));
          }));
  // A click that moves the highlight fires both signals, so Choose can run twice with the same
  // row.
  connect(list_, &QListWidget::itemSelectionChanged, this, Guarded(ui, [this] {
            const QList<QListWidgetItem*> selected = list_->selectedItems();
            if (selected.isEmpty())
              core_.ClearSelection();
            else
              Choose(list_->row(selected.front()));
          }));
  connect(close, &QPushButton::clicked, this, Guarded(ui, [this] { CloseClicked(); }));
}

void FlashDetectResultDialog::Fill(const FlashPartList& list,
                                   const console::DetectionResults& results,
                                   const SettingBlockRecord& settings) {
  core_.FormShow(list, results, settings);
  ShowTexts();
  // Clearing the list and setting its row would otherwise fire itemSelectionChanged, and the
  // handler above would change the core's choice in the middle of the fill.
  const QSignalBlocker block(list_);
  list_->clear();
  for (const std::string& entry : core_.Entries()) list_->addItem(Q(entry));
  // A negative index means that nothing is chosen yet, and the list then gets no highlight from
  // here.
  if (core_.Selected() >= 0) list_->setCurrentRow(core_.Selected());
}

void FlashDetectResultDialog::ShowTexts() {
  vendor_->setText(Q(core_.VendorText()));
  type_->setText(Q(core_.TypeText()));
  channelBank_->setText(Q(core_.ChannelBankText()));
  drvCurrent_->setText(Q(core_.DrvCurrentText()));
  partNumber_->setText(Q(core_.PartNumberLabel()));
  partNumber_->show();
}

void FlashDetectResultDialog::Choose(int row) {
  core_.FlashTypeListBoxClick(row);
  // Only the vendor text follows the choice; the other fields keep what Fill showed.
  vendor_->setText(Q(core_.VendorText()));
}

void FlashDetectResultDialog::CloseClicked() {
  // If the core refuses, the dialog stays open, and Esc offers no other way out.
  if (core_.FormCloseBtnClick()) accept();
}

}  // namespace kx::windows
