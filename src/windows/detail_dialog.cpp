#include "windows/detail_dialog.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QStyle>

#include "kxlib/debug_print.h"
#include "ui_detail_dialog.h"
#include "windows/window_support.h"

namespace kx::windows {
namespace {

constexpr int kModelNumberLength = 40;  // IDENTIFY words 27..46

}  // namespace

DetailDialog::~DetailDialog() = default;

DetailDialog::DetailDialog(QWidget* parent)
    : QDialog(parent), form_(std::make_unique<Ui::DetailDialog>()) {
  form_->setupUi(this);
  NameForAccessibility(this);
  caption_ = windowTitle();
  pages_ = form_->PageControl1;
  fwInfo_ = form_->FWInfoEdit;
  loaderLabel_ = form_->Label1;
  modNum_ = form_->ModNumEdit;
  fwVer_ = form_->FWVerEdit;
  sn_ = form_->SNEdit;
  cap_ = form_->CapEdit;
  vendorName_ = form_->VendorNameEdit;
  productName_ = form_->ProductNameEdit;
  manufacturer_ = form_->ManufacturStringEdit;
  productString_ = form_->ProductStringEdit;
  vid_ = form_->VIDEdit;
  pid_ = form_->PIDEdit;
  detailView_ = form_->Detail_View;
  // The opening size shows a whole model number (IDENTIFY's 40 characters, of the widest letter)
  // and every column of the flash ids, each as wide as its heading and its values.
  const int frame = modNum_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, modNum_);
  modNum_->setMinimumWidth(
      modNum_->fontMetrics().horizontalAdvance(QString(kModelNumberLength, QLatin1Char('W'))) +
      2 * frame + 2 * 2);  // the edit keeps 2 pixels on either side of its text
  QHeaderView* header = detailView_->header();
  header->setSectionResizeMode(QHeaderView::ResizeToContents);
  header->setStretchLastSection(false);
  detailView_->setMinimumWidth(
      header->length() + 2 * detailView_->frameWidth() +
      detailView_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, detailView_));
  connect(pages_, &QTabWidget::currentChanged, this,
          Guarded(nullptr, [this](int page) { PageChanged(page); }));
}

void DetailDialog::SetBusy(bool busy) {
  pages_->setEnabled(!busy);
}

void DetailDialog::ShowPort(int port) {
  port_ = port;
  {
    // The window opens on "Detail" by itself: that is no page change of the operator's, so the
    // page handler (which reads the drive) does not run for it.
    const QSignalBlocker quiet(pages_);
    pages_->setCurrentIndex(0);
  }
  pages_->setTabVisible(0, true);
  detailView_->clear();
  setWindowTitle(caption_);
  show();
  if (!job_.Running()) return ReadDetail();
  // A read of the previous showing is still ending: this port's read follows it.
  job_.Stop();
  connect(
      &job_, &console::PortJob::finished, this, [this] { ReadDetail(); }, Qt::SingleShotConnection);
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
