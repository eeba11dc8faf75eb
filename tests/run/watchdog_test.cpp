// Watchdogs and the abort against workers that stall in a device call on a simulated drive: the
// stop cancels the call in flight, the failure is recorded under the port lock, the worker writes
// nothing more, and the result log shows what the station shows. Timers run on the fake clock.
#include "run/watchdog.h"

#include <gtest/gtest.h>

#include "kxlib/station.h"
#include "kxlib/vendor_commands.h"
#include "platform/stop.h"
#include "platform/testing/test_platform.h"
#include "run/result_log.h"
#include "run/run_test_support.h"
#include "run/test_item_table.h"
#include "run/testing/manual_timers.h"
#include "run/worker_param.h"
#include "sim/sim_station.h"

namespace kx {
namespace {

constexpr uint32_t kHubPorts = 4;

class WatchdogTest : public ::testing::Test {
 protected:
  WatchdogTest() {
    testing::CoreApp();
    // Hub ports count from 1 and station ports from 0, hence port + 1 for the plug and the route.
    // drives is indexed by station port.
    hub = sim.AddRootHub(static_cast<int>(kHubPorts));
    for (int port = 0; port < static_cast<int>(kHubPorts); ++port) {
      drives.push_back(sim.Plug(hub, port + 1));
      st->SetRoute(port, {sim.DevicePath(hub, port + 1)});
    }
    run->HubPortCount = kHubPorts;
  }

