// Runs the registered benchmarks and compares throughputs measured in the same run: each
// measured benchmark must keep at least `minRatio` of its baseline's bytes per second. Returns
// the program's exit code (1 when a ratio is missed), so a slow build shows in the test run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace kx::bench {

struct ThroughputPair {
  const char* measured;
  const char* baseline;
};

// Keeps each benchmark's throughput while printing as usual.
class ThroughputReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end() && !run.error_occurred)
        bytesPerSecond[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> bytesPerSecond;
};

inline int RunAndCheckThroughput(int argc, char** argv, std::initializer_list<ThroughputPair> pairs,
                                 double minRatio, const char* whatIsTooSlow) {
  benchmark::Initialize(&argc, argv);
  ThroughputReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  bool ok = true;
  for (const ThroughputPair& p : pairs) {
    const double base = reporter.bytesPerSecond[p.baseline];
    const double ratio = base > 0 ? reporter.bytesPerSecond[p.measured] / base : 0;
    std::printf("%s / %s throughput: %.2f (at least %.2f needed)\n", p.measured, p.baseline, ratio,
                minRatio);
    ok = ok && ratio >= minRatio;
  }
  if (!ok) std::printf("%s is too slow\n", whatIsTooSlow);
  return ok ? 0 : 1;
}

}  // namespace kx::bench
