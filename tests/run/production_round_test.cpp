// Complete production rounds on a simulated station: every drive passing, each item failing in
// turn on its own drive, the watchdog, the abort, batch rounds, serial numbers kept and handed
// out again over three rounds, a round that dies midway and a station that starts again, table
// mode, rebuild-only rounds, a close request during a round, and fifty drives at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/file_replace.h"
#include "platform/testing/faulty_file_ops.h"
#include "production/settings_file.h"
#include "run/error_reports.h"
#include "run/log_rows.h"
#include "run/run_test_support.h"
#include "run/test_item_table.h"
#include "run/testing/station_rig.h"
#include "support/temp_dir.h"
#include "support/test_scale.h"

namespace kx {
namespace {

using testing::ItemField;
using testing::kFirstItemField;
using testing::kResultField;
using testing::kSerialField;
using testing::Rows;
using testing::StationRig;
using testing::TempDir;

// The steps a port's worker ran (the start checks' partition test left out).
std::vector<std::string> WorkerCalls(const testing::SimulatedSteps& steps, int port) {
  std::vector<std::string> calls = steps.Calls(port);
  std::erase(calls, "HasNtfsPartition");
  return calls;
}

class RoundTest : public ::testing::Test {
 protected:
  explicit RoundTest(int drives = 4, uint64_t userSectors = StationRig::Options().userSectors)
      : rig(Options(drives, userSectors)) {}
  StationRig::Options Options(int drives, uint64_t userSectors) {
    testing::CoreApp();
    StationRig::Options o;
    o.drives = drives;
    o.userSectors = userSectors;
    o.folder = dir.Path().string();
    return o;
  }
  // A stand-in step that stalls on the port's drive: the next command it sends never returns on
  // its own.
  void StallIn(const std::string& step, int port) {
    rig.Steps().OnStep(step, [this, port](int p) {
      if (p == port) rig.Drive(port).AddFault(sim::Fault(sim::FaultKind::Stall));
    });
  }
  // Runs `action` on the main thread once the port's drive has a stalled call.
  void WhenStalled(int port, std::function<void()> action) {
    helper = std::thread([this, port, action = std::move(action)] {
      rig.Drive(port).WaitForStalledCalls(1);
      rig.PostToMain(action);
    });
  }
  void TearDown() override {
    if (helper.joinable()) helper.join();
  }

  TempDir dir{"round"};
  StationRig rig;
  std::thread helper;
};

TEST_F(RoundTest, EveryDrivePassesEveryItem) {
  rig.EnableAllItems();
  rig.Settings().SNAutoInc = 1;
  rig.Settings().UIDAutoInc = 1;
  rig.Start();
  ASSERT_TRUE(rig.Window().messages.empty()) << rig.Window().messages.front();
  const auto rows = Rows(rig.LogText());
  ASSERT_EQ(rows.size(), 4u);
  for (int port = 0; port < 4; ++port) {
    SCOPED_TRACE(port);
    EXPECT_EQ(rig.Record(port).FinalResult, RunPass);
    const auto& row = rows[static_cast<size_t>(port)];
    EXPECT_EQ(row[1], "00000" + std::to_string(port + 1));
    EXPECT_EQ(row[kSerialField], "SIMDRIVE" + std::to_string(1000 + port) + "        ");
    EXPECT_EQ(row[ItemField(21)], "----");
    EXPECT_EQ(row[ItemField(7)], "Pass");
    EXPECT_EQ(row[kResultField], "Pass");
    // The download was given the station's numbers in port order.
    const auto downloads = rig.Steps().Downloads(port);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].serial, "KX000000000" + std::to_string(port + 1));
    EXPECT_EQ(downloads[0].wwn, "50000000" + std::to_string(port));
  }
  EXPECT_EQ(rig.Settings().TotalTestCount, 4u);
  EXPECT_EQ(rig.Settings().NumberOfPass, 4u);
  EXPECT_EQ(rig.Settings().SerialNum, "KX0000000005");
  EXPECT_EQ(rig.Window().shownSerial, "KX0000000005");
  EXPECT_FALSE(rig.Window().locked);
  EXPECT_TRUE(rig.Window().startEnabled);
  EXPECT_EQ(rig.Records().RunInProgress, 0);
  EXPECT_TRUE(rig.Console().RunEvent);
  // The settings went back into the settings file with the advanced counters.
  SettingBlockRecord saved;
  FlashParamRecord flash;
  IniText text;
  LoadToolIni(rig.Console().Paths.IniPath, text, saved, flash, rig.Console().Paths.Station);
  EXPECT_EQ(saved.SerialNum, "KX0000000005");
  EXPECT_EQ(saved.UID, "500000004");
}

