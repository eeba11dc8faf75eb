// The flash and controller tests against simulated drives with their faults: the flash module
// result block, the bus and flash interface tests with a generator of known draws, the DRAM test's
// statuses, the two auto-detection reads and the per-unit bad-block counts.
#include "production/flash_tests.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "kxlib/flash_templates.h"
#include "production/sim_drive_fixture.h"

namespace kx {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kPort = 5;
const Bytes kPartId = {0x2C, 0x84, 0x64, 0x54, 0xA9};

// Draws a script of values, then repeats its last one; keeps the seeds it was given.
class ScriptedRandom final : public RandomSource {
 public:
  // The script must hold at least one value, because Draw reads the front without checking for an
  // empty queue.
  explicit ScriptedRandom(std::deque<uint32_t> draws) : draws_(std::move(draws)) {}
  void Seed(uint32_t seed) override { seeds.push_back(seed); }
  uint32_t Draw() override {
    const uint32_t value = draws_.front();
    // Keeping the last value lets code draw more often than the script is long. Such extra draws
    // are all equal, which matters to code that wants distinct values.
    if (draws_.size() > 1) draws_.pop_front();
    return value;
  }
  std::vector<uint32_t> seeds;

 private:
  std::deque<uint32_t> draws_;
};

// The draws 0, 2, 4 ... 18 give the arguments 256, 258 ... 274.
std::deque<uint32_t> Draws(uint32_t first, int count = 10, uint32_t step = 2) {
  std::deque<uint32_t> draws;
  for (int i = 0; i < count; ++i) draws.push_back(first + step * i);
  return draws;
}

// The buffer is shared by all calls within one test and is not cleared between them, so a test
// that checks bytes after several calls must fill it first if leftovers could satisfy the check.
class FlashTestsTest : public testing::SimDriveFixture {
 protected:
  FlashTestsTest() : SimDriveFixture("flash_tests") {}

