// The host-side read/write tests on a simulated drive: the range a percentage gives, the passes
// and cycles as sent, progress on the port's record, and the error record each failure leaves.
#include "run/host_rw_tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kxlib/drive_data.h"
#include "kxlib/station.h"
#include "platform/stop.h"
#include "platform/testing/test_platform.h"
#include "run/run_records.h"
#include "sim/sim_station.h"
#include "support/test_scale.h"

namespace kx {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Be32(std::span<const uint8_t> b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// A DeviceIo in front of the station that notes every sector transfer and flush, and calls a
// hook before each; with swallowWrites the writes are checked for their pattern's first word and
// answered without reaching the drive (a whole-drive write keeps no memory then).
class TransferLog final : public platform::DeviceIo {
 public:
  struct Transfer {
    char kind;  // 'W', 'R', 'F' (flush)
    uint32_t lba;
    uint16_t sectors;
    bool operator==(const Transfer&) const = default;
  };
  explicit TransferLog(platform::DeviceIo& inner) : inner_(inner) {}

  std::vector<Transfer> transfers;
  std::function<void(const Transfer&)> before;
  bool swallowWrites = false;
  int badPatterns = 0;

  platform::PassThroughResult Scsi(std::string_view path,
                                   const platform::ScsiCommand& command) override {
    const auto& b = command.cdb;
    std::optional<Transfer> t;
    if (b[0] == 0x2A || b[0] == 0x28)
      t = Transfer{b[0] == 0x2A ? 'W' : 'R', Be32(b.subspan(2)), uint16_t(b[7] << 8 | b[8])};
    if (b[0] == 0xA1 && b[9] == 0xE7) t = Transfer{'F', 0, 0};
    if (t) {
      if (before) before(*t);
      if (platform::StopRequested()) return Cancelled();
      transfers.push_back(*t);
    }
    if (t && t->kind == 'W' && swallowWrites) {
      if (FindLbaPatternMismatch(command.data.out.first(2), t->lba)) ++badPatterns;
      platform::PassThroughResult done;
      done.outcome = platform::CallOutcome::Done;
      done.transferred = static_cast<uint32_t>(command.data.Size());
      return done;
    }
    return inner_.Scsi(path, command);
  }
  platform::PassThroughResult Ata(std::string_view path, platform::AtaCommand& command) override {
    return inner_.Ata(path, command);
  }

  size_t Count(char kind) const {
    return static_cast<size_t>(std::ranges::count(transfers, kind, &Transfer::kind));
  }
  // The sectors of each pass, in order: a pass is a run of transfers of one kind.
  std::vector<std::pair<char, uint64_t>> Passes() const {
    std::vector<std::pair<char, uint64_t>> passes;
    uint64_t expectedLba = 0;
    for (const Transfer& t : transfers) {
      if (t.kind == 'F') {
        passes.emplace_back('F', 0);
        continue;
      }
      if (passes.empty() || passes.back().first != t.kind) {
        passes.emplace_back(t.kind, 0);
        expectedLba = 0;
      }
      EXPECT_EQ(t.lba, expectedLba) << "transfers of a pass follow each other";
      expectedLba += t.sectors;
      passes.back().second += t.sectors;
    }
    return passes;
  }

 private:
  static platform::PassThroughResult Cancelled() {
    platform::PassThroughResult r;
    r.outcome = platform::CallOutcome::Cancelled;
    return r;
  }
  platform::DeviceIo& inner_;
};

class HostRwTest : public ::testing::Test {
 protected:
  static constexpr int kPort = 2;
  static constexpr uint64_t kSectors = 1'000'001;

  explicit HostRwTest(uint64_t sectors = kSectors) {
    hub = station.AddRootHub(4);
    sim::SimDriveConfig config;
    config.userSectors = sectors;
    drive = station.Plug(hub, 1, config);
    drive->SetLogEnabled(false);
    st->SetRoute(kPort, {station.DevicePath(hub, 1)});
    run->BeginWorker(kPort);
  }

  ScopedStation st;
  ScopedRunRecords run;
  platform::TestPlatform platform;
  sim::SimStation station;
  TransferLog log{station};
  platform::ScopedPlatform scope{platform.With(&log)};
  sim::HubId hub = 0;
  std::shared_ptr<sim::SimDrive> drive;
  Bytes buffer = Bytes(65536, 0);
};

// The tests that write and read back the whole drive (or half of it) on a drive of 1,000,001
// sectors at full size; instrumented builds give it a fraction of that (still a hundred times
// a number of sectors, and one more).
class HostRwWholeDriveTest : public HostRwTest {
 protected:
  static inline const uint64_t kScaledSectors = testing::Scaled(10'000, 100) * 100 + 1;
  HostRwWholeDriveTest() : HostRwTest(kScaledSectors) {}
};

TEST_F(HostRwWholeDriveTest, HalfTheDriveIsWrittenAndReadBackUpToItsMiddle) {
  const uint64_t half = (kScaledSectors - 1) / 2;  // 500,000 at full size
  std::vector<PortProgress> seen;                  // at the first transfer of each pass
  log.before = [&](const TransferLog::Transfer& t) {
    if (t.lba == 0 && t.kind != 'F') seen.push_back(run->TakeProgress(kPort));
  };
  EXPECT_TRUE(RWTestPercentageWithProgress(kPort, buffer, 1, false, 50));

  using P = std::pair<char, uint64_t>;
  EXPECT_EQ(log.Passes(), (std::vector<P>{{'W', half}, {'F', 0}, {'R', half}}));
  // Whole transfers of 128 sectors and a last one of what remains (at full size 3,906 and one
  // of 32 sectors).
  const size_t writes = (half + 127) / 128;
  ASSERT_EQ(log.Count('W'), writes);
  const auto lastLba = static_cast<uint32_t>((writes - 1) * 128);
  EXPECT_EQ(log.transfers[writes - 2], (TransferLog::Transfer{'W', lastLba - 128, 128}));
  EXPECT_EQ(log.transfers[writes - 1],
            (TransferLog::Transfer{'W', lastLba, static_cast<uint16_t>(half - lastLba)}));
  EXPECT_EQ(platform.clock.TotalSleptMs(), kWriteReadPauseMs);

  Bytes last = drive->ReadUserSectors(half - 1, 2);
  EXPECT_FALSE(FindLbaPatternMismatch(std::span(last).first(512), half - 1));
  EXPECT_TRUE(std::all_of(last.begin() + 512, last.end(), [](uint8_t b) { return b == 0; }));

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].SecondGaugeVisible);
  EXPECT_EQ(seen[0].SecondGaugeColour, kColourRed);
  EXPECT_EQ(seen[0].SecondGaugeScale, half);
  EXPECT_TRUE(seen[0].CycleCounterVisible);
  EXPECT_EQ(seen[0].CycleCounterText, "1/1");
  EXPECT_EQ(seen[1].SecondGaugeColour, kColourGreen);
  EXPECT_EQ(seen[1].SecondGaugePosition, 0u);
  const PortProgress end = run->TakeProgress(kPort);
  EXPECT_FALSE(end.SecondGaugeVisible);
  EXPECT_FALSE(end.CycleCounterVisible);
  EXPECT_EQ(end.SecondGaugeColour, kColourGreen);
  EXPECT_EQ(end.SecondGaugePosition, half);
}

TEST_F(HostRwTest, PercentageGivesTheTestedRange) {
  log.swallowWrites = true;
  struct Case {
    uint32_t percentage;
    uint64_t sectors;
  };
  const Case cases[] = {{50, 500'000},   {99, 990'000},   {1, 10'000},
                        {100, kSectors}, {150, kSectors}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percentage);
    log.transfers.clear();
    EXPECT_TRUE(RWTestPercentageWithProgress(kPort, buffer, 1, true, c.percentage));
    using P = std::pair<char, uint64_t>;
    if (c.sectors == 0)
      EXPECT_EQ(log.Passes(), (std::vector<P>{{'F', 0}}));
    else
      EXPECT_EQ(log.Passes(), (std::vector<P>{{'W', c.sectors}, {'F', 0}}));
  }
  EXPECT_EQ(log.badPatterns, 0);
}

TEST_F(HostRwTest, WriteOnlyCyclesWriteTheWholeDriveEachTimeAndNeverRead) {
  log.swallowWrites = true;
  std::vector<std::string> counters;
  log.before = [&](const TransferLog::Transfer& t) {
    if (t.kind == 'W' && t.lba == 0) counters.push_back(run->TakeProgress(kPort).CycleCounterText);
  };
  EXPECT_TRUE(RWTestPercentageWithProgress(kPort, buffer, 3, true, 100));
  using P = std::pair<char, uint64_t>;
  const P write{'W', kSectors}, flush{'F', 0};
  EXPECT_EQ(log.Passes(), (std::vector<P>{write, flush, write, flush, write, flush}));
  EXPECT_EQ(log.Count('R'), 0u);
  EXPECT_EQ(log.badPatterns, 0);
  EXPECT_EQ(counters, (std::vector<std::string>{"1/3", "2/3", "3/3"}));
  EXPECT_EQ(platform.clock.TotalSleptMs(), 3 * kWriteReadPauseMs);
}

TEST_F(HostRwTest, MiscompareInTheFirstOfFiveCyclesEndsTheTestWithItsRecord) {
  // Sector 5,000 reads back with byte 6 flipped: word 3 of that sector, 128 sectors into the
  // transfer that starts at LBA 4,992.
  drive->AddUserAreaFault({sim::UserAreaFaultKind::Miscompare, 5'000, 6, 0x40, 1});
  EXPECT_FALSE(RWTestPercentageWithProgress(kPort, buffer, 5, false, 1));

  const RWErrorRecord record = RWErrorRecord::From(buffer);
  const uint32_t wordIndex = 8 * 256 + 3;
  EXPECT_EQ(record.Kind, RWErrorRecord::kMiscompare);
  EXPECT_EQ(record.Lba, 4'992u);
  EXPECT_EQ(record.WordIndex, wordIndex);
  EXPECT_EQ(record.Expected, uint16_t(4'992 * 256 + wordIndex));
  EXPECT_EQ(record.Actual, record.Expected ^ 0x40);
  // Reading stopped at the failing transfer; no later cycle ran.
  EXPECT_EQ(log.transfers.back(), (TransferLog::Transfer{'R', 4'992, 128}));
  EXPECT_EQ(log.Count('W'), 79u);  // 10,000 sectors once
  const PortProgress progress = run->TakeProgress(kPort);
  EXPECT_EQ(progress.CycleCounterText, "1/5");
  EXPECT_EQ(progress.SecondGaugePosition, 4'992u);
  EXPECT_FALSE(progress.SecondGaugeVisible);
}

TEST_F(HostRwTest, FailedWriteAndFailedFlushLeaveAWriteRecord) {
  drive->AddUserAreaFault({sim::UserAreaFaultKind::WriteError, 300, 0, 0, 1});
  EXPECT_FALSE(RWTestPercentageWithProgress(kPort, buffer, 2, false, 1));
  EXPECT_EQ(RWErrorRecord::From(buffer).Kind, RWErrorRecord::kWriteFailed);
  EXPECT_EQ(RWErrorRecord::From(buffer).Lba, 256u);
  EXPECT_EQ(log.Count('F'), 0u);
  EXPECT_FALSE(run->TakeProgress(kPort).SecondGaugeVisible);

  // A flush that fails: the buffer would still hold the pattern of the pass's last write.
  log.transfers.clear();
  drive->AddFault(sim::CheckConditionFault(sim::sense::kInvalidField, sim::OnAtaCommand(0xE7)));
  EXPECT_FALSE(RWTestPercentageWithProgress(kPort, buffer, 2, false, 1));
  EXPECT_EQ(RWErrorRecord::From(buffer), (RWErrorRecord{RWErrorRecord::kWriteFailed, 0, 0, 0, 0}));
  EXPECT_EQ(log.Count('R'), 0u);
  EXPECT_EQ(platform.clock.TotalSleptMs(), 0u);
  EXPECT_TRUE(run->TakeProgress(kPort).SecondGaugeVisible);  // left shown
}

TEST_F(HostRwTest, AStopEndsThePassAtItsNextCommand) {
  log.swallowWrites = true;
  std::stop_source stop;
  platform::StopScope bound(stop.get_token());
  log.before = [&](const TransferLog::Transfer& t) {
    if (t.lba == 1280) stop.request_stop();
  };
  EXPECT_FALSE(RWTestPercentageWithProgress(kPort, buffer, 3, false, 100));
  EXPECT_EQ(log.transfers.size(), 10u);  // nothing reached the drive after the stop
}

TEST_F(HostRwWholeDriveTest, ZeroValueTestReadsTheWholeDrive) {
  // The gauge where the reads pass every 1,024th transfer (every 64th on a drive of 1/16 size).
  const uint64_t step =
      std::max<uint64_t>(1, static_cast<uint64_t>((kScaledSectors - 1) / 1'000'000.0 * 1'024)) *
      128;
  std::vector<uint64_t> gaugeAtRead, expectedGauge;
  log.before = [&](const TransferLog::Transfer& t) {
    if (t.lba % step == 0) gaugeAtRead.push_back(run->TakeProgress(kPort).SecondGaugePosition);
  };
  for (uint64_t lba = 0; lba < kScaledSectors; lba += step) expectedGauge.push_back(lba);
  EXPECT_TRUE(RTestCompareWithZeroValue(kPort, buffer, 100));
  using P = std::pair<char, uint64_t>;
  EXPECT_EQ(log.Passes(), (std::vector<P>{{'R', kScaledSectors}}));
  EXPECT_EQ(gaugeAtRead, expectedGauge);
  EXPECT_FALSE(run->TakeProgress(kPort).SecondGaugeVisible);

  // One non-zero word ends the loop with a record (the value check adds the word index).
  const auto oldData = static_cast<uint32_t>((kScaledSectors - 1) / 10 * 7 + 1);  // 700,001
  Bytes sector(512, 0);
  sector[10] = 0x34;
  sector[11] = 0x12;
  drive->WriteUserSectors(oldData, sector);
  log.transfers.clear();
  EXPECT_FALSE(RTestCompareWithZeroValue(kPort, buffer, 100));
  const uint32_t transferStart = oldData / 128 * 128;
  const uint32_t word = (oldData - transferStart) * 256 + 5;
  EXPECT_EQ(RWErrorRecord::From(buffer),
            (RWErrorRecord{RWErrorRecord::kMiscompare, transferStart + word, 0, 0x1234, word}));
  EXPECT_EQ(log.transfers.back().lba, transferStart);
}

TEST_F(HostRwTest, ZeroValueTestOfAnEmptyRangePasses) {
  EXPECT_TRUE(RTestCompareWithZeroValue(kPort, buffer, 0));
  EXPECT_TRUE(log.transfers.empty());
}

}  // namespace
}  // namespace kx
