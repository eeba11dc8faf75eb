#include "windows/pattern_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "windows/window_support.h"

namespace kx::windows {

PatternDialog::PatternDialog(UiPort& ui, std::string programFolder, QWidget* parent)
    : QDialog(parent), ui_(ui), programFolder_(std::move(programFolder)) {
  setWindowTitle("Pattern sequence setting");
  auto* layout = new QVBoxLayout(this);
  shape_ = Named(new QLabel(this), "Shape1");
  shape_->setFixedSize(17, 17);
  shape_->installEventFilter(this);
  layout->addWidget(shape_);

  allTasks_ = Named(new QGroupBox(this), "AllTaskGroup");
  auto* allLayout = new QVBoxLayout(allTasks_);
  rdtTasks_ = Named(new QGroupBox("NAND SCREEN", allTasks_), "RDTTaskGroup");
  auto* rdtLayout = new QGridLayout(rdtTasks_);
  scanFactoryBad_ = Named(new QCheckBox("Scan Factory Bad", rdtTasks_), "ScanFactoryBadCB");
  eraseAll_ = Named(new QCheckBox("Erase All", rdtTasks_), "EraseAlCB");
  setRunTime_ = Named(new QCheckBox("Set NAND Run Time : ", rdtTasks_), "cbSetRunTime");
  runTime_ = Named(new QLineEdit("90", rdtTasks_), "ePatternRunTime");
  runLoopSet_ = Named(new QCheckBox("Set NAND Test Loops:", rdtTasks_), "boRunLoopSet");
  loops_ = Named(new QLineEdit("1", rdtTasks_), "dwRunLoopTimes");
  auto wait = MakeLabeledEdit(rdtTasks_, "WaitTimeLEdit", "Waiting Time", false);
  waitTime_ = wait.edit;
  minutesLabel_ = new QLabel("Minutes", rdtTasks_);
  rdtLayout->addWidget(scanFactoryBad_, 0, 0);
  rdtLayout->addWidget(eraseAll_, 0, 1);
  rdtLayout->addWidget(setRunTime_, 1, 0);
  rdtLayout->addWidget(runTime_, 1, 1);
  rdtLayout->addWidget(runLoopSet_, 2, 0);
  rdtLayout->addWidget(loops_, 2, 1);
  rdtLayout->addWidget(wait.row, 3, 0);
  rdtLayout->addWidget(minutesLabel_, 3, 1);
  allLayout->addWidget(rdtTasks_);
  ltsTasks_ = Named(new QGroupBox("DRAM SCREEN", allTasks_), "LTSTaskGroup");
  auto* ltsLayout = new QHBoxLayout(ltsTasks_);
  ltsTest_ = Named(new QCheckBox("Set DRAM Run Time:", ltsTasks_), "boLTSTest");
  ltsRunTime_ = Named(new QLineEdit("1", ltsTasks_), "wLTSRunTime");
  dramTest_ = Named(new QCheckBox("Enable DRAM Test", ltsTasks_), "cbDRAMTest");
  ltsLayout->addWidget(ltsTest_);
  ltsLayout->addWidget(ltsRunTime_);
  ltsLayout->addWidget(dramTest_);
  allLayout->addWidget(ltsTasks_);
  layout->addWidget(allTasks_);

  // The pattern lists, their edits and buttons: hidden (the special mode shows the edits).
  auto* special = new QWidget(this);
  auto* grid = new QGridLayout(special);
  catalogue_ = Named(new QListWidget(special), "ListBox_Pattern");
  selected_ = Named(new QListWidget(special), "ListBox_Selected_Pattern");
  combo1_ = Named(new QComboBox(special), "ComboBox1");
  combo2_ = Named(new QComboBox(special), "ComboBox2");
  for (const auto& text : console::DataByteTexts()) {
    combo1_->addItem(Q(text));
    combo2_->addItem(Q(text));
  }
  grid->addWidget(catalogue_, 0, 0, 1, 5);
  grid->addWidget(selected_, 0, 5, 1, 5);
  for (size_t i = 0; i < 10; ++i) {
    auto* label = new QLabel(QString::number(i), special);
    const std::string n1 = "Edit_Param1_" + std::to_string(i);
    const std::string n2 = "Edit_Param2_" + std::to_string(i);
    param1_[i] = Named(new QLineEdit(special), n1.c_str());
    param2_[i] = Named(new QLineEdit(special), n2.c_str());
    grid->addWidget(label, 1, static_cast<int>(i));
    grid->addWidget(param1_[i], 2, static_cast<int>(i));
    grid->addWidget(param2_[i], 3, static_cast<int>(i));
    specialWidgets_.insert(specialWidgets_.end(), {label, param1_[i], param2_[i]});
  }
  auto* hexLabel = new QLabel("HEX", special);
  auto* dataLabel = new QLabel("Data", special);
  grid->addWidget(hexLabel, 4, 0);
  grid->addWidget(dataLabel, 4, 1);
  grid->addWidget(combo1_, 4, 2);
  grid->addWidget(combo2_, 4, 3);
  specialWidgets_.insert(specialWidgets_.end(), {hexLabel, dataLabel});
  auto button = [&](const char* name, const char* text, int column) {
    auto* b = Named(new QPushButton(text, special), name);
    grid->addWidget(b, 5, column);
    return b;
  };
  auto* add = button("Btn_Add", "<<<", 0);
  auto* defaults = button("Btn_Default", "Load default", 1);
  auto* clear = button("Btn_Clear", "Clear", 2);
  auto* remove = button("Btn_Delete", "Delete", 3);
  auto* up = button("Btn_Up", "Up", 4);
  auto* down = button("Btn_Down", "Down", 5);
  auto* save = button("Btn_Save", "Save", 6);
  auto* load = button("Btn_Load", "Load", 7);
  for (QWidget* w : std::initializer_list<QWidget*>{catalogue_, selected_, combo1_, combo2_, add,
                                                    defaults, clear, remove, up, down, save, load})
    w->hide();
  for (QWidget* w : specialWidgets_) w->hide();
  layout->addWidget(special);
  auto* done = Named(new QPushButton("Done", this), "Btn_Close");
  layout->addWidget(done);

  connect(add, &QPushButton::clicked, this, &PatternDialog::Add);
  connect(defaults, &QPushButton::clicked, this, &PatternDialog::Defaults);
  connect(clear, &QPushButton::clicked, this, [this] {
    sequence_.Clear();
    Redraw();
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    sequence_.Remove(selected_->currentRow());
    Redraw();
  });
  connect(up, &QPushButton::clicked, this,
          [this] { Redraw(sequence_.MoveUp(selected_->currentRow())); });
  connect(down, &QPushButton::clicked, this,
          [this] { Redraw(sequence_.MoveDown(selected_->currentRow())); });
  // The sequence file has no layout: loading and saving change nothing but ask for the file.
  connect(save, &QPushButton::clicked, this,
          [this] { ui_.SaveFileName("Save", programFolder_, "*.ps"); });
  connect(load, &QPushButton::clicked, this, [this] {
    if (ui_.OpenFileName("Load", programFolder_, "*.ps")) Redraw();
  });
  connect(done, &QPushButton::clicked, this, &PatternDialog::Done);
  connect(dramTest_, &QCheckBox::clicked, this,
          [this] { combo2_->setEnabled(dramTest_->isChecked()); });
  connect(catalogue_, &QListWidget::currentRowChanged, this, &PatternDialog::CatalogueClicked);
  connect(selected_, &QListWidget::currentRowChanged, this, &PatternDialog::SequenceClicked);
}

void PatternDialog::ShowEditor() {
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
  waitTime_->parentWidget()->hide();
  minutesLabel_->hide();
  show();
}

void PatternDialog::Redraw(int select) {
  selected_->blockSignals(true);
  selected_->clear();
  for (const auto& line : sequence_.Lines()) selected_->addItem(Q(line));
  selected_->setCurrentRow(select);
  selected_->blockSignals(false);
}

void PatternDialog::Add() {
  if (catalogue_->currentRow() < 0) return;
  std::array<std::string, 10> edits;
  for (size_t i = 0; i < edits.size(); ++i) edits[i] = param2_[i]->text().toStdString();
  console::PatternBytes node{};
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
  combo2_->setEnabled(true);
  console::TaskControls c;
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
  if (auto error = console::TakeControls(c, console::TheRdtTaskSetting())) return ui_.Error(*error);
  setRunTime_->setChecked(c.setRunTime);
  runLoopSet_->setChecked(c.runLoopSet);
  ltsTest_->setChecked(c.ltsTest);
  close();
}

void PatternDialog::EnterSpecialMode(bool ctrlHeld) {
  if (!ctrlHeld) return;
  ui_.Message(console::kSpecialModeText);
  for (QWidget* w : specialWidgets_) w->show();
}

void PatternDialog::CatalogueClicked(int row) {
  const auto catalogue = console::PatternCatalogue();
  if (row < 0 || static_cast<size_t>(row) >= catalogue.size()) return;
  const auto edits = console::CatalogueEdits(catalogue[static_cast<size_t>(row)].bytes);
  for (size_t i = 0; i < edits.size(); ++i) param2_[i]->setText(Q(edits[i]));
}

void PatternDialog::SequenceClicked(int row) {
  const auto& nodes = sequence_.Nodes();
  if (row < 0 || static_cast<size_t>(row) >= nodes.size()) return;
  const auto edits = console::NodeEdits(nodes[static_cast<size_t>(row)]);
  for (size_t i = 0; i < edits.size(); ++i) param1_[i]->setText(Q(edits[i]));
}

bool PatternDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == shape_ && event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    EnterSpecialMode(mouse->modifiers() & Qt::ControlModifier);
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace kx::windows
