// The station model on a simulated station, in a core application: a round from START to its
// end as the views see it (signals and port snapshots), prompts through the operator port, the
// long actions as jobs (the main thread kept serving its events, a close, an abort or a device
// notice handled while a job waits for its drive work), and the main-thread checks.
#include "console/station_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "console/port_job.h"
#include "production/drive_state.h"
#include "run/job_support.h"
#include "run/main_thread.h"
#include "run/run_records.h"
#include "run/test_item_table.h"
#include "run/testing/manual_timers.h"
#include "run/testing/station_rig.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace kx::console {
namespace {

using kx::testing::ScriptedUi;
using kx::testing::StationRig;
using kx::testing::TempDir;

void WaitForRelease(const std::atomic<bool>& release) {
  while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Serves the event loop until done holds (or a generous deadline passes).
bool ServeUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 20'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

QCoreApplication& CoreApp() {
  static int argc = 1;
  static char name[] = "console_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() != nullptr
                                     ? QCoreApplication::instance()
                                     : new QCoreApplication(argc, argv);
  return *app;
}

// Every emission of a signal, its arguments as a tuple.
template <class... Args>
class Spy {
 public:
  template <class Signal>
  Spy(StationModel* model, Signal signal) {
    QObject::connect(model, signal, [this](Args... args) { seen.emplace_back(args...); });
  }
  int count() const { return static_cast<int>(seen.size()); }
  bool isEmpty() const { return seen.empty(); }
  const std::tuple<Args...>& last() const { return seen.back(); }
  const std::tuple<Args...>& first() const { return seen.front(); }
  std::vector<std::tuple<Args...>> seen;
};

// A timer every 5 ms on the main thread that notes how often it fired and its longest gap, and
// reads every port's snapshot as a view drawing meanwhile would.
class StallProbe {
 public:
  explicit StallProbe(StationModel& model) {
    QObject::connect(&timer_, &QTimer::timeout, [this, &model] {
      const qint64 now = clock_.elapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
      ++fired_;
      for (int port = 0; port < kPortCount; ++port) reads_ += model.Snapshot(port) ? 1 : 0;
    });
    clock_.start();
    timer_.start(5);
  }
  int Fired() const { return fired_; }
  qint64 LongestMs() const { return longest_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  int fired_ = 0;
  int reads_ = 0;
};

class StationModelTest : public ::testing::Test {
 protected:
  explicit StationModelTest(uint32_t latencyUs = 0) : rig(RigOptions(latencyUs)) {
    StationModel::Options options;
    options.Steps = &rig.StepsInUse();
    options.WatchdogTimers = [this] { return rig.Watchdogs().Make(); };
    options.RescanTimer = rescan.Make();
    model = std::make_unique<StationModel>(ui, std::move(options));
    rig.SetPaths(model->Console().Paths);
    model->Console().ChooseDailyLogFile();
  }
  StationRig::Options RigOptions(uint32_t latencyUs) {
    CoreApp();
    StationRig::Options o;
    o.drives = 4;
    o.folder = dir.Path().string();
    o.console = false;
    o.commandLatencyUs = latencyUs;
    return o;
  }

  // Serves the main event loop until no job of the model runs.
  void Serve() {
    ASSERT_TRUE(ServeEventsUntil([this] { return !model->Busy(); }));
  }
  void Refresh() {
    model->refresh();
    Serve();
  }
  void Start() {
    model->start();
    Serve();
  }

  TempDir dir{"station_model"};
  StationRig rig;
  ScriptedUi ui;
  kx::testing::ManualTimers rescan;
  std::unique_ptr<StationModel> model;
};

TEST_F(StationModelTest, ARoundFromStartToEndAsTheViewsSeeIt) {
  Spy<> refreshed(model.get(), &StationModel::refreshDone);
  Spy<bool> startEnabled(model.get(), &StationModel::startEnabledChanged);
  Spy<QString> caption(model.get(), &StationModel::captionChanged);
  Refresh();
  EXPECT_EQ(refreshed.count(), 1);
  ASSERT_FALSE(startEnabled.isEmpty());
  EXPECT_TRUE(std::get<0>(startEnabled.last()));
  EXPECT_TRUE(model->StartEnabled());
  for (int port = 0; port < 4; ++port) {
    const PortSnapshotPtr s = model->Snapshot(port);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Port, port);
    EXPECT_EQ(s->Record.Supported, 1u);
    EXPECT_EQ(s->Record.FinalResult, RunNone);
  }
  ASSERT_FALSE(caption.isEmpty());
  EXPECT_EQ(std::get<0>(caption.last()), "SATA");

  rig.EnableAllItems();
  rig.Settings().SNAutoInc = 1;
  Spy<> started(model.get(), &StationModel::roundStarted);
  Spy<> ended(model.get(), &StationModel::roundEnded);
  Spy<int> ports(model.get(), &StationModel::portChanged);
  Spy<uint32_t, uint32_t> yield(model.get(), &StationModel::yieldChanged);
  Spy<bool> locks(model.get(), &StationModel::lockChanged);
  Spy<QString, QString> serials(model.get(), &StationModel::serialNumbersChanged);
  std::vector<PortSnapshotPtr> duringRound;  // what a view read as the workers reported
  QObject::connect(model.get(), &StationModel::portChanged, [&](int port) {
    if (model->RoundRunning()) duringRound.push_back(model->Snapshot(port));
  });
  const PortSnapshotPtr before = model->Snapshot(0);
  Start();

  EXPECT_TRUE(ui.shown.empty()) << ui.shown.front().text;
  EXPECT_EQ(started.count(), 1);
  EXPECT_EQ(ended.count(), 1);
  ASSERT_GE(locks.count(), 2);
  EXPECT_TRUE(std::get<0>(locks.first()));
  EXPECT_FALSE(std::get<0>(locks.last()));
  EXPECT_FALSE(model->Locked());
  EXPECT_FALSE(model->RoundRunning());
  // Every drive's worker reported while the round ran, with its own port.
  for (int port = 0; port < 4; ++port)
    EXPECT_TRUE(std::ranges::any_of(duringRound, [port](const auto& s) {
      return s && s->Port == port;
    })) << port;
  EXPECT_TRUE(std::ranges::any_of(
      duringRound, [](const auto& s) { return s->WorkerActive && !s->Progress.Caption.empty(); }));
  EXPECT_GT(ports.count(), 4);
  // The round's results, as the snapshots after it show them; the one taken before is as it was.
  for (int port = 0; port < 4; ++port) {
    const PortSnapshotPtr s = model->Snapshot(port);
    EXPECT_EQ(s->Record.FinalResult, RunPass) << port;
    EXPECT_FALSE(s->WorkerActive);
    EXPECT_FALSE(s->Record.SerialNumber.empty());
  }
  EXPECT_EQ(before->Record.FinalResult, RunNone);
  ASSERT_FALSE(yield.isEmpty());
  EXPECT_EQ(std::get<0>(yield.last()), 4u);
  EXPECT_EQ(std::get<1>(yield.last()), 4u);
  EXPECT_EQ(model->TotalTestCount(), 4u);
  ASSERT_FALSE(serials.isEmpty());
  EXPECT_FALSE(std::get<0>(serials.last()).isEmpty());
}

TEST_F(StationModelTest, PromptsAndMessagesGoThroughTheOperatorPort) {
  rig.Settings().EnBarCode = 1;
  for (const char* serial : {"SN-A", "SN-B", "SN-C", "SN-D"})
    ui.Push(std::optional<std::string>(serial));
  Refresh();
  ASSERT_EQ(ui.shown.size(), 4u);
  EXPECT_EQ(ui.shown[0].caption, "Please Input the SN(Port1)");
  EXPECT_EQ(ui.shown[3].caption, "Please Input the SN(Port4)");
  EXPECT_EQ(model->Snapshot(1)->Record.SerialNumber, "SN-B");

  // START refused by a check: the message reaches the operator and is announced.
  Spy<QString, QString> messages(model.get(), &StationModel::messageShown);
  rig.Settings().ResPercentage = 0;
  rig.Settings().DefPercentage = 1;
  Start();
  ASSERT_EQ(messages.count(), 1);
  EXPECT_EQ(std::get<0>(messages.first()),
            "Please adjust the ResPercentage and DefPercentage values!");
  EXPECT_EQ(ui.shown.back().text, "Please adjust the ResPercentage and DefPercentage values!");
  EXPECT_FALSE(model->Locked());
}

TEST_F(StationModelTest, TheWindowsInputBoxIsAskedForWhenOneIsGiven) {
  rig.Settings().EnBarCode = 1;
  std::vector<std::pair<int, int>> asked;
  model->SetInputBox([&](int port, InputBoxMode mode) {
    asked.emplace_back(port, static_cast<int>(mode));
    // The box stores what the operator confirmed; the refresh reads it back.
    TheRunRecords().PortStatusTable[static_cast<size_t>(port)].SerialNumber =
        "BOX-" + std::to_string(port);
  });
  Refresh();
  EXPECT_TRUE(ui.shown.empty());  // nothing asked through the operator port
  const int mode = static_cast<int>(InputBoxMode::SerialNumber);
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{0, mode}, {1, mode}, {2, mode}, {3, mode}}));
  EXPECT_EQ(model->Snapshot(2)->Record.SerialNumber, "BOX-2");
}