  std::shared_ptr<sim::SimDrive> Replug(const sim::SimDriveConfig& config = DriveConfig()) {
    // The hub counts its ports from 1 while the station's ports count from 0, hence the + 1.
    // Unplugging first lets the next case start with a drive built from its own configuration,
    // without the faults or calls of the previous one.
    station_.Unplug(hub_, kPort + 1);
    return Plug(kPort, config);
  }
  Bytes buffer_ = Bytes(131'072, 0);
};

// --- flash module test ---

// The pair-page map of a flash type as its table gives it, one byte per page.
Bytes PairMap(unsigned type, unsigned pages) {
  Bytes map(pages);
  // The low 12 bits of the table value are dropped and the rest is cut to one byte, so 0x3000
  // would give 3. This is the form in which the simulated drive reports its map.
  for (unsigned p = 0; p < pages; ++p) map[p] = static_cast<uint8_t>(PairedPage(type, p) >> 12);
  return map;
}

// The three hooks run in a fixed order: part edits the port's records, config edits the drive's
// configuration before it is plugged in, and drive changes the plugged drive. A null hook is
// skipped.
struct ModuleCase {
  const char* name;
  std::function<void(FlashParamRecord&, SettingBlockRecord&)> part;
  std::function<void(sim::SimDriveConfig&)> config;
  std::function<void(sim::SimDrive&)> drive;
  // Bit k lets byte k of the flash ID take part in the comparison: 31 compares all five bytes,
  // 0x0F leaves out the fifth, and 0 compares none.
  uint8_t mask;
  bool passed;
  std::vector<std::pair<size_t, uint8_t>> bytes;  // buffer bytes that must hold these values
};

TEST_F(FlashTestsTest, FlashModuleResultBlocks) {
  // Across these cases byte 0 is 1 for a pass and 2 for a finding, and byte 1 turns from 0x80 to
  // 0x82 on a wrong chip ID. Byte 18 tells the kind of finding: 129 geometry, 131 chip ID, 132
  // pair page. For a wrong ID, bytes 19 and 20 give channel and bank and the ID read starts at
  // byte 28. Bytes 35 and 36 hold the channels and banks the drive reported.
  const ModuleCase cases[] = {
      {"all chips and the geometry match",
       nullptr,
       nullptr,
       nullptr,
       31,
       true,
       {{0, 1}, {1, 0x80}, {35, 4}, {36, 4}}},
      {"wrong ID on channel 3 of bank 1",
       nullptr,
       nullptr,
       [](sim::SimDrive& d) {
         d.WithState([](sim::SimDriveState& s) {
           s.controller.SetFlashId(3, 1, Bytes{0x2C, 0x84, 0x64, 0x54, 0xAA});
         });
       },
       31,
       false,
       {{0, 2}, {1, 0x82}, {18, 131}, {19, 3}, {20, 1}, {28, 0x2C}, {32, 0xAA}, {34, 0}}},
      {"a byte outside the mask is not compared",
       nullptr,
       nullptr,
       [](sim::SimDrive& d) {
         d.WithState([](sim::SimDriveState& s) {
           // The ID differs from the part's in its fifth byte alone, 0xAA against 0xA9, which is
           // the byte that mask 0x0F leaves out.
           s.controller.SetFlashId(3, 1, Bytes{0x2C, 0x84, 0x64, 0x54, 0xAA});
         });
       },
       0x0F,
       true,
       {{0, 1}, {1, 0x80}}},
      {"mask 0: only the geometry counts",
       nullptr,
       [](sim::SimDriveConfig& c) {
         c.controller.flashId = {1, 2, 3, 4, 5};
       },
       nullptr,
       0,
       true,
       {{0, 1}, {1, 0x80}}},
      {"the bank map chooses the chip enable",
       [](FlashParamRecord& f, SettingBlockRecord&) { f.BankMap = {0, 2, 1, 3, 4, 5, 6, 7}; },
       nullptr,
       [](sim::SimDrive& d) {
         d.WithState([](sim::SimDriveState& s) {
           // The map sends bank 1 to chip enable 2, so the wrong ID is placed on chip enable 2
           // while byte 20 is expected to name bank 1. The result block therefore speaks of banks,
           // not of chip enables.
           s.controller.SetFlashId(0, 2, Bytes{0x98, 0x84, 0x64, 0x54, 0xA9});
         });
       },
       31,
       false,
       {{0, 2}, {1, 0x82}, {18, 131}, {19, 0}, {20, 1}, {28, 0x98}, {34, 0}}},
      {"a failed ID read is skipped",
       nullptr,
       nullptr,
       [](sim::SimDrive& d) {
         // A call that fails gives no ID to compare, so it is not taken for a mismatch and the
         // result stays 1.
         d.AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnSubOpcode(0x88)));
       },
       31,
       true,
       {{0, 1}, {1, 0x80}}},
      {"the drive reports 4 channels for a part set to 8",
       [](FlashParamRecord& f, SettingBlockRecord&) { f.Channels = 8; },
       [](sim::SimDriveConfig& c) {
         // Giving the simulated flash eight channels keeps the ID scan free of mismatches, as byte
         // 1 = 0x80 confirms. The finding then comes from the reported geometry alone, whose last
         // two bytes say 4 channels and 4 banks.
         c.flash.channels = 8;
         c.controller.diagnostic.flashInfo = {0x2C, 0x84, 0x64, 0x54, 0xA9, 0, 0, 4, 4};
       },
       nullptr,
       31,
       false,
       {{0, 2}, {1, 0x80}, {18, 129}, {35, 4}, {36, 4}}},
      {"the drive reports 4 banks for a part set to 2",
       [](FlashParamRecord& f, SettingBlockRecord&) { f.Banks = 2; },
       nullptr,
       nullptr,
       31,
       false,
       {{0, 2}, {1, 0x80}, {18, 129}, {35, 4}, {36, 4}}},
      {"pair pages of a part without a type are not compared",
       [](FlashParamRecord& f, SettingBlockRecord& s) {
         // With type 0 there is no map to compare against, so even a reported map filled with 0x33
         // must pass although the check is switched on.
         f.FlashType = 0;
         s.EnCheckPairPage = 1;
       },
       [](sim::SimDriveConfig& c) { c.controller.diagnostic.pairPageMap = Bytes(64, 0x33); },
       nullptr,
       31,
       true,
       {{0, 1}, {1, 0x80}}},
      {"pair pages match",
       [](FlashParamRecord& f, SettingBlockRecord& s) {
         f.FlashType = 4;
         s.EnCheckPairPage = 1;
       },
       [](sim::SimDriveConfig& c) { c.controller.diagnostic.pairPageMap = PairMap(4, 64); },
       nullptr,
       31,
       true,
       {{0, 1}, {1, 0x80}}},
      {"a pair page differs",
       [](FlashParamRecord& f, SettingBlockRecord& s) {
         f.FlashType = 4;
         s.EnCheckPairPage = 1;
       },
       [](sim::SimDriveConfig& c) {
         c.controller.diagnostic.pairPageMap = PairMap(4, 64);
         // The reported map is copied to the result block from byte 540, so page 5 lands at 545. A
         // differing page gets its top bit set: 0x05 becomes 0x85.
         c.controller.diagnostic.pairPageMap[5] = 0x05;
       },
       nullptr,
       31,
       false,
       {{0, 2}, {1, 0x80}, {18, 132}, {545, 0x85}}},
  };
  for (const ModuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases change banks, channels, bank map and flash type, so the part is set afresh
    // before the case's own hook runs. The pair-page switch and the mask live in other records and
    // are reset separately.
    SetFlashPart(Flash(kPort));
    Settings(kPort).EnCheckPairPage = 0;
    st_->DeviceOptions.CheckFlashMask = c.mask;
    if (c.part) c.part(Flash(kPort), Settings(kPort));
    sim::SimDriveConfig config = DriveConfig();
    if (c.config) c.config(config);
    auto drive = Replug(config);
    if (c.drive) c.drive(*drive);
    // Without clearing, result bytes left by the previous case could satisfy this one.
    std::fill(buffer_.begin(), buffer_.end(), 0);

    EXPECT_EQ(FlashModuleTest(kPort, buffer_, 0), c.passed);
    for (const auto& [at, value] : c.bytes) EXPECT_EQ(buffer_[at], value) << "byte " << at;
  }
}