class AllItemsFailingInTurn : public RoundTest {
 protected:
  AllItemsFailingInTurn() : RoundTest(30) {}
};

// Each drive fails one item (the last four pass); the log, the codes and the reports say which.
TEST_F(AllItemsFailingInTurn, EachDriveShowsItsFailureInTheLogAndTheReports) {
  struct Case {
    int item;          // the item that fails (0: the loader-block check of step E)
    const char* step;  // the stand-in that fails, or nullptr for a drive fault or setting
    const char* code;  // the log's result cell
  };
  const Case cases[] = {
      {1, "FlashModuleTest", "M00"},  {2, "RebuildBadBlock", "A01"},
      {3, "BusInterfaceTest", "A00"}, {4, "FlashInterfaceTest", "B00"},
      {5, "DramTest", "H00"},         {0, "CheckLoaderBlock", "K00"},
      {7, "Preformat", "C00"},        {8, "DownloadFirmware", "D00"},
      {12, nullptr, "W00"},           {9, "UploadFirmware", "U00"},
      {10, "RWTest", "E00"},          {11, "CheckTables", "J00"},
      {13, "SetMaxLBA", "J02"},       {14, "FormatDiskFAT32", "F00"},
      {15, "CheckImgPattern", "I00"}, {16, "CheckTemperature", "Q09"},
      {17, nullptr, "Q00"},           {18, nullptr, "Q01"},
      {22, nullptr, "Q05"},           {25, "RWTestPercentage", "E04"},
      {26, "WTestFull", "E05"},       {27, "RWTestFull", "E01"},
      {28, "EraseAllData", "G00"},    {30, nullptr, "Q10"},
      {31, nullptr, "Q11"},           {32, "RTestCompareWithZeroValue", "Q12"},
  };
  rig.EnableAllItems();
  rig.Settings().SnCheckMask = "#";  // the first character against the bar-code slot
  for (int port = 0; port < rig.Drives(); ++port) rig.Records().APGlobal.PortBarcodeSN[port] = "S";
  std::map<int, const Case*> byPort;
  for (int port = 0; port < static_cast<int>(std::size(cases)); ++port) {
    const Case& c = cases[port];
    byPort[port] = &c;
    if (c.step != nullptr) {
      rig.Steps().Fail(c.step, port);
      continue;
    }
    sim::SimDrive& drive = rig.Drive(port);
    switch (c.item) {
      case 12:
        drive.AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnAtaCommand(0x3F)));
        break;
      case 31:  // the PPID written cannot be read back
        rig.Record(port).PPID = "PPID0000000000000000001";
        drive.AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnAtaCommand(0x2F), 0));
        break;
      case 22:
        rig.Records().APGlobal.PortBarcodeSN[port] = "X";
        break;
      case 30:
        drive.WithState([](sim::SimDriveState& d) { d.controller.SetRegister(0xB0005040, 0x2A); });
        break;
      default:
        break;
    }
  }
  // Items 17 and 18 fail on drives that report another model and firmware.
  rig.Replug(16, [](sim::SimDriveConfig& c) { c.identity.model = "ANOTHER MODEL"; });
  rig.Replug(17, [](sim::SimDriveConfig& c) { c.identity.firmware = "KX9.99"; });
  rig.Refresh();
  rig.Start();

  const auto rows = Rows(rig.LogText());
  ASSERT_EQ(rows.size(), 30u);
  for (const auto& [port, c] : byPort) {
    SCOPED_TRACE(c->code);
    const auto& row = rows[static_cast<size_t>(port)];
    EXPECT_EQ(row[kResultField], c->code);
    EXPECT_EQ(rig.Record(port).FinalResult, RunFail);
    if (c->item != 0) {
      EXPECT_EQ(row[ItemField(c->item)], "Fail");
    }
    // What the worker leaves after the failure: later items off when it ended early, else
    // failed without running.
    const bool endsEarly = c->item <= 5;
    EXPECT_EQ(row[ItemField(32)], c->item == 32 ? "Fail" : endsEarly ? "----" : "Fail");
  }
  for (size_t port = std::size(cases); port < 30; ++port)
    EXPECT_EQ(rows[port][kResultField], "Pass");
  EXPECT_EQ(rig.Settings().TotalTestCount, 30u);
  EXPECT_EQ(rig.Settings().NumberOfPass, 30u - std::size(cases));

  // The reports of codes 4, 7 and 8, named with the drives' serial numbers: the one handed out
  // for a drive that ended before its identity was read, else the drive's own.
  std::set<std::string> reports;
  for (const auto& entry : std::filesystem::directory_iterator(rig.LogDir()))
    if (entry.path().filename().string().starts_with("Error_"))
      reports.insert(entry.path().filename().string().substr(19));
  EXPECT_EQ(reports, (std::set<std::string>{"04_KX0000000001.txt", "07_SIMDRIVE1006        .txt",
                                            "08_SIMDRIVE1007        .txt"}));
}

