// The main thread's longest stall, for the benchmarks that bound it: a timer every 5 ms on the
// main thread notes its longest span between two firings.
//
// A span counts the time the thread spent on a processor in the events it served in it (the
// thread's clock read around each event the application delivers, ProbedApplication): the
// station's own work on the main thread. As the clock sees a span, it also holds the time the
// thread was ready but waited for a processor (50 simulated drives' work runs in this process),
// the loop's own waits and system calls between two events (which a virtual machine serves more
// or less slowly from one moment to the next) and the time a virtual machine's host kept the
// thread's processor or its timer late (5 ms timers of an idle thread fired 10-35 ms late on the
// machines these benchmarks run on), which no change of the station shortens. The span as the
// clock saw it is kept beside, for the report. The first span, from the probe's start, counts
// the thread's whole time on a processor: the operator's action that starts the probed flow runs
// in it, called by the benchmark outside any event. Without a ProbedApplication every span counts
// the thread's whole time on a processor.
#pragma once

#include <time.h>

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace kx::bench {

// The calling thread's time on a processor so far, in ms.
inline double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Sees the events a ProbedApplication delivers: each one before it is delivered, and the main
// thread's time on a processor in each outermost one (with the events delivered inside it) after.
// Its calls around an outermost event fall outside that time; those for the events inside it
// count with it, so they are kept short.
class EventWatcher {
 public:
  virtual ~EventWatcher() = default;
  virtual void Delivering(QObject* receiver, QEvent* event, bool outermost) = 0;
  virtual void Delivered(double cpuMs) = 0;
};

// The main thread's time on a processor inside the events the application delivered, so far
// (an event delivered inside another counts with it), kept by ProbedApplication.
class EventTime {
 public:
  // Whether a ProbedApplication keeps it.
  static bool Kept() { return kept_; }
  static bool Keep() { return kept_ = true; }
  static double SoFarMs() { return depth_ > 0 ? total_ + ThreadCpuMs() - start_ : total_; }
  // `watcher` (or none) sees the events from now on.
  static void Watch(EventWatcher* watcher) { watcher_ = watcher; }
  static void Enter(QObject* receiver, QEvent* event) {
    if (watcher_ != nullptr) watcher_->Delivering(receiver, event, depth_ == 0);
    if (depth_++ == 0) start_ = ThreadCpuMs();
  }
  static void Leave() {
    if (--depth_ != 0) return;
    const double spent = ThreadCpuMs() - start_;
    total_ += spent;
    if (watcher_ != nullptr) watcher_->Delivered(spent);
  }

 private:
  static inline bool kept_ = false;
  static inline int depth_ = 0;
  static inline double total_ = 0;
  static inline double start_ = 0;
  static inline EventWatcher* watcher_ = nullptr;
};

// The benchmark's application (QCoreApplication or QApplication), keeping EventTime.
template <class Base>
class ProbedApplication final : public Base {
 public:
  using Base::Base;
  bool notify(QObject* receiver, QEvent* event) override {
    EventTime::Enter(receiver, event);
    struct Left {
      ~Left() { EventTime::Leave(); }
    } left;
    return Base::notify(receiver, event);
  }

 private:
  const bool kept_ = EventTime::Keep();
};

class StallProbe {
 public:
  // Made on the thread it probes.
  explicit StallProbe(int probeMs = 5) : threadAtStart_(ThreadCpuMs()) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Note(); });
    clock_.start();
    Restart();
    first_ = true;
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.start(probeMs);
  }
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;

  // From now on (inside an event): the longest span counts from here.
  void Restart() {
    last_ = Now();
    longest_ = 0;
    longestRaw_ = 0;
    first_ = false;
  }
  // The longest span's time on a processor, counting the one since the last firing.
  double LongestMs() const { return std::max(longest_, Since(Now()).own); }
  // The longest span as the clock saw it.
  double LongestRawMs() const { return std::max(longestRaw_, Since(Now()).raw); }

 private:
  struct Point {
    double at;      // ms on the clock
    double inside;  // ms on a processor in events (or in all) so far
  };
  struct Span {
    double raw;
    double own;
  };
  Point Now() const {
    return {static_cast<double>(clock_.nsecsElapsed()) / 1e6,
            EventTime::Kept() ? EventTime::SoFarMs() : ThreadCpuMs()};
  }
  Span Since(const Point& now) const {
    const double raw = now.at - last_.at;
    const double own = first_ ? ThreadCpuMs() - threadAtStart_ : now.inside - last_.inside;
    return {raw, std::clamp(own, 0.0, raw)};
  }
  void Note() {
    const Point now = Now();
    const Span span = Since(now);
    longest_ = std::max(longest_, span.own);
    longestRaw_ = std::max(longestRaw_, span.raw);
    last_ = now;
    first_ = false;
  }

  const double threadAtStart_;
  bool first_ = false;
  QTimer timer_;
  QElapsedTimer clock_;
  Point last_{};
  double longest_ = 0;
  double longestRaw_ = 0;
};

}  // namespace kx::bench