TEST_F(FlashTestsTest, FlashModuleInformationBlockAndPairPageMarks) {
  Settings(kPort).EnCheckPairPage = 1;
  Flash(kPort).FlashType = 4;
  sim::SimDriveConfig config = DriveConfig();
  config.controller.diagnostic.pairPageMap = PairMap(4, 64);
  config.controller.diagnostic.pairPageMap[5] ^= 0x0F;
  Replug(config);
  EXPECT_FALSE(FlashModuleTest(kPort, buffer_, 0));
  EXPECT_EQ(buffer_[35], 4);  // channels found
  EXPECT_EQ(buffer_[36], 4);  // banks found
  Bytes marked = PairMap(4, 64);
  // The table's entry for page 5 is 0, so the flipped value is 15 and the marked byte becomes
  // 0x8F. The other 63 bytes must come through unmarked, and the debug lines show both values
  // without the mark.
  marked[5] = static_cast<uint8_t>((marked[5] ^ 0x0F) | 0x80);
  EXPECT_EQ(Bytes(buffer_.begin() + 540, buffer_.begin() + 604), marked);
  EXPECT_TRUE(platform_.debug.Contains("######### - PairPage is #4, Page size is 64"));
  EXPECT_TRUE(platform_.debug.Contains("######### - PairPage[5] is different"));
  EXPECT_TRUE(platform_.debug.Contains("######### - Device PairPage[5] is 15"));
  EXPECT_TRUE(platform_.debug.Contains("######### - Target PairPage[5] is 0"));
}

TEST_F(FlashTestsTest, FlashModuleFailuresWithoutAFinding) {
  // The program cannot be loaded, the information cannot be read, the geometry is too large.
  auto drive = Replug();
  SetProgramPaths(dir_.File("missing.bin"), dir_.File("satatest.bin"));
  EXPECT_FALSE(FlashModuleTest(kPort, buffer_, 0));
  SetProgramPaths(dir_.File("GDP.bin"), dir_.File("satatest.bin"));
  drive->AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnSubOpcode(0x05)));
  EXPECT_FALSE(FlashModuleTest(kPort, buffer_, 0));
  // The block still reads as a pass because no mismatch was recorded. The return value is what
  // tells that the information could not be read, so a caller must not judge by byte 0 alone.
  EXPECT_EQ(buffer_[0], 1);
  EXPECT_EQ(buffer_[1], 0x80);
  // The scan is bounded to 8 channels by 8 banks, and a part beyond that is refused with a
  // message.
  Flash(kPort).Banks = 9;
  EXPECT_FALSE(FlashModuleTest(kPort, buffer_, 0));
  EXPECT_TRUE(platform_.debug.Contains("9 banks is beyond 8 x 8"));
  // Every test waits 1,000 ms after the ID scan.
  Flash(kPort).Banks = 4;
  const uint64_t before = platform_.clock.TotalSleptMs();
  EXPECT_TRUE(FlashModuleTest(kPort, buffer_, 0));
  EXPECT_EQ(platform_.clock.TotalSleptMs() - before, 2 * 500 + 1'000u);  // load waits + scan wait
}