TEST_F(RoundTest, AWatchdogStopsAStalledDriveWithT00AndItIsNotCounted) {
  rig.EnableAllItems();
  rig.Settings().TimeOut = 60'000;
  StallIn("Preformat", 2);
  // The other drives' waits move the shared fake clock too: only port 2's watchdog is fired.
  WhenStalled(2, [this] {
    EXPECT_EQ(rig.Watchdogs().Interval(2), 60'000u);
    rig.Watchdogs().Fire(2);
  });
  rig.Start();
  const auto rows = Rows(rig.LogText());
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2][ItemField(7)], "");  // the item that was running
  EXPECT_EQ(rows[2][ItemField(5)], "Pass");
  EXPECT_EQ(rows[2][ItemField(8)], "----");
  EXPECT_EQ(rows[2][kResultField], "T00");
  EXPECT_EQ(rows[1][kResultField], "Pass");
  EXPECT_EQ(rig.Settings().TotalTestCount, 3u);
  EXPECT_EQ(rig.Settings().NumberOfPass, 3u);
  EXPECT_FALSE(std::ranges::any_of(
      std::filesystem::directory_iterator(rig.LogDir()),
      [](const auto& e) { return e.path().filename().string().starts_with("Error_"); }));
}

TEST_F(RoundTest, TheAbortGivesC00UnderPreformatAndAnErrorReport) {
  rig.EnableAllItems();
  rig.Settings().SNAutoInc = 1;
  for (int port = 0; port < 4; ++port) StallIn("Preformat", port);
  helper = std::thread([this] {
    for (int port = 0; port < 4; ++port) rig.Drive(port).WaitForStalledCalls(1);
    rig.PostToMain([this] { rig.Console().SpeedButton9Click(); });
  });
  rig.Start();
  const auto rows = Rows(rig.LogText());
  ASSERT_EQ(rows.size(), 4u);
  for (int port = 0; port < 4; ++port) {
    SCOPED_TRACE(port);
    const auto& row = rows[static_cast<size_t>(port)];
    EXPECT_EQ(row[ItemField(5)], "Pass");
    EXPECT_EQ(row[ItemField(7)], "Fail");
    EXPECT_EQ(row[ItemField(8)], "----");
    EXPECT_EQ(row[kResultField], "C00");
    EXPECT_EQ(rig.Record(port).ErrorCode, 7u);
    // The error report of code 7, from the port's (empty) Preformat detail slot.
    const std::string end = row[3];
    const std::string name = "Error_" + end.substr(0, 4) + end.substr(5, 2) + end.substr(8, 2) +
                             end.substr(11, 2) + end.substr(14, 2) + "_0" +
                             std::to_string(port + 1) + "_KX000000000" + std::to_string(port + 1) +
                             ".txt";
    EXPECT_TRUE(std::filesystem::exists(rig.LogDir() + name)) << name;
  }
  EXPECT_EQ(rig.Settings().TotalTestCount, 0u);
}

