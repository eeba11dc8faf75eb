// The production worker on a simulated drive: the fixed order of the items, each item failing in
// turn with its code, detail slot and the statuses of the later items, the pre-checks, the
// erase and loader-block step, the table check's over-count, the DRAM refinement, rebuild-only
// rounds, the gauge, the batch flags and a stop from outside. The steps that run programs in the
// drive are simulated stand-ins; the others (identity, capacity, PPID, register, the read/write
// tests) run for real against the drive, and one test runs the station's own table.
#include "run/production_worker.h"

#include <gtest/gtest.h>

#include <map>

#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "run/run_test_support.h"
#include "run/test_item_table.h"
#include "run/testing/simulated_steps.h"
#include "sim/sim_station.h"
#include "support/temp_dir.h"

namespace kx {
namespace {

using testing::TempDir;

// The station's port number is not the drive's place on the hub: the fixture plugs the drive into
// hub port 2 and routes station port 1 to it. Mixing up the two would address a port with no
// drive.
constexpr int kPort = 1;
// The user area in sectors of 512 bytes: 65,536 sectors are 32 MiB, small enough to write and read
// whole in a test.
constexpr uint64_t kSectors = 65'536;
const std::string kModel = "KXR30X SATA SSD";
// Exactly 23 characters long. The PPID length pre-check passes with a limit of 23 and fails with
// 22, so changing this text means changing those tests.
const std::string kPpid = "PPID0000000000000000001";

// The items in the order the worker runs them (item 6 has no status of its own).
constexpr int kOrder[] = {1,  2,  3,  4,  5,  7,  8,  12, 9,  10, 11, 13, 14, 15, 16, 17,
                          18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

class WorkerTest : public ::testing::Test {
 public:  // the case tables reach in
  WorkerTest() {
    testing::CoreApp();
    hub = sim.AddRootHub(4);
    sim::SimDriveConfig config;
    config.userSectors = kSectors;
    config.identity.model = kModel;
    config.identity.serial = "DRIVE0001";
    config.identity.firmware = "KX1.00";
    drive = sim.Plug(hub, 2, config);
    drive->SetLogEnabled(false);
    drive->SetVendorMode(true);
    EXPECT_TRUE(st->AllocPortBuffers());
    st->SetRoute(kPort, {sim.DevicePath(hub, 2)});
    // Model, firmware and capacity repeat what the drive was configured with above, so the real
    // comparisons of items 17, 18 and 23 pass. The failing cases change one of these settings and
    // leave the drive alone.
    SettingBlockRecord& s = st->SettingBlock;
    s.ModelNum = kModel;
    s.FirmwareVer = "KX1.00";
    s.LBACapacity = kSectors;
    s.RWTestPercentageValue = 10;
    s.RWTestPercentageCycle = 1;
    s.WTestFullCycle = 1;
    s.RWTestFullCycle = 1;
    // The handed-out serial number has 6 characters. The length pre-check measures this one, since
    // the drive's own number replaces it only later in the run.
    Record().SerialNumber = "KX0001";
    Record().PPID = kPpid;
    // The erase of all data leaves the drive zeroed, as the zero-value test expects.
    steps.OnStep("EraseAllData", [this](int) {
      drive->WithState([](sim::SimDriveState& d) { d.userArea.Erase(); });
    });
  }

  PortRecord& Record() { return run->PortStatusTable[kPort]; }
  SettingBlockRecord& Settings() { return st->SettingBlock; }
  // Touches only the items listed. Switches set earlier in the test stay as they were, so a later
  // run with a smaller selection has to switch the old items off with a second argument of 0.
  void Enable(std::initializer_list<int> items, uint32_t on = 1) {
    for (int id : items) Settings().TestItemEnable[static_cast<size_t>(id)] = on;
  }
  // Every item but the IDEMA capacity check (this drive is no 50 GB drive), counted.
  void EnableAll() {
    for (int id : kOrder) Enable({id});
    Enable({6});
    Enable({21}, 0);
    // The divisor of the gauge: kOrder holds 31 items, item 21 is off and item 6 is not counted,
    // which leaves 30.
    Settings().CheckedItemCount = 30;
  }
  // Detail slots are indexed by error code, not by item number: a failing loader-block check is
  // found in slot 34. The length of 32 is passed explicitly because slots can hold binary data,
  // and a string built up to the first zero byte would cut that short.
  std::string Slot(uint32_t code) {
    const auto slot = st->PortErrorDetail.Slot(kPort, static_cast<int>(code));
    return std::string(reinterpret_cast<const char*>(slot.data()), 32);
  }

  void RunWorker(int mode = kRoundNormal, const ProductionSteps* table = nullptr) {
    const WorkerParam param = MakeWorkerParam(kPort, mode);
    WorkerEnvironment env;
    env.Steps = table != nullptr ? table : &steps.Steps();
    env.Files = &files;
    env.Workers = &workers;
    env.Batch = &batch;
    env.Options = &st->DeviceOptions;
    env.LogDir = dir.Path().string() + "/";
    env.FwVersionNumber = 123;
    env.BarcodeSN = barcodeSN;
    PortWorkerThread(param, env);
    ReleaseWorkerParam(param);
    // Kept in a member because the tests look at the final gauge, caption and watchdog request
    // after the worker has ended.
    progress = run->TakeProgress(kPort);
  }

  TempDir dir{"worker"};
  // Must stay declared before the platform, which is given its address: members are built in this
  // order and destroyed in reverse, so the station outlives the platform that points to it.
  sim::SimStation sim;
  platform::TestPlatform platform{&sim};
  ScopedStation st;
  ScopedRunRecords run;
  sim::HubId hub = 0;
  std::shared_ptr<sim::SimDrive> drive;
  testing::SimulatedSteps steps;
  WorkerSlots workers;
  BatchState batch;
  std::string barcodeSN;
  FirmwareFileList files;
  PortProgress progress;
};

TEST_F(WorkerTest, EveryItemPassesInTheFixedOrder) {
  EnableAll();
  RunWorker();
  const PortRecord& r = Record();
  EXPECT_EQ(r.FinalResult, RunPass);
  EXPECT_EQ(r.YieldResult, RunPass);
  EXPECT_EQ(r.ErrorCode, 0u);
  // All the items ran except 21, which EnableAll switches off. SCOPED_TRACE adds the item number
  // to a failure message, which the bare status would not show.
  for (int id : kOrder) {
    SCOPED_TRACE(id);
    EXPECT_EQ(r.ItemStatus[static_cast<size_t>(id)], id == 21 ? ItemOff : ItemPass);
  }
  // Item 6 is enabled here and did its work, visible as EraseBlocks in the calls below, yet its
  // status stays off.
  EXPECT_EQ(r.ItemStatus[6], ItemOff);
  const std::vector<std::string> expected = {"FlashModuleTest",
                                             "RebuildBadBlock",
                                             "BusInterfaceTest",
                                             "FlashInterfaceTest",
                                             "DramTest",
                                             "EraseBlocks",
                                             "CheckLoaderBlock",
                                             "Preformat",
                                             "DownloadFirmware",
                                             "UploadFirmware",
                                             "RWTest",
                                             "CheckTables",
                                             "ReportLaterBad",
                                             "SetMaxLBA",
                                             "CreateSinglePartition",
                                             "GetDriveLetterOfDisk",
                                             "FormatDiskFAT32",
                                             "FlushGhostImg",
                                             "CheckImgPattern",
                                             "CheckTemperature",
                                             "RWTest",
                                             "RWTestPercentage",
                                             "WTestFull",
                                             "RWTestFull",
                                             "EraseAllData",
                                             "CheckTables",
                                             "ReportLaterBad",
                                             "RTestCompareWithZeroValue"};
  EXPECT_EQ(steps.Calls(kPort), expected);
  // The drive's own serial number (IDENTIFY, 20 characters) replaced the handed-out one.
  EXPECT_EQ(r.SerialNumber, "DRIVE0001           ");
  EXPECT_EQ(r.Formatted, 1u);
  EXPECT_EQ(r.Temperature, 35);
  EXPECT_EQ(r.DriveLetter, st->Route(kPort)->DevicePath + "1");
  EXPECT_EQ(progress.MainGauge, 100u);
  EXPECT_EQ(progress.Watchdog, WatchdogRequest::Kill);
  EXPECT_EQ(progress.Caption, "Zero Value Test");
  // The PPID went to log 0x9A (item 31 read it back) and the drive was put in standby after it.
  EXPECT_EQ(drive->WithState([](sim::SimDriveState& d) { return d.ata.StandbyCount(); }), 1u);
}

TEST_F(WorkerTest, TheStationsOwnStepsRunOnTheDrive) {
  // Item 32 is not in this selection: it looks for zeros, and this run leaves the user area filled
  // with 0xFF.
  Enable({10, 12, 13, 16, 17, 18, 23, 24, 28, 30, 31});
  // Item 13 halves the drive to 32,768 sectors before item 23 reads the capacity, so the expected
  // capacity has to be the reduced one and not the configured 65,536.
  Settings().SetMaxLBAValue = kSectors / 2;
  Settings().LBACapacity = kSectors / 2;  // what the drive answers after the maximum is set
  Settings().CheckMaxTemperatureValue = 60;
  RunWorker(kRoundNormal, &DefaultProductionSteps());
  EXPECT_EQ(Record().FinalResult, RunPass) << Record().ErrorCode;
  // Sector 32,767 is the last one still reachable after the maximum was halved, so this reads at
  // the very end of the new range.
  EXPECT_EQ(Record().Temperature, 35);  // the simulated drive's SMART temperature
  // The whole user area was overwritten with 0xFF.
  EXPECT_EQ(drive->ReadUserSectors(kSectors / 2 - 1, 1), std::vector<uint8_t>(512, 0xFF));
}

// One row per item: how it is made to fail, the code it records and whether the worker then
// ends (later items stay off) or goes on marking them failed.
struct FailCase {
  int item;
  const char* step;      // the stand-in to fail; nullptr: `setup` makes it fail
  uint32_t code;         // recorded
  bool endsWorker;       // later items stay ItemOff
  bool detailMark;       // the slot of the code starts with "FAIL <step>"
  // Needed where an earlier item would get in the way. RWTest serves items 10 and 24 and
  // CheckTables items 11 and 29, so the earlier one is off or it would fail first with its own
  // code. Item 31 fails because item 12, which writes the PPID it reads back, is off.
  std::vector<int> off;  // items switched off for this case
  // A plain function pointer, so the lambdas in the table cannot capture anything and reach the
  // drive and settings through the fixture they are handed.
  void (*setup)(WorkerTest&);
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailCase. Without it a failing case would be printed as raw bytes, pointers included.
void PrintTo(const FailCase& c, std::ostream* os) {
  *os << "item " << c.item;
}

class EachItemFailingInTurn : public WorkerTest, public ::testing::WithParamInterface<FailCase> {};

// Starts from a run in which everything would pass and spoils one item. It then checks the
// recorded code and walks the items in running order to check what became of those before and
// after the failure.
TEST_P(EachItemFailingInTurn, RecordsItsCodeAndDetailAndSkipsOrEndsTheRest) {
  const FailCase& c = GetParam();
  EnableAll();
  // Has to follow EnableAll, which would switch these items on again.
  for (int id : c.off) Enable({id}, 0);
  if (c.step != nullptr) steps.Fail(c.step, kPort);
  if (c.setup != nullptr) c.setup(*this);
  RunWorker();

  const PortRecord& r = Record();
  EXPECT_EQ(r.ErrorCode, c.code);
  EXPECT_EQ(r.ReportedErrorCode, c.code);
  EXPECT_EQ(r.FinalResult, RunFail);
  EXPECT_EQ(r.YieldResult, RunFail);
  if (c.detailMark) {
    // "FAIL " is 5 characters, so DramTest is compared over 13. The longest name in the table,
    // RTestCompareWithZeroValue, needs 5 + 25 = 30 and still fits the 32 bytes that Slot returns.
    EXPECT_EQ(Slot(c.code).substr(0, 5 + std::strlen(c.step)), "FAIL " + std::string(c.step));
  }
  // Set once the loop has passed the failing item. The walk follows kOrder and not the numbers:
  // when item 12 fails, items 9, 10 and 11 come after it and are expected failed.
  bool after = false;
  for (int id : kOrder) {
    SCOPED_TRACE(id);
    // Item 15 counts as on only together with item 8, the rule that the copy-image test below
    // checks by itself.
    const bool on = Settings().TestItemEnable[static_cast<size_t>(id)] != 0 &&
                    (id != 15 || Settings().TestItemEnable[8] != 0);
    const int32_t status = r.ItemStatus[static_cast<size_t>(id)];
    if (!on) {
      EXPECT_EQ(status, ItemOff);
    } else if (id == c.item) {
      EXPECT_EQ(status, ItemFail);
      after = true;
    } else if (!after) {
      EXPECT_EQ(status, ItemPass);
    } else {
      // Items 4 and 5 after a failure of item 3 are marked before the step that ends the worker.
      const bool beforeEnd = (c.item == 3 || c.item == 4) && id <= 5;
      EXPECT_EQ(status, c.endsWorker && !beforeEnd ? ItemOff : ItemFail);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Items, EachItemFailingInTurn,
    ::testing::Values(FailCase{1, "FlashModuleTest", 1, true, true, {}, nullptr},
                      FailCase{2, "RebuildBadBlock", 2, true, true, {}, nullptr},
                      FailCase{3, "BusInterfaceTest", 3, true, true, {}, nullptr},
                      FailCase{4, "FlashInterfaceTest", 4, true, true, {}, nullptr},
                      FailCase{5, "DramTest", 5, true, true, {}, nullptr},
                      FailCase{7, "Preformat", 7, false, true, {}, nullptr},
                      FailCase{8, "DownloadFirmware", 8, false, true, {}, nullptr},
                      FailCase{12,
                               nullptr,
                               12,
                               false,
                               false,
                               {},
                               [](WorkerTest& t) {
                                 // The PPID is stored with a real ATA command, so the failure is
                                 // injected in the drive: command 0x3F, WRITE LOG EXT, is made to
                                 // fail.
                                 t.drive->AddFault(sim::Fault(sim::FaultKind::CallFailed,
                                                              sim::OnAtaCommand(0x3F)));
                               }},
                      FailCase{9, "UploadFirmware", 9, false, true, {}, nullptr},
                      FailCase{10, "RWTest", 10, false, true, {}, nullptr},
                      FailCase{11, "CheckTables", 11, false, true, {}, nullptr},
                      FailCase{13, "SetMaxLBA", 13, false, true, {}, nullptr},
                      FailCase{14, "FormatDiskFAT32", 14, false, false, {}, nullptr},
                      FailCase{15, "CheckImgPattern", 15, false, false, {}, nullptr},
                      FailCase{16, "CheckTemperature", 16, false, true, {}, nullptr},
                      FailCase{17,
                               nullptr,
                               17,
                               false,
                               false,
                               {},
                               [](WorkerTest& t) { t.Settings().ModelNum = "Another model"; }},
                      FailCase{18,
                               nullptr,
                               18,
                               false,
                               false,
                               {},
                               [](WorkerTest& t) { t.Settings().FirmwareVer = "KX2.00"; }},
                      FailCase{19,
                               nullptr,
                               19,
                               false,
                               false,
                               {},
                               [](WorkerTest& t) { t.Settings().VendorName = "KX"; }},
                      FailCase{20,
                               nullptr,
                               20,
                               false,
                               false,
                               {},
                               [](WorkerTest& t) { t.Settings().ProductName = "SSD"; }},
                      FailCase{22,
                               nullptr,
                               22,
                               false,
                               false,
                               {},
                               [](WorkerTest& t) {
                                 // One mark compares only the first character. With SnCheckPattern
                                 // not set the bar-code number is the reference, so "X" meets the
                                 // "D" of "DRIVE0001" and the check fails.
                                 t.Settings().SnCheckMask = "#";
                                 t.barcodeSN = "X";
                               }},
                      FailCase{23,
                               nullptr,
                               23,
                               false,
                               false,
                               {},
                               [](WorkerTest& t) { t.Settings().LBACapacity = kSectors - 1; }},
                      FailCase{24, "RWTest", 24, false, true, {10}, nullptr},
                      FailCase{25, "RWTestPercentage", 25, false, true, {}, nullptr},
                      FailCase{26, "WTestFull", 26, false, true, {}, nullptr},
                      FailCase{27, "RWTestFull", 27, false, true, {}, nullptr},
                      FailCase{28, "EraseAllData", 28, false, false, {}, nullptr},
                      FailCase{29, "CheckTables", 29, false, true, {11}, nullptr},
                      FailCase{30,
                               nullptr,
                               30,
                               false,
                               false,
                               {},
                               [](WorkerTest& t) {
                                 t.drive->WithState([](sim::SimDriveState& d) {
                                   d.controller.SetRegister(kSata3SpeedRegister, 0x2A);
                                 });
                               }},
                      FailCase{31, nullptr, 31, false, false, {12}, nullptr},
                      FailCase{32, "RTestCompareWithZeroValue", 32, false, true, {}, nullptr}),
    [](const auto& info) { return "Item" + std::to_string(info.param.item); });

// A drive that cannot answer the speed register (unplugged at this item) fails the check: a
// failed read never passes it.
TEST_F(WorkerTest, TheSata3SpeedCheckFailsWhenItsRegisterCannotBeRead) {
  for (const auto kind : {sim::FaultKind::CallFailed, sim::FaultKind::TimedOut}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Enable({30});
    // Removes the fault of the previous round, so that the second round tests the time-out alone
    // and not the failed call left from the first.
    drive->ClearFaults();
    drive->AddFault(sim::Fault(kind, sim::OnSubOpcode(0x84), 0));
    RunWorker();
    EXPECT_EQ(Record().ItemStatus[30], ItemFail);
    EXPECT_EQ(Record().ErrorCode, 30u);
    EXPECT_EQ(Record().FinalResult, RunFail);
  }
}

// The loader-block check belongs to no item, so no status shows its failure: items 1 to 5 keep
// their pass, the later ones stay off, and code 34 with its detail slot is the trace it leaves.
TEST_F(WorkerTest, ALoaderBlockCheckFailureEndsTheWorkerWithCode34) {
  EnableAll();
  steps.Fail("CheckLoaderBlock", kPort);
  RunWorker();
  EXPECT_EQ(Record().ErrorCode, 34u);
  EXPECT_EQ(Slot(34).substr(0, 21), "FAIL CheckLoaderBlock");
  for (int id : {1, 2, 3, 4, 5}) EXPECT_EQ(Record().ItemStatus[static_cast<size_t>(id)], ItemPass);
  for (int id : {7, 8, 9, 10, 32}) EXPECT_EQ(Record().ItemStatus[static_cast<size_t>(id)], ItemOff);
  EXPECT_EQ(steps.Calls(kPort).back(), "CheckLoaderBlock");
}

// After item 3 fails, items 4 and 5 are marked failed without being run. Item 6 still gets its
// erase, but CheckLoaderBlock is not called, and the worker ends there, leaving item 8 off instead
// of failed.
TEST_F(WorkerTest, AFailureBeforeTheLoaderBlockStepStillErasesWhenAskedAndEndsThere) {
  Enable({3, 4, 5, 6, 8, 10});
  steps.Fail("BusInterfaceTest", kPort);
  RunWorker();
  EXPECT_EQ(steps.Calls(kPort), (std::vector<std::string>{"BusInterfaceTest", "EraseBlocks"}));
  EXPECT_EQ(Record().ItemStatus[4], ItemFail);
  EXPECT_EQ(Record().ItemStatus[5], ItemFail);
  EXPECT_EQ(Record().ItemStatus[8], ItemOff);
  EXPECT_EQ(Record().ErrorCode, 3u);
}

// This selection does not bring the worker to the step that ended it in the test above, so it goes
// on through the list and marks items 10 and 17 failed without running them. The call list shows
// that nothing ran after the failure.
TEST_F(WorkerTest, WithoutItems7To11AFailureAtItem3MarksEveryLaterItemFailed) {
  Enable({3, 10, 17});
  steps.Fail("BusInterfaceTest", kPort);
  RunWorker();
  EXPECT_EQ(Record().ItemStatus[10], ItemFail);
  EXPECT_EQ(Record().ItemStatus[17], ItemFail);
  EXPECT_EQ(steps.Calls(kPort), std::vector<std::string>{"BusInterfaceTest"});
}

TEST_F(WorkerTest, TheLoaderBlockStepErasesOnlyWithItem6OrPreformatWithEraseSearch) {
  Enable({6});
  RunWorker();
  EXPECT_TRUE(steps.Calls(kPort).empty());  // item 6 alone does nothing
  EXPECT_EQ(Record().ItemStatus[6], ItemOff);

  steps.ClearCalls();
  // Item 6 has to go off again, or it would ask for the erase itself and the next run could not
  // show that Preformat alone does not erase.
  Enable({6}, 0);
  Enable({7});
  RunWorker();
  EXPECT_EQ(steps.Calls(kPort), (std::vector<std::string>{"CheckLoaderBlock", "Preformat"}));

  // Calls pile up over the runs of a test, so the list is emptied before the next one is compared.
  steps.ClearCalls();
  Settings().EnEraseReBuildBad = 1;
  RunWorker();
  EXPECT_EQ(steps.Calls(kPort),
            (std::vector<std::string>{"EraseBlocks", "CheckLoaderBlock", "Preformat"}));
}

struct PreCheckCase {
  // Becomes the suffix of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  void (*setup)(WorkerTest&);
  uint32_t code;
};

class PreCheckFailure : public WorkerTest, public ::testing::WithParamInterface<PreCheckCase> {};

TEST_P(PreCheckFailure, EndsTheWorkerBeforeAnyItem) {
  // With the items enabled, a status of off can only mean that the worker ended before reaching
  // them.
  EnableAll();
  GetParam().setup(*this);
  RunWorker();
  EXPECT_EQ(Record().ErrorCode, GetParam().code);
  EXPECT_EQ(Record().FinalResult, RunFail);
  for (int id : kOrder) EXPECT_EQ(Record().ItemStatus[static_cast<size_t>(id)], ItemOff) << id;
  for (const std::string& call : steps.Calls(kPort))
    EXPECT_TRUE(call == "DumpRDTResult" || call == "CheckRDTResult") << call;
}

// The first two cases need only the switch, because the fixture has no kept erase count or SMART
// data for the port. The codes 63, 71, 64, 65 and 80 have no item of their own.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreCheckFailure,
    ::testing::Values(
        PreCheckCase{"EraseCount", [](WorkerTest& t) { t.Settings().EnKeepEraseCount = 1; }, 63},
        PreCheckCase{"Smart", [](WorkerTest& t) { t.Settings().EnKeepSmartInfo = 1; }, 71},
        PreCheckCase{"RdtMark",
                     [](WorkerTest& t) {
                       t.Settings().EnCheckRDT = 1;
                       t.steps.Fail("CheckRDTResult", kPort);
                     },
                     64},
        PreCheckCase{"SnLength",
                     [](WorkerTest& t) {
                       // "KX0001" has 6 characters, not 12.
                       t.Settings().EnCheckSnLength = 1;
                       t.Settings().CheckSnLengthValue = 12;
                     },
                     65},
        PreCheckCase{"PpidLength",
                     [](WorkerTest& t) {
                       // kPpid has 23 characters, one more than the length asked for.
                       t.Settings().EnPPID = 1;
                       t.Settings().CheckPPIDLengthValue = 22;
                     },
                     80}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkerTest, PreChecksThatPassLetTheItemsRunAndTheRdtDumpIsNotLookedAt) {
  Settings().EnReadRDTLog = 1;
  Settings().EnCheckRDT = 1;
  Settings().EnCheckSnLength = 1;
  Settings().CheckSnLengthValue = 6;
  Settings().EnPPID = 1;
  Settings().CheckPPIDLengthValue = 23;
  // Marks the erase count as kept for this port. With the switch on and this mark missing, the
  // pre-check fails with code 63.
  st->PortDevice[kPort].EraseCountKept = 1;
  Settings().EnKeepEraseCount = 1;
  // The dump is made to fail on purpose: the run still passes, so its result is ignored, while a
  // failing CheckRDTResult ends the worker with code 64.
  steps.Fail("DumpRDTResult", kPort);
  Enable({3});
  RunWorker();
  EXPECT_EQ(Record().FinalResult, RunPass);
  EXPECT_EQ(steps.Calls(kPort),
            (std::vector<std::string>{"DumpRDTResult", "CheckRDTResult", "BusInterfaceTest"}));
}

TEST_F(WorkerTest, AFailedRdtCheckNamesTheRecordedSerialNumber) {
  Settings().EnCheckRDT = 1;
  steps.Fail("CheckRDTResult", kPort);
  RunWorker();
  // The number in the message is neither the handed-out "KX0001" nor the drive's "DRIVE0001", so
  // it comes from the RDT check and not from the port record.
  EXPECT_TRUE(platform.debug.Contains("RDT Serial number = RDT-SN"));
}

TEST_F(WorkerTest, TheDramTestNamesTheFailingDramUnlessThereIsOne) {
  Enable({5});
  steps.Fail("DramTest", kPort);
  // A DRAM code of 26 turns the general code 5 into 60, and the detail is then found in both
  // slots, 5 and 60. Code 24 further down, or OneDram with code 26, leaves the error at 5.
  steps.SetDramCode(kPort, 26);
  RunWorker();
  EXPECT_EQ(Record().ErrorCode, 60u);
  EXPECT_EQ(Slot(5).substr(0, 13), "FAIL DramTest");
  EXPECT_EQ(Slot(60).substr(0, 13), "FAIL DramTest");

  Settings().OneDram = 1;
  RunWorker();
  EXPECT_EQ(Record().ErrorCode, 5u);

  Settings().OneDram = 0;
  steps.SetDramCode(kPort, 24);  // names no DRAM
  RunWorker();
  EXPECT_EQ(Record().ErrorCode, 5u);
}

TEST_F(WorkerTest, LaterBadBlocksOverTheLimitFailTheTableCheckWithCode37) {
  Enable({11});
  // Total 2, with its value of 1, is what fails the check. The second run changes only that value
  // to 0 and passes, although totals 0, 5 and 6 are still above zero.
  steps.SetLaterBadTotals(kPort, {9, 0, 1, 0, 0, 5, 5});
  RunWorker();
  EXPECT_EQ(Record().ErrorCode, 37u);
  EXPECT_EQ(Record().ItemStatus[11], ItemFail);
  const std::string slot = Slot(37);
  // A marker byte 0xBB, then totals 0 to 4 as 32-bit little-endian numbers: 9, 0, 1, 0, 0. That
  // makes 1 + 5 × 4 = 21 bytes, so the two totals of 5 are not compared here.
  const uint8_t expected[] = {0xBB, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(slot.substr(0, sizeof expected),
            std::string(reinterpret_cast<const char*>(expected), sizeof expected));

  // Total 0 alone is not looked at.
  steps.SetLaterBadTotals(kPort, {9, 0, 0, 0, 0, 5, 5});
  RunWorker();
  EXPECT_EQ(Record().FinalResult, RunPass);
}

TEST_F(WorkerTest, AFailureBeforeDiskFormatAndCopyImageMarksBothAndLeavesNoFormat) {
  Enable({8, 13, 14, 15});
  // Stands for a mark left by an earlier run. The disk format is skipped after the failure of item
  // 13, so the worker has to clear the mark or the drive would still count as formatted.
  Record().Formatted = 1;
  steps.Fail("SetMaxLBA", kPort);
  RunWorker();
  EXPECT_EQ(Record().ItemStatus[14], ItemFail);
  EXPECT_EQ(Record().ItemStatus[15], ItemFail);
  EXPECT_EQ(Record().Formatted, 0u);
  // Marking items 14 and 15 failed does not replace the code of the item that really failed.
  EXPECT_EQ(Record().ErrorCode, 13u);
}

TEST_F(WorkerTest, CopyImageRunsOnlyWithTheDownload) {
  Enable({15});
  RunWorker();
  EXPECT_EQ(Record().ItemStatus[15], ItemOff);
  EXPECT_TRUE(steps.Calls(kPort).empty());
}

TEST_F(WorkerTest, ADriveLetterThatNeverComesFailsTheFormatAfter101Tries) {
  Enable({14});
  steps.Fail("GetDriveLetterOfDisk", kPort);
  // Taken before the run, so that only the worker's own sleeps count: 101 tries at no less than
  // 1,000 ms each give the 101,000 ms expected below.
  const uint64_t slept = platform.clock.TotalSleptMs();
  RunWorker();
  EXPECT_EQ(Record().ErrorCode, 14u);
  const auto calls = steps.Calls(kPort);
  EXPECT_EQ(std::ranges::count(calls, std::string("GetDriveLetterOfDisk")), 101);
  EXPECT_GE(platform.clock.TotalSleptMs() - slept, 101'000u);
}

// In a rebuild round item 2 runs although it is not enabled, while the enabled items 3 and 10 are
// left out. Item 1 is enabled and still runs first.
TEST_F(WorkerTest, RebuildOnlyRoundsRebuildAndEnd) {
  Enable({1, 3, 10});
  RunWorker(kRoundRebuild);
  EXPECT_EQ(steps.Calls(kPort), (std::vector<std::string>{"FlashModuleTest", "RebuildBadBlock"}));
  EXPECT_EQ(Record().FinalResult, RunPass);
  EXPECT_EQ(Record().ItemStatus[3], ItemOff);

  steps.Fail("RebuildBadBlock", kPort);
  RunWorker(kRoundRebuild);
  EXPECT_EQ(Record().ErrorCode, 2u);
  EXPECT_EQ(Record().FinalResult, RunFail);

  Settings().CloseAfterRebuild = 1;
  RunWorker(kRoundRebuild);
  EXPECT_EQ(Record().FinalResult, RunPass);
}

TEST_F(WorkerTest, NoItemAndNoPreCheckPassesWithTheGaugeFull) {
  RunWorker();
  EXPECT_EQ(Record().FinalResult, RunPass);
  for (int id = 1; id <= 32; ++id) EXPECT_EQ(Record().ItemStatus[static_cast<size_t>(id)], ItemOff);
  EXPECT_EQ(progress.MainGauge, 100u);
  EXPECT_EQ(progress.Caption, "Start");
}

TEST_F(WorkerTest, TheGaugeMovesByTheCountedShareAndNotWithoutACount) {
  std::vector<uint32_t> gauges;
  // The hook runs inside the step, before its own item is counted, so it sees the share of the
  // items already done: 1 of 3 is 33 in item 9 and 2 of 3 is 66 in item 10.
  steps.OnStep("UploadFirmware",
               [&](int) { gauges.push_back(run->TakeProgress(kPort).MainGauge); });
  steps.OnStep("RWTest", [&](int) { gauges.push_back(run->TakeProgress(kPort).MainGauge); });
  Enable({3, 9, 10});
  Settings().CheckedItemCount = 3;
  RunWorker();
  EXPECT_EQ(gauges, (std::vector<uint32_t>{33, 66}));

  // No count: item 2 runs for an update from A to B and the gauge stays until the end.
  gauges.clear();
  Enable({3, 9, 10}, 0);
  // A count of 0 must not be used as a divisor. The gauge then stays at 0 while item 2 runs and
  // goes to 100 only when the worker ends.
  Settings().CheckedItemCount = 0;
  Settings().UpdateFirmwareA2B = 1;
  steps.OnStep("RebuildBadBlock",
               [&](int) { gauges.push_back(run->TakeProgress(kPort).MainGauge); });
  RunWorker();
  EXPECT_EQ(Record().ItemStatus[2], ItemPass);
  EXPECT_EQ(gauges, std::vector<uint32_t>{0});
  EXPECT_EQ(progress.MainGauge, 100u);
}

TEST_F(WorkerTest, TheSerialNumberMaskComparesOnlyMarkedPositions) {
  Enable({22});
  Settings().SnCheckPattern = 1;
  // Differs from "DRIVE0001" in the fifth character. Four marks compare "DRIV" and pass; the fifth
  // mark sets "X" against "E" and fails with code 22.
  Settings().SnCheckValue = "DRIVX";
  Settings().SnCheckMask = "####";  // "DRIV" of "DRIVE0001"
  RunWorker();
  EXPECT_EQ(Record().FinalResult, RunPass);
  Settings().SnCheckMask = "#####";
  RunWorker();
  EXPECT_EQ(Record().ErrorCode, 22u);
  // Against the port's bar-code serial number, blank-padded to 20 characters.
  Settings().SnCheckPattern = 0;
  // All 20 positions are compared, so the 9 characters of the bar-code number match only because
  // they are padded with 11 blanks, as the drive's answer is.
  Settings().SnCheckMask = std::string(20, '#');
  barcodeSN = "DRIVE0001";
  RunWorker();
  EXPECT_EQ(Record().FinalResult, RunPass);
}

TEST_F(WorkerTest, ASecondRunStartsFromNothing) {
  EnableAll();
  RunWorker();
  ASSERT_EQ(Record().FinalResult, RunPass);
  // Makes the second run end in a pre-check, before any item could write its status. A pass left
  // from the first run would therefore still be visible if the worker did not reset the table
  // first.
  Settings().EnKeepSmartInfo = 1;
  RunWorker();
  for (int id = 1; id <= 32; ++id) EXPECT_EQ(Record().ItemStatus[static_cast<size_t>(id)], ItemOff);
  EXPECT_EQ(Record().ErrorCode, 71u);
}

// The batch's result is the whole batch's: a drive that passes after one that failed leaves it
// failed.
TEST_F(WorkerTest, BatchFlagsStayFailedOnceADriveFailed) {
  st->DeviceOptions.EnBatchMode = 1;
  Enable({3});
  RunWorker();
  EXPECT_EQ(batch.BatchAllPassed.load(), 1);
  steps.Fail("BusInterfaceTest", kPort);
  RunWorker();
  EXPECT_EQ(batch.BatchAllPassed.load(), 0);
  EXPECT_EQ(batch.BatchContinue.load(), 1);  // "Ignore Error" enabled
  // The failure set for BusInterfaceTest is still in force, so this third run fails as well, and
  // now the batch is told not to go on.
  st->DeviceOptions.BatchStopOnError = 1;
  RunWorker();
  EXPECT_EQ(batch.BatchContinue.load(), 0);
  EXPECT_EQ(batch.BatchAllPassed.load(), 0);
  // From here the drive passes again, which shows that a later pass does not raise BatchAllPassed
  // from 0 back to 1.
  steps.ClearFailures();
  RunWorker();
  EXPECT_EQ(Record().FinalResult, RunPass);
  EXPECT_EQ(batch.BatchAllPassed.load(), 0);
  steps.ClearCalls();
}

TEST_F(WorkerTest, AStopFromOutsideEndsTheWorkerWithoutAnotherWrite) {
  Enable({3, 4, 5});
  st->DeviceOptions.EnBatchMode = 1;
  batch.BatchAllPassed = 0;
  steps.OnStep("FlashInterfaceTest", [&](int port) {
    run->StopAndWrite(port, [](PortRecord& r) { r.ErrorCode = kErrorTimeout; });
  });
  RunWorker();
  EXPECT_EQ(steps.Calls(kPort),
            (std::vector<std::string>{"BusInterfaceTest", "FlashInterfaceTest"}));
  EXPECT_EQ(Record().ItemStatus[3], ItemPass);
  // The status written before the step stays, because the stopped worker writes nothing more to
  // the record. For the same reason the final result stays RunNone and the time-out code set by
  // the stop is kept.
  EXPECT_EQ(Record().ItemStatus[4], ItemRunning);
  EXPECT_EQ(Record().ItemStatus[5], ItemOff);
  EXPECT_EQ(Record().FinalResult, RunNone);
  EXPECT_EQ(Record().ErrorCode, kErrorTimeout);
  EXPECT_EQ(batch.BatchAllPassed.load(), 0);
  // A run that ends by itself asks for the watchdog to be killed; a stopped worker leaves no such
  // request.
  EXPECT_EQ(progress.Watchdog, WatchdogRequest::None);
}

TEST_F(WorkerTest, TheDefectTableFileTakesTheFirstFreeName) {
  const std::string logDir = dir.Path().string() + "/";
  // The slash would be read as a directory separator, so it becomes an underscore. When the plain
  // name is taken a number in brackets follows, counting from 0: with the plain name and "(0)"
  // present, "(1)" is the first free one.
  EXPECT_EQ(DefectTableFileName(logDir, "SN/1"), logDir + "SN_1_EB.txt");
  dir.Write("SN_1_EB.txt", "");
  dir.Write("SN_1(0)_EB.txt", "");
  EXPECT_EQ(DefectTableFileName(logDir, "SN/1"), logDir + "SN_1(1)_EB.txt");
}

}  // namespace
}  // namespace kx
