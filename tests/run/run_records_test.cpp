// The run's shared records: the one write path of a worker (port lock, stop test, write), the
// stop request that the watchdog and the abort set, fresh stop requests and cancel tokens for
// every run, error details, the progress hand-over to the main thread and the worker's block.
#include "run/run_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kxlib/station.h"
#include "platform/stop.h"
#include "platform/testing/test_platform.h"
#include "run/main_thread_mailbox.h"
#include "run/test_item_table.h"
#include "run/worker_param.h"
#include "run_test_support.h"
#include "sim/sim_station.h"

namespace kx {
namespace {

using testing::ProcessEvents;

class RunRecordsTest : public ::testing::Test {
 protected:
  RunRecordsTest() { testing::CoreApp(); }

  ScopedStation st;
  ScopedRunRecords run;
};

TEST_F(RunRecordsTest, EachScopeHasFreshRecordsAndGivesTheOuterOnesBack) {
  run->PortStatusTable[4].SerialNumber = "OUTER";
  {
    ScopedRunRecords inner;
    EXPECT_EQ(&TheRunRecords(), &*inner);
    EXPECT_EQ(TheRunRecords().PortStatusTable[4].SerialNumber, "");
  }
  EXPECT_EQ(&TheRunRecords(), &*run);
  EXPECT_EQ(TheRunRecords().PortStatusTable[4].SerialNumber, "OUTER");
}

TEST_F(RunRecordsTest, AStoppedPortTakesNoMoreWritesFromItsWorker) {
  const std::stop_token token = run->BeginWorker(3);
  EXPECT_TRUE(run->WriteResult(3, [](PortRecord& r) { r.ItemStatus[1] = ItemPass; }));
  EXPECT_TRUE(run->UpdateProgress(3, [](PortProgress& p) { p.Caption = "Start"; }));

  run->StopAndWrite(3, [](PortRecord& r) {
    r.ErrorCode = kErrorTimeout;
    r.FinalResult = RunFail;
  });
  EXPECT_TRUE(token.stop_requested());  // the worker's waits and device calls end
  EXPECT_TRUE(run->StopRequested(3));

  EXPECT_FALSE(run->WriteResult(3, [](PortRecord& r) {
    r.ErrorCode = 4;
    r.FinalResult = RunPass;
  }));
  EXPECT_FALSE(run->UpdateProgress(3, [](PortProgress& p) { p.Caption = "Dram Test"; }));
  EXPECT_FALSE(run->WriteErrorDetail(3, 4, std::vector<uint8_t>(16, 1)));
  const PortRecord& record = run->PortStatusTable[3];
  EXPECT_EQ(record.ErrorCode, kErrorTimeout);
  EXPECT_EQ(record.FinalResult, RunFail);
  EXPECT_EQ(record.ItemStatus[1], ItemPass);
  EXPECT_EQ(run->TakeProgress(3).Caption, "Start");
  // Other ports are not touched.
  EXPECT_FALSE(run->StopRequested(2));
  EXPECT_TRUE(run->WriteResult(2, [](PortRecord& r) { r.ErrorCode = 9; }));
}

TEST_F(RunRecordsTest, EveryRunStartsWithoutAStopRequestAndWithAFreshCancelToken) {
  const std::stop_token first = run->BeginWorker(8);
  run->StopAndWrite(8, [](PortRecord&) {});
  run->EndWorker(8);
  ASSERT_TRUE(first.stop_requested());

  const std::stop_token second = run->BeginWorker(8);
  EXPECT_FALSE(run->StopRequested(8));
  EXPECT_FALSE(second.stop_requested());
  EXPECT_TRUE(second.stop_possible());
  EXPECT_TRUE(run->WriteResult(8, [](PortRecord& r) { r.FinalResult = RunPass; }));
  // Stopping the new run does not need the old token, and the old one stays stopped.
  run->StopAndWrite(8, [](PortRecord&) {});
  EXPECT_TRUE(second.stop_requested());
}

TEST_F(RunRecordsTest, InvalidPortsAreRefused) {
  for (const int port : {-1, kPortCount}) {
    SCOPED_TRACE(port);
    EXPECT_FALSE(run->BeginWorker(port).stop_possible());
    EXPECT_FALSE(run->WriteResult(port, [](PortRecord&) { FAIL(); }));
    EXPECT_FALSE(run->UpdateProgress(port, [](PortProgress&) { FAIL(); }));
    run->StopAndWrite(port, [](PortRecord&) { FAIL(); });
    EXPECT_FALSE(run->StopRequested(port));
    EXPECT_FALSE(run->WorkerActive(port));
  }
}

TEST_F(RunRecordsTest, ErrorDetailKeepsTheHeadOfTheWorkBufferInTheSlotOfItsCode) {
  ASSERT_TRUE(st->AllocPortBuffers());
  run->BeginWorker(6);
  std::vector<uint8_t> work(131'072);
  for (size_t i = 0; i < work.size(); ++i) work[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(run->WriteErrorDetail(6, 4, work));
  const auto slot = st->PortErrorDetail.Slot(6, 4);
  ASSERT_EQ(slot.size(), 2048u);
  EXPECT_TRUE(std::equal(slot.begin(), slot.end(), work.begin()));
  EXPECT_EQ(st->PortErrorDetail.Slot(6, 5)[0], 0);  // other codes untouched
  EXPECT_EQ(st->PortErrorDetail.Slot(5, 4)[1], 0);  // other ports untouched

  // A shorter buffer leaves no stale bytes of the last failure behind it.
  ASSERT_TRUE(run->WriteErrorDetail(6, 4, std::vector<uint8_t>(20, 0xAB)));
  EXPECT_EQ(slot[19], 0xAB);
  EXPECT_EQ(slot[20], 0);
  EXPECT_EQ(slot[2047], 0);

  // Code 80 has a row but the tables hold 80 slots (0..79): refused, nothing written elsewhere.
  EXPECT_FALSE(run->WriteErrorDetail(6, 80, work));
  EXPECT_FALSE(run->WriteErrorDetail(6, 75000, work));

  std::fill_n(st->PortErrorDetailAux.Slot(6, kErrorPreformat).data(), 2048, uint8_t{0x55});
  ASSERT_TRUE(run->ClearErrorDetailAux(6, kErrorPreformat));
  for (const uint8_t b : st->PortErrorDetailAux.Slot(6, kErrorPreformat)) ASSERT_EQ(b, 0);
}

TEST_F(RunRecordsTest, ProgressNoticesReachTheMainThreadOneAtATimePerPort) {
  std::vector<int> delivered;
  std::vector<PortProgress> drawn;
  PortProgressNotice notice([&](int port) {
    delivered.push_back(port);
    drawn.push_back(run->TakeProgress(port));
  });
  run->SetProgressNotice(&notice);
  run->BeginWorker(1);
  run->BeginWorker(2);

  run->UpdateProgress(1, [](PortProgress& p) {
    p.Caption = "Start";
    p.Watchdog = WatchdogRequest::Arm;
  });
  run->UpdateProgress(2, [](PortProgress& p) { p.Caption = "Start"; });
  // Not taken yet: the record changes, no second notice.
  run->UpdateProgress(1, [](PortProgress& p) { p.MainGauge = 40; });
  EXPECT_TRUE(delivered.empty());  // nothing before the event loop runs

  ProcessEvents();
  ASSERT_EQ(delivered, (std::vector<int>{1, 2}));
  EXPECT_EQ(drawn[0].MainGauge, 40u);
  EXPECT_EQ(drawn[0].Watchdog, WatchdogRequest::Arm);

  // Taken: the next change posts again, and the arm request is not handed over twice.
  run->UpdateProgress(1, [](PortProgress& p) { p.MainGauge = 80; });
  ProcessEvents();
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(drawn[2].MainGauge, 80u);
  EXPECT_EQ(drawn[2].Watchdog, WatchdogRequest::None);
  ProcessEvents();
  EXPECT_EQ(delivered.size(), 3u);
  run->SetProgressNotice(nullptr);
}

TEST_F(RunRecordsTest, WorkerParamCarriesTheRunContextOfItsStart) {
  st->SettingBlock.SerialNum = "SN0001";
  st->SettingBlock.RWTestFullCycle = 3;
  st->FlashParam.Channels = 4;
  st->TransferMode = 1;
  st->IdentifyOverride[10] = "Z1234";
  st->SetRoute(9, {"sim/usbstor/1-9", 0, 0, 7});
  run->StopAndWrite(9, [](PortRecord&) {});  // a stop left from before

  const WorkerParam param = MakeWorkerParam(9, kRoundRebuild);
  EXPECT_EQ(param.Form, &*run);
  EXPECT_EQ(param.Port, 9);
  EXPECT_EQ(param.Mode, kRoundRebuild);
  EXPECT_FALSE(param.Stop.stop_requested());
  EXPECT_TRUE(run->WorkerActive(9));

  // The main thread moves on (next serial number, another route): the worker keeps its copy.
  st->SettingBlock.SerialNum = "SN0002";
  st->FlashParam.Channels = 2;
  st->TransferMode = 2;
  st->IdentifyOverride[10].clear();
  st->SetRoute(9, {"sim/usbstor/1-3"});
  EXPECT_EQ(param.SettingCopy().SerialNum, "SN0001");
  EXPECT_EQ(param.SettingCopy().RWTestFullCycle, 3);
  EXPECT_EQ(param.Context->Flash.Channels, 4);
  EXPECT_EQ(param.Context->TransferMode, 1);
  EXPECT_EQ(param.Context->IdentifyOverride[10], "Z1234");
  EXPECT_EQ(PortRouteOf(9)->DevicePath, "sim/usbstor/1-9");

  ReleaseWorkerParam(param);
  EXPECT_FALSE(run->WorkerActive(9));
  EXPECT_EQ(PortRouteOf(9)->DevicePath, "sim/usbstor/1-3");
}

// A worker blocked in a device call is ended by the watchdog: the call is cancelled, the
// failure recorded, and what the worker writes after it is dropped. Workers on other ports run
// on meanwhile, posting progress that the main thread takes.
TEST_F(RunRecordsTest, WatchdogEndsAStalledWorkerWhileOthersRunOn) {
  platform::TestPlatform platform;
  sim::SimStation station;
  platform::ScopedPlatform scope{platform.With(&station)};
  const sim::HubId hub = station.AddRootHub(4);
  auto stalled = station.Plug(hub, 1);
  stalled->AddFault(sim::Fault(sim::FaultKind::Stall, sim::OnCdbOpcode(0x28)));
  const std::string path = station.DevicePath(hub, 1);

  std::atomic<int> notices = 0;
  PortProgressNotice notice([&](int port) {
    run->TakeProgress(port);
    ++notices;
  });
  run->SetProgressNotice(&notice);

  const std::stop_token stopToken = run->BeginWorker(0);
  std::atomic<bool> dropped = false;
  std::thread blocked([&] {
    platform::StopScope scope(stopToken);
    std::vector<uint8_t> data(512);
    platform::ScsiCommand read;
    const std::vector<uint8_t> cdb = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    read.cdb = cdb;
    read.data = platform::DataPhase::In(data);
    const auto result = station.Scsi(path, read);
    const bool written = run->WriteResult(0, [&](PortRecord& r) {
      r.FinalResult = result.Good() ? RunPass : RunFail;
      r.ErrorCode = 27;
    });
    dropped = !written && result.outcome == platform::CallOutcome::Cancelled;
  });

  std::vector<std::thread> others;
  for (int port = 1; port <= 4; ++port) {
    const std::stop_token token = run->BeginWorker(port);
    others.emplace_back([&, port, token] {
      platform::StopScope scope(token);
      for (uint32_t k = 1; k <= 200; ++k) {
        run->UpdateProgress(port, [&](PortProgress& p) { p.MainGauge = k / 2; });
        run->WriteResult(port, [&](PortRecord& r) { r.ItemStatus[k % 32 + 1] = ItemPass; });
      }
    });
  }

  stalled->WaitForStalledCalls(1);
  run->StopAndWrite(0, [](PortRecord& r) {
    r.ErrorCode = kErrorTimeout;
    r.ReportedErrorCode = kErrorTimeout;
    r.FinalResult = RunFail;
  });
  blocked.join();
  for (auto& t : others) t.join();
  ProcessEvents();

  EXPECT_TRUE(dropped);
  EXPECT_EQ(run->PortStatusTable[0].ErrorCode, kErrorTimeout);
  EXPECT_EQ(run->PortStatusTable[0].FinalResult, RunFail);
  EXPECT_GE(notices.load(), 4);
  for (int port = 1; port <= 4; ++port) {
    EXPECT_EQ(run->PortStatusTable[port].ItemStatus[2], ItemPass);
    EXPECT_EQ(run->TakeProgress(port).MainGauge, 100u);
  }
  run->SetProgressNotice(nullptr);
}

}  // namespace
}  // namespace kx