TEST_F(RoundTest, BatchRoundsRunUntilTheAbortEndsTheBatch) {
  rig.TheRigStation().DeviceOptions.EnBatchMode = 1;
  rig.Console().Controls.RepeatTimes = 3;
  rig.Settings().TestItemEnable[3] = 1;
  rig.Start();
  EXPECT_EQ(
      rig.Window().batchLabels,
      (std::vector<std::string>{"Batch Mode Round 1", "Batch Mode Round 2", "Batch Mode Round 3"}));
  EXPECT_EQ(rig.Window().batchColour, kColourLime);
  const auto rows = Rows(rig.LogText());
  ASSERT_EQ(rows.size(), 12u);
  for (size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k][kResultField], "Pass");
    EXPECT_EQ(rows[k][kResultField + 1], "Batch Mode Round " + std::to_string(k / 4 + 1));
  }
}

TEST_F(RoundTest, AnAbortInTheSecondBatchRoundEndsTheBatchRed) {
  rig.TheRigStation().DeviceOptions.EnBatchMode = 1;
  rig.Console().Controls.RepeatTimes = 3;
  rig.Settings().TestItemEnable[3] = 1;
  rig.Settings().TestItemEnable[7] = 1;
  int preformats = 0;
  rig.Steps().OnStep("Preformat", [&](int port) {
    // The first drive of the second round stalls; the abort comes once it does.
    if (port == 0 && ++preformats == 2) {
      rig.Drive(0).AddFault(sim::Fault(sim::FaultKind::Stall));
      helper = std::thread([this] {
        rig.Drive(0).WaitForStalledCalls(1);
        rig.PostToMain([this] { rig.Console().SpeedButton9Click(); });
      });
    }
  });
  rig.Start();
  EXPECT_EQ(rig.Window().batchLabels,
            (std::vector<std::string>{"Batch Mode Round 1", "Batch Mode Round 2"}));
  EXPECT_EQ(rig.Window().batchColour, 0xFF0000u);
  EXPECT_EQ(Rows(rig.LogText()).size(), 8u);
}

TEST_F(RoundTest, KeptSerialNumbersGoToTheNextDrivesAndNoNumberGoesOnTwoDrives) {
  SettingBlockRecord& s = rig.Settings();
  s.TestItemEnable[8] = 1;
  s.SNAutoInc = 1;
  s.SNErrReuse = 1;
  std::vector<std::string> onDrives;  // numbers a download wrote for good
  auto round = [&](std::vector<int> failing) {
    rig.Steps().ClearFailures();
    rig.Steps().ClearCalls();
    for (int port : failing) rig.Steps().Fail("DownloadFirmware", port);
    rig.Start();
    std::vector<std::string> given;
    for (int port = 0; port < 4; ++port) {
      const auto downloads = rig.Steps().Downloads(port);
      EXPECT_EQ(downloads.size(), 1u);
      given.push_back(downloads.at(0).serial);
      if (downloads.at(0).passed) onDrives.push_back(downloads.at(0).serial);
    }
    return given;
  };
  EXPECT_EQ(round({1, 2}), (std::vector<std::string>{"KX0000000001", "KX0000000002", "KX0000000003",
                                                     "KX0000000004"}));
  EXPECT_EQ(round({0}), (std::vector<std::string>{"KX0000000002", "KX0000000003", "KX0000000005",
                                                  "KX0000000006"}));
  EXPECT_EQ(round({}), (std::vector<std::string>{"KX0000000002", "KX0000000007", "KX0000000008",
                                                 "KX0000000009"}));
  std::set<std::string> unique(onDrives.begin(), onDrives.end());
  EXPECT_EQ(unique.size(), onDrives.size());
  EXPECT_EQ(onDrives.size(), 9u);
  EXPECT_EQ(rig.Window().shownSerial, "KX000000000A");
}

