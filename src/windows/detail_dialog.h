// The drive detail window: what a drive says about itself ("Detail") and the flash id bytes of
// every channel and bank ("Flash ID"). Its reads run on a job thread (console/port_job.h) with
// the window's controls disabled meanwhile; closing the window stops a read.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <memory>

#include "console/detail_window.h"
#include "console/port_job.h"

namespace Ui {
class DetailDialog;
}

namespace kx::windows {

class DetailDialog : public QDialog {
  Q_OBJECT

 public:
  explicit DetailDialog(QWidget* parent = nullptr);
  ~DetailDialog() override;

  // Shows the window for the port (0-based) on its "Detail" page and reads that page; every
  // later read goes to this port.
  void ShowPort(int port);

  console::PortJob& Job() { return job_; }
  QTabWidget* Pages() const { return pages_; }
  QTreeWidget* FlashIdView() const { return detailView_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ReadDetail(std::function<void()> then = {});
  void ShowDetail(const console::DetailPage& page);
  void PageChanged(int index);
  void SetBusy(bool busy);

  std::unique_ptr<Ui::DetailDialog> form_;
  console::PortJob job_;
  int port_ = -1;
  QString caption_;
  QTabWidget* pages_;
  QLineEdit *fwInfo_, *modNum_, *fwVer_, *sn_, *cap_, *vendorName_, *productName_, *manufacturer_,
      *productString_, *vid_, *pid_;
  QLabel* loaderLabel_;
  QTreeWidget* detailView_;
};

}  // namespace kx::windows
