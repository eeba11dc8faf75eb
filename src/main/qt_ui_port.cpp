#include "main/qt_ui_port.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <atomic>
#include <thread>

#include "run/main_thread_mailbox.h"

namespace kx::gui {
namespace {

QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The password box that checks its entry on a thread of its own: the hash takes a few hundred
// milliseconds, which the window's event loop (this box's own, while it is open) keeps serving.
class CheckingPasswordDialog final : public QInputDialog {
 public:
  CheckingPasswordDialog(QWidget* parent, const std::function<bool(std::string_view)>& check)
      : QInputDialog(parent), check_(check) {}
  ~CheckingPasswordDialog() override {
    if (thread_.joinable()) thread_.join();
  }
  CheckingPasswordDialog(const CheckingPasswordDialog&) = delete;
  CheckingPasswordDialog& operator=(const CheckingPasswordDialog&) = delete;

  bool Passed() const { return answered_ && passed_; }
  bool Checking() const { return thread_.joinable() && !answered_; }

  void done(int result) override {
    if (result != QDialog::Accepted || answered_) {
      QInputDialog::done(result);
      return;
    }
    if (thread_.joinable()) return;  // the check of this entry runs
    for (QWidget* child : findChildren<QWidget*>()) child->setEnabled(false);
    thread_ = std::thread([this, typed = textValue().toStdString()] {
      passed_ = check_(typed);
      wake_.Wake();
    });
  }

 private:
  void Answered() {
    thread_.join();
    answered_ = true;
    QInputDialog::done(passed_ ? QDialog::Accepted : QDialog::Rejected);
  }

  const std::function<bool(std::string_view)>& check_;
  std::atomic<bool> passed_{false};
  bool answered_ = false;
  MainThreadWake wake_{[this] { Answered(); }};
  std::thread thread_;
};

}  // namespace

bool QtUiPort::CheckedPassword(std::string_view caption, std::string_view prompt,
                               const std::function<bool(std::string_view)>& check) {
  CheckingPasswordDialog dialog(parent_, check);
  dialog.setWindowTitle(Q(caption));
  dialog.setLabelText(Q(prompt));
  dialog.setTextEchoMode(QLineEdit::Password);
  dialog.setAccessibleName(Q(caption));
  dialog.exec();
  return dialog.Passed();
}

UiPort::Answer QtUiPort::Ask(std::string_view text, std::string_view caption, Icon icon,
                             Buttons buttons) {
  QMessageBox box(parent_);
  box.setWindowTitle(Q(caption));
  box.setText(Q(text));
  switch (icon) {
    case Icon::None:
      break;
    case Icon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case Icon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case Icon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case Icon::Question:
      box.setIcon(QMessageBox::Question);
      break;
  }
  switch (buttons) {
    case Buttons::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case Buttons::OkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case Buttons::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    case Buttons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  box.setAccessibleName(Q(caption));
  switch (box.exec()) {
    case QMessageBox::Ok:
      return Answer::Ok;
    case QMessageBox::Yes:
      return Answer::Yes;
    case QMessageBox::No:
      return Answer::No;
    default:
      return buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
  }
}

std::optional<std::string> QtUiPort::Input(std::string_view caption, std::string_view prompt,
                                           std::string_view initial, bool masked) {
  QInputDialog dialog(parent_);
  dialog.setWindowTitle(Q(caption));
  dialog.setLabelText(Q(prompt));
  dialog.setTextValue(Q(initial));
  dialog.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
  dialog.setAccessibleName(Q(caption));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue().toStdString();
}

std::optional<std::string> QtUiPort::OpenFileName(std::string_view caption, std::string_view folder,
                                                  std::string_view filter) {
  const QString name = QFileDialog::getOpenFileName(parent_, Q(caption), Q(folder), Q(filter));
  if (name.isEmpty()) return std::nullopt;
  return name.toStdString();
}

std::optional<std::string> QtUiPort::SaveFileName(std::string_view caption, std::string_view folder,
                                                  std::string_view filter, ExistingFile existing) {
  QFileDialog dialog(parent_, Q(caption), Q(folder), Q(filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, existing == ExistingFile::Take);
  // The filter's extension ("txt" of "Later Table (*.txt)") is added by the dialog itself, so
  // its question before replacing an existing file is asked of the name it returns.
  static const QRegularExpression kExtension(QStringLiteral("\\*\\.(\\w+)"));
  const QRegularExpressionMatch extension = kExtension.match(Q(filter));
  if (extension.hasMatch()) dialog.setDefaultSuffix(extension.captured(1));
  dialog.setAccessibleName(Q(caption));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QString name = dialog.selectedFiles().front();
  if (name.isEmpty()) return std::nullopt;
  return name.toStdString();
}

}  // namespace kx::gui