// A round whose advanced counters cannot be saved starts no drive and keeps its counters, so the
// numbers it would have handed out are not lost to a station that dies before the next save.
TEST_F(RoundTest, ARoundWhoseCountersCannotBeSavedStartsNoDrive) {
  rig.Settings().TestItemEnable[8] = 1;
  rig.Settings().SNAutoInc = 1;
  rig.Settings().UIDAutoInc = 1;
  rig.Console().Paths.IniPath = dir.Path().string() + "/no_such_folder/KXMPTOOL.ini";
  rig.Start();
  ASSERT_FALSE(rig.Window().messages.empty());
  EXPECT_EQ(rig.Window().messages.front(),
            "Error: " + std::string(kCounterSaveFailedText) + "\n" + rig.Console().Paths.IniPath);
  for (int port = 0; port < 4; ++port) EXPECT_TRUE(WorkerCalls(rig.Steps(), port).empty());
  EXPECT_EQ(rig.Settings().SerialNum, "KX0000000001");
  EXPECT_EQ(rig.Settings().UID, "500000000");
  EXPECT_EQ(rig.Records().RunInProgress, 0);
}

// A station that dies while its drives are being worked on and starts again from what it left on
// disk hands out no number a drive of the dead round was given.
TEST(RoundRestart, AStationKilledMidwayHandsOutNoNumberTwice) {
  testing::CoreApp();
  TempDir dir("round_restart");
  const std::string snapshot = dir.File("settings_at_the_crash.ini");
  std::set<std::string> given;
  {
    StationRig::Options o;
    o.drives = 4;
    o.folder = (dir.Path() / "first").string();
    StationRig rig(o);
    rig.Settings().TestItemEnable[8] = 1;
    rig.Settings().SNAutoInc = 1;
    rig.Settings().UIDAutoInc = 1;
    // The moment the first download starts, the settings file is what a crash would leave.
    bool copied = false;
    rig.Steps().OnStep("DownloadFirmware", [&](int) {
      static std::mutex mutex;
      std::lock_guard lock(mutex);
      if (!copied) std::filesystem::copy_file(rig.Console().Paths.IniPath, snapshot);
      copied = true;
    });
    rig.Start();
    for (int port = 0; port < 4; ++port)
      for (const auto& d : rig.Steps().Downloads(port)) given.insert(d.serial + "/" + d.wwn);
  }
  StationRig::Options o;
  o.drives = 4;
  o.folder = (dir.Path() / "second").string();
  StationRig rig(o);
  IniText text;
  FlashParamRecord flash;
  LoadToolIni(snapshot, text, rig.Settings(), flash, rig.Console().Paths.Station);
  rig.Settings().TestItemEnable[8] = 1;
  rig.Settings().Channel = 4;
  rig.Settings().Bank = 2;
  rig.Settings().DiffRatioRange = 0;
  rig.Start();
  ASSERT_TRUE(rig.Window().messages.empty()) << rig.Window().messages.front();
  for (int port = 0; port < 4; ++port) {
    for (const auto& d : rig.Steps().Downloads(port)) {
      EXPECT_FALSE(given.contains(d.serial + "/" + d.wwn)) << d.serial;
      for (const std::string& old : given) {
        EXPECT_NE(old.substr(0, old.find('/')), d.serial);
        EXPECT_NE(old.substr(old.find('/') + 1), d.wwn);
      }
    }
  }
  EXPECT_EQ(rig.Steps().Downloads(0).at(0).serial, "KX0000000005");
}

