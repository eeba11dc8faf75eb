/*
 * Builds the window once and refills it for each port: the constructor sets a read-only text memo
 * beside two stacked picture labels, and ShowPort loads the pictures, writes the port's error
 * lines and shows the window. The text is a copy made at that moment, so later records appear only
 * after another ShowPort.
 */
#include "windows/error_dialog.h"

#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>

#include "console/error_window.h"
#include "windows/window_support.h"

namespace kx::windows {

ErrorDialog::ErrorDialog(std::string pictureFolder, QWidget* parent)
    : QDialog(parent), pictureFolder_(std::move(pictureFolder)) {
  setWindowTitle("Error");
  resize(918, 640);
  auto* layout = new QHBoxLayout(this);
  memo_ = Named(new QPlainTextEdit(this), "Memo1");
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont font("Courier New");
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(11);
  memo_->setFont(font);
  layout->addWidget(memo_, 1);
  auto* box = Named(new QGroupBox("PCB Layout", this), "PictureGBox");
  auto* boxLayout = new QVBoxLayout(box);
  image1_ = Named(new QLabel(box), "Image1");
  image2_ = Named(new QLabel(box), "Image2");
  // The second picture is stretched to its label, which takes the box's spare height; the first
  // keeps its own pixel size.
  image2_->setScaledContents(true);
  boxLayout->addWidget(image1_);
  boxLayout->addWidget(image2_, 1);
  layout->addWidget(box);
}

void ErrorDialog::ShowPort(int port) {
  // A missing picture keeps the one loaded before.
  const console::LayoutPictures pictures = console::FindLayoutPictures(pictureFolder_);
  if (pictures.front) {
    QPixmap pixmap(Q(*pictures.front));
    if (!pixmap.isNull()) image1_->setPixmap(pixmap);
  }
  if (pictures.back) {
    QPixmap pixmap(Q(*pictures.back));
    if (!pixmap.isNull()) image2_->setPixmap(pixmap);
  }
  // Cleared before the input is asked for, so a port without any shows an empty memo, not the
  // previous port's text.
  memo_->clear();
  if (const auto input = console::TakeErrorWindowInput(port)) {
    QStringList lines;
    for (const auto& line : console::ErrorWindowLines(*input)) lines << Q(line);
    memo_->setPlainText(lines.join('\n'));
  }
  show();
}

}  // namespace kx::windows