  // A worker that marks its item running, flushes the drive's cache and records the outcome as
  // its final result (the worker's own last write, which marks it finished).
  void StartWorker(int port, int item = 8) {
    // The copy kept in params lets JoinAll release it after the worker has ended; the thread works
    // with its own copy.
    WorkerParam param = MakeWorkerParam(port, kRoundNormal);
    params.push_back(param);
    // Armed before the thread starts, so the worker does not run unwatched.
    dogs.Arm(port, 60'000);
    ASSERT_TRUE(workers.Start(port, [this, port, item, param] {
      // Ties the stop to this thread's device calls; it has to be in place before the flush, the
      // call that the tests stall.
      platform::StopScope scope(param.Stop);
      run->WriteResult(port, [&](PortRecord& r) { r.ItemStatus[item] = ItemRunning; });
      const bool ok = VC_STD_FlushCache(port) == VcResult::Success;
      run->WriteResult(port, [&](PortRecord& r) {
        r.ItemStatus[item] = ok ? ItemPass : ItemFail;
        r.FinalResult = r.YieldResult = ok ? RunPass : RunFail;
        // Marked inside the same write as the result, so a watchdog that finds the worker finished
        // also finds its result complete.
        workers.MarkFinished(port);
      });
    }));
  }
  // Call it before StartWorker: the fault has to be waiting when the worker's flush arrives.
  void StallNextCall(int port) { drives[static_cast<size_t>(port)]->AddFault(Stall()); }
  static sim::FaultRule Stall() { return sim::Fault(sim::FaultKind::Stall); }
  // Once the flush hangs, the worker has already marked its item running. Firing a timer earlier
  // would race with that write.
  void WaitUntilStalled(int port) { drives[static_cast<size_t>(port)]->WaitForStalledCalls(1); }
  // The join comes before the release because the thread still uses its stop until it ends.
  // Clearing the list makes a second call do nothing.
  void JoinAll() {
    for (const WorkerParam& p : params) {
      workers.Join(p.Port);
      ReleaseWorkerParam(p);
    }
    params.clear();
  }
  // Takes no lock, so read a record after its worker was joined or when none was started.
  const PortRecord& Record(int port) { return run->PortStatusTable[static_cast<size_t>(port)]; }
  std::string Row(int port) {
    // The row carries the states of items 7 and 8 just ahead of the error code, which is what the
    // tests compare.
    const std::vector<int> columns = {7, 8};
    ResultRowFields fields;
    fields.port = port;
    fields.columns = columns;
    return BuildResultLogRow(fields, Record(port));
  }

  sim::SimStation sim;
  platform::TestPlatform platform{&sim};
  ScopedStation st;
  ScopedRunRecords run;
  sim::HubId hub = 0;
  std::vector<std::shared_ptr<sim::SimDrive>> drives;
  testing::ManualTimers timers;
  BatchState batch;
  WorkerSlots workers;
  // Declared after workers, batch and timers, which it uses through references and the lambda, so
  // it is built after them and destroyed before them.
  Watchdogs dogs{workers, batch, [this] { return timers.Make(); }};
  std::vector<WorkerParam> params;
};

// The clock stops 1 ms short of 60,000 first, where the worker must still be running, and then
// takes the last step.
TEST_F(WatchdogTest, AWorkerThatOutlivesItsTimeOutIsStoppedWithT00AndNotCounted) {
  StallNextCall(2);
  StartWorker(2);
  WaitUntilStalled(2);
  EXPECT_TRUE(timers.Armed(2));
  EXPECT_EQ(timers.Interval(2), 60'000u);

  platform.clock.Advance(59'999);
  timers.FireDue();
  EXPECT_TRUE(workers.Running(2, *run));

  platform.clock.Advance(1);
  timers.FireDue();
  EXPECT_FALSE(timers.Armed(2));
  JoinAll();  // the stalled call was cancelled: the worker ended at its next check point

  const PortRecord& r = Record(2);
  EXPECT_EQ(r.ErrorCode, kErrorTimeout);
  EXPECT_EQ(r.ReportedErrorCode, kErrorTimeout);
  EXPECT_EQ(r.FinalResult, RunFail);
  EXPECT_EQ(r.YieldResult, RunNone);  // not counted in the yield
  EXPECT_EQ(r.ItemStatus[8], ItemRunning);
  // Item 7 was off and shows "----"; item 8 was left running, which has an empty text, hence the
  // two tabs before T00.
  EXPECT_TRUE(Row(2).ends_with("\t----\t\tT00\t\r\n")) << Row(2);
  EXPECT_EQ(timers.fired, std::vector<size_t>{2});
}

// The join makes sure the worker has finished before its timer is fired by hand. The late timer
// disarms itself and leaves the pass and the empty error code alone.
TEST_F(WatchdogTest, AWatchdogThatFiresAfterTheWorkerFinishedLeavesItsResult) {
  StartWorker(1);
  workers.Join(1);
  timers.Fire(1);
  EXPECT_FALSE(timers.Armed(1));
  JoinAll();
  EXPECT_EQ(Record(1).FinalResult, RunPass);
  EXPECT_EQ(Record(1).ErrorCode, 0u);
}

// Timer ids are the port plus one. With four hub ports id 5 is already outside, and with 80 the
// limit is id 50, port 49.
TEST_F(WatchdogTest, TimerIdsOutsideTheWatchdogsAreIgnored) {
  for (uint32_t id : {0u, 5u, 51u, 60u}) EXPECT_FALSE(dogs.Expired(id)) << id;
  EXPECT_EQ(Watchdogs::PortOfTimer(1, kHubPorts), 0);
  EXPECT_EQ(Watchdogs::PortOfTimer(4, kHubPorts), 3);
  EXPECT_EQ(Watchdogs::PortOfTimer(50, 80), 49);  // never past port 49
  EXPECT_EQ(Watchdogs::PortOfTimer(51, 80), -1);
}

TEST_F(WatchdogTest, TheAbortStopsEveryRunningWorkerWithC00AndPreformatFailed) {
  for (int port : {0, 1, 3}) {
    StallNextCall(port);
    StartWorker(port, kPreformatItem);
    WaitUntilStalled(port);
  }
  const std::vector<int> selected = {0, 1, 3};
  dogs.Abort(selected, st->DeviceOptions);
  for (int port : selected) EXPECT_FALSE(timers.Armed(static_cast<size_t>(port))) << port;
  JoinAll();
  for (int port : selected) {
    SCOPED_TRACE(port);
    const PortRecord& r = Record(port);
    EXPECT_EQ(r.ErrorCode, kErrorPreformat);
    EXPECT_EQ(r.ReportedErrorCode, kErrorPreformat);
    EXPECT_EQ(r.FinalResult, RunFail);
    EXPECT_EQ(r.YieldResult, RunNone);
    EXPECT_EQ(r.ItemStatus[kPreformatItem], ItemFail);
    // The preformat item is the first of the two columns and shows the failure; item 8 did not
    // run.
    EXPECT_TRUE(Row(port).ends_with("\tFail\t----\tC00\t\r\n")) << Row(port);
  }
  // No time-out follows an abort.
  platform.clock.Advance(120'000);
  timers.FireDue();
  EXPECT_TRUE(timers.fired.empty());
}

TEST_F(WatchdogTest, TheAbortSkipsAPortItsWatchdogStoppedAndPortsNotSelected) {
  for (int port : {0, 2}) {
    StallNextCall(port);
    StartWorker(port);
    WaitUntilStalled(port);
  }
  timers.Fire(0);  // port 0 timed out
  const std::vector<int> selected = {0};
  dogs.Abort(selected, st->DeviceOptions);
  EXPECT_TRUE(workers.Running(2, *run));
  EXPECT_TRUE(timers.Armed(2));
  // Port 2 is aborted as well so that its stalled worker ends; otherwise JoinAll would wait for
  // it.
  dogs.Abort(std::vector<int>{2}, st->DeviceOptions);
  JoinAll();
  EXPECT_EQ(Record(0).ErrorCode, kErrorTimeout);
  // The abort would have marked this item failed, so ItemOff shows it left the timed-out port
  // alone.
  EXPECT_EQ(Record(0).ItemStatus[kPreformatItem], ItemOff);
  EXPECT_EQ(Record(2).ErrorCode, kErrorPreformat);
}

TEST_F(WatchdogTest, TheAbortEndsTheBatchEvenWithNoWorkerRunning) {
  st->DeviceOptions.EnBatchMode = 1;
  const std::vector<int> selected = {0, 1};
  dogs.Abort(selected, st->DeviceOptions);
  EXPECT_EQ(batch.BatchContinue.load(), 0);
  EXPECT_EQ(batch.BatchAllPassed.load(), 0);
  EXPECT_EQ(Record(0).ErrorCode, 0u);
  EXPECT_EQ(Record(1).FinalResult, RunNone);

  // A fresh state, since the first abort has already set the shared one to 0. Outside batch mode
  // the flags keep their initial 1.
  BatchState single;
  st->DeviceOptions.EnBatchMode = 0;
  Watchdogs other(workers, single, [this] { return timers.Make(); });
  other.Abort(selected, st->DeviceOptions);
  EXPECT_EQ(single.BatchContinue.load(), 1);
  EXPECT_EQ(single.BatchAllPassed.load(), 1);
}

TEST_F(WatchdogTest, AStoppedWorkerWritesNothingMore) {
  StallNextCall(1);
  StartWorker(1);
  WaitUntilStalled(1);
  timers.Fire(1);
  JoinAll();
  // The worker's own final write (a failed flush after the cancel) was dropped.
  EXPECT_EQ(Record(1).ItemStatus[8], ItemRunning);
  // This value would be the same if the worker had written it; the running item and the empty
  // yield result are what prove the write was dropped.
  EXPECT_EQ(Record(1).FinalResult, RunFail);
  EXPECT_EQ(Record(1).YieldResult, RunNone);
}

// 300,000 ms are the five minutes used for 0. kWatchdogDefaultMs is a different value, 200
// minutes, and does not stand in for a zero.
TEST(WatchdogInterval, ZeroMeansFiveMinutes) {
  EXPECT_EQ(WatchdogIntervalMs(0), 300'000u);
  EXPECT_EQ(WatchdogIntervalMs(60'000), 60'000u);
  EXPECT_EQ(kWatchdogDefaultMs, 12'000'000u);
}

}  // namespace
}  // namespace kx