// The window's actions as the model tells them: each change of what the station does is told
// with actionsChanged, and Actions() then holds what the operator may use.
TEST_F(StationModelTest, ActionsFollowStartTheDetectionAndPortReads) {
  std::vector<ActionStates> told;
  QObject::connect(model.get(), &StationModel::actionsChanged,
                   [&] { told.push_back(model->Actions()); });
  // Serves the event loop until the model's jobs have ended (their ends are told from it).
  const auto serveUntilStart = [&] { Serve(); };
  model->refresh();
  // The refresh's end is seen once the event loop is served.
  serveUntilStart();
  ASSERT_FALSE(told.empty());
  EXPECT_TRUE(told.back().start);
  EXPECT_TRUE(model->Actions().start);

  rig.EnableAllItems();
  told.clear();
  model->start();
  ASSERT_FALSE(told.empty());
  // While the round ran: no START, Refresh, Safe Remove or Load INI, the panels take no clicks;
  // Abort and Close stay.
  const auto during =
      std::ranges::find_if(told, [](const ActionStates& a) { return !a.settingsArea; });
  ASSERT_NE(during, told.end());
  EXPECT_FALSE(during->start);
  EXPECT_FALSE(during->refresh);
  EXPECT_FALSE(during->safeRemove);
  EXPECT_FALSE(during->loadIni);
  EXPECT_FALSE(during->panelsClickable);
  EXPECT_TRUE(during->abort);
  EXPECT_TRUE(during->close);
  // START's end: told once the event loop is served.
  serveUntilStart();
  EXPECT_TRUE(told.back().start);
  EXPECT_TRUE(told.back().refresh);
  EXPECT_TRUE(told.back().loadIni);

  // Two inspection windows' reads of their ports, each until it is released.
  std::array<std::atomic<bool>, 2> release{};  // outlives the reads that wait on it
  std::array<PortJob, 2> reads;
  // However the test ends, the reads are let go before they are destroyed (which waits for them).
  struct Release {
    std::array<std::atomic<bool>, 2>& flags;
    ~Release() {
      for (std::atomic<bool>& flag : flags) flag = true;
    }
  } releaseAtEnd{release};
  const struct {
    const char* what;
    std::function<void()> begin;
    std::function<void()> end;
  } activities[] = {
      {"detection", [&] { model->SetDetectionRunning(true); },
       [&] { model->SetDetectionRunning(false); }},
      {"two port reads",
       [&] {
         for (int port : {0, 1})
           ASSERT_EQ(reads[port].Start(
                         port, [&release, port] { WaitForRelease(release[port]); }, [] {}),
                     PortJob::StartResult::Started);
       },
       [&] {
         release[0] = true;
         ASSERT_TRUE(ServeUntil([&] { return !reads[0].Running(); }));
         EXPECT_FALSE(model->Actions().start);  // one read still runs
         release[1] = true;
         ASSERT_TRUE(ServeUntil([&] { return !reads[1].Running(); }));
       }},
  };
  for (const auto& activity : activities) {
    SCOPED_TRACE(activity.what);
    told.clear();
    activity.begin();
    ASSERT_FALSE(told.empty());
    EXPECT_FALSE(told.back().start);
    EXPECT_FALSE(told.back().refresh);
    EXPECT_FALSE(told.back().safeRemove);
    EXPECT_FALSE(told.back().autoDetect);
    activity.end();
    EXPECT_TRUE(told.back().start);
    EXPECT_TRUE(told.back().refresh);
  }
  // A change that leaves the activity as it was tells nothing.
  told.clear();
  model->SetDetectionRunning(false);
  EXPECT_TRUE(told.empty());
}

