/*
 * Reads raw flash pages and disk sectors on a job thread and shows them as text or saves them to
 * files. A flash read checks its four fields, then either fills one memo per channel or, above the
 * memo page limit, writes files straight from the job. Both kinds of read share one job object and
 * the same disabling of the controls, which the finish step or closing the window lifts again. The
 * parameters of the last accepted read are kept, because the save handlers build file names from
 * them.
 */
#include "windows/flash_reader_dialog.h"

#include <QCloseEvent>
#include <filesystem>

#include "console/strict_int.h"
#include "kxlib/station.h"
#include "ui_flash_reader_dialog.h"
#include "windows/window_support.h"

namespace kx::windows {
namespace {

// The memo's lines, each ended by "\n", as a dump file takes them.
std::string MemoText(const QPlainTextEdit* memo) {
  // The memo gives its last line without a line end, so "A\nB" becomes "A\nB\n" here; an empty
  // memo stays empty and does not turn into one blank line.
  std::string text = memo->toPlainText().toStdString();
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

// The dialog proposes a name in the program's folder (a chosen name without a folder goes
// there too).
std::string InFolder(const std::string& folder, const std::string& name) {
  // The path operator drops the folder when the name is already absolute, so a full path passes
  // through unchanged.
  return (std::filesystem::path(folder) / name).string();
}

}  // namespace

// Defined here because the header only declares the form class, and the unique_ptr needs the
// complete type to delete it.
FlashReaderDialog::~FlashReaderDialog() = default;

FlashReaderDialog::FlashReaderDialog(UiPort& ui, std::string folder, QWidget* parent)
    : QDialog(parent),
      ui_(ui),
      folder_(std::move(folder)),
      form_(std::make_unique<Ui::FlashReaderDialog>()) {
  form_->setupUi(this);
  NameForAccessibility(this);
  pages_ = form_->PageControl1;
  readLbaPage_ = form_->TabSheet_ReadLBA;
  bank_ = form_->BankLabeledEdit;
  block_ = form_->BlockLabeledEdit;
  page_ = form_->PageLabeledEdit;
  pageCount_ = form_->PageCountLabeledEdit;
  lbaEdit_ = form_->DiskLBALabeledEdit;
  sectorCountEdit_ = form_->SectorCountLabeledEdit;
  kxSsd_ = form_->KXSSDRadio;
  custom_ = form_->CustomRadio;
  channelTabs_ = form_->PageControl2;
  for (size_t c = 0; c < memos_.size(); ++c) {
    // The memos are found by object name, so the form must hold FlashDataMemo0, FlashDataMemo1 and
    // so on for every slot of the array.
    memos_[c] = findChild<QPlainTextEdit*>(QString("FlashDataMemo%1").arg(c));
    channelTabs_->setTabVisible(static_cast<int>(c), false);
  }
  sectorMemo_ = form_->DiskSectorMemo;
  progress_ = form_->ReadProgressBar;
  cancelButton_ = form_->CancelReadButton;
  // Disabling the tab widget disables everything inside it, so SetBusy needs a single call.
  controls_ = pages_;
  QPushButton* read = form_->ReadDataButton;
  QPushButton* save = form_->SaveToFilesButton;
  QPushButton* close1 = form_->CloseButton1;
  QPushButton* readSector = form_->ReadSectorButton;
  QPushButton* saveSector = form_->SaveSectorDataButton;
  QPushButton* close2 = form_->CloseButton2;

  connect(read, &QPushButton::clicked, this, Guarded(ui_, [this] { ReadData(); }));
  connect(save, &QPushButton::clicked, this, Guarded(ui_, [this] { SaveToFiles(); }));
  connect(readSector, &QPushButton::clicked, this, Guarded(ui_, [this] { ReadSector(); }));
  connect(saveSector, &QPushButton::clicked, this, Guarded(ui_, [this] { SaveSectorData(); }));
  connect(close1, &QPushButton::clicked, this, &QDialog::close);
  connect(close2, &QPushButton::clicked, this, &QDialog::close);
  // There is no flag before the first flash read. Setting it only asks the job to stop; the finish
  // step then restores the controls.
  connect(cancelButton_, &QPushButton::clicked, this, Guarded(ui_, [this] {
            if (cancel_) *cancel_ = true;
          }));
}

void FlashReaderDialog::ShowPort(int port) {
  port_ = port;
  const Station& station = TheStation();
  pages_->setTabVisible(1, station.DeviceOptions.EnGodMode != 0);
  // Limited to the number of memos. With 2 channels, tabs 0 and 1 are shown and emptied and the
  // higher ones are hidden.
  const size_t channels = std::min<size_t>(station.FlashParam.Channels, memos_.size());
  for (size_t c = 0; c < memos_.size(); ++c) {
    channelTabs_->setTabVisible(static_cast<int>(c), c < channels);
    if (c < channels) memos_[c]->clear();
  }
  pages_->setCurrentIndex(0);
  sectorMemo_->clear();
  show();
}

void FlashReaderDialog::SetBusy(bool busy) {
  controls_->setEnabled(!busy);
  // The bar is meant for long flash reads, so params_ must hold the new read's count before
  // SetBusy(true) is called.
  progress_->setVisible(busy && params_.count > console::kMemoPageLimit);
  cancelButton_->setVisible(progress_->isVisible());
}

void FlashReaderDialog::ReadData() {
  // The old dump goes before the fields are checked, so a refused read never leaves earlier data
  // beside new parameters.
  for (auto* memo : memos_) memo->clear();
  const QLineEdit* edits[] = {bank_, block_, page_, pageCount_};
  for (const auto* e : edits)
    if (e->text().isEmpty()) return;
  // The values stay 64 bits wide until the check has passed: block 65537 is checked as 65537,
  // whereas narrowing it first would have turned it into 1.
  int64_t values[4] = {};
  try {
    for (size_t i = 0; i < 4; ++i)
      values[i] = console::ParseStrictInt<int64_t>(edits[i]->text().toStdString());
  } catch (const console::ConversionError& error) {
    return ui_.Error(error.what());
  }
  const Station& station = TheStation();
  const console::ParamCheck check =
      console::CheckReadFlashParams(station.FlashParam, station.DeviceOptions.EnGodMode != 0,
                                    values[0], values[1], values[2], values[3]);
  if (!check.valid) return ui_.Error(console::ParamErrorText(check.code));
  params_ = {static_cast<uint8_t>(values[0]), static_cast<uint16_t>(values[1]),
             static_cast<uint16_t>(values[2]), static_cast<uint16_t>(values[3])};
  const bool toFiles = params_.count > console::kMemoPageLimit;
  if (toFiles) ui_.Message(console::PageCountNotice());

  // The job works on another thread, so it gets copies of the port, parameters, mode and folder
  // and does not read the members or widgets that hold them.
  const int port = port_;
  const console::ReadFlashParams params = params_;
  const auto mode =
      custom_->isChecked() ? console::EccScramble::Custom : console::EccScramble::KxSsd;
  const std::string folder = folder_;
  // Each read has its own flag, so a cancel left from an earlier read cannot end this one. The
  // job's shared pointer keeps its flag alive when cancel_ is replaced.
  auto cancel = cancel_ = std::make_shared<std::atomic<bool>>(false);
  auto result = std::make_shared<console::FlashReadResult>();
  auto failures = std::make_shared<std::vector<std::string>>();
  progress_->setRange(0, params.count);
  progress_->setValue(0);
  // The first function is the work and the second the finish. Progress goes through Post because
  // widgets may be touched only on the window's thread; the finish step fills widgets too, so it
  // belongs there as well.
  const auto started = job_.Start(
      port,
      [this, port, params, mode, folder, cancel, result, failures, toFiles] {
        *result = console::ReadFlashData(
            port, params, mode,
            [this](uint32_t done) { job_.Post([this, done] { progress_->setValue(done); }); },
            cancel.get());
        // Long reads go to files, written on this thread so the window keeps answering. A read
        // that failed part way saves the pages it read.
        if (toFiles && !result->cancelled && result->pagesRead > 0) {
          const auto* context = FindRunContext(port);
          const uint32_t channels = context != nullptr ? context->Flash.Channels : 0;
          *failures = console::WriteChannelFiles(result->texts, channels, [&](uint32_t c) {
            return InFolder(folder, console::FlashDataFileName(c, params));
          });
        }
      },
      [this, result, failures, toFiles, params] {
        // Done ahead of every return below, so the controls come back after a failed or cancelled
        // read too.
        SetBusy(false);
        for (const auto& message : result->messages) ui_.Error(message);
        // A cancelled read still reports its messages, but it fills no memo and saves no file.
        if (result->cancelled) return;
        if (!toFiles) {
          for (size_t c = 0; c < memos_.size(); ++c)
            if (!result->texts[c].empty()) {
              std::string text = result->texts[c];
              // The last line end would show as an empty line in the memo; MemoText puts it back
              // when the memo is saved.
              if (!text.empty() && text.back() == '\n') text.pop_back();
              memos_[c]->setPlainText(Q(text));
            }
          return;
        }
        if (result->pagesRead == 0) return;  // nothing read, nothing saved
        if (const std::string unread = console::UnreadPagesNotice(*result, params); !unread.empty())
          ui_.Error(unread);
        for (const auto& failure : *failures) ui_.Error(failure);
        // Reported only if no file failed; a partial read can get both the notice about unread
        // pages and this message.
        if (failures->empty()) ui_.Message("Save results to FlashData_XXXXXXXX.txt done");
      });
  if (started == console::PortJob::StartResult::Started) SetBusy(true);
}

// One chosen name becomes one file per channel: it is split into base and extension, and each file
// name is built from these, the channel and the last read's parameters. A failed write is reported
// and the remaining channels are still written.
void FlashReaderDialog::SaveToFiles() {
  const auto chosen = ui_.SaveFileName("Save to Files", InFolder(folder_, "FlashData"), "*.txt",
                                       UiPort::ExistingFile::AskReplace);
  if (!chosen) return;
  const auto [base, extension] = console::SplitSaveName(*chosen);
  const size_t channels = std::min<size_t>(TheStation().FlashParam.Channels, memos_.size());
  for (size_t c = 0; c < channels; ++c) {
    const std::string name =
        console::SavedChannelFileName(base, static_cast<uint32_t>(c), params_, extension);
    if (auto failure = console::WriteDumpFile(name, MemoText(memos_[c]))) ui_.Error(*failure);
  }
}

void FlashReaderDialog::ReadSector() {
  sectorMemo_->clear();
  if (lbaEdit_->text().isEmpty() || sectorCountEdit_->text().isEmpty()) return;
  try {
    lba_ = console::ParseStrictInt<int64_t>(lbaEdit_->text().toStdString());
    sectorCount_ = console::ParseStrictInt<int64_t>(sectorCountEdit_->text().toStdString());
  } catch (const console::ConversionError& error) {
    return ui_.Error(error.what());
  }
  const int port = port_;
  auto result = std::make_shared<console::SectorReadResult>();
  // The job captures the start and count by value, so it never reads the members from its own
  // thread.
  const auto started = job_.Start(
      port,
      [port, result, lba = lba_, count = sectorCount_] {
        *result = console::ReadDiskSectors(port, lba, count);
      },
      [this, result] {
        SetBusy(false);
        if (result->message) return ui_.Error(*result->message);
        std::string text = result->text;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        sectorMemo_->setPlainText(Q(text));
      });
  if (started == console::PortJob::StartResult::Started) SetBusy(true);
}

void FlashReaderDialog::SaveSectorData() {
  // The proposed name comes from the start of the last sector read, or from 0 if there was none.
  const std::string proposed = console::DiskDataName(static_cast<uint64_t>(lba_));
  auto chosen = ui_.SaveFileName("Save to Files", InFolder(folder_, proposed), "*.txt",
                                 UiPort::ExistingFile::AskReplace);
  if (!chosen) return;
  // The default extension: a file name without one gets ".txt".
  if (std::filesystem::path(*chosen).extension().empty()) *chosen += ".txt";
  if (auto failure = console::WriteDumpFile(*chosen, MemoText(sectorMemo_))) ui_.Error(*failure);
}

// The job is stopped before the window goes, and the controls are enabled here so that the next
// ShowPort does not depend on the stopped job's finish step.
void FlashReaderDialog::closeEvent(QCloseEvent* event) {
  job_.Stop();
  SetBusy(false);
  QDialog::closeEvent(event);
}

}  // namespace kx::windows
