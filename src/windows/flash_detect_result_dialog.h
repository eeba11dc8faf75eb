// The flash auto-detect result window ("Flash Auto Detect Result"): a thin dialog over
// FlashDetectResultCore. It closes only through its Close button.
#pragma once

#include <QDialog>

#include "console/flash_detect_result.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kx::windows {

class FlashDetectResultDialog final : public QDialog {
 public:
  FlashDetectResultDialog(console::FlashChoicePage& page, UiPort& ui, QWidget* parent = nullptr);

  // Fills the window from the detection (FormShow); exec() shows it modally.
  void Fill(const FlashPartList& list, const console::DetectionResults& results,
            const SettingBlockRecord& settings);
  const console::FlashDetectResultCore& Core() const { return core_; }

  void reject() override {}  // no Esc, no close box: only Close closes it

 private:
  void ShowTexts();
  void Choose(int row);
  void CloseClicked();

  console::FlashDetectResultCore core_;
  QLineEdit* vendor_;
  QLineEdit* type_;
  QLineEdit* channelBank_;
  QLineEdit* drvCurrent_;
  QLabel* partNumber_;
  QListWidget* list_;
};

}  // namespace kx::windows