TEST_F(RoundTest, TableModeWorksTheFirstDrivesTableAndStartsNoWorker) {
  rig.Settings().TestItemEnable[3] = 1;
  ProductionConsole& console = rig.Console();
  console.Controls.ActivePage = "RD";
  console.Controls.GetDefTabChk = true;
  console.Controls.TableInEdit = "defect.txt";
  rig.Start();
  EXPECT_EQ(rig.Window().messages, std::vector<std::string>{": Get Def. Table O.K."});
  EXPECT_EQ(WorkerCalls(rig.Steps(), 0),
            (std::vector<std::string>{"FlashModuleTest", "CheckLoaderBlock", "GetDefectTable"}));
  EXPECT_TRUE(WorkerCalls(rig.Steps(), 1).empty());
  EXPECT_TRUE(Rows(rig.LogText()).empty());
  EXPECT_EQ(rig.Settings().TotalTestCount, 0u);

  // A failed get of either table removes what it left (a cut later-bad table put back would
  // name no block); a put runs the diagnostic program after it.
  rig.Window().messages.clear();
  dir.Write("defect.txt", "half a table");
  rig.Steps().Fail("GetDefectTable");
  rig.Start();
  EXPECT_EQ(rig.Window().messages, std::vector<std::string>{": Get Def. Table Fail"});
  EXPECT_FALSE(std::filesystem::exists(dir.File("defect.txt")));
  rig.Window().messages.clear();
  console.Controls.GetDefTabChk = false;
  console.Controls.GetLaterTabChk = true;
  console.Controls.LaterTableInEdit = "later.txt";
  dir.Write("later.txt", "[Version]\n");
  rig.Steps().Fail("GetLaterTable");
  rig.Start();
  EXPECT_EQ(rig.Window().messages, std::vector<std::string>{": Get Later Table Fail"});
  EXPECT_FALSE(std::filesystem::exists(dir.File("later.txt")));
  console.Controls.GetLaterTabChk = false;

  rig.Window().messages.clear();
  rig.Steps().ClearCalls();
  console.Controls.GetDefTabChk = false;
  console.Controls.PutDefTabChk = true;
  console.Controls.TableOutEdit = dir.File("out.txt");  // an absolute path is taken as it is
  rig.Start();
  EXPECT_EQ(rig.Window().messages, std::vector<std::string>{": Put Def. Table Fail"});
  dir.Write("out.txt", "table");
  rig.Window().messages.clear();
  rig.Steps().ClearCalls();
  rig.Start();
  EXPECT_EQ(rig.Window().messages, std::vector<std::string>{": Put Def. Table O.K."});
  EXPECT_EQ(rig.Steps().Calls(0).back(), "LoadAndRunGDP");
}

TEST_F(RoundTest, TheWrongDriveCountEndsTheRoundAndLeavesStartDisabled) {
  rig.Settings().TestItemEnable[3] = 1;
  rig.Settings().ConnectDevNum = 5;
  rig.Start();
  EXPECT_EQ(rig.Window().messages,
            std::vector<std::string>{": Please Make sure the Connection devices Number!!"});
  EXPECT_FALSE(rig.Window().startEnabled);
  EXPECT_TRUE(WorkerCalls(rig.Steps(), 0).empty());
  rig.Settings().ConnectDevNum = 4;
  rig.Window().messages.clear();
  rig.Start();
  EXPECT_TRUE(rig.Window().messages.empty());
  EXPECT_TRUE(rig.Window().startEnabled);
}

TEST_F(RoundTest, ARebuildRoundThatPassesClosesTheWindowWhenAsked) {
  rig.Settings().TestItemEnable[8] = 1;
  rig.Settings().SNAutoInc = 1;
  rig.Settings().CloseAfterRebuild = 1;
  rig.Console().Controls.ActivePage = "RD";
  rig.Console().Controls.ClaimNewChk = true;
  rig.Start();
  EXPECT_EQ(rig.Window().messages, std::vector<std::string>{": Rebuild O.K., Close the AP"});
  EXPECT_EQ(rig.Window().closes, 1);
  EXPECT_EQ(rig.Settings().SerialNum, "KX0000000001");  // nothing advances in a rebuild round
  EXPECT_EQ(WorkerCalls(rig.Steps(), 2), std::vector<std::string>{"RebuildBadBlock"});

  rig.Window().messages.clear();
  rig.Steps().Fail("RebuildBadBlock", 0);
  rig.Settings().CloseAfterRebuild = 0;
  rig.Start();
  EXPECT_TRUE(rig.Window().messages.empty());
  EXPECT_EQ(rig.Window().closes, 1);
}

TEST_F(RoundTest, ACloseRequestDuringARoundStopsTheWorkersAndClosesAfterTheRound) {
  rig.EnableAllItems();
  rig.TheRigStation().DeviceOptions.EnBatchMode = 1;
  rig.Console().Controls.RepeatTimes = 2;
  StallIn("Preformat", 3);
  WhenStalled(3, [this] { EXPECT_FALSE(rig.Console().CloseRequest()); });
  rig.Start();
  EXPECT_EQ(rig.Window().closes, 1);
  EXPECT_EQ(rig.Window().batchLabels.size(), 1u);  // no second batch round
  const auto rows = Rows(rig.LogText());
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3][kResultField], "T00");
  EXPECT_TRUE(rig.Console().CloseRequest());  // no round: close now
}

