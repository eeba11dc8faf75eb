// The job that runs a window's drive reads off the main thread: the work runs on its own thread
// with the port's run context refreshed, progress and the end come back on the main thread, a
// port whose worker runs is refused, the main thread keeps running its event loop while a read
// hangs, and a stopped or destroyed job ends its read without a crash. Last, a window reads one
// port while a production round runs on the others (the ThreadSanitizer build checks it).
#include "console/port_job.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <thread>

#include "console/detail_window.h"
#include "console/flash_reader.h"
#include "production/sim_drive_fixture.h"
#include "run/refresh_test_support.h"
#include "run/run_records.h"
#include "run/run_test_support.h"
#include "run/testing/run_to_end.h"
#include "run/testing/station_rig.h"
#include "support/temp_dir.h"

namespace kx::console {
namespace {

using kx::testing::CoreApp;
using kx::testing::ProcessEvents;

// Runs the event loop until `done` or `ms` of real time.
template <class Done>
bool RunUntil(Done done, int ms = 10'000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) {
    ProcessEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

class PortJobTest : public testing::SimDriveFixture {
 protected:
  PortJobTest() : SimDriveFixture("port_job") {}
  void SetUp() override {
    CoreApp();
    SimDriveFixture::SetUp();
    for (int port = 0; port < kHubPorts; ++port) st_->EndPortRun(port);
    records_.emplace();
    drive_ = Plug(kPort);
  }
  static constexpr int kPort = 2;
  std::optional<ScopedRunRecords> records_;
  std::shared_ptr<sim::SimDrive> drive_;
};

TEST_F(PortJobTest, RunsOffTheMainThreadAndEndsOnIt) {
  st_->FlashParam.Channels = 3;  // the station's record as the window opens
  PortJob job;
  const std::thread::id main = std::this_thread::get_id();
  std::thread::id worker;
  uint8_t channels = 0;
  std::vector<std::string> order;
  int finished = 0;
  QObject::connect(&job, &PortJob::finished, [&] { ++finished; });
  ASSERT_EQ(job.Start(
                kPort,
                [&] {
                  worker = std::this_thread::get_id();
                  channels = FindRunContext(kPort)->Flash.Channels;
                  job.Post([&] { order.push_back("progress"); });
                },
                [&] {
                  EXPECT_EQ(std::this_thread::get_id(), main);
                  order.push_back("done");
                }),
            PortJob::StartResult::Started);
  EXPECT_TRUE(job.Running());
  EXPECT_EQ(job.Start(
                kPort, [] {}, [] {}),
            PortJob::StartResult::Busy);
  ASSERT_TRUE(RunUntil([&] { return finished == 1; }));
  EXPECT_NE(worker, main);
  EXPECT_EQ(channels, 3);  // the port's own copy of the station's record
  EXPECT_EQ(order, (std::vector<std::string>{"progress", "done"}));
  EXPECT_FALSE(job.Running());
  EXPECT_EQ(FindRunContext(kPort)->Route, nullptr);  // the run ended with the job
}

TEST_F(PortJobTest, RefusesAPortInARound) {
  PortJob job;
  EXPECT_EQ(job.Start(
                -1, [] {}, [] {}),
            PortJob::StartResult::InvalidPort);
  EXPECT_EQ(job.Start(
                kPortCount, [] {}, [] {}),
            PortJob::StartResult::InvalidPort);
  (*records_)->BeginWorker(kPort);
  EXPECT_EQ(job.Start(
                kPort, [] {}, [] {}),
            PortJob::StartResult::WorkerActive);
  (*records_)->EndWorker(kPort);
}

TEST_F(PortJobTest, MainLoopKeepsRunningWhileAReadHangs) {
  drive_->AddFault(sim::Fault(sim::FaultKind::Stall, sim::OnCdbOpcode(0x28)));
  PortJob job;
  std::optional<SectorReadResult> result;
  bool done = false;
  ASSERT_EQ(job.Start(
                kPort, [&] { result = ReadDiskSectors(kPort, 0, 1); }, [&] { done = true; }),
            PortJob::StartResult::Started);
  drive_->WaitForStalledCalls(1);
  int probes = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] { ++probes; });
  probe.start(5);
  EXPECT_TRUE(RunUntil([&] { return probes >= 5; }, 5'000));
  EXPECT_TRUE(job.Running());
  // Stopped: the hanging read ends, and what it would have shown is dropped.
  job.Stop();
  ASSERT_TRUE(RunUntil([&] { return !job.Running(); }));
  EXPECT_FALSE(done);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->message, "Read Disk Sector fail");
}

TEST_F(PortJobTest, DestroyedDuringARead) {
  drive_->AddFault(sim::Fault(sim::FaultKind::Stall, sim::OnCdbOpcode(0x28)));
  bool done = false;
  {
    PortJob job;
    ASSERT_EQ(job.Start(
                  kPort, [&] { ReadDiskSectors(kPort, 0, 1); }, [&] { done = true; }),
              PortJob::StartResult::Started);
    drive_->WaitForStalledCalls(1);
  }
  ProcessEvents();
  EXPECT_FALSE(done);
  EXPECT_EQ(FindRunContext(kPort)->Route, nullptr);
}

TEST_F(PortJobTest, DriveRemovedDuringARead) {
  drive_->AddFault(sim::Fault(sim::FaultKind::Stall, sim::OnCdbOpcode(0x28)));
  PortJob job;
  std::optional<SectorReadResult> result;
  ASSERT_EQ(job.Start(
                kPort, [&] { result = ReadDiskSectors(kPort, 0, 1); }, [] {}),
            PortJob::StartResult::Started);
  drive_->WaitForStalledCalls(1);
  station_.Unplug(hub_, kPort + 1);
  ASSERT_TRUE(RunUntil([&] { return !job.Running(); }));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->message, "Read Disk Sector fail");
}

// A window's read holds its port: a refresh meanwhile leaves the port's record alone and does not
// end the read; the model hears when the first read starts and the last one ends.
class PortJobRefresh : public kx::testing::RefreshFixture {};

TEST_F(PortJobRefresh, AReadHoldsItsPortWhileARefreshRuns) {
  auto drive = PlugDrive(1);
  PlugDrive(2);
  testing::RunToEnd(refresh.EnumUSBDevice());
  ASSERT_EQ(run->MatchedDeviceCount, 2u);
  std::vector<bool> activity;
  PortJob::SetActivityHook([&](bool any) { activity.push_back(any); });
  drive->AddFault(sim::Fault(sim::FaultKind::Stall, sim::OnCdbOpcode(0x28)));
  PortJob job;
  bool done = false;
  ASSERT_EQ(job.Start(
                0, [] { ReadDiskSectors(0, 0, 1); }, [&] { done = true; }),
            PortJob::StartResult::Started);
  EXPECT_EQ(PortJob::RunningCount(), 1);
  drive->WaitForStalledCalls(1);
  const std::string path = Live(0).DevicePath;
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_EQ(run->ConnectedDrives, 2u);
  EXPECT_EQ(Live(0).Supported, 1u);
  EXPECT_EQ(Live(0).DevicePath, path);
  EXPECT_FALSE(view.cleared.contains(0));
  EXPECT_TRUE(run->WorkerActive(0));
  RunUntil([] { return false; }, 50);
  EXPECT_TRUE(job.Running());  // the refresh did not end the read
  EXPECT_EQ(drive->StalledCalls(), 1);
  job.Stop();
  ASSERT_TRUE(RunUntil([&] { return !job.Running(); }));
  EXPECT_FALSE(done);
  EXPECT_FALSE(run->WorkerActive(0));
  EXPECT_EQ(PortJob::RunningCount(), 0);
  EXPECT_EQ(activity, (std::vector<bool>{true, false}));
  PortJob::SetActivityHook({});
}

// A window reads port 3 again and again while the round works on ports 0..2; port 3 stays ticked
// but the round leaves it to the window.
TEST(PortJobRound, WindowReadsOnePortWhileARoundRunsOnTheOthers) {
  CoreApp();
  kx::testing::TempDir dir("port_job_round");
  kx::testing::StationRig::Options o;
  o.drives = 4;
  o.folder = (dir.Path() / "station").string();
  kx::testing::StationRig rig(o);
  rig.EnableAllItems();

  PortJob job;
  std::atomic<bool> roundOver{false};
  std::atomic<int> reads{0};
  std::vector<DetailPage> pages;
  ASSERT_EQ(job.Start(
                3,
                [&] {
                  while (!roundOver) {
                    const DetailPage page = ReadDetailPage(3);
                    job.Post([&pages, page] { pages.push_back(page); });
                    ++reads;
                  }
                },
                [] {}),
            PortJob::StartResult::Started);
  rig.Start();
  roundOver = true;
  ASSERT_TRUE(RunUntil([&] { return !job.Running(); }));
  EXPECT_GT(reads.load(), 0);
  ASSERT_FALSE(pages.empty());
  EXPECT_NE(pages.front().capacity, kFailText);
  for (int port = 0; port < 3; ++port) EXPECT_EQ(rig.Record(port).FinalResult, RunPass) << port;
  EXPECT_EQ(rig.Record(3).FinalResult, RunNone);
}

}  // namespace
}  // namespace kx::console
