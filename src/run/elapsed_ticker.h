// The elapsed time of a long wait as the operator sees it: counted from an origin on the
// station's clock (platform::TheClock()) and told each time its whole seconds change. The timer
// looks at the clock at each second's turn, and at least every kElapsedLookMs, so a timer that
// fires late or early never skips a second or tells one twice, and a clock that jumps (a test's)
// is seen soon. Main thread only.
#pragma once

#include <QTimer>
#include <cstdint>
#include <functional>

namespace kx {

inline constexpr uint32_t kElapsedLookMs = 250;

class ElapsedTicker {
 public:
  // shown: the milliseconds since the origin, once for each whole second reached.
  explicit ElapsedTicker(std::function<void(uint64_t elapsedMs)> shown);
  ElapsedTicker(const ElapsedTicker&) = delete;
  ElapsedTicker& operator=(const ElapsedTicker&) = delete;

  // Counts from originTick (a TickMs value) and tells the time since it at once. Started again
  // with the same origin, the count goes on where it is.
  void Start(uint64_t originTick);
  void Stop();
  bool Running() const { return running_; }
  uint64_t Origin() const { return origin_; }
  // The time since the origin now.
  uint64_t ElapsedMs() const;

 private:
  void Look();

  std::function<void(uint64_t)> shown_;
  QTimer timer_;
  uint64_t origin_ = 0;
  uint64_t shownSecond_ = 0;
  bool running_ = false;
};

}  // namespace kx
