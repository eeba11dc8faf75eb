// How long the main thread stops serving its events while the station works its drives: a probe
// timer every 5 ms on the main thread (stall_probe.h: a span counts the time on a processor of
// the events served in it) notes its longest span between two firings during a port refresh,
// during START's checks (refused afterwards, so no round runs), during a whole round and during
// the round's end alone (from the last worker's end, when the wait panel goes, to the
// round's end: the result rows, error reports, counters and plug-in file), each on a simulated
// station of 50 drives whose every command takes 1 ms of real time. The station's own waits run on
// the fake clock. The round's end runs in a folder on disk (the others in memory where there is
// one), so that the flushes of its files count.
//
// The longest stall of each flow is reported as the counter stall_ms (raw_stall_ms: as the clock
// saw it); the program fails when the median over the repetitions of any flow reaches one frame
// (16 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run/testing/station_rig.h"
#include "stall_probe.h"

namespace {

constexpr int kDrives = 50;
constexpr uint32_t kLatencyUs = 1'000;
constexpr uint64_t kDriveSectors = 16'384;
constexpr double kStallLimitMs = 16;  // one frame
constexpr int kRepetitions = 3;

enum Flow : int { kRefresh, kStartChecks, kRound, kRoundEnd };
const char* const kFlowNames[] = {"refresh", "start_checks", "round", "round_end"};

// The round's end runs on a disk folder: its rows are flushed one by one, which tmpfs makes free.
std::string RigFolder(int flow) {
  const std::filesystem::path base = flow != kRoundEnd && std::filesystem::is_directory("/dev/shm")
                                         ? "/dev/shm"
                                         : std::filesystem::temp_directory_path();
  return (base / ("kx_stall_bench_" + std::to_string(::getpid()) + "_" + std::to_string(flow)))
      .string();
}

void BM_MainThreadStall(benchmark::State& state) {
  const auto flow = static_cast<Flow>(state.range(0));
  kx::testing::StationRig::Options options;
  options.drives = kDrives;
  options.userSectors = kDriveSectors;
  options.commandLatencyUs = kLatencyUs;
  options.folder = RigFolder(flow);
  double longest = 0;
  double longestRaw = 0;
  {
    kx::testing::StationRig rig(options);
    rig.EnableAllItems();
    kx::SettingBlockRecord& s = rig.Settings();
    s.SNAutoInc = 1;
    s.RWTestPercentageCycle = 1;
    s.WTestFullCycle = 1;
    s.RWTestFullCycle = 1;
    if (flow == kStartChecks) {
      s.ResPercentage = 0;  // refused after the drive checks
      s.DefPercentage = 1;
    }
    for (auto _ : state) {
      rig.Window().messages.clear();
      kx::bench::StallProbe probe;
      // The round's end begins once every worker has ended and the wait panel goes.
      rig.Window().onWaitPanel = [&probe, flow](bool shown) {
        if (flow == kRoundEnd && !shown) probe.Restart();
      };
      if (flow == kRefresh)
        rig.Refresh();
      else
        rig.Start();
      longest = std::max(longest, probe.LongestMs());
      longestRaw = std::max(longestRaw, probe.LongestRawMs());
      rig.Window().onWaitPanel = nullptr;
      state.PauseTiming();
      const std::vector<std::string>& messages = rig.Window().messages;
      if (flow == kStartChecks && messages.size() != 1)
        state.SkipWithError("START's checks did not refuse as planned");
      if (flow == kRound || flow == kRoundEnd) {
        if (!messages.empty()) state.SkipWithError(messages.front().c_str());
        for (int port = 0; port < kDrives; ++port)
          if (rig.Record(port).FinalResult != kx::RunPass) state.SkipWithError("a drive failed");
      }
      state.ResumeTiming();
    }
  }
  state.counters["stall_ms"] = longest;
  state.counters["raw_stall_ms"] = longestRaw;
  std::filesystem::remove_all(options.folder);
}

BENCHMARK(BM_MainThreadStall)
    ->ArgName("flow")
    ->DenseRange(kRefresh, kRoundEnd)
    ->Repetitions(kRepetitions)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Keeps every repetition's stall per benchmark while printing as usual.
class StallReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto it = run.counters.find("stall_ms");
      if (it != run.counters.end()) stalls[run.run_name.args].push_back(it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> stalls;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  kx::bench::ProbedApplication<QCoreApplication> app(argc, argv);
  benchmark::Initialize(&argc, argv);
  StallReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  bool ok = true;
  for (int flow = kRefresh; flow <= kRoundEnd; ++flow) {
    const std::string name = "flow:" + std::to_string(flow);
    const auto it = reporter.stalls.find(name);
    if (it == reporter.stalls.end() || it->second.empty()) {
      std::printf("%s: did not run to its end\n", kFlowNames[flow]);
      ok = false;
      continue;
    }
    const double median = Median(it->second);
    std::printf(
        "longest main-thread stall, %s, %d drives, 1 ms a command: %.1f ms median of %zu "
        "(below %.0f ms)\n",
        kFlowNames[flow], kDrives, median, it->second.size(), kStallLimitMs);
    ok = ok && median < kStallLimitMs;
  }
  if (!ok) std::printf("the main thread stalls while the station works its drives\n");
  return ok ? 0 : 1;
}
