/*
 * Edits a sequence of test patterns together with the RDT task settings. ShowEditor loads the
 * catalogue and copies the stored settings into the controls; Done collects the controls and
 * writes them back through TakeControls. Picking a catalogue entry fills the second row of
 * parameter edits, and Add turns that row into a new node of the sequence. Changes to the sequence
 * go through sequence_ first and then Redraw, so the list on screen is only a copy of it.
 */
#include "windows/pattern_dialog.h"

#include <QApplication>
#include <QMouseEvent>

#include "ui_pattern_dialog.h"
#include "windows/window_support.h"

namespace kx::windows {

// Defined here because deleting the form needs its complete type, which comes from the generated
// header included above.
PatternDialog::~PatternDialog() = default;

PatternDialog::PatternDialog(UiPort& ui, std::string programFolder, QWidget* parent)
    : QDialog(parent),
      ui_(ui),
      programFolder_(std::move(programFolder)),
      form_(std::make_unique<Ui::PatternDialog>()) {
  form_->setupUi(this);
  NameForAccessibility(this);
  shape_ = form_->Shape1;
  // The shape's mouse presses are caught in eventFilter, where a Ctrl+click opens the special
  // mode.
  shape_->installEventFilter(this);
  allTasks_ = form_->AllTaskGroup;
  rdtTasks_ = form_->RDTTaskGroup;
  ltsTasks_ = form_->LTSTaskGroup;
  scanFactoryBad_ = form_->ScanFactoryBadCB;
  eraseAll_ = form_->EraseAlCB;
  setRunTime_ = form_->cbSetRunTime;
  runTime_ = form_->ePatternRunTime;
  runLoopSet_ = form_->boRunLoopSet;
  loops_ = form_->dwRunLoopTimes;
  waitTime_ = form_->WaitTimeLEdit;
  waitLabel_ = form_->WaitTimeLabel;
  minutesLabel_ = form_->MinutesLabel;
  ltsTest_ = form_->boLTSTest;
  ltsRunTime_ = form_->wLTSRunTime;
  dramTest_ = form_->cbDRAMTest;
  catalogue_ = form_->ListBox_Pattern;
  selected_ = form_->ListBox_Selected_Pattern;
  combo1_ = form_->ComboBox1;
  combo2_ = form_->ComboBox2;
  for (const auto& text : console::DataByteTexts()) {
    combo1_->addItem(Q(text));
    combo2_->addItem(Q(text));
  }
  // The ten columns are found by object name, from Edit_Param1_0 to Edit_Param1_9 and likewise for
  // the second row and the labels. They are also gathered in specialWidgets_, so that
  // EnterSpecialMode can show them all together.
  for (size_t i = 0; i < 10; ++i) {
    const QString n = QString::number(i);
    param1_[i] = findChild<QLineEdit*>("Edit_Param1_" + n);
    param2_[i] = findChild<QLineEdit*>("Edit_Param2_" + n);
    specialWidgets_.insert(specialWidgets_.end(),
                           {findChild<QLabel*>("ColumnLabel" + n), param1_[i], param2_[i]});
  }
  specialWidgets_.insert(specialWidgets_.end(), {form_->HexLabel, form_->DataLabel});
  QPushButton* add = form_->Btn_Add;
  QPushButton* defaults = form_->Btn_Default;
  QPushButton* clear = form_->Btn_Clear;
  QPushButton* remove = form_->Btn_Delete;
  QPushButton* up = form_->Btn_Up;
  QPushButton* down = form_->Btn_Down;
  QPushButton* save = form_->Btn_Save;
  QPushButton* load = form_->Btn_Load;
  QPushButton* done = form_->Btn_Close;

  connect(add, &QPushButton::clicked, this, Guarded(ui_, [this] { Add(); }));
  connect(defaults, &QPushButton::clicked, this, Guarded(ui_, [this] { Defaults(); }));
  connect(clear, &QPushButton::clicked, this, Guarded(ui_, [this] {
            sequence_.Clear();
            Redraw();
          }));
  // With no highlight currentRow() is -1, so the sequence's Remove and move calls can be given -1.
  connect(remove, &QPushButton::clicked, this, Guarded(ui_, [this] {
            sequence_.Remove(selected_->currentRow());
            Redraw();
          }));
  // The move returns the row to highlight, so the highlight can follow the moved entry through the
  // rebuild of the list.
  connect(up, &QPushButton::clicked, this,
          Guarded(ui_, [this] { Redraw(sequence_.MoveUp(selected_->currentRow())); }));
  connect(down, &QPushButton::clicked, this,
          Guarded(ui_, [this] { Redraw(sequence_.MoveDown(selected_->currentRow())); }));
  // The sequence file has no layout: loading and saving change nothing but ask for the file.
  connect(save, &QPushButton::clicked, this, Guarded(ui_, [this] {
            ui_.SaveFileName("Save", programFolder_, "*.ps", UiPort::ExistingFile::AskReplace);
          }));
  connect(load, &QPushButton::clicked, this, Guarded(ui_, [this] {
            if (ui_.OpenFileName("Load", programFolder_, "*.ps")) Redraw();
          }));
  connect(done, &QPushButton::clicked, this, Guarded(ui_, [this] { Done(); }));
  connect(dramTest_, &QCheckBox::clicked, this,
          Guarded(ui_, [this] { combo2_->setEnabled(dramTest_->isChecked()); }));
  connect(catalogue_, &QListWidget::currentRowChanged, this,
          Guarded(ui_, [this](int row) { CatalogueClicked(row); }));
  connect(selected_, &QListWidget::currentRowChanged, this,
          Guarded(ui_, [this](int row) { SequenceClicked(row); }));
}

void PatternDialog::ShowEditor() {
  // Emptied first because the window can be shown repeatedly, and each time would add the whole
  // catalogue again.
  catalogue_->clear();
  for (const auto& pattern : console::PatternCatalogue()) catalogue_->addItem(Q(pattern.name));
  Redraw();
  const console::RdtTaskSettingRecord& s = console::TheRdtTaskSetting();
  allTasks_->setTitle(Q(console::TaskGroupCaption(s)));
  const console::TaskControls c = console::ControlsOf(s);
  scanFactoryBad_->setChecked(c.scanFactoryBad);
  eraseAll_->setChecked(c.eraseAll);
  setRunTime_->setChecked(c.setRunTime);
  runTime_->setText(Q(c.patternRunTime));
  loops_->setText(Q(c.runLoopTimes));
  waitTime_->setText(Q(c.waitTime));
  ltsRunTime_->setText(Q(c.ltsRunTime));
  runLoopSet_->setChecked(c.runLoopSet);
  ltsTest_->setChecked(c.ltsTest);
  ltsTasks_->hide();
  // The wait time is hidden but was filled above, and Done reads it back, so its value still makes
  // the round trip.
  waitTime_->hide();
  waitLabel_->hide();
  minutesLabel_->hide();
  show();
}

void PatternDialog::Redraw(int select) {
  // Rebuilding the list changes its current row, which would call SequenceClicked and overwrite
  // the first row of edits. As the signals are blocked, those edits also do not follow the row
  // selected here until the operator moves the highlight.
  selected_->blockSignals(true);
  selected_->clear();
  for (const auto& line : sequence_.Lines()) selected_->addItem(Q(line));
  selected_->setCurrentRow(select);
  selected_->blockSignals(false);
}

// A catalogue row must be highlighted, yet the node is built from the second row of edits, so
// changes typed there after the pick count. An edit that cannot be converted is reported and
// nothing is appended.
void PatternDialog::Add() {
  if (catalogue_->currentRow() < 0) return;
  std::array<std::string, 10> edits;
  for (size_t i = 0; i < edits.size(); ++i) edits[i] = param2_[i]->text().toStdString();
  console::PatternBytes node{};
  // An empty selection has index -1, which the cast alone would turn into 255; max makes it 0.
  if (auto error = console::PatternSequence::NodeFrom(
          edits, static_cast<uint8_t>(std::max(0, combo1_->currentIndex())), node))
    return ui_.Error(*error);
  sequence_.Append(node);
  Redraw();
}

void PatternDialog::Defaults() {
  combo1_->setCurrentIndex(0);
  combo2_->setCurrentIndex(0);
  dramTest_->setChecked(true);
  // Set by hand because setChecked does not emit clicked, the signal that normally enables this
  // box.
  combo2_->setEnabled(true);
  console::TaskControls c;
  // Of the loaded defaults only the four values below are shown; the loop, wait and LTS controls
  // keep their contents.
  console::LoadDefaults(c);
  scanFactoryBad_->setChecked(c.scanFactoryBad);
  eraseAll_->setChecked(c.eraseAll);
  setRunTime_->setChecked(c.setRunTime);
  runTime_->setText(Q(c.patternRunTime));
}

void PatternDialog::Done() {
  console::TaskControls c;
  c.scanFactoryBad = scanFactoryBad_->isChecked();
  c.eraseAll = eraseAll_->isChecked();
  c.setRunTime = setRunTime_->isChecked();
  c.runLoopSet = runLoopSet_->isChecked();
  c.ltsTest = ltsTest_->isChecked();
  c.patternRunTime = runTime_->text().toStdString();
  c.runLoopTimes = loops_->text().toStdString();
  c.waitTime = waitTime_->text().toStdString();
  c.ltsRunTime = ltsRunTime_->text().toStdString();
  sequence_.Clear();
  Redraw();
  // An error leaves the window open with the operator's entries still in the task controls.
  if (auto error = console::TakeControls(c, console::TheRdtTaskSetting())) return ui_.Error(*error);
  // The flags are copied back from c after the call, so the check boxes show the values
  // TakeControls left there.
  setRunTime_->setChecked(c.setRunTime);
  runLoopSet_->setChecked(c.runLoopSet);
  ltsTest_->setChecked(c.ltsTest);
  close();
}

// Without Ctrl nothing happens. Once shown, the extra widgets stay, as none of these methods hides
// them again.
void PatternDialog::EnterSpecialMode(bool ctrlHeld) {
  if (!ctrlHeld) return;
  ui_.Message(console::kSpecialModeText);
  for (QWidget* w : specialWidgets_) w->show();
}

void PatternDialog::CatalogueClicked(int row) {
  const auto catalogue = console::PatternCatalogue();
  // Row -1 arrives when the list has no current row. It must be ruled out before the cast, which
  // would make it a huge index.
  if (row < 0 || static_cast<size_t>(row) >= catalogue.size()) return;
  const auto edits = console::CatalogueEdits(catalogue[static_cast<size_t>(row)].bytes);
  for (size_t i = 0; i < edits.size(); ++i) param2_[i]->setText(Q(edits[i]));
}

// Shows the node in the first row of edits only. Add reads the second row, so looking at a
// sequence entry does not change what is added next.
void PatternDialog::SequenceClicked(int row) {
  const auto& nodes = sequence_.Nodes();
  if (row < 0 || static_cast<size_t>(row) >= nodes.size()) return;
  const auto edits = console::NodeEdits(nodes[static_cast<size_t>(row)]);
  for (size_t i = 0; i < edits.size(); ++i) param1_[i]->setText(Q(edits[i]));
}

bool PatternDialog::eventFilter(QObject* watched, QEvent* event) {
  // Every press on the shape is consumed, with or without Ctrl; other events take the base class's
  // way.
  if (watched == shape_ && event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    EnterSpecialMode(mouse->modifiers() & Qt::ControlModifier);
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace kx::windows