TEST_F(FlashTestsTest, StepsWorkOnThePortsRunContext) {
  // The station-wide records change after the run started: the port's step does not see it.
  Replug();
  // Flash(kPort) and Settings(kPort) reach the port's own copies, while these two lines change the
  // station-wide records. The test still passes afterwards, and it fails once the port's copy says
  // 2 channels and the drive reports 4.
  st_->FlashParam = FlashParamRecord{};
  st_->SettingBlock.EnCheckPairPage = 1;
  EXPECT_TRUE(FlashModuleTest(kPort, buffer_, 0));
  Flash(kPort).Channels = 2;
  EXPECT_FALSE(FlashModuleTest(kPort, buffer_, 0));
}

// --- bus interface test ---

TEST_F(FlashTestsTest, BusInterfaceTest) {
  Replug();
  EXPECT_TRUE(BusInterfaceTest(kPort, buffer_, 0));

  for (uint8_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    sim::SimDriveConfig config = DriveConfig();
    // The fault is tied to one mode, so the two rounds show that each mode is really checked.
    config.controller.testProgram.memoryFaults = {{mode, 77, 0x0004, 0}};
    auto drive = Replug(config);
    EXPECT_FALSE(BusInterfaceTest(kPort, buffer_, 0));
    // A failure in mode 0 ends the test before mode 1 is written.
    bool mode1Written = false;
    // The write of mode 1 is recognised by its data: 0xFF first, 0x24 third and the mode number
    // fourth. The size is tested first because other logged calls may carry fewer than four bytes.
    for (const auto& call : drive->LoggedCalls())
      if (call.dataOut.size() >= 4 && call.dataOut[0] == 0xFF && call.dataOut[2] == 0x24 &&
          call.dataOut[3] == 1)
        mode1Written = true;
    EXPECT_EQ(mode1Written, mode == 1);
  }
  SetProgramPaths(dir_.File("GDP.bin"), dir_.File("missing.bin"));
  EXPECT_FALSE(BusInterfaceTest(kPort, buffer_, 0));
}

// --- flash interface test ---

struct InterfaceCase {
  const char* name;
  std::vector<sim::FlashDiagnosticFault> faults;
  // Diagnostic 3 takes its argument from a draw: modulo 1,536, made even by dropping the lowest
  // bit, plus 256. So 1,541 gives 5, then 4, then 260, and the arguments range from 256 to 1,790.
  std::deque<uint32_t> draws;
  bool passed;
  // The result names the failing step, 64, 65 or 66 for diagnostics 1 to 3, and is 0 on a pass.
  // The reply is the code the failing diagnostic returned, or 0xFF on a pass, even when earlier
  // tries of diagnostic 3 had failed.
  uint8_t result;
  uint8_t reply;
  std::vector<sim::FlashDiagnosticCall> calls;
  bool resultListRead;
};

// A run that reaches diagnostic 3 has passed the first two, so their calls are put in front of the
// list.
std::vector<sim::FlashDiagnosticCall> Calls(std::initializer_list<uint16_t> kind3Arguments) {
  std::vector<sim::FlashDiagnosticCall> calls = {{1, 602}, {2, 602}};
  for (uint16_t a : kind3Arguments) calls.push_back({3, a});
  return calls;
}

