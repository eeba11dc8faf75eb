// The loader-block check, the block erase and the pre-format against simulated drives: the loader
// block lists, the option bytes the tasks start with, the erase counts and SMART block written
// back, and the result block a failed pre-format leaves.
#include "production/preformat.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "production/drive_state.h"
#include "production/sim_drive_fixture.h"

namespace kx {
namespace {

using Bytes = std::vector<uint8_t>;

// Zero-based port index; the hub counts from one, so this drive sits in hub port 7.
constexpr int kPort = 6;
// A scan result block of a failed pre-format: two records, the flash setting and a kind-3 record.
const Bytes kScanResult = {2, 130, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,
                           0, 0,   0, 0, 0, 0, 3, 1, 0, 0, 0x2C, 0x01};

class PreformatTest : public testing::SimDriveFixture {
 public:
  // These helpers are public because the lambdas in the case table call them through a
  // PreformatTest reference, which protected access would not allow even inside a test body.
  void Keep(bool eraseCounts, bool smart) {
    Settings(kPort).EnKeepEraseCount = eraseCounts;
    Settings(kPort).EnKeepSmartInfo = smart;
  }
  void SetRdtPassed() { Device(kPort).RdtPassed = 1; }
  void HalfPages() { Flash(kPort).HalfPagesPerBlock = 1; }

 protected:
  PreformatTest() : SimDriveFixture("preformat") {}