TEST_F(RoundTest, DownloadWithoutPreformatIsDecidedAtEveryRound) {
  DeviceOptionsRecord& options = rig.TheRigStation().DeviceOptions;
  rig.Records().APGlobal.SpecialMode = 1;
  rig.Settings().TestItemEnable[8] = 1;
  uint8_t seen = 9;
  rig.Steps().OnStep("DownloadFirmware", [&](int port) {
    if (port == 0) seen = options.DownloadWithoutPreformat.load();
  });
  rig.Start();
  EXPECT_EQ(seen, 1);
  rig.Settings().TestItemEnable[7] = 1;
  rig.Start();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(options.DownloadWithoutPreformat.load(), 0);
}

TEST_F(RoundTest, RowNumbersFollowTheYieldCountAfterAReset) {
  rig.Settings().TestItemEnable[3] = 1;
  std::vector<std::string> firstNumbers;
  for (int round = 0; round < 3; ++round) {
    rig.Start();
    const auto rows = Rows(rig.LogText());
    firstNumbers.push_back(rows.at(rows.size() - 4)[0]);
  }
  EXPECT_EQ(firstNumbers, (std::vector<std::string>{"000001", "000001", "000005"}));
}

// A drive without its row is not counted in the yield, then or later.
TEST_F(RoundTest, ALogThatCannotBeWrittenEndsTheRoundAndCountsNoDrive) {
  rig.Settings().TestItemEnable[3] = 1;
  std::filesystem::create_directories(rig.Console().Log.LogFileName);  // a folder in its way
  rig.Start();
  // The message names the log; every drive's result stays, marked as having no row.
  EXPECT_EQ(rig.Window().messages,
            std::vector<std::string>{"Error: Fail to open/create log file!\n" +
                                     rig.Console().Log.LogFileName});
  for (int port = 0; port < 4; ++port) {
    EXPECT_EQ(rig.Record(port).FinalResult, RunPass) << port;
    EXPECT_EQ(rig.Record(port).RowMissing, 1) << port;
  }
  EXPECT_TRUE(rig.Console().LastStart().recordFailed);
  EXPECT_EQ(rig.Settings().TotalTestCount, 0u);
  EXPECT_EQ(rig.Record(0).YieldResult, RunNone);
  EXPECT_TRUE(rig.Window().startEnabled);
  rig.Console().UpdateDrawPanel();
  EXPECT_EQ(rig.Settings().TotalTestCount, 0u);
}

// A row that cannot be appended (the log's disk fills up) is reported as a log that cannot be
// written, and its drive is not counted; the drives with their rows are.
TEST_F(RoundTest, ARowThatCannotBeAppendedIsReportedAndItsDriveNotCounted) {
  rig.Settings().TestItemEnable[3] = 1;
  rig.Start();  // the log and its header exist
  rig.Window().messages.clear();
  {
    // The log's disk takes one more row, then is full.
    const platform::FileFullAfterWrites disk(rig.Console().Log.LogFileName, 1);
    rig.Start();
  }
  // What failed is named: the rows the log refused, the log and the drives.
  EXPECT_EQ(rig.Window().messages,
            std::vector<std::string>{"Error: " + std::string(kRowsRefusedText) +
                                     rig.Console().Log.LogFileName +
                                     " (port 2, 3, 4): these drives are not recorded."});
  EXPECT_EQ(rig.Record(0).RowMissing, 0);
  EXPECT_EQ(rig.Record(1).RowMissing, 1);
  EXPECT_EQ(rig.Console().LastStart().passed, 1u);
  EXPECT_EQ(rig.Console().LastStart().notRecorded, 3u);
  EXPECT_EQ(Rows(rig.LogText()).size(), 5u);
  rig.Console().UpdateDrawPanel();
  EXPECT_EQ(rig.Settings().TotalTestCount, 5u);
  EXPECT_EQ(rig.Settings().NumberOfPass, 5u);
}

