// Runs the registered benchmarks and compares throughputs measured in the same run: each
// measured benchmark must keep at least `minRatio` of its baseline's bytes per second. Returns
// the program's exit code (1 when a ratio is missed), so a slow build shows in the test run.
// Every benchmark runs several times, the repetitions of all of them interleaved in a random
// order, and the checks take the median of the repetitions: a spell in which other processes
// take the machine slows repetitions of the measured benchmark and of its baseline alike, and
// one run slowed by a busy machine cannot fail them.
//
// A baseline may be a family: the benchmark of that name and its variants ("name/..."), of which
// the fastest counts. A copy baseline so measures the machine's copy rate rather than one size
// and alignment that the C library's copy happens to serve slowly on one CPU. A pair may name a
// second baseline; both rates are printed and the ratio is taken against the faster.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace kx::bench {

// benchmark::Initialize with the repetitions the checks need, interleaved, in front of the caller's
// arguments (so --benchmark_repetitions=<n> on the command line still wins).
inline void InitializeWithRepetitions(int* argc, char** argv, int times = 9) {
  static std::string repetitions;
  repetitions = "--benchmark_repetitions=" + std::to_string(times);
  static std::string interleaved = "--benchmark_enable_random_interleaving=true";
  static std::string aggregatesOnly = "--benchmark_display_aggregates_only=true";
  static std::vector<char*> args;
  args.assign(argv, argv + *argc);
  args.insert(args.begin() + (args.empty() ? 0 : 1),
              {repetitions.data(), interleaved.data(), aggregatesOnly.data()});
  args.push_back(nullptr);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
}

// Keeps, for each benchmark, the median of its repetitions (or its one run when it ran once)
// while printing as usual.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        median_.insert_or_assign(name, run);
      else if (run.run_type == Run::RT_Iteration)
        single_.insert_or_assign(name, run);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median run of the benchmark `name`, or null when it did not run to its end.
  const Run* Find(const std::string& name) const {
    if (auto it = median_.find(name); it != median_.end()) return &it->second;
    if (auto it = single_.find(name); it != single_.end()) return &it->second;
    return nullptr;
  }
  // The names of the benchmarks that ran to their end.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& [name, run] : median_) names.push_back(name);
    for (const auto& [name, run] : single_)
      if (!median_.contains(name)) names.push_back(name);
    return names;
  }

 private:
  std::map<std::string, Run> median_;
  std::map<std::string, Run> single_;
};

inline double BytesPerSecond(const MedianReporter& reporter, const std::string& name) {
  const benchmark::BenchmarkReporter::Run* run = reporter.Find(name);
  if (run == nullptr) return 0;
  auto it = run->counters.find("bytes_per_second");
  return it == run->counters.end() ? 0 : it->second.value;
}

// The fastest member of the family `name` (the benchmark itself and "name/..." variants) and its
// bytes per second; an empty name and 0 when none ran to its end.
struct FamilyBest {
  std::string name;
  double bytesPerSecond = 0;
};
inline FamilyBest FastestOf(const MedianReporter& reporter, const std::string& family) {
  FamilyBest best;
  for (const std::string& name : reporter.Names()) {
    if (name != family && !name.starts_with(family + "/")) continue;
    const double rate = BytesPerSecond(reporter, name);
    if (rate > best.bytesPerSecond) best = {name, rate};
  }
  return best;
}

struct ThroughputPair {
  const char* measured;
  const char* baseline;               // a benchmark or a family
  const char* alternative = nullptr;  // a second baseline: the faster of the two counts
};

inline int RunAndCheckThroughput(int argc, char** argv, std::initializer_list<ThroughputPair> pairs,
                                 double minRatio, const char* whatIsTooSlow) {
  InitializeWithRepetitions(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  bool ok = true;
  for (const ThroughputPair& p : pairs) {
    FamilyBest base = FastestOf(reporter, p.baseline);
    if (p.alternative != nullptr) {
      const FamilyBest other = FastestOf(reporter, p.alternative);
      constexpr double kGiB = 1024.0 * 1024 * 1024;  // as the benchmark's table shows rates
      std::printf("%s: %.2f GiB/s (%s), %s: %.2f GiB/s (%s)\n", p.baseline,
                  base.bytesPerSecond / kGiB, base.name.c_str(), p.alternative,
                  other.bytesPerSecond / kGiB, other.name.c_str());
      if (other.bytesPerSecond > base.bytesPerSecond) base = other;
    }
    const double ratio =
        base.bytesPerSecond > 0 ? BytesPerSecond(reporter, p.measured) / base.bytesPerSecond : 0;
    std::printf("%s / %s throughput, median of the repetitions: %.2f (at least %.2f needed)\n",
                p.measured, base.name.empty() ? p.baseline : base.name.c_str(), ratio, minRatio);
    ok = ok && ratio >= minRatio;
  }
  if (!ok) std::printf("%s is too slow\n", whatIsTooSlow);
  return ok ? 0 : 1;
}

}  // namespace kx::bench
