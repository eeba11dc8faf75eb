// The RDT pattern editor: the RDT task settings and a sequence of test patterns. Most controls
// stay hidden until the special mode (Ctrl + a click on the small shape in the top left corner).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <array>
#include <memory>
#include <string>

#include "console/pattern_editor.h"
#include "run/ui_port.h"

namespace Ui {
class PatternDialog;
}

namespace kx::windows {

class PatternDialog : public QDialog {
  Q_OBJECT

 public:
  PatternDialog(UiPort& ui, std::string programFolder, QWidget* parent = nullptr);
  ~PatternDialog() override;

  // Fills the controls from the task settings and shows the window.
  void ShowEditor();

  // The controls' handlers.
  void Add();
  void Done();
  void Defaults();
  void EnterSpecialMode(bool ctrlHeld);
  void CatalogueClicked(int row);
  void SequenceClicked(int row);

  QListWidget* Sequence() const { return selected_; }
  QGroupBox* TaskGroup() const { return allTasks_; }
  console::PatternSequence& Nodes() { return sequence_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Redraw(int select = -1);

  UiPort& ui_;
  std::string programFolder_;
  std::unique_ptr<Ui::PatternDialog> form_;
  console::PatternSequence sequence_;
  QGroupBox *allTasks_, *rdtTasks_, *ltsTasks_;
  QCheckBox *scanFactoryBad_, *eraseAll_, *setRunTime_, *runLoopSet_, *ltsTest_, *dramTest_;
  QLineEdit *runTime_, *loops_, *waitTime_, *ltsRunTime_;
  QLabel *waitLabel_, *minutesLabel_;
  QListWidget *catalogue_, *selected_;
  std::array<QLineEdit*, 10> param1_{}, param2_{};
  std::vector<QWidget*> specialWidgets_;
  QComboBox *combo1_, *combo2_;
  QLabel* shape_;
};

}  // namespace kx::windows