// A failed drive's error report that cannot be written is reported; the rows still go in.
TEST_F(RoundTest, AnErrorReportThatCannotBeWrittenIsReported) {
  class NoReports final : public platform::FileOps {
   public:
    int Rename(const char* from, const char* to) override {
      if (std::string_view(to).find("/Error_") != std::string_view::npos) {
        errno = EIO;
        return -1;
      }
      return FileOps::Rename(from, to);
    }
  };
  rig.Settings().TestItemEnable[7] = 1;
  rig.Steps().Fail("Preformat", 1);
  {
    NoReports ops;
    platform::ScopedFileOps scope(ops);
    rig.Start();
  }
  // The message names the report that is missing.
  ASSERT_EQ(rig.Window().messages.size(), 1u);
  const std::string& message = rig.Window().messages[0];
  EXPECT_TRUE(message.starts_with("Error: " + std::string(kErrorReportFailedText) + "\n" +
                                  rig.Console().Paths.LogDir + "Error_"))
      << message;
  EXPECT_TRUE(message.ends_with("_02_KX0000000001.txt")) << message;
  EXPECT_EQ(Rows(rig.LogText()).size(), 4u);
  EXPECT_EQ(rig.Record(1).ErrorCode, 7u);
}

TEST_F(RoundTest, AMissingLogFolderAtTheRoundsEndIsReportedAndStartEnds) {
  rig.Settings().TestItemEnable[3] = 1;
  rig.Settings().EnWriteLogFileNameEnd = 1;
  rig.Console().Paths.LogDir = dir.Path().string() + "/missing/log/";
  rig.Start();
  EXPECT_EQ(rig.Window().messages,
            std::vector<std::string>{"Error: Cannot create log directory.\n" + dir.Path().string() +
                                     "/missing/log"});
  EXPECT_FALSE(rig.Window().locked);
  EXPECT_EQ(rig.Records().RunInProgress, 0);
}

TEST_F(RoundTest, TheEndOfTheRoundSavesThePlugInCountsAndTheCapture) {
  rig.Settings().TestItemEnable[3] = 1;
  rig.Records().APGlobal.PlugInCount[2] = 7;
  rig.Records().APGlobal.MaxPlugInCount = 500;
  rig.Records().APGlobal.CaptureAppImage = 1;
  rig.Window().captureWindow = true;
  rig.Start();
  const std::string counts = TempDir::Read(rig.Console().Paths.PlugInCountPath);
  EXPECT_NE(counts.find("[PlugInRecord]"), std::string::npos);
  EXPECT_NE(counts.find("MaxPlugInCount=500"), std::string::npos);
  EXPECT_NE(counts.find("PortCount3=7"), std::string::npos);
  EXPECT_NE(counts.find("PortCount10=0"), std::string::npos);
  bool captured = false;
  for (const auto& e : std::filesystem::directory_iterator(rig.LogDir()))
    captured = captured || (e.path().filename().string().starts_with("Image_") &&
                            e.path().extension() == ".jpg");
  EXPECT_TRUE(captured);
}

// Fifty drives always; instrumented builds give them less to read and write.
class FiftyDrives : public RoundTest {
 protected:
  FiftyDrives() : RoundTest(50, testing::Scaled(StationRig::Options().userSectors, 4'096)) {}
};

TEST_F(FiftyDrives, AllFiftyDrivesRunAtOnceAndPass) {
  rig.EnableAllItems();
  rig.Settings().SNAutoInc = 1;
  rig.Steps().Fail("DownloadFirmware", 17);
  rig.Start();
  const auto rows = Rows(rig.LogText());
  ASSERT_EQ(rows.size(), 50u);
  for (int port = 0; port < 50; ++port)
    EXPECT_EQ(rows[static_cast<size_t>(port)][kResultField], port == 17 ? "D00" : "Pass") << port;
  EXPECT_EQ(rig.Settings().TotalTestCount, 50u);
  EXPECT_EQ(rig.Settings().NumberOfPass, 49u);
  std::set<std::string> serials;
  for (int port = 0; port < 50; ++port) serials.insert(rig.Steps().Downloads(port).at(0).serial);
  EXPECT_EQ(serials.size(), 50u);
}

}  // namespace
}  // namespace kx
