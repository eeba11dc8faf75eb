// What the views' tests share: one QApplication for the test program (offscreen platform, set by
// the build), and showing a window so that it takes keys.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace kx::testing {

inline QApplication& GuiApp() {
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr
                                 ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                 : new QApplication(argc, argv);
  return *app;
}

// The window's control of the type with this accessible name; a test failure when there is none.
template <class T>
T* Named(QWidget& window, const char* name) {
  for (T* w : window.findChildren<T*>())
    if (w->accessibleName() == name) return w;
  ADD_FAILURE() << "no control " << name;
  return nullptr;
}

// Shows the window and makes it the active one, so key presses reach its focus widget.
inline bool ShowActive(QWidget& window) {
  GuiApp();
  window.show();
  window.activateWindow();
  return QTest::qWaitForWindowActive(&window);
}

// Answers the next modal window once it is up (exec() runs its own loop meanwhile).
inline void WhenModal(std::function<void(QWidget&)> answer) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, answer = std::move(answer)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    answer(*modal);
  });
  poll->start();
}

}  // namespace kx::testing