// Every command of every drive takes 3 ms of real time: the drive work of each flow takes long
// enough that a main thread blocked on it would miss many probe ticks.
class StationModelStallTest : public StationModelTest {
 protected:
  StationModelStallTest() : StationModelTest(3'000) {}
};

TEST_F(StationModelStallTest, TheMainThreadKeepsServingItsEventsWhileDrivesWork) {
  struct Flow {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Flow> flows = {
      {"refresh", [&] { model->refresh(); }},
      {"START's checks",
       [&] {
         // Refused after the drive checks, so no round runs.
         rig.Settings().ResPercentage = 0;
         rig.Settings().DefPercentage = 1;
         model->start();
       }},
      {"safe removal",
       [&] {
         // Each drive refuses its first eight removal requests (an open handle).
         for (int port = 0; port < rig.Drives(); ++port)
           rig.Sim().ScriptEjectVeto(rig.HubOf(port), StationRig::HubPortOf(port), 8, "open");
         model->safeRemove();
       }},
  };
  Refresh();
  for (const Flow& flow : flows) {
    SCOPED_TRACE(flow.name);
    QElapsedTimer took;
    took.start();
    StallProbe probe(*model);
    flow.run();
    Serve();
    // A main thread blocked for the flow's drive work would fire the probe at most once.
    EXPECT_GE(probe.Fired(), 3) << "the flow took " << took.elapsed() << " ms";
  }
  EXPECT_EQ(rig.Records().MatchedDeviceCount, 0u);  // every drive removed
}

TEST_F(StationModelStallTest, ActionsThatComeWhileAFlowWorksDoNotRunInsideIt) {
  Refresh();
  rig.EnableAllItems();
  Spy<> started(model.get(), &StationModel::roundStarted);
  Spy<> refreshed(model.get(), &StationModel::refreshDone);
  // START and the safe removal pressed while the refresh works the drives: ignored, the drives
  // stay matched; a second refresh runs after the first (the re-scan timer), not inside it.
  bool pressed = false;
  QTimer::singleShot(5, [&] {
    EXPECT_TRUE(model->Busy());
    model->start();
    model->safeRemove();
    model->refresh();
    pressed = true;
  });
  Refresh();
  ASSERT_TRUE(pressed);
  EXPECT_EQ(started.count(), 0);
  EXPECT_EQ(refreshed.count(), 1);
  EXPECT_EQ(rig.Records().MatchedDeviceCount, 4u);
  EXPECT_FALSE(model->Busy());
}

// A close request and an abort that come while the refresh, START's drive checks or the safe
// removal work the drives: the main loop serves them then; a close cancels the job, which ends at
// its next wait, and the window is closed once it has ended (START ends before any round); an
// abort ends START's checks and leaves the refresh and the removal to end as they would have. A
// device notice during START's checks is served and ignored (no re-scan, no refresh while START
// runs); during the refresh and the removal see StationModelDeviceNotice.
struct JobAction {
  const char* name;
  int job;     // 0 refresh, 1 START's checks, 2 safe removal
  int action;  // 0 close request, 1 abort, 2 a drive unplugged (START's checks only)
};

class StationModelJobAction : public StationModelStallTest,
                              public ::testing::WithParamInterface<JobAction> {};

TEST_P(StationModelJobAction, IsServedWhileTheJobWorks) {
  const JobAction& c = GetParam();
  Refresh();
  rig.EnableAllItems();
  ASSERT_TRUE(model->startDeviceEvents());
  Spy<> started(model.get(), &StationModel::roundStarted);
  Spy<> refreshed(model.get(), &StationModel::refreshDone);
  Spy<> closing(model.get(), &StationModel::closeRequested);
  const Job* job = nullptr;
  if (c.job == 0) {
    model->refresh();
    job = &model->RefreshJob();
  } else if (c.job == 1) {
    // Refused after the drive checks, so no round runs (an abort finds no worker to stop).
    rig.Settings().ResPercentage = 0;
    rig.Settings().DefPercentage = 1;
    model->start();
    job = &model->StartJob();
  } else {
    for (int port = 0; port < rig.Drives(); ++port)
      rig.Sim().ScriptEjectVeto(rig.HubOf(port), StationRig::HubPortOf(port), 8, "open");
    model->safeRemove();
    job = &model->RemovalJob();
  }
  ASSERT_TRUE(job->Running());
  bool servedDuringJob = false;
  bool mayClose = false;
  QTimer::singleShot(5, [&] {
    servedDuringJob = job->Running();
    if (c.action == 0)
      mayClose = model->requestClose();
    else if (c.action == 1)
      model->abort();
    else
      rig.Sim().Unplug(rig.HubOf(3), StationRig::HubPortOf(3));
  });
  bool noticeDuringJob = false;
  if (c.action == 2)
    QObject::connect(model.get(), &StationModel::jobsChanged, [&] {
      if (!job->Running()) noticeDuringJob = rig.Debug().Contains("DeviceChange in \r\n");
    });
  Serve();
  EXPECT_TRUE(servedDuringJob);
  EXPECT_FALSE(model->Busy());
  EXPECT_EQ(started.count(), 0);
  // Outside START a close is allowed at once; START's checks refuse it and end START instead.
  if (c.action == 0) {
    // Not at once: the window is closed once the job has ended.
    EXPECT_FALSE(mayClose);
    EXPECT_EQ(closing.count(), 1);
    EXPECT_TRUE(model->requestClose());
  } else if (c.action == 2) {
    EXPECT_TRUE(noticeDuringJob);
    EXPECT_FALSE(rig.Debug().Contains("Normal Unplug event captured\r\n"));
    EXPECT_FALSE(rescan.Armed(0));
    EXPECT_EQ(refreshed.count(), 0);  // no refresh while START ran
  }
  // The refresh and START leave the drives matched, the removal removes them; a close cancels the
  // refresh and the removal where they stand (what they had not reached stays as it was).
  const uint32_t matched = rig.Records().MatchedDeviceCount;
  if (c.action != 0 || c.job == 1) {
    EXPECT_EQ(matched, c.job == 2 ? 0u : 4u);
  }
  for (int port = 0; port < rig.Drives(); ++port) EXPECT_EQ(rig.Record(port).FinalResult, RunNone);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, StationModelJobAction,
    ::testing::Values(JobAction{"RefreshClose", 0, 0}, JobAction{"RefreshAbort", 0, 1},
                      JobAction{"StartChecksClose", 1, 0}, JobAction{"StartChecksAbort", 1, 1},
                      JobAction{"StartChecksNotice", 1, 2}, JobAction{"SafeRemovalClose", 2, 0},
                      JobAction{"SafeRemovalAbort", 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A job whose drive never answers: a close request (and an abort, where the job offers one)
// ends it within two seconds whatever the drive does; nothing is handed out, no round runs, and
// the window is closed once the job has ended.
struct StalledJob {
  const char* name;
  int job;     // 0 refresh, 1 START's checks, 2 START's vendor-mode pass, 3 the safe removal's
               // refresh, 4 a window's port read
  bool abort;  // the abort instead of a close request
};

class StationModelStalledJob : public StationModelTest,
                               public ::testing::WithParamInterface<StalledJob> {
 protected:
  void TearDown() override {
    if (helper.joinable()) helper.join();
  }
  std::thread helper;
};

TEST_P(StationModelStalledJob, EndsAtACloseOrAnAbort) {
  const StalledJob& c = GetParam();
  Refresh();
  rig.EnableAllItems();
  rig.Settings().SNAutoInc = 1;
  const std::string serialBefore = rig.Settings().SerialNum;
  // The drive that stalls and the command it stalls on, forever (times 0).
  int stalled = 0;
  if (c.job == 0 || c.job == 3) {
    rig.Drive(0).AddFault(sim::Fault(sim::FaultKind::Stall, sim::OnCdbOpcode(0x12), 0));
  } else if (c.job == 2) {
    stalled = 1;  // its checks pass; the vendor-mode switch before the round stalls
    rig.Drive(1).AddFault(sim::Fault(sim::FaultKind::Stall, sim::OnAtaCommand(0xEF), 0));
  } else {
    rig.Drive(0).AddFault(sim::Fault(sim::FaultKind::Stall, {}, 0));
  }
  Spy<> closing(model.get(), &StationModel::closeRequested);
  PortJob read;
  std::vector<uint8_t> buffer(512);
  const Job* job = nullptr;
  switch (c.job) {
    case 0:
      model->refresh();
      job = &model->RefreshJob();
      break;
    case 1:
    case 2:
      model->start();
      job = &model->StartJob();
      break;
    case 3:
      // The drive with the stalled INQUIRY refuses its removal, so the removal's refresh asks it.
      rig.Sim().ScriptEjectVeto(rig.HubOf(0), StationRig::HubPortOf(0), 1000, "open");
      model->safeRemove();
      job = &model->RemovalJob();
      break;
    default:
      ASSERT_EQ(read.Start(
                    0, [&buffer] { GetIdentifyData(0, buffer, 1); }, [] {}),
                PortJob::StartResult::Started);
      break;
  }
  auto running = [&] { return c.job == 4 ? read.Running() : job->Running(); };
  ASSERT_TRUE(running());
  QElapsedTimer took;
  bool stalledSeen = false;
  helper = std::thread([&] {
    // Until the drive holds a stalled call (a minute at most: the test fails then, not hangs).
    for (int i = 0; i < 60'000 && rig.Drive(stalled).StalledCalls() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.PostToMain([&] {
      stalledSeen = rig.Drive(stalled).StalledCalls() > 0 && running();
      took.start();
      if (c.abort)
        model->abort();
      else
        model->requestClose();
    });
  });
  ASSERT_TRUE(ServeUntil([&] { return took.isValid() && !running() && !model->Busy(); }));
  EXPECT_TRUE(stalledSeen);
  EXPECT_LT(took.elapsed(), 2'000);
  EXPECT_EQ(rig.Settings().SerialNum, serialBefore);
  for (int port = 0; port < rig.Drives(); ++port) EXPECT_EQ(rig.Record(port).FinalResult, RunNone);
  EXPECT_FALSE(model->Locked());
  // A close closes the window once the job has ended (a window's read is the window's own).
  if (!c.abort && c.job != 4) {
    EXPECT_EQ(closing.count(), 1);
  }
  if (c.abort) {
    EXPECT_EQ(closing.count(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, StationModelStalledJob,
                         ::testing::Values(StalledJob{"RefreshClose", 0, false},
                                           StalledJob{"StartChecksClose", 1, false},
                                           StalledJob{"StartChecksAbort", 1, true},
                                           StalledJob{"VendorModePassClose", 2, false},
                                           StalledJob{"VendorModePassAbort", 2, true},
                                           StalledJob{"SafeRemovalClose", 3, false},
                                           StalledJob{"PortReadClose", 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The model destroyed while START's round waits for a drive that never answers: the round's
// drive work is stopped and joined, and nothing of the model is used after it has gone.
TEST_F(StationModelTest, DestroyedWhileTheRoundWaitsEndsCleanly) {
  Refresh();
  rig.EnableAllItems();
  rig.Steps().OnStep("Preformat", [this](int p) {
    if (p == 2) rig.Drive(2).AddFault(sim::Fault(sim::FaultKind::Stall, {}, 0));
  });
  model->start();
  ASSERT_TRUE(ServeUntil([&] { return rig.Drive(2).StalledCalls() > 0; }));
  ASSERT_TRUE(model->RoundRunning());
  model.reset();
  for (int port = 0; port < rig.Drives(); ++port) EXPECT_FALSE(rig.Records().WorkerActive(port));
  EXPECT_EQ(rig.Record(2).ErrorCode, kErrorTimeout);
}

// The window passes whether its controls hold loaded settings: after a failed load START neither
// writes the settings file nor reports a failure; once loaded it writes it again.
TEST_F(StationModelTest, StartWritesTheSettingsFileOnlyThroughTheOpenGate) {
  const std::string before = "[Operator]\nKept=1\n";
  const std::string& ini = model->Console().Paths.IniPath;
  dir.Write(std::filesystem::path(ini).filename().string(), before);
  bool loaded = false;
  model->SetSettingsSaveGate([&loaded] { return loaded; });
  Refresh();
  rig.EnableAllItems();
  Start();
  EXPECT_TRUE(ui.shown.empty()) << ui.shown.front().text;
  EXPECT_EQ(model->Snapshot(0)->Record.FinalResult, RunPass);
  EXPECT_EQ(TempDir::Read(ini), before);

  loaded = true;
  Start();
  EXPECT_NE(TempDir::Read(ini), before);
}

// A record START writes after the round that cannot be written (its folder is gone) is told
// through the operator port.
struct UnwrittenRecord {
  const char* name;
  std::string ConsolePaths::*path;
  std::string_view text;
};

class StationModelUnwrittenRecord : public StationModelTest,
                                    public ::testing::WithParamInterface<UnwrittenRecord> {};

TEST_P(StationModelUnwrittenRecord, IsToldAfterTheRound) {
  std::string& path = model->Console().Paths.*GetParam().path;
  path = dir.Path().string() + "/gone/" + std::filesystem::path(path).filename().string();
  Refresh();
  rig.EnableAllItems();
  Start();
  EXPECT_EQ(model->Snapshot(0)->Record.FinalResult, RunPass);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].text, std::string(GetParam().text) + path + ".");
  EXPECT_EQ(ui.shown[0].icon, UiPort::Icon::Error);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StationModelUnwrittenRecord,
    ::testing::Values(UnwrittenRecord{"Settings", &ConsolePaths::IniPath, kSettingsSaveFailedText},
                      UnwrittenRecord{"PlugInCounters", &ConsolePaths::PlugInCountPath,
                                      kPlugInSaveFailedText}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationModelTest, ACloseRequestDuringARoundStopsItAndClosesAfterIt) {
  Refresh();
  rig.EnableAllItems();
  Spy<> closing(model.get(), &StationModel::closeRequested);
  bool mayClose = true;
  // Once every worker has reported, the operator closes the window.
  Spy<> refreshed(model.get(), &StationModel::refreshDone);
  QObject::connect(model.get(), &StationModel::portChanged, [&](int) {
    if (!model->RoundRunning() || !mayClose) return;
    model->refresh();  // locked during the round: nothing
    mayClose = model->requestClose();
  });
  Start();
  EXPECT_EQ(refreshed.count(), 0);
  EXPECT_FALSE(mayClose);
  EXPECT_EQ(closing.count(), 1);
  EXPECT_TRUE(model->requestClose());  // idle again: closes at once
}

// --- The main loop serves the operator and the platform while a job waits -----------------

// A close request while START checks the drives: START ends before any serial number is handed
// out or any worker starts, and the window is closed then.
TEST_F(StationModelTest, ACloseDuringStartsDriveChecksEndsStartBeforeAnyWorker) {
  Refresh();
  rig.EnableAllItems();
  rig.Settings().SNAutoInc = 1;
  const std::string serialBefore = rig.Settings().SerialNum;
  Spy<> closing(model.get(), &StationModel::closeRequested);
  Spy<> started(model.get(), &StationModel::roundStarted);
  bool servedInJob = false;
  bool mayClose = true;
  std::promise<void> closeServed;
  std::future<void> closeSeen = closeServed.get_future();
  QObject::connect(model.get(), &StationModel::driveChecksChanged, [&](bool running) {
    if (!running) return;
    // Queued now; served by the main loop while the checks' drive work runs.
    QTimer::singleShot(0, [&] {
      servedInJob = model->StartJob().Running();
      mayClose = model->requestClose();
      closeServed.set_value();
    });
  });
  // The close may come before the first drive's check or during it (the machine's pace decides);
  // that check waits for it, so it never comes later.
  rig.Steps().OnStep("HasNtfsPartition", [&](int port) {
    if (port == 0) closeSeen.wait_for(std::chrono::seconds(30));
  });
  Start();
  EXPECT_TRUE(servedInJob);
  EXPECT_FALSE(mayClose);
  EXPECT_EQ(closing.count(), 1);
  EXPECT_EQ(started.count(), 0);
  EXPECT_EQ(rig.Settings().SerialNum, serialBefore);
  const std::vector<std::string> firstDrive = rig.Steps().Calls(0);
  EXPECT_TRUE(firstDrive.empty() || firstDrive == std::vector<std::string>{"HasNtfsPartition"})
      << firstDrive.size();
  for (int port = 1; port < 4; ++port) EXPECT_TRUE(rig.Steps().Calls(port).empty()) << port;
  EXPECT_FALSE(model->Locked());
}

// The round's worker phase with every drive stalled in its pre-format: what the main loop is
// asked meanwhile stops the workers, and the round ends.
struct RoundAction {
  const char* name;
  std::vector<int> stalled;
  void (*act)(StationModel& model);
  uint32_t errorCode;  // of the last stalled drive
  int closes;          // closeRequested after START
};

class StationModelRoundAction : public StationModelTest,
                                public ::testing::WithParamInterface<RoundAction> {
 protected:
  void TearDown() override {
    if (helper.joinable()) helper.join();
  }
  std::thread helper;
};

TEST_P(StationModelRoundAction, IsServedWhileTheWorkersRun) {
  const RoundAction& c = GetParam();
  Refresh();
  rig.EnableAllItems();
  for (int port : c.stalled)
    rig.Steps().OnStep("Preformat", [this, port](int p) {
      if (p == port) rig.Drive(port).AddFault(sim::Fault(sim::FaultKind::Stall));
    });
  Spy<> closing(model.get(), &StationModel::closeRequested);
  bool servedInRound = false;
  helper = std::thread([&] {
    for (int port : c.stalled) rig.Drive(port).WaitForStalledCalls(1);
    rig.PostToMain([&] {
      servedInRound = model->StartJob().Running() && model->RoundRunning();
      c.act(*model);
    });
  });
  Start();
  EXPECT_TRUE(servedInRound);
  for (int port : c.stalled) EXPECT_EQ(rig.Record(port).FinalResult, RunFail) << port;
  EXPECT_EQ(rig.Record(c.stalled.back()).ErrorCode, c.errorCode);
  EXPECT_EQ(closing.count(), c.closes);
  EXPECT_FALSE(model->RoundRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Actions, StationModelRoundAction,
    ::testing::Values(
        RoundAction{"Abort", {0, 1, 2, 3}, [](StationModel& m) { m.abort(); }, kErrorPreformat, 0},
        RoundAction{"Close",
                    {3},
                    [](StationModel& m) { EXPECT_FALSE(m.requestClose()); },
                    kErrorTimeout,
                    1}),
    [](const auto& info) { return std::string(info.param.name); });

// A device notice while the refresh or the safe removal works the drives: handled by the main
// loop then (the re-scan armed), and the re-scan's refresh runs after the job.
struct NoticeCase {
  const char* name;
  void (*act)(StationModel& model);
  const Job& (StationModel::*job)() const;
  const char* captured;  // what the notice's handling writes to the debug output
};

class StationModelDeviceNotice : public StationModelTest,
                                 public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(StationModelDeviceNotice, ArmsTheRescanWhichRefreshesAfterTheJob) {
  const NoticeCase& c = GetParam();
  Refresh();
  ASSERT_TRUE(model->startDeviceEvents());
  bool handledDuringJob = false;
  QObject::connect(model.get(), &StationModel::jobsChanged, [&] {
    if (!(model.get()->*c.job)().Running()) handledDuringJob = rig.Debug().Contains(c.captured);
  });
  // The refresh: a drive is unplugged while its walk runs; the removal unplugs them itself.
  const bool unplug = std::string_view(c.name) == "Refresh";
  c.act(*model);
  ASSERT_TRUE((model.get()->*c.job)().Running());
  if (unplug) rig.Sim().Unplug(rig.HubOf(1), StationRig::HubPortOf(1));
  Serve();
  EXPECT_TRUE(handledDuringJob);
  ASSERT_TRUE(rescan.Armed(0));
  EXPECT_EQ(rescan.Interval(0), kRescanAfterRemovalMs);
  rescan.Fire(0);
  EXPECT_TRUE(model->RefreshJob().Running());  // started, returned at once
  Serve();
  EXPECT_EQ(model->Snapshot(1)->Record.Present, 0u);
  EXPECT_EQ(rig.Records().MatchedDeviceCount, unplug ? 3u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, StationModelDeviceNotice,
    ::testing::Values(NoticeCase{"Refresh", [](StationModel& m) { m.refresh(); },
                                 &StationModel::RefreshJob, "Normal Unplug event captured\r\n"},
                      NoticeCase{"SafeRemoval", [](StationModel& m) { m.safeRemove(); },
                                 &StationModel::RemovalJob, "Normal Unplug event captured\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A job that ends with an exception is told to the operator once and written to the debug
// output; the model is idle again.
TEST_F(StationModelTest, AJobThatFailsIsToldToTheOperator) {
  Refresh();
  rig.EnableAllItems();
  // The gate START asks after the round (its second question) fails.
  int asked = 0;
  model->SetSettingsSaveGate([&asked]() -> bool {
    if (++asked == 2) throw std::runtime_error("disk gone");
    return true;
  });
  Start();
  ASSERT_FALSE(ui.shown.empty());
  EXPECT_EQ(ui.shown.back().text, "START stopped: disk gone");
  EXPECT_TRUE(rig.Debug().Contains("START stopped: disk gone\r\n"));
  EXPECT_EQ(model->Snapshot(0)->Record.FinalResult, RunPass);  // the round itself ended
  EXPECT_FALSE(model->Busy());
  EXPECT_FALSE(model->Locked());  // the window is usable again
  EXPECT_FALSE(model->WaitPanelShown());
}

TEST_F(StationModelTest, MainThreadFunctionsRefuseOtherThreads) {
  if (!kMainThreadChecks) GTEST_SKIP() << "main-thread checks are off in this build";
  static std::atomic<int> violations{0};
  violations = 0;
  const MainThreadViolation previous =
      SetMainThreadViolationHandler([](std::string_view) { ++violations; });
  std::thread([&] {
    (void)model->Snapshot(0);
    model->SetPortChecked(0, false);
  }).join();
  SetMainThreadViolationHandler(previous);
  EXPECT_EQ(violations.load(), 2);
  EXPECT_NE(model->Snapshot(0), nullptr);  // on the main thread: no violation
  EXPECT_EQ(violations.load(), 2);
}

}  // namespace
}  // namespace kx::console