TEST_F(FlashTestsTest, FlashInterfaceTest) {
  // In the last case the tenth draw, 1,537, yields 256 again like the first. The whole set is
  // thrown away before any call is made, and the next ten draws give 356 up to 1,790.
  const InterfaceCase cases[] = {
      {"all pass", {}, Draws(0), true, 0, 0xFF, Calls({256}), false},
      {"diagnostic 1 fails", {{1, 5, std::nullopt, 0}}, Draws(0), false, 64, 5, {{1, 602}}, true},
      {"diagnostic 2 fails",
       {{2, 6, std::nullopt, 0}},
       Draws(0),
       false,
       65,
       6,
       {{1, 602}, {2, 602}},
       true},
      {"diagnostic 3 passes on the fourth argument",
       {{3, 7, 256, 0}, {3, 7, 258, 0}, {3, 7, 260, 0}},
       Draws(0),
       true,
       0,
       0xFF,
       Calls({256, 258, 260, 262}),
       false},
      {"all ten tries of diagnostic 3 fail",
       {{3, 9, std::nullopt, 0}},
       Draws(0),
       false,
       66,
       9,
       Calls({256, 258, 260, 262, 264, 266, 268, 270, 272, 274}),
       true},
      {"odd draws are made even, modulo 1,536",
       {{3, 9, std::nullopt, 0}},
       Draws(1'537, 10, 4),
       false,
       66,
       9,
       Calls({256, 260, 264, 268, 272, 276, 280, 284, 288, 292}),
       true},
      {"a repeated argument draws all ten again",
       {{3, 9, std::nullopt, 0}},
       {0,   2,   4,   6,   8,   10,  12,  14,  16,  1'536 + 1,
        100, 102, 104, 106, 108, 110, 112, 114, 116, 1'534},
       false,
       66,
       9,
       Calls({356, 358, 360, 362, 364, 366, 368, 370, 372, 1'790}),
       true},
  };
  for (const InterfaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDriveConfig config = DriveConfig();
    config.controller.testProgram.flashDiagnosticFaults = c.faults;
    config.controller.testProgram.resultList = {4, 0, 0, 0, 1, 0, 4, 0, 0xFF};
    auto drive = Replug(config);
    ScriptedRandom random(c.draws);
    // The scripted source is declared before the scope that installs it, so it is destroyed after
    // it and the code under test cannot be left with a dangling source.
    ScopedRandomSource scope(random);
    // Filling with 0xEE makes the tenth byte checked below meaningful: the list set above has nine
    // bytes, so the 0 after them must have been written by the read.
    std::fill(buffer_.begin(), buffer_.end(), 0xEE);
    uint8_t result = 0xEE, reply = 0;

    EXPECT_EQ(FlashInterfaceTest(kPort, buffer_, result, reply, 0), c.passed);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(reply, c.reply);
    const auto calls = drive->WithState([](sim::SimDriveState& s) {
      return s.controller.RunningAs<sim::TestProgram>()->FlashDiagnostics();
    });
    EXPECT_EQ(calls, c.calls);
    if (c.resultListRead) {
      EXPECT_EQ(Bytes(buffer_.begin(), buffer_.begin() + 10),
                (Bytes{4, 0, 0, 0, 1, 0, 4, 0, 0xFF, 0}));
    }
    // More than two calls means that diagnostic 3 was reached. The source must then have been
    // seeded exactly once, even when the ten arguments were drawn twice, and with the simulated
    // clock's tick, which has not moved since.
    if (c.calls.size() > 2) {
      ASSERT_EQ(random.seeds.size(), 1u);
      EXPECT_EQ(random.seeds[0], static_cast<uint32_t>(platform_.clock.TickMs()));
    }
  }
}

TEST_F(FlashTestsTest, FlashInterfaceTestWithoutItsProgram) {
  Replug();
  SetProgramPaths(dir_.File("GDP.bin"), dir_.File("missing.bin"));
  uint8_t result = 0xEE, reply = 0xEE;
  EXPECT_FALSE(FlashInterfaceTest(kPort, buffer_, result, reply, 0));
  EXPECT_EQ(result, 0xEE);  // the out values are left alone
  EXPECT_EQ(reply, 0xEE);
}

// --- DRAM test ---

struct DramCase {
  const char* name;
  // Without a value the simulated self-test ends by itself with 21, the status that counts as a
  // pass. Other final statuses are handed through unchanged in the code.
  std::optional<uint8_t> finalStatus;
  std::vector<sim::FaultRule> faults;
  bool passed;
  uint8_t code;
};

TEST_F(FlashTestsTest, DramTest) {
  using sim::Fault;
  using sim::FaultKind;
  using sim::OnSubOpcode;
  const DramCase cases[] = {
      {"self-test passes", std::nullopt, {}, true, 21},
      {"first DRAM fails", 25, {}, false, 25},
      {"second DRAM fails", 26, {}, false, 26},
      {"both DRAMs fail", 27, {}, false, 27},
      {"another status", 0x40, {}, false, 0x40},
      {"a register write fails",
       std::nullopt,
       {Fault(FaultKind::CallFailed, OnSubOpcode(0x85))},
       false,
       0},
      {"a register reads back without its echo",
       std::nullopt,
       {Fault(FaultKind::MissingEcho, OnSubOpcode(0x84))},
       false,
       0},
      {"the self-test does not start",
       std::nullopt,
       {Fault(FaultKind::CallFailed, OnSubOpcode(0x25))},
       false,
       0},
      {"the status cannot be read",
       std::nullopt,
       {Fault(FaultKind::CallFailed, OnSubOpcode(0x00), 0)},
       false,
       0},
  };
  for (const DramCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDriveConfig config = DriveConfig();
    config.controller.testProgram.dram.finalStatus = c.finalStatus;
    config.controller.testProgram.dram.busyPolls = 2;
    auto drive = Replug(config);
    // Starting from 0xEE shows that the code is set to 0 when the test ends before a final status
    // was read.
    uint8_t code = 0xEE;
    // The program load sends none of the commands these faults hit.
    for (const auto& f : c.faults) drive->AddFault(f);
    const uint64_t before = platform_.clock.TotalSleptMs();
    EXPECT_EQ(DramTest(kPort, buffer_, 0, code), c.passed);
    EXPECT_EQ(code, c.code);
    if (c.passed) {
      // 8,000 ms, then two busy polls 3,000 ms apart, after the load's two 500 ms waits.
      EXPECT_EQ(platform_.clock.TotalSleptMs() - before, 1'000 + 8'000 + 2 * 3'000u);
      EXPECT_EQ(drive->WithState([](sim::SimDriveState& s) {
        return s.controller.RunningAs<sim::TestProgram>()->DramDiagnostics().size();
      }),
                1u);
    }
  }
}

TEST_F(FlashTestsTest, DramTestSendsRegistersAndThePattern) {
  auto drive = Replug();
  uint8_t code = 0;
  // The log is emptied so that the search below sees the traffic of this run and nothing from
  // plugging in the drive.
  drive->ClearLog();
  ASSERT_TRUE(DramTest(kPort, buffer_, 0, code));
  // Each of the 32 registers is written with its own number, so a swapped or skipped write would
  // show.
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(drive->Register(i), i);
  const auto call = drive->WithState([](sim::SimDriveState& s) {
    return s.controller.RunningAs<sim::TestProgram>()->DramDiagnostics().at(0);
  });
  EXPECT_EQ(call.start, 0u);
  EXPECT_EQ(call.length, 0x4000000u);
  // The parameter sector: the 32-bit pattern 0xFF00FF00, little-endian.
  Bytes sector;
  // Byte 5 of the command block holds the sub-opcode, and 0x25 starts the self-test. The length is
  // checked before indexing because shorter command blocks may be in the log.
  for (const auto& c : drive->LoggedCalls())
    if (c.cdb.size() > 5 && c.cdb[5] == 0x25 && c.dataOut.size() == 512) sector = c.dataOut;
  ASSERT_EQ(sector.size(), 512u);
  for (size_t at = 0; at < 512; at += 4)
    ASSERT_EQ(Bytes(sector.begin() + at, sector.begin() + at + 4), (Bytes{0x00, 0xFF, 0x00, 0xFF}))
        << at;
}

// --- auto-detection reads ---

TEST_F(FlashTestsTest, FlashParameterPageAndInformationBlock) {
  sim::SimDriveConfig config = DriveConfig();
  config.controller.diagnostic.onfiModel = "MT29F1T08";
  Replug(config);
  ASSERT_TRUE(GetFlashParamTab(kPort, buffer_, 0));
  EXPECT_EQ(std::string(buffer_.begin(), buffer_.begin() + 4), "ONFI");
  // An ONFI parameter page starts with its signature and has the device model at byte 44; the name
  // set above is 9 characters long. These checks come before GetFlashIdTable, which writes to the
  // same buffer.
  EXPECT_EQ(std::string(buffer_.begin() + 44, buffer_.begin() + 53), "MT29F1T08");
  ASSERT_TRUE(GetFlashIdTable(kPort, buffer_, 0));
  EXPECT_EQ(Bytes(buffer_.begin(), buffer_.begin() + 18),
            (Bytes{0x2C, 0x84, 0x64, 0x54, 0xA9, 0, 0, 4, 4, 4, 0, 1, 2, 3, 0, 0, 0, 0}));
  // Both reads depend on the first of the two programs, so taking it away makes both fail although
  // the drive still answers.
  SetProgramPaths(dir_.File("missing.bin"), dir_.File("satatest.bin"));
  EXPECT_FALSE(GetFlashParamTab(kPort, buffer_, 0));
  EXPECT_FALSE(GetFlashIdTable(kPort, buffer_, 0));
}

// --- bad-block counts ---

// A download page whose unit u record has count k = u x 100 + k and total u x 1,000 + 999.
Bytes CountsPage(size_t counts, size_t units, size_t bytes = 4'096) {
  Bytes page(bytes, 0);
  for (size_t u = 0; u < units; ++u)
    for (size_t k = 0; k <= counts; ++k) {
      // Records start at word 505, byte 1,010, and each has its counts followed by one total. With
      // 6 counts, unit 1 starts at word 512: its count 2 is 102 at word 514 and its total 1,999 at
      // word 518.
      const size_t word = 505 + u * (counts + 1) + k;
      const uint16_t value = static_cast<uint16_t>(k == counts ? u * 1'000 + 999 : u * 100 + k);
      // Words past the end are left out, which lets a case build a page that breaks off within a
      // record.
      if (2 * word + 1 >= page.size()) continue;
      page[2 * word] = static_cast<uint8_t>(value);
      page[2 * word + 1] = static_cast<uint8_t>(value >> 8);
    }
  return page;
}

struct CountsCase {
  const char* name;
  size_t counts;
  uint8_t banks, dies;
  size_t pageBytes;
  size_t copied;  // units
};

TEST_F(FlashTestsTest, BadBlockCounts) {
  const size_t unitCapacity = Device(kPort).UnitBadBlocks.size();
  // The short page has 1,010 bytes before the records, two whole records of 14 bytes and 4 bytes
  // of a third, so two of four units are expected. The larger geometries are capped by the room
  // for unit totals instead.
  const CountsCase cases[] = {
      {"6 counts, 2 banks of 2 dies", 6, 2, 2, 4'096, 4},
      {"12 counts, 2 banks of 1 die", 12, 2, 1, 4'096, 2},
      {"4 banks of 4 dies: bounded by the unit totals", 6, 4, 4, 4'096,
       std::min<size_t>(16, unitCapacity)},
      {"8 banks of 4 dies with 12 counts", 12, 8, 4, 8'192, std::min<size_t>(32, unitCapacity)},
      {"a page too short for every unit", 6, 2, 2, 1'010 + 2 * 7 * 2 + 4, 2},
      {"no unit", 6, 0, 2, 4'096, 0},
  };
  for (const CountsCase& c : cases) {
    SCOPED_TRACE(c.name);
    PortDeviceRecord& record = Device(kPort);
    record.BadBlockTable.AllocateZeroed(kBadBlockTableCounts);
    // The marker tells a unit that was never written from one whose total is 0.
    record.UnitBadBlocks.fill(0xBEEF);
    Flash(kPort).Banks = c.banks;
    Flash(kPort).Dies = c.dies;
    platform_.debug.Clear();
    const size_t units = size_t{c.banks} * c.dies;
    const Bytes page = CountsPage(c.counts, units, c.pageBytes);
    const uint16_t total =
        c.counts == 6 ? TakeBadBlockCounts6(kPort, page) : TakeBadBlockCounts12(kPort, page);
    // The return value is the total of the last unit copied, not a sum: four units give 3,999, and
    // no unit gives 0.
    EXPECT_EQ(total, c.copied ? (c.copied - 1) * 1'000 + 999 : 0);
    for (size_t u = 0; u < unitCapacity; ++u)
      EXPECT_EQ(record.UnitBadBlocks[u], u < c.copied ? u * 1'000 + 999 : 0xBEEF) << u;
    for (size_t i = 0; i < kBadBlockTableCounts; ++i) {
      // The table holds the counts back to back without the totals. With 6 counts, entry 8 is unit
      // 1, count 2, and so 102; entries past the copied units stay 0.
      const size_t u = i / c.counts;
      EXPECT_EQ(record.BadBlockTable.data()[i], u < c.copied ? u * 100 + i % c.counts : 0) << i;
    }
    // The message is due when units were dropped; having no units at all is not reported.
    EXPECT_EQ(platform_.debug.Contains("do not fit the bad-block tables"), c.copied < units);
  }
  // Without a table nothing is copied.
  Device(kPort).BadBlockTable.Free();
  Flash(kPort).Banks = 1;
  Flash(kPort).Dies = 1;
  // The page does hold a unit with total 999, so the 0 comes from the freed table.
  EXPECT_EQ(TakeBadBlockCounts6(kPort, CountsPage(6, 1)), 0);
}

}  // namespace
}  // namespace kx
