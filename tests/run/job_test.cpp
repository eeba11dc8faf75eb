/*
 * Runs coroutine steps under a job and checks which thread each part runs on, how its end, failure
 * and cancel arrive, and which job holds a port. A step leaves the main thread through
 * OffMainThread and comes back through the event loop, so a test has to pump that loop before it
 * can see a result. Locals that a step refers to are declared before its job, which makes the job
 * go first when the scope closes. Steps write plain variables on the main thread, while flags
 * shared with a running worker are atomic.
 */
#include "run/job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/stop.h"
#include "run/main_thread.h"
#include "run_test_support.h"

namespace kx {
namespace {

using testing::ProcessEvents;

// Serves the event loop until done holds (or a generous deadline passes).
template <class Done>
bool ServeUntil(Done done) {
  // A step that never finishes turns into a failed assertion after 20 seconds instead of a hung
  // test run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    ProcessEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Asked once more after the loop, so a condition that came true in the last pass still counts.
  return done();
}

// The worker writes value by reference; that works because value lives in the coroutine's frame,
// which stays alive while suspended. Returning 42 + 1 = 43 proves that the step resumed only after
// the work had finished.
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
  // The lambda takes references as parameters rather than captures: the closure is a temporary
  // that dies after this statement, while the coroutine keeps its parameters in its own frame.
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
  // A running job refuses a second task.
  EXPECT_FALSE(job.Start([]() -> Task<void> { co_return; }()));
  // The worker cannot finish before release is set, so one pump here must leave ended false
  // whatever the timing.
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
        // The worker's exception comes out of this co_await, skips the rest of the step and is
        // handed to the end callback.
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
            // Widens the gap between seeing the stop and finishing: a destructor that asked
            // without waiting would leave workEnded false below.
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
  // Gives a leftover end callback the chance to run; a destroyed job must not report its end.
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
  // The remembered fire satisfies the first wait without a pump, and it is used up there, so the
  // step stops at the second.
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
    // If nothing was queued, this fire must find no waiter left; if a resumption was queued, the
    // pump must drop it. Either way the coroutine's frame is already gone.
    event.Fire();
    ProcessEvents();
    EXPECT_FALSE(resumed);
  }
}

TEST(JobTest, EveryStepWaitingOnAnEventGoesOnAtItsFire) {
  testing::CoreApp();
  MainThreadEvent idle;
  int resumed = 0;
  int ended = 0;
  Job first("first");
  Job second("second");
  auto waiter = [](MainThreadEvent& e, int& n) -> Task<void> {
    co_await e;
    ++n;
  };
  ASSERT_TRUE(first.Start(waiter(idle, resumed), [&](std::exception_ptr) { ++ended; }));
  ASSERT_TRUE(second.Start(waiter(idle, resumed), [&](std::exception_ptr) { ++ended; }));
  idle.Fire();
  ASSERT_TRUE(ServeUntil([&] { return ended == 2; }));
  EXPECT_EQ(resumed, 2);
  // Both were waiting: the fire is not kept for a later wait.
  bool later = false;
  // This wait starts after the fire and is still pending when the test ends, so it is dropped with
  // its job.
  Job third("third");
  ASSERT_TRUE(third.Start([](MainThreadEvent& e, bool& r) -> Task<void> {
    co_await e;
    r = true;
  }(idle, later)));
  ProcessEvents();
  EXPECT_FALSE(later);
}

// The job's cancel reaches its drive work without the step handing it a token: the work's waits
// see the thread's bound stop token, and so do the steps after each kind of wait.
TEST(JobTest, CancelReachesTheDriveWorkAndEveryLaterStep) {
  testing::CoreApp();
  MainThreadEvent event;
  std::atomic<bool> working{false};
  // One entry per stage: at the start, after the event, after the drive work and after a loop
  // turn.
  std::vector<bool> cancelSeen;
  bool ended = false;
  Job job("test");
  ASSERT_TRUE(job.Start(
      [](MainThreadEvent& e, std::atomic<bool>& w, std::vector<bool>& seen) -> Task<void> {
        seen.push_back(JobCancelRequested());
        co_await e;
        seen.push_back(JobCancelRequested());
        co_await OffMainThread([&] {
          w = true;
          while (!platform::StopRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        seen.push_back(JobCancelRequested());
        co_await EventLoopTurn();
        seen.push_back(JobCancelRequested());
      }(event, working, cancelSeen),
      [&](std::exception_ptr) { ended = true; }));
  // Outside the job's steps the main thread's own token is unbound again.
  EXPECT_FALSE(platform::StopRequested());
  event.Fire();
  // Cancelling before the worker runs could turn the second entry true, so the test waits for it
  // first.
  ASSERT_TRUE(ServeUntil([&] { return working.load(); }));
  job.Cancel();
  EXPECT_FALSE(platform::StopRequested());
  ASSERT_TRUE(ServeUntil([&] { return ended; }));
  EXPECT_EQ(cancelSeen, (std::vector<bool>{false, false, true, true}));
}

TEST(JobTest, APortOneJobHoldsIsRefusedToAnotherUntilItsEnd) {
  testing::CoreApp();
  MainThreadEvent event;
  int told = 0;
  Job::WatchHolds(&told, [&] { ++told; });
  Job reader("read");
  Job refresh("refresh");
  auto wait = [](MainThreadEvent& e) -> Task<void> { co_await e; };
  ASSERT_TRUE(reader.Start(wait(event)));
  ASSERT_TRUE(refresh.Start(wait(event)));
  EXPECT_TRUE(reader.Hold(3));
  EXPECT_FALSE(refresh.Hold(3));
  // Ports 0 to 4 without port 3 leave 0, 1, 2 and 4.
  EXPECT_EQ(refresh.HoldFree(5), 4);  // every port but the reader's
  EXPECT_EQ(Job::HolderOf(3), &reader);
  EXPECT_EQ(Job::HolderOf(0), &refresh);
  EXPECT_EQ(Job::HolderOf(7), nullptr);
  // One notice for each successful call, none for the refused one.
  EXPECT_EQ(told, 2);
  // A close cancels every job but the one it names.
  Job::CancelAll(&refresh);
  EXPECT_TRUE(reader.CancelRequested());
  EXPECT_FALSE(refresh.CancelRequested());
  event.Fire();
  ASSERT_TRUE(ServeUntil([&] { return !reader.Running() && !refresh.Running(); }));
  EXPECT_EQ(Job::HolderOf(3), nullptr);
  EXPECT_EQ(Job::HolderOf(0), nullptr);
  // Two more notices for five released ports: one for each job that ended.
  EXPECT_EQ(told, 4);
  Job::UnwatchHolds(&told);
}

}  // namespace
}  // namespace kx
