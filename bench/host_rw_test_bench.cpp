// The full host-side read/write test ("R/W Test (Full)", one cycle) of a simulated drive that
// answers at once, beside the raw transport's WRITE(10) and READ(10) over the same bytes of the
// same drive in the same run. The test (pattern fill and check, progress, the port routing) must
// keep at least half the raw transport's throughput; the program fails when it does not.
#include <benchmark/benchmark.h>

#include <vector>

#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "run/host_rw_tests.h"
#include "run/run_records.h"
#include "sim/sim_station.h"
#include "throughput_check.h"

namespace {

constexpr int kPort = 0;
constexpr uint32_t kDriveSectors = 131'072;  // 64 MB: more than the caches hold
constexpr uint16_t kTransferSectors = 128;
constexpr int64_t kBytesPerRun = int64_t{2} * kDriveSectors * 512;  // written, then read

struct Rig {
  kx::ScopedStation station;
  kx::ScopedRunRecords run;
  kx::platform::TestPlatform platform;  // fake clock: the pause between the passes is free
  kx::sim::SimStation sim;
  kx::platform::ScopedPlatform scope{platform.With(&sim)};
  std::string path;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kTransferSectors * 512, 0);

  Rig() {
    const auto hub = sim.AddRootHub(1);
    kx::sim::SimDriveConfig config;
    config.userSectors = kDriveSectors;
    sim.Plug(hub, 1, config)->SetLogEnabled(false);
    path = sim.DevicePath(hub, 1);
    station->SetRoute(kPort, {path});
    run->BeginWorker(kPort);
    // Every chunk of the drive exists before timing starts: both sides move data, neither
    // pays for the first touch.
    for (uint32_t lba = 0; lba < kDriveSectors; lba += kTransferSectors)
      Raw(0x2A, kx::platform::DataDirection::Out, lba);
  }

  bool Raw(uint8_t opcode, kx::platform::DataDirection direction, uint32_t lba) {
    const uint8_t cdb[10] = {opcode,
                             0,
                             uint8_t(lba >> 24),
                             uint8_t(lba >> 16),
                             uint8_t(lba >> 8),
                             uint8_t(lba),
                             0,
                             0,
                             kTransferSectors,
                             0};
    kx::platform::ScsiCommand command;
    command.cdb = cdb;
    command.data = direction == kx::platform::DataDirection::In
                       ? kx::platform::DataPhase::In(buffer)
                       : kx::platform::DataPhase::Out(buffer);
    return sim.Scsi(path, command).Good();
  }
};

void BM_RawWrite10Read10(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    for (uint32_t lba = 0; lba < kDriveSectors; lba += kTransferSectors)
      if (!rig.Raw(0x2A, kx::platform::DataDirection::Out, lba)) state.SkipWithError("write");
    for (uint32_t lba = 0; lba < kDriveSectors; lba += kTransferSectors)
      if (!rig.Raw(0x28, kx::platform::DataDirection::In, lba)) state.SkipWithError("read");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytesPerRun);
}

void BM_FullRwTest(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    if (!kx::RWTestPercentageWithProgress(kPort, rig.buffer, 1, false, 100))
      state.SkipWithError("test failed");
  }
  state.SetBytesProcessed(state.iterations() * kBytesPerRun);
}

BENCHMARK(BM_RawWrite10Read10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRwTest)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kx::bench::RunAndCheckThroughput(argc, argv, {{"BM_FullRwTest", "BM_RawWrite10Read10"}},
                                          0.5, "the host-side read/write test");
}
