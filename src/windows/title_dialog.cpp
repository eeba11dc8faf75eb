/*
 * Asks for a work order and number or for a number in three pieces, as TitleCore decides from
 * showTitle. Keys typed into a piece pass eventFilter first; each change of its text then reaches
 * PieceChanged, which cuts it to what TitleCore allows. OK hands all the texts to the core and
 * accepts, so the caller reads the answers from Core(). Cancel rejects without handing anything
 * over.
 */
#include "windows/title_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "windows/window_support.h"

namespace kx::windows {

TitleDialog::TitleDialog(uint8_t showTitle, QWidget* parent)
    : QDialog(parent),
      core_(showTitle),
      woEdit_(new QLineEdit(this)),
      snEdit_(new QLineEdit(this)),
      autoIncrease_(new QCheckBox("Auto Increase", this)) {
  setWindowTitle("Serial Number Information");
  woEdit_->setAccessibleName("WOEdit");
  snEdit_->setAccessibleName("SNEdit");
  autoIncrease_->setAccessibleName("SNChkBx");
  auto* woLabel = new QLabel(" W/O", this);
  auto* snLabel = new QLabel(" S/N", this);
  auto* form1 = new QGridLayout;
  form1->addWidget(woLabel, 0, 0);
  form1->addWidget(woEdit_, 0, 1);
  form1->addWidget(snLabel, 1, 0);
  form1->addWidget(snEdit_, 1, 1);

  auto* form2 = new QHBoxLayout;
  for (int tag = 0; tag < 3; ++tag) {
    QLineEdit* e = new QLineEdit(this);
    e->setAccessibleName(QString("Edit%1").arg(tag + 1));
    e->installEventFilter(this);
    // Pasted text changes a piece without passing the key filter, so the cut hangs on textChanged.
    // With no UiPort here, Guarded reports an exception in a message box.
    connect(e, &QLineEdit::textChanged, this, Guarded(nullptr, [this, tag] { PieceChanged(tag); }));
    pieces_[static_cast<size_t>(tag)] = e;
    form2->addWidget(e);
    if (tag < 2) {
      QLabel* dash = new QLabel("-", this);
      dash->setAccessibleName(QString("Label%1").arg(tag + 1));
      dashes_[static_cast<size_t>(tag)] = dash;
      form2->addWidget(dash);
    }
  }

  auto* ok = new QPushButton("OK", this);
  auto* cancel = new QPushButton("Cancel", this);
  ok->setAccessibleName("OKBtn");
  cancel->setAccessibleName("CancelBtn");
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter in an edit would then
  // press one of them.
  ok->setAutoDefault(false);
  cancel->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* top = new QVBoxLayout(this);
  top->addLayout(form1);
  top->addLayout(form2);
  top->addWidget(autoIncrease_);
  top->addLayout(buttons);

  // The inputs not asked for are hidden, not left out, so OkClicked can read every edit in any
  // mode.
  for (QWidget* w : std::initializer_list<QWidget*>{woLabel, snLabel, woEdit_, snEdit_})
    w->setVisible(core_.ShowsWorkOrder());
  for (QLineEdit* e : pieces_) e->setVisible(core_.ShowsPieces());
  for (QLabel* l : dashes_) l->setVisible(core_.ShowsPieces());

  connect(ok, &QPushButton::clicked, this, Guarded(nullptr, [this] { OkClicked(); }));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TitleDialog::OkClicked() {
  console::TitleTexts t;
  t.workOrder = woEdit_->text().toStdString();
  t.number = snEdit_->text().toStdString();
  t.piece1 = pieces_[0]->text().toStdString();
  t.piece2 = pieces_[1]->text().toStdString();
  t.piece3 = pieces_[2]->text().toStdString();
  t.autoIncrease = autoIncrease_->isChecked();
  // The core takes the texts before accept() ends the dialog, so they are there when a modal call
  // returns.
  core_.Ok(t);
  accept();
}

void TitleDialog::PieceChanged(int tag) {
  QLineEdit* e = pieces_[static_cast<size_t>(tag)];
  const std::string text = e->text().toStdString();
  const std::string cut = console::TitleCore::CutPiece(tag, text);
  if (cut == text) return;
  // setText would emit textChanged and enter PieceChanged again; the blocker holds that back until
  // the function returns.
  const QSignalBlocker block(e);
  e->setText(QString::fromStdString(cut));
}

bool TitleDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  // In UCS-4 a character outside the 16-bit range counts as one, not as two surrogates.
  const QList<uint> typed = static_cast<QKeyEvent*>(event)->text().toUcs4();
  if (typed.isEmpty()) return false;  // no character: arrows, Home, Delete pass
  if (typed.size() != 1) {
    // Several characters at once (an input method's text) go in only when the filter passes
    // each of them unchanged.
    for (const uint c : typed)
      if (console::TitleCore::FilterKey(c) != std::optional<char32_t>(c)) return true;
    return false;
  }
  const char32_t c = typed.front();
  // FilterKey has three outcomes: no value drops the key, the same character goes on to the edit,
  // and a different one is put in by hand. If 'a' comes back as 'A', the 'A' is inserted and
  // returning true keeps the 'a' out.
  const std::optional<char32_t> passed = console::TitleCore::FilterKey(c);
  if (!passed) return true;  // dropped
  if (*passed == c) return false;
  // Lower case typed: the upper-case letter goes in instead.
  auto* edit = static_cast<QLineEdit*>(watched);
  // insert() works at the cursor and replaces a selection, as typing does, and still emits
  // textChanged, so PieceChanged checks the length. The cast to the edit holds because the filter
  // is installed on the pieces only.
  edit->insert(QString(QChar(static_cast<char16_t>(*passed))));
  return true;
}

}  // namespace kx::windows
