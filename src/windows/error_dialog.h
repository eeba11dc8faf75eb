// The error window: a failed port's error detail as text beside the product's board pictures.
// It reads the port's records when shown (console/error_window.h); it sends no drive command.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <string>

namespace kx::windows {

class ErrorDialog : public QDialog {
  Q_OBJECT

 public:
  // pictureFolder: where "Layout_Front.jpg" and "Layout_Back.jpg" are looked for.
  explicit ErrorDialog(std::string pictureFolder, QWidget* parent = nullptr);

  // Fills the window for the port (0-based) from its records as they are now, and shows it.
  void ShowPort(int port);

  QPlainTextEdit* Memo() const { return memo_; }
  QLabel* FrontImage() const { return image1_; }
  QLabel* BackImage() const { return image2_; }

 private:
  std::string pictureFolder_;
  QPlainTextEdit* memo_;
  QLabel* image1_;
  QLabel* image2_;
};

}  // namespace kx::windows
