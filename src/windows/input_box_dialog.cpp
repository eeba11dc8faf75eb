/*
 * Asks the operator for one or two texts and passes them to the core, which decides what happens
 * next. Prepare sets the core's mode and port and shapes the box from the layout that results; Ask
 * then runs it modally. Each answer from the core, given at once or later from the MES, goes
 * through Apply, which locks the fields while waiting, clears the first one or closes the box.
 */
#include "windows/input_box_dialog.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "windows/window_support.h"

namespace kx::windows {

namespace {

constexpr int kWidth = 314;
constexpr int kMargin = 16;
// 314 - 2 * 16 = 282 pixels, so both fields keep the same margin left and right.
constexpr int kFieldWidth = kWidth - 2 * kMargin;
constexpr int kLabelPixels = 15;
constexpr int kFieldPixels = 11;

QFont Tahoma(int pixels) {
  QFont font("Tahoma");
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

InputBoxDialog::InputBoxDialog(UiPort& ui, console::MesTransport& mes, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      core_(ui, mes),
      label1_(new QLabel(this)),
      edit1_(new QLineEdit(this)),
      label2_(new QLabel(this)),
      edit2_(new QLineEdit(this)),
      ok_(new QPushButton("OK", this)),
      cancel_(new QPushButton("Cancel", this)) {
  setModal(true);
  edit1_->setAccessibleName("LabeledEdit1");
  edit2_->setAccessibleName("LabeledEdit2");
  ok_->setAccessibleName("ButtonOK");
  cancel_->setAccessibleName("ButtonCancel");
  for (QLabel* l : {label1_, label2_}) l->setFont(Tahoma(kLabelPixels));
  for (QPushButton* b : {ok_, cancel_}) {
    b->setFont(Tahoma(kLabelPixels));
    b->setAutoDefault(false);  // Enter belongs to the fields
  }
  for (QLineEdit* e : {edit1_, edit2_}) e->setFont(Tahoma(kFieldPixels));
  label1_->setGeometry(kMargin, 8, kFieldWidth, 20);
  edit1_->setGeometry(kMargin, 30, kFieldWidth, 24);
  label2_->setGeometry(kMargin, 62, kFieldWidth, 20);
  edit2_->setGeometry(kMargin, 84, kFieldWidth, 24);
  setFixedSize(kWidth, console::kInputBoxDesignHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect r = screen->geometry();
    move((r.width() - width()) / 2, (r.height() - height()) / 2);
  }
  connect(ok_, &QPushButton::clicked, this, Guarded(ui, [this] { OkClicked(); }));
  connect(cancel_, &QPushButton::clicked, this, &InputBoxDialog::reject);
  connect(edit1_, &QLineEdit::returnPressed, this, Guarded(ui, [this] { FirstReturn(); }));
  connect(edit2_, &QLineEdit::returnPressed, this, Guarded(ui, [this] { OkClicked(); }));
  core_.onMesReply = [this](console::InputBoxCore::Reply r) { Apply(r); };
}

// The core is set first because the layout depends on its mode. An unknown mode leaves the earlier
// captions and sizes in place, with the fields emptied and enabled.
void InputBoxDialog::Prepare(int mode, int port) {
  core_.Show(mode, port);
  edit1_->clear();
  edit2_->clear();
  SetBusy(false);
  const console::InputBoxLayout& l = core_.Layout();
  if (!l.known) return;
  setWindowTitle(Q(l.caption));
  label1_->setText(Q(l.label1));
  edit1_->setMaxLength(l.maxLength1);
  label2_->setVisible(l.secondVisible);
  edit2_->setVisible(l.secondVisible);
  if (l.secondVisible) {
    label2_->setText(Q(l.label2));
    edit2_->setMaxLength(l.maxLength2);
  }
  const int buttonWidth = 90;
  ok_->setGeometry(kMargin + 30, l.buttonsTop, buttonWidth, 28);
  // Mirrors the OK button: OK starts at 16 + 30 = 46, and Cancel starts at 314 - 16 - 30 - 90 =
  // 178 and ends at 268, which is 46 from the right edge.
  cancel_->setGeometry(kWidth - kMargin - 30 - buttonWidth, l.buttonsTop, buttonWidth, 28);
  setFixedSize(kWidth, l.height);
  edit1_->setFocus();
}

void InputBoxDialog::Ask(int port, InputBoxMode mode) {
  Prepare(static_cast<int>(mode), port);
  exec();
}

// Enter moves on to the second field when the mode shows one; otherwise it confirms the box.
void InputBoxDialog::FirstReturn() {
  if (edit2_->isVisible())
    edit2_->setFocus();
  else
    OkClicked();
}

void InputBoxDialog::OkClicked() {
  Apply(core_.Ok(edit1_->text().toStdString(), edit2_->text().toStdString()));
}

void InputBoxDialog::Apply(const console::InputBoxCore::Reply& reply) {
  using Next = console::InputBoxCore::Next;
  // Comes before the focus change, since a disabled field cannot take the focus.
  SetBusy(reply.next == Next::Waiting);
  if (reply.clearFirst) {
    edit1_->clear();
    edit1_->setFocus();
  }
  if (reply.next == Next::Close) accept();
}

void InputBoxDialog::SetBusy(bool busy) {
  for (QWidget* w : std::initializer_list<QWidget*>{edit1_, edit2_, ok_, cancel_})
    w->setEnabled(!busy);
}

// Unlike reject(), this does not ask the core for permission; it calls the base class directly,
// because Cancel() may refuse during an exchange.
void InputBoxDialog::CloseForShutdown() {
  if (!isVisible()) return;
  core_.Close();
  SetBusy(false);
  QDialog::reject();
}

void InputBoxDialog::reject() {
  if (!core_.Cancel()) return;  // the MES exchange runs: the box stays
  QDialog::reject();
}

}  // namespace kx::windows
