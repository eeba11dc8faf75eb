// Whole production rounds (START, matching, one worker per drive, result files) on simulated
// stations of 1, 10 and 50 drives, side by side in one run:
// - with a device latency of 1 ms per command (real time), the 50-drive round must end within
//   1.5 times the wall time of the 1-drive round: the drives are worked on in parallel;
// - with no latency, the CPU time per drive of the 50-drive round must stay within 1.3 times
//   that of the 10-drive round: nothing per drive grows with the number of drives. Both rounds
//   keep every processor of the machine busy (a drive in a round that does costs more than a lone
//   drive, whose round's time on a processor also swings with what else the machine runs, from
//   8 to 14 ms on the same machine).
// The program fails when either is missed (each compared on the median of seven repetitions, the
// repetitions of the four rounds interleaved in a random order, so that a spell of other work on
// the machine slows the rounds compared alike). Each repetition measures one round, the second
// of a new station: the first faults in the simulated drives' memory and the ports' buffers.
// The station's own waits run on the fake clock.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <string>

#include "run/testing/station_rig.h"
#include "throughput_check.h"

namespace {

constexpr uint64_t kDriveSectors = 16'384;  // 8 MB: 128 transfers a pass
constexpr uint16_t kCycles = 5;

std::string RigFolder(int drives, int latencyUs) {
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? "/dev/shm"
                                         : std::filesystem::temp_directory_path();
  return (base / ("kx_round_bench_" + std::to_string(::getpid()) + "_" + std::to_string(drives) +
                  "_" + std::to_string(latencyUs)))
      .string();
}

// Each iteration is one START: a whole round over every drive with every item the simulated
// drives pass, the host-side read/write tests over the whole drive several times.
void BM_Round(benchmark::State& state) {
  const int drives = static_cast<int>(state.range(0));
  const auto latencyUs = static_cast<uint32_t>(state.range(1));
  kx::testing::StationRig::Options options;
  options.drives = drives;
  options.userSectors = kDriveSectors;
  options.commandLatencyUs = latencyUs;
  options.folder = RigFolder(drives, static_cast<int>(latencyUs));
  {
    kx::testing::StationRig rig(options);
    rig.EnableAllItems();
    kx::SettingBlockRecord& s = rig.Settings();
    s.SNAutoInc = 1;
    s.RWTestPercentageCycle = kCycles;
    s.WTestFullCycle = kCycles;
    s.RWTestFullCycle = kCycles;
    // The station's first round makes its drives' memory and the ports' buffers, whose page
    // faults cost each of 50 drives' threads more than each of 10 on a busy virtual machine; the
    // measured round is the station's next, as an operator's every round after the first.
    rig.Start();
    for (auto _ : state) {
      rig.Start();
      if (!rig.Window().messages.empty())
        state.SkipWithError(rig.Window().messages.front().c_str());
      for (int port = 0; port < drives; ++port)
        if (rig.Record(port).FinalResult != kx::RunPass) state.SkipWithError("a drive failed");
    }
    state.counters["drives"] = drives;
  }
  std::filesystem::remove_all(options.folder);
}

BENCHMARK(BM_Round)
    ->ArgNames({"drives", "latency_us"})
    ->Args({1, 1000})
    ->Args({50, 1000})
    ->Args({10, 0})
    ->Args({50, 0})
    ->Iterations(1)  // one measured round a repetition
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Seven repetitions of each round: a round of 50 drives with 1 ms a command takes seconds.
  kx::bench::InitializeWithRepetitions(&argc, argv, 7);
  kx::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto find = [&](int drives, int latency) {
    return reporter.Find("BM_Round/drives:" + std::to_string(drives) + "/latency_us:" +
                         std::to_string(latency) + "/iterations:1/process_time/real_time");
  };
  const auto* slow1 = find(1, 1000);
  const auto* slow50 = find(50, 1000);
  const auto* fast10 = find(10, 0);
  const auto* fast50 = find(50, 0);
  if (!slow1 || !slow50 || !fast10 || !fast50) {
    std::printf("a round benchmark did not run to its end\n");
    return 1;
  }
  // Medians of the repetitions' times per iteration.
  const double wallRatio = slow50->GetAdjustedRealTime() / slow1->GetAdjustedRealTime();
  const double cpuRatio = (fast50->GetAdjustedCPUTime() / 50) / (fast10->GetAdjustedCPUTime() / 10);
  std::printf("50-drive / 1-drive round wall time, 1 ms a command, median: %.2f (at most 1.50)\n",
              wallRatio);
  std::printf(
      "50-drive / 10-drive round CPU time per drive, no latency, median: %.2f (at most 1.30)\n",
      cpuRatio);
  const bool ok = wallRatio <= 1.5 && cpuRatio <= 1.3;
  if (!ok) std::printf("the production round does not scale over the drives\n");
  return ok ? 0 : 1;
}
