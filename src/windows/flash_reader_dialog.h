// The flash page and disk sector reader: raw flash pages of a drive, one hex dump per channel,
// and host sectors. Reads run on a job thread (console/port_job.h) with the controls disabled;
// a read of many pages shows its progress and can be cancelled; closing the window stops a read.
//
// The "Read LBA" page is shown only in the engineering mode (EnGodMode); elsewhere it stays
// hidden, as the window has always kept it.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "console/flash_reader.h"
#include "console/port_job.h"
#include "run/ui_port.h"

namespace Ui {
class FlashReaderDialog;
}

namespace kx::windows {

class FlashReaderDialog : public QDialog {
  Q_OBJECT

 public:
  // folder: the program's folder, where long reads are saved and the save dialogs start.
  FlashReaderDialog(UiPort& ui, std::string folder, QWidget* parent = nullptr);
  ~FlashReaderDialog() override;

  // Shows the window for the port (0-based).
  void ShowPort(int port);

  console::PortJob& Job() { return job_; }
  QPlainTextEdit* ChannelMemo(int channel) const { return memos_[static_cast<size_t>(channel)]; }
  QPlainTextEdit* SectorMemo() const { return sectorMemo_; }

  // The buttons' handlers (the buttons call them).
  void ReadData();
  void SaveToFiles();
  void ReadSector();
  void SaveSectorData();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void SetBusy(bool busy);

  UiPort& ui_;
  std::string folder_;
  std::unique_ptr<Ui::FlashReaderDialog> form_;
  console::PortJob job_;
  int port_ = -1;
  console::ReadFlashParams params_;
  int64_t lba_ = 0;
  int64_t sectorCount_ = 0;
  std::shared_ptr<std::atomic<bool>> cancel_;
  QTabWidget* pages_;
  QWidget* readLbaPage_;
  QLineEdit *bank_, *block_, *page_, *pageCount_, *lbaEdit_, *sectorCountEdit_;
  QRadioButton *kxSsd_, *custom_;
  QTabWidget* channelTabs_;
  std::array<QPlainTextEdit*, console::kReadFlashChannels> memos_{};
  QPlainTextEdit* sectorMemo_;
  QProgressBar* progress_;
  QPushButton* cancelButton_;
  QWidget* controls_;
};

}  // namespace kx::windows
