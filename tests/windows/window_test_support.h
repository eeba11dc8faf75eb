// What the dialogs' offscreen tests share: one widget application for the program, an event
// loop runner, and a station of simulated drives (tests/production/sim_drive_fixture.h) whose
// ports are not in a run, as a window finds them between rounds.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <optional>
#include <thread>

#include "production/sim_drive_fixture.h"
#include "run/run_records.h"
#include "support/scripted_ui.h"
#include "windows/gui_test_support.h"

namespace kx::windows::testing {

inline QApplication& App() {
  return ::kx::testing::GuiApp();
}

// Runs the event loop until `done` or `ms` of real time; whether `done` came.
template <class Done>
bool RunUntil(Done done, int ms = 10'000) {
  App();
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Counts the ticks of a 5 ms timer on the main thread: the proof that its loop keeps running.
class TimerProbe {
 public:
  TimerProbe() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { ++ticks; });
    timer_.start(5);
  }
  int ticks = 0;

 private:
  QTimer timer_;
};

class WindowFixture : public kx::testing::SimDriveFixture {
 protected:
  explicit WindowFixture(const char* name) : SimDriveFixture(name) {}
  void SetUp() override {
    App();
    SimDriveFixture::SetUp();
    for (int port = 0; port < kHubPorts; ++port) st_->EndPortRun(port);
    records_.emplace();
  }
  std::optional<ScopedRunRecords> records_;
  kx::testing::ScriptedUi ui_;
};

}  // namespace kx::windows::testing
