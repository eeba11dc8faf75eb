// What the run layer's tests share: a Qt core application for the event loop (made once, on the
// test program's main thread, and kept for the program's life) and a loop runner.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace kx::testing {

inline QCoreApplication& CoreApp() {
  static int argc = 1;
  static char name[] = "run_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() != nullptr
                                     ? QCoreApplication::instance()
                                     : new QCoreApplication(argc, argv);
  return *app;
}

// Delivers what is pending for the main thread (timers that are due, notices, queued calls). A
// notice that came right after the last one waits until the loop's timers have had a turn (about
// a millisecond): the loop runs a few milliseconds for it.
inline void ProcessEvents() {
  CoreApp();
  QElapsedTimer served;
  served.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  } while (served.elapsed() < 3);
}

}  // namespace kx::testing
