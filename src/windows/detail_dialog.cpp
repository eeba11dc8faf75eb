#include "windows/detail_dialog.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "kxlib/debug_print.h"
#include "windows/window_support.h"

namespace kx::windows {

DetailDialog::DetailDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Manual Setting");
  caption_ = windowTitle();
  auto* layout = new QVBoxLayout(this);
  pages_ = Named(new QTabWidget(this), "PageControl1");
  layout->addWidget(pages_);

  auto* detail = Named(new QWidget(pages_), "TabSheet1");
  auto* detailLayout = new QVBoxLayout(detail);
  auto fw = MakeLabeledEdit(detail, "FWInfoEdit", "F/W Info . ", true);
  fwInfo_ = fw.edit;
  loaderLabel_ = Named(new QLabel(console::kLoaderModeText, detail), "Label1");
  loaderLabel_->setStyleSheet("color: red; font-weight: bold;");
  loaderLabel_->hide();
  detailLayout->addWidget(fw.row);
  detailLayout->addWidget(loaderLabel_);
  auto* group = Named(new QGroupBox(" Device Info. ", detail), "GroupBox1");
  auto* groupLayout = new QVBoxLayout(group);
  auto add = [&](const char* name, const char* caption, bool visible) {
    auto e = MakeLabeledEdit(group, name, caption, true);
    groupLayout->addWidget(e.row);
    e.row->setVisible(visible);
    return e.edit;
  };
  modNum_ = add("ModNumEdit", "Model Num. ", true);
  fwVer_ = add("FWVerEdit", "F/W Ver. ", true);
  sn_ = add("SNEdit", "Serial Num. ", true);
  cap_ = add("CapEdit", "Capacity ", true);
  // Filled on the USB command path; these controls stay hidden.
  vendorName_ = add("VendorNameEdit", "Vendor Name", false);
  productName_ = add("ProductNameEdit", "Product Name", false);
  manufacturer_ = add("ManufacturStringEdit", "Manufactur String", false);
  productString_ = add("ProductStringEdit", "Product String", false);
  vid_ = add("VIDEdit", "VID", false);
  pid_ = add("PIDEdit", "PID", false);
  auto* badBlocks = Named(new QPlainTextEdit(group), "BadBlockMemo");
  badBlocks->hide();
  detailLayout->addWidget(group);
  pages_->addTab(detail, "Detail");

  auto* flash = Named(new QWidget(pages_), "TabSheet2");
  auto* flashLayout = new QVBoxLayout(flash);
  detailView_ = Named(new QTreeWidget(flash), "Detail_View");
  detailView_->setRootIsDecorated(false);
  detailView_->setHeaderLabels({"NO.", "Channel", "Bank", "Mark Code", "Device Code", "ID2nd",
                                "ID3rd", "ID4th", "ID5th", "ID6th"});
  flashLayout->addWidget(detailView_);
  pages_->addTab(flash, "Flash ID");
  connect(pages_, &QTabWidget::currentChanged, this, &DetailDialog::PageChanged);
}

void DetailDialog::SetBusy(bool busy) {
  pages_->setEnabled(!busy);
}

void DetailDialog::ShowPort(int port) {
  port_ = port;
  show();
  ReadDetail();
}

void DetailDialog::ReadDetail(std::function<void()> then) {
  for (QLineEdit* e : {fwInfo_, modNum_, fwVer_, sn_, cap_, vendorName_, productName_,
                       manufacturer_, productString_, vid_, pid_})
    e->clear();
  auto page = std::make_shared<console::DetailPage>();
  const int port = port_;
  const auto started = job_.Start(
      port, [page, port] { *page = console::ReadDetailPage(port); },
      [this, page, then] {
        ShowDetail(*page);
        SetBusy(false);
        if (then) then();
      });
  if (started == console::PortJob::StartResult::Started)
    SetBusy(true);
  else if (then)
    then();
}

void DetailDialog::ShowDetail(const console::DetailPage& page) {
  fwInfo_->setText(Q(page.fwInfo));
  modNum_->setText(Q(page.modelNumber));
  fwVer_->setText(Q(page.fwVersion));
  sn_->setText(Q(page.serialNumber));
  cap_->setText(Q(page.capacity));
  vendorName_->setText(Q(page.vendorName));
  productName_->setText(Q(page.productName));
  manufacturer_->setText(Q(page.manufacturerString));
  productString_->setText(Q(page.productString));
  vid_->setText(Q(page.vid));
  pid_->setText(Q(page.pid));
  // In loader mode the red text stands in the firmware information's place.
  loaderLabel_->setVisible(page.loaderMode);
  fwInfo_->parentWidget()->setVisible(!page.loaderMode);
}

void DetailDialog::PageChanged(int index) {
  if (port_ < 0) return;
  caption_ = windowTitle() == console::kWaitingCaption ? caption_ : windowTitle();
  setWindowTitle(console::kWaitingCaption);
  auto restore = [this] {
    setWindowTitle(caption_);
    pages_->setTabVisible(0, true);
  };
  if (index == 1) {
    pages_->setTabVisible(0, false);
    detailView_->clear();
    auto rows = std::make_shared<std::vector<console::FlashIdRow>>();
    const int port = port_;
    const auto started = job_.Start(
        port, [rows, port] { *rows = console::ReadFlashIdPage(port); },
        [this, rows, restore] {
          for (const auto& row : *rows) {
            QStringList columns{QString::number(row.number), QString::number(row.channel),
                                QString::number(row.bank)};
            for (const auto& id : row.ids) columns << Q(id);
            detailView_->addTopLevelItem(new QTreeWidgetItem(columns));
          }
          ReadDetail(restore);
        });
    if (started == console::PortJob::StartResult::Started)
      SetBusy(true);
    else
      restore();
  } else {
    DebugPrint("TabSheet1");
    detailView_->clear();
    ReadDetail(restore);
  }
}

void DetailDialog::closeEvent(QCloseEvent* event) {
  job_.Stop();
  SetBusy(false);
  setWindowTitle(caption_);
  pages_->setTabVisible(0, true);
  QDialog::closeEvent(event);
}

}  // namespace kx::windows
