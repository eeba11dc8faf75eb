#include "run/job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "run/main_thread.h"
#include "run_test_support.h"

namespace kx {
namespace {

using testing::ProcessEvents;

// Serves the event loop until done holds (or a generous deadline passes).
template <class Done>
bool ServeUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    ProcessEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

Task<int> ReadOffMain(std::atomic<bool>& release, bool& ranOffMain) {
  int value = 0;
  co_await OffMainThread([&] {
    ranOffMain = !IsMainThread();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    value = 42;
  });
  co_return value + 1;
}

TEST(JobTest, DriveWorkRunsOffTheMainThreadWhileStartReturns) {
  testing::CoreApp();
  std::atomic<bool> release{false};
  bool ranOffMain = false;
  int result = 0;
  bool resumedOnMain = false;
  bool ended = false;
  Job job("test");
  ASSERT_TRUE(job.Start(
      [](std::atomic<bool>& r, bool& off, int& out, bool& onMain) -> Task<void> {
        out = co_await ReadOffMain(r, off);
        onMain = IsMainThread();
      }(release, ranOffMain, result, resumedOnMain),
      [&](std::exception_ptr failure) {
        EXPECT_FALSE(failure);
        ended = true;
      }));
  // Start returned with the work still running: the main loop is free meanwhile.
  EXPECT_TRUE(job.Running());
  EXPECT_FALSE(job.Start([]() -> Task<void> { co_return; }()));
  ProcessEvents();
  EXPECT_FALSE(ended);
  release = true;
  ASSERT_TRUE(ServeUntil([&] { return ended; }));
  EXPECT_TRUE(ranOffMain);
  EXPECT_TRUE(resumedOnMain);
  EXPECT_EQ(result, 43);
  EXPECT_FALSE(job.Running());
}

TEST(JobTest, FailureOfTheWorkReachesTheEnd) {
  testing::CoreApp();
  std::exception_ptr seen;
  bool ended = false;
  Job job("test");
  ASSERT_TRUE(job.Start(
      []() -> Task<void> {
        co_await OffMainThread([] { throw std::runtime_error("drive gone"); });
        ADD_FAILURE() << "the step went on after its work failed";
      }(),
      [&](std::exception_ptr failure) {
        seen = failure;
        ended = true;
      }));
  ASSERT_TRUE(ServeUntil([&] { return ended; }));
  ASSERT_TRUE(seen);
  EXPECT_THROW(std::rethrow_exception(seen), std::runtime_error);
}

TEST(JobTest, CancelReachesTheWorkAndADestroyedJobWaitsForIt) {
  testing::CoreApp();
  std::atomic<bool> workEnded{false};
  std::atomic<bool> sawStop{false};
  bool ended = false;
  {
    Job job("test");
    const std::stop_token token = job.Token();
    ASSERT_TRUE(job.Start(
        [](std::stop_token stop, std::atomic<bool>& saw, std::atomic<bool>& done) -> Task<void> {
          co_await OffMainThread([&] {
            while (!stop.stop_requested())
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            saw = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            done = true;
          });
        }(job.Token(), sawStop, workEnded),
        [&](std::exception_ptr) { ended = true; }));
    (void)token;
    ProcessEvents();
  }
  // The job was destroyed while its work ran: it asked the work to stop and waited for it.
  EXPECT_TRUE(sawStop);
  EXPECT_TRUE(workEnded);
  ProcessEvents();
  EXPECT_FALSE(ended);
}

TEST(JobTest, EventResumesFromTheLoopWhetherFiredBeforeOrAfterTheWait) {
  testing::CoreApp();
  MainThreadEvent event;
  int steps = 0;
  bool ended = false;
  Job job("test");
  event.Fire();  // before the wait: remembered
  ASSERT_TRUE(job.Start(
      [](MainThreadEvent& e, int& n) -> Task<void> {
        co_await e;
        ++n;
        co_await e;
        ++n;
      }(event, steps),
      [&](std::exception_ptr) { ended = true; }));
  EXPECT_EQ(steps, 1);
  event.Fire();
  // Never resumed inside Fire: from the loop.
  EXPECT_EQ(steps, 1);
  ASSERT_TRUE(ServeUntil([&] { return ended; }));
  EXPECT_EQ(steps, 2);
}

TEST(JobTest, AWaitDroppedWithItsJobIsNeverResumed) {
  testing::CoreApp();
  for (bool queuedFirst : {false, true}) {
    SCOPED_TRACE(queuedFirst ? "fired before the job went" : "fired after the job went");
    MainThreadEvent event;
    bool resumed = false;
    {
      Job job("test");
      ASSERT_TRUE(job.Start([](MainThreadEvent& e, bool& r) -> Task<void> {
        co_await e;
        r = true;
      }(event, resumed)));
      if (queuedFirst) event.Fire();  // its resumption waits in the event loop
    }
    event.Fire();
    ProcessEvents();
    EXPECT_FALSE(resumed);
  }
}

TEST(JobTest, PortsHeldWhileRunningAreReleasedAtTheEnd) {
  testing::CoreApp();
  MainThreadEvent event;
  bool ended = false;
  Job job("test");
  ASSERT_TRUE(job.Start(
      [](Job& j, MainThreadEvent& e) -> Task<void> {
        j.Hold(3);
        co_await e;
      }(job, event),
      [&](std::exception_ptr) { ended = true; }));
  EXPECT_TRUE(job.Holds(3));
  event.Fire();
  ASSERT_TRUE(ServeUntil([&] { return ended; }));
  EXPECT_FALSE(job.Holds(3));
}

}  // namespace
}  // namespace kx
