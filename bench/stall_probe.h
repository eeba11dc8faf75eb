// The main thread's longest stall, for the benchmarks that bound it: a timer every 5 ms on the
// main thread notes its longest gap between two firings.
//
// A gap counts the time the thread spent on a processor in it (the kernel keeps it in
// /proc/thread-self/schedstat): what the station's own work on the main thread costs. As the clock
// sees it, a gap also holds the time the thread was ready but waited for a processor (50 simulated
// drives' work runs in this process) and the time a virtual machine's host kept the thread's
// processor or its timer late (5 ms timers of an idle thread fired 10-35 ms late on the machines
// these benchmarks run on), which no change of the station shortens. The gap as the clock saw it
// is kept beside, for the report. Without the kernel's figure a gap counts whole.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

namespace kx::bench {

class StallProbe {
 public:
  // Made on the thread it probes.
  explicit StallProbe(int probeMs = 5)
      : schedstat_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Note(); });
    clock_.start();
    Restart();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.start(probeMs);
  }
  ~StallProbe() {
    if (schedstat_ >= 0) ::close(schedstat_);
  }
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;

  // From now on: the longest gap counts from here.
  void Restart() {
    last_ = Now();
    longest_ = 0;
    longestRaw_ = 0;
  }
  // The longest gap's time on a processor, counting the time since the last firing.
  double LongestMs() const { return std::max(longest_, Since(Now()).own) / 1e6; }
  // The longest gap as the clock saw it.
  double LongestRawMs() const { return std::max(longestRaw_, Since(Now()).raw) / 1e6; }

 private:
  struct Point {
    qint64 at;   // ns on the clock
    double cpu;  // ns on a processor so far, or -1 when the kernel does not tell
  };
  struct Gap {
    double raw;
    double own;
  };
  // The probing thread's time on a processor so far (-1 when the kernel does not tell): the
  // file's first number, read afresh from its start.
  double OnCpuNs() const {
    char text[96];
    const ssize_t got = schedstat_ >= 0 ? ::pread(schedstat_, text, sizeof text - 1, 0) : -1;
    if (got <= 0) return -1;
    text[got] = '\0';
    return std::strtod(text, nullptr);
  }
  Point Now() const { return {clock_.nsecsElapsed(), OnCpuNs()}; }
  Gap Since(const Point& now) const {
    const auto raw = static_cast<double>(now.at - last_.at);
    if (now.cpu < 0 || last_.cpu < 0) return {raw, raw};
    return {raw, std::clamp(now.cpu - last_.cpu, 0.0, raw)};
  }
  void Note() {
    const Point now = Now();
    const Gap gap = Since(now);
    longest_ = std::max(longest_, gap.own);
    longestRaw_ = std::max(longestRaw_, gap.raw);
    last_ = now;
  }

  int schedstat_;
  QTimer timer_;
  QElapsedTimer clock_;
  Point last_{};
  double longest_ = 0;
  double longestRaw_ = 0;
};

}  // namespace kx::bench
