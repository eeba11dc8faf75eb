// The prompts with Qt's own dialogs (offscreen): the save dialog adds its filter's extension
// itself and asks before it returns an existing file, so a choice that would replace a file is
// never taken without the operator's yes; the later table's "Put From", a save dialog naming a
// file that is read, takes it without that question.
#include "main/qt_ui_port.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "main/gui_test_support.h"
#include "run/main_thread.h"
#include "support/temp_dir.h"
#include "windows/gui_test_support.h"

namespace kx::gui {
namespace {

struct DialogScript {
  QString typed;                       // the name typed into the save dialog
  QMessageBox::StandardButton answer;  // to the question about replacing a file
  QStringList asked;                   // the questions' texts
};

// Answers the modal windows as they come: the file name into the save dialog (then Enter), the
// script's answer to a question, and a save dialog still open after a "No" is cancelled.
// Each answer is queued: a question runs a loop of its own, in which this poll must fire again.
void Answer(DialogScript& script, QTimer& poll) {
  QObject::connect(&poll, &QTimer::timeout,
                   [&script, typed = false, answered = (const QWidget*)nullptr]() mutable {
                     QWidget* modal = QApplication::activeModalWidget();
                     if (modal == nullptr || !modal->isVisible() || modal == answered) return;
                     answered = modal;
                     if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                       script.asked << box->text();
                       QMetaObject::invokeMethod(box->button(script.answer), &QPushButton::click,
                                                 Qt::QueuedConnection);
                     } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                       if (typed) {
                         QMetaObject::invokeMethod(dialog, &QFileDialog::reject,
                                                   Qt::QueuedConnection);
                         return;
                       }
                       typed = true;
                       auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
                       ASSERT_NE(edit, nullptr);
                       edit->setText(script.typed);
                       QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                     }
                   });
  poll.start(5);
}

TEST(QtUiPortSaveDialog, AnExistingFileIsTakenOnlyAfterTheReplaceQuestion) {
  testing::GuiApp();
  testing::TempDir dir("qt_save_dialog");
  dir.Write("later.txt", "old");
  const std::string existing = dir.File("later.txt");
  struct Case {
    QString typed;
    QMessageBox::StandardButton answer;
    bool asked;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      // Typed without its extension: the dialog adds ".txt" and finds the file.
      {"later", QMessageBox::No, true, std::nullopt},
      {"later", QMessageBox::Yes, true, existing},
      {"later.txt", QMessageBox::Yes, true, existing},
      {"fresh", QMessageBox::No, false, dir.File("fresh.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString() + (c.answer == QMessageBox::Yes ? " yes" : " no"));
    DialogScript script{c.typed, c.answer, {}};
    QTimer poll;
    Answer(script, poll);
    QtUiPort ui;
    const std::optional<std::string> chosen = ui.SaveFileName(
        "Save To", dir.Path().string(), "Later Table (*.txt)", UiPort::ExistingFile::AskReplace);
    EXPECT_EQ(chosen, c.chosen);
    ASSERT_EQ(script.asked.size(), c.asked ? 1 : 0);
    if (c.asked) {
      EXPECT_TRUE(script.asked.front().contains("already exists"))
          << script.asked.front().toStdString();
    }
  }
  EXPECT_EQ(testing::TempDir::Read(existing), "old");
}

TEST(QtUiPortSaveDialog, TheLaterTablesPutFromTakesTheFileItReadsWithoutTheReplaceQuestion) {
  testing::WindowFixture f(1, {"kxstation"}, "table_dialogs");
  gui::MainWindow& w = f.Open();
  ASSERT_EQ(w.StartFailure(), 0);
  f.ui.Push(std::optional<std::string>(std::string(testing::kTestPassword)));
  w.LockButton()->click();
  QtUiPort dialogs(&w);
  f.ui.fileDialogs = &dialogs;
  const std::string existing = f.dir.Write("table.txt", "V#21\r\n");
  struct Case {
    const char* button;
    const char* edit;
    bool asked;
  };
  const Case cases[] = {
      {"PutLaterTabBtn", "LaterTableOutEdit", false},  // "Put From"
      {"GetLaterTabBtn", "LaterTableInEdit", true},    // "Save To"
      {"GetDefTabBtn", "TableInEdit", true},           // "Save To"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    DialogScript script{"table", QMessageBox::Yes, {}};
    QTimer poll;
    Answer(script, poll);
    auto* button = w.findChild<QPushButton*>(c.button);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    button->click();
    EXPECT_EQ(script.asked.size(), c.asked ? 1 : 0);
    auto* edit = w.findChild<QLineEdit*>(c.edit);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text().toStdString(), existing);
  }
  EXPECT_EQ(testing::TempDir::Read(existing), "V#21\r\n");
}

// The password box checks its entry on a thread of its own: the window's loop goes on serving its
// timers while the check runs, and the check's answer closes the box; a close of the box during
// the check (a close request) answers "no" and waits for the check.
TEST(QtUiPortPassword, TheCheckRunsOffTheMainThreadWhileTheWindowAnswers) {
  testing::GuiApp();
  enum class End { Right, Wrong, ClosedDuringTheCheck };
  for (End end : {End::Right, End::Wrong, End::ClosedDuringTheCheck}) {
    SCOPED_TRACE(static_cast<int>(end));
    QtUiPort ui;
    std::atomic<bool> release{false};
    std::atomic<bool> offMain{false};
    std::atomic<bool> checked{false};
    std::string seen;
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      ++ticks;
      if (ticks == 10) {
        if (end == End::ClosedDuringTheCheck) {
          if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) box->reject();
        }
        release = true;
      }
    });
    testing::WhenModal([&](QWidget& box) {
      auto* edit = box.findChild<QLineEdit*>();
      ASSERT_NE(edit, nullptr);
      EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
      QTest::keyClicks(edit, end == End::Wrong ? "wrong" : "pelmorx");
      tick.start(5);
      QTest::keyClick(edit, Qt::Key_Return);
      EXPECT_TRUE(box.isVisible());  // the box waits for the check
    });
    const bool passed =
        ui.CheckedPassword("Password", "Enter the password", [&](std::string_view t) {
          offMain = !IsMainThread();
          seen = std::string(t);
          while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          checked = true;
          return t == "pelmorx";
        });
    EXPECT_EQ(passed, end == End::Right);
    EXPECT_TRUE(checked);  // the check had ended when the box returned
    EXPECT_TRUE(offMain);
    EXPECT_EQ(seen, end == End::Wrong ? "wrong" : "pelmorx");
    EXPECT_GE(ticks, 10);  // the loop served the timer while the check ran
  }
}

}  // namespace
}  // namespace kx::gui