  // Puts a newly configured drive on the port. The station's own records (settings, flash part,
  // device) are not reset here, so tests that loop over cases must restore them by hand.
  std::shared_ptr<sim::SimDrive> Replug(const sim::SimDriveConfig& config = DriveConfig()) {
    station_.Unplug(hub_, kPort + 1);
    return Plug(kPort, config);
  }
  // The list belongs to the running diagnostic program, so it is empty when no such program is
  // running.
  std::vector<sim::TaskStart> Tasks(sim::SimDrive& drive) {
    return drive.WithState([](sim::SimDriveState& s) {
      auto* program = s.controller.RunningAs<sim::DiagnosticProgram>();
      return program ? program->Started() : std::vector<sim::TaskStart>{};
    });
  }
  // 128 KB, room for a whole program image; the result block of a failed check is also left at its
  // start.
  Bytes buffer_ = Bytes(131'072, 0);
};

// The tasks started, as (kind, option byte) pairs.
bool SameTasks(const std::vector<sim::TaskStart>& a, const std::vector<std::pair<int, int>>& b) {
  // Comparing the sizes first keeps the index into b within range.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].kind != b[i].first || a[i].option != b[i].second) return false;
  return true;
}

// --- loader blocks ---

struct LoaderCase {
  const char* name;
  std::vector<uint16_t> list;
  bool upload;
  bool passed;
  uint8_t count;
  std::array<uint16_t, 4> blocks;
  // True where the buffer must begin with the scan result. That includes the Upload case, which
  // passes although its list has a duplicate. Where it is false, the buffer is not checked.
  bool resultRead;
};

TEST_F(PreformatTest, LoaderBlockLists) {
  // Four different blocks are needed to pass, and only a passing list is sorted: 9, 8 keeps its
  // order. A repeated block leaves 0xFFFF in its slot and is not counted, so 12, 7, 7, 30 gives a
  // count of 3. An entry of 0xFFFF ends the list, whatever follows it. With the Upload item on,
  // the blocks become 0 to 3 regardless of the list.
  const LoaderCase cases[] = {
      {"12, 7, 7, 30 without the Upload item",
       {12, 7, 7, 30},
       false,
       false,
       3,
       {12, 7, 0xFFFF, 30},
       true},
      {"12, 7, 7, 30 with the Upload item", {12, 7, 7, 30}, true, true, 4, {0, 1, 2, 3}, true},
      {"40, 10, 30, 20 sorted", {40, 10, 30, 20}, false, true, 4, {10, 20, 30, 40}, false},
      {"a list beginning with 0xFFFF",
       {0xFFFF, 3, 4, 5},
       false,
       false,
       0,
       {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
       true},
      {"two blocks, then the end", {9, 8}, false, false, 2, {9, 8, 0xFFFF, 0xFFFF}, true},
  };
  for (const LoaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDriveConfig config = DriveConfig();
    config.controller.diagnostic.loaderBlocks = c.list;
    config.controller.diagnostic.resultBlock = kScanResult;
    Replug(config);
    Settings(kPort).TestItemEnable[kUploadItem] = c.upload;
    // Stale values show that unused slots are overwritten with 0xFFFF and not merely left alone.
    Device(kPort).LoaderBlock = {5, 5, 5, 5};
    // The filler wipes the result an earlier case left, which would otherwise satisfy the
    // comparison below.
    std::fill(buffer_.begin(), buffer_.end(), 0xEE);
    EXPECT_EQ(CheckLoaderBlock(kPort, buffer_, 0), c.passed);
    EXPECT_EQ(Device(kPort).LoaderBlockCount, c.count);
    EXPECT_EQ(Device(kPort).LoaderBlock, c.blocks);
    if (c.resultRead) {
      EXPECT_EQ(Bytes(buffer_.begin(), buffer_.begin() + kScanResult.size()), kScanResult);
    }
  }
}

TEST_F(PreformatTest, LoaderBlockCheckFailures) {
  auto drive = Replug();
  SetProgramPaths(dir_.File("missing.bin"), dir_.File("satatest.bin"));
  EXPECT_FALSE(CheckLoaderBlock(kPort, buffer_, 0));
  SetProgramPaths(dir_.File("GDP.bin"), dir_.File("satatest.bin"));
  // The fault hits a single command, so the check right after it fails and the next one passes on
  // the same drive.
  drive->AddFault(sim::Fault(sim::FaultKind::TimedOut, sim::OnSubOpcode(0x07)));
  EXPECT_FALSE(CheckLoaderBlock(kPort, buffer_, 0));
  EXPECT_TRUE(CheckLoaderBlock(kPort, buffer_, 0));
  EXPECT_EQ(Device(kPort).LoaderBlock, (std::array<uint16_t, 4>{8, 9, 10, 11}));
}

// --- erase ---

TEST_F(PreformatTest, EraseBlocks) {
  auto drive = Replug();
  EXPECT_EQ(EraseBlocks(kPort, buffer_, 0), 1);
  EXPECT_TRUE(SameTasks(Tasks(*drive), {{1, 0x01}}));

  // A part with half pages per block adds the program's flag.
  Flash(kPort).HalfPagesPerBlock = 1;
  EXPECT_EQ(EraseBlocks(kPort, buffer_, 0), 1);
  // One task is listed although this drive has now run two erases: each call loads the program
  // again, and its list starts over. The option is 0x01 plus 0x02 for half pages.
  EXPECT_TRUE(SameTasks(Tasks(*drive), {{1, 0x03}}));
  // The flash record outlives the replug below, so the flag has to be cleared by hand.
  Flash(kPort).HalfPagesPerBlock = 0;

  sim::SimDriveConfig config = DriveConfig();
  // A finished erase with an unexpected final status counts as a failure here, whereas Preformat
  // carries on after one.
  config.controller.diagnostic.tasks[1].finalStatus = 13;
  Replug(config);
  EXPECT_EQ(EraseBlocks(kPort, buffer_, 0), 0);
  // Still busy at the first poll: the erase does not wait for it.
  config.controller.diagnostic.tasks[1] = {1, std::nullopt};
  Replug(config);
  EXPECT_EQ(EraseBlocks(kPort, buffer_, 0), 0);
}

// --- pre-format ---

struct PreformatCase {
  // The three flags are passed straight to Preformat; setup changes the station's records and
  // config changes the simulated drive before it is plugged in. Either function may be null.
  const char* name;
  bool erase, laterBad, repairUsed;
  std::function<void(PreformatTest&)> setup;
  std::function<void(sim::SimDriveConfig&)> config;
  bool passed;
  std::vector<std::pair<int, int>> tasks;
};

TEST_F(PreformatTest, OptionBytes) {
  // Kind 1 is the erase and kind 3 the pre-format, whose option byte starts from 0x08. Erase adds
  // 0x01, half pages 0x02, later bad 0x04 and kept erase counts 0x40, so the second case gives
  // 0x08 + 0x04 + 0x01 + 0x40 = 0x4D. Repair used and an RDT pass together add 0x30, which makes
  // 0x3A with half pages. One busy poll fails the erase, while the pre-format is polled until it
  // ends.
  const PreformatCase cases[] = {
      {"all off", false, false, false, nullptr, nullptr, true, {{3, 0x08}}},
      {"erase, later bad and kept erase counts",
       true,
       true,
       false,
       [](PreformatTest& t) { t.Keep(true, false); },
       nullptr,
       true,
       {{1, 0x01}, {3, 0x4D}}},
      {"repair used, an RDT pass, half pages",
       false,
       false,
       true,
       [](PreformatTest& t) {
         t.SetRdtPassed();
         t.HalfPages();
       },
       nullptr,
       true,
       {{3, 0x3A}}},
      {"kept SMART sets no bit",
       false,
       true,
       false,
       [](PreformatTest& t) { t.Keep(false, true); },
       nullptr,
       true,
       {{3, 0x0C}}},
      {"the erase task fails",
       true,
       false,
       false,
       nullptr,
       [](sim::SimDriveConfig& c) { c.controller.diagnostic.tasks[1].busyPolls = 1; },
       false,
       {{1, 0x01}}},
      {"an erase that ends with another status goes on",
       true,
       false,
       false,
       nullptr,
       [](sim::SimDriveConfig& c) { c.controller.diagnostic.tasks[1].finalStatus = 3; },
       true,
       {{1, 0x01}, {3, 0x09}}},
      {"the pre-format waits while busy",
       false,
       false,
       false,
       nullptr,
       [](sim::SimDriveConfig& c) { c.controller.diagnostic.tasks[3].busyPolls = 5; },
       true,
       {{3, 0x08}}},
      {"status 9",
       false,
       false,
       false,
       nullptr,
       [](sim::SimDriveConfig& c) { c.controller.diagnostic.tasks[3].finalStatus = 9; },
       false,
       {{3, 0x08}}},
  };
  for (const PreformatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case's setup changed; a leftover flag would add bits to this case's
    // option byte.
    Keep(false, false);
    Device(kPort).RdtPassed = 0;
    Flash(kPort).HalfPagesPerBlock = 0;
    // Calling an empty std::function throws, hence the test for null.
    if (c.setup) c.setup(*this);
    sim::SimDriveConfig config = DriveConfig();
    if (c.config) c.config(config);
    auto drive = Replug(config);
    EXPECT_EQ(Preformat(kPort, buffer_, c.erase, c.laterBad, c.repairUsed, 0), c.passed);
    // The list is checked after failures too: when the erase fails it must end with task 1,
    // proving that the pre-format was never started.
    EXPECT_TRUE(SameTasks(Tasks(*drive), c.tasks));
  }
}

TEST_F(PreformatTest, AFailedPreformatLeavesItsResultBlock) {
  sim::SimDriveConfig config = DriveConfig();
  config.controller.diagnostic.tasks[3].finalStatus = 9;
  config.controller.diagnostic.resultBlock = kScanResult;
  Replug(config);
  // With 0xEE underneath, the zeros expected after the 24 result bytes must really have been
  // written.
  std::fill(buffer_.begin(), buffer_.end(), 0xEE);
  EXPECT_FALSE(Preformat(kPort, buffer_, false, false, false, 0));
  Bytes expected = kScanResult;
  expected.resize(2'048, 0);  // the program's result block: four sectors, zero-padded
  EXPECT_EQ(Bytes(buffer_.begin(), buffer_.begin() + 2'048), expected);
}

TEST_F(PreformatTest, KeptEraseCountsAndSmartAreWrittenBack) {
  PortDeviceRecord& record = Device(kPort);
  record.EraseCountBuf.AllocateZeroed(kEraseCountBufSize);
  record.SmartBuf.AllocateZeroed(kSmartBufSize);
  // The period of 251 does not divide a 512-byte sector, so data shifted by one sector differs,
  // and the slot number adds 3 per slot. A table taken from the wrong place therefore fails the
  // comparison below.
  for (size_t i = 0; i < record.EraseCountBuf.size(); ++i)
    record.EraseCountBuf.data()[i] = static_cast<uint8_t>(i / kEraseCountSlotBytes * 3 + i % 251);
  for (size_t i = 0; i < kSmartBufSize; ++i) record.SmartBuf.data()[i] = static_cast<uint8_t>(~i);
  // These flags mark the buffers as holding data to restore; Preformat must clear both, even when
  // it fails.
  record.EraseCountKept = 1;
  record.SmartKept = 1;
  Settings(kPort).EnKeepEraseCount = 1;
  Settings(kPort).EnKeepSmartInfo = 1;
  Flash(kPort).Banks = 2;
  Flash(kPort).Dies = 2;  // chip-enable indexes 0..3 on channels 0..3
  sim::SimDriveConfig config = DriveConfig();
  config.controller.diagnostic.tasks[3].finalStatus = 9;  // kept data goes back all the same
  auto drive = Replug(config);

  EXPECT_FALSE(Preformat(kPort, buffer_, false, false, false, 0));
  EXPECT_EQ(record.EraseCountKept, 0);
  EXPECT_EQ(record.SmartKept, 0);
  // The lambda returns the store by value, so the checks below work on a copy and not on the live
  // drive state.
  const auto store = drive->WithState([](sim::SimDriveState& s) { return s.controller.Store(); });
  // Four channels with 2 * 2 = 4 chip enables each make 16 tables. The assertion stops the test
  // before the lookups by key.
  ASSERT_EQ(store.eraseCounts.size(), 16u);
  for (uint8_t channel = 0; channel < 4; ++channel)
    for (uint8_t ce = 0; ce < 4; ++ce) {
      SCOPED_TRACE(::testing::Message() << "channel " << int(channel) << " CE " << int(ce));
      // Each channel has 16 slots in the buffer even if fewer chip enables are in use: channel 2,
      // CE 3 is slot 35.
      const size_t slot = size_t{channel} * 16 + ce;
      const uint8_t* kept = record.EraseCountBuf.data() + slot * kEraseCountSlotBytes;
      // 128 sectors of the slot.
      EXPECT_EQ(store.eraseCounts.at({channel, ce}), Bytes(kept, kept + 65'536));
    }
  // Only the first 512 bytes of the SMART buffer, one sector, go back to the drive.
  EXPECT_EQ(store.smartInfo, Bytes(record.SmartBuf.data(), record.SmartBuf.data() + 512));
}

TEST_F(PreformatTest, EraseCountIndexesBeyondTheSlotsAreSkipped) {
  Device(kPort).EraseCountBuf.AllocateZeroed(kEraseCountBufSize);
  Settings(kPort).EnKeepEraseCount = 1;
  Flash(kPort).Banks = 8;
  Flash(kPort).Dies = 4;  // indexes 0..31: 16 and up have no slot
  // With one channel, the 16 tables expected below can only be indexes 0 to 15. Index 16 would
  // land on the slot of channel 1, CE 0, so it must be skipped and not written.
  Flash(kPort).Channels = 1;
  auto drive = Replug();
  // Skipped indexes are only reported; they do not fail the pre-format.
  EXPECT_TRUE(Preformat(kPort, buffer_, false, false, false, 0));
  const auto store = drive->WithState([](sim::SimDriveState& s) { return s.controller.Store(); });
  EXPECT_EQ(store.eraseCounts.size(), 16u);
  // The first and the last skipped index are checked, which covers both ends of the range 16 to
  // 31.
  EXPECT_TRUE(platform_.debug.Contains("erase-count slot 16 is outside the kept tables"));
  EXPECT_TRUE(platform_.debug.Contains("erase-count slot 31 is outside the kept tables"));
}

TEST_F(PreformatTest, WithoutItsProgram) {
  // The drive itself is in working order, so the failures below come from the missing program file
  // alone.
  Replug();
  SetProgramPaths(dir_.File("missing.bin"), dir_.File("satatest.bin"));
  EXPECT_FALSE(Preformat(kPort, buffer_, true, true, true, 0));
  EXPECT_EQ(EraseBlocks(kPort, buffer_, 0), 0);
}

}  // namespace
}  // namespace kx
