/*
 * Tells a listener each new whole second through a chain of single-shot waits: every look compares
 * the clock with the second told last and arms the next wait, until Stop clears the running flag.
 */
#include "run/elapsed_ticker.h"

#include <algorithm>

#include "platform/platform.h"

namespace kx {

ElapsedTicker::ElapsedTicker(std::function<void(uint64_t elapsedMs)> shown)
    : shown_(std::move(shown)) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Look(); });
}

uint64_t ElapsedTicker::ElapsedMs() const {
  const uint64_t now = platform::TheClock().TickMs();
  return now > origin_ ? now - origin_ : 0;
}

void ElapsedTicker::Start(uint64_t originTick) {
  if (running_ && originTick == origin_) return;
  origin_ = originTick;
  running_ = true;
  const uint64_t elapsed = ElapsedMs();
  // Set before the listener is called, so the look that follows does not tell the same second
  // again.
  shownSecond_ = elapsed / 1000;
  shown_(elapsed);
  Look();
}

void ElapsedTicker::Stop() {
  running_ = false;
  timer_.stop();
}

void ElapsedTicker::Look() {
  if (!running_) return;
  const uint64_t elapsed = ElapsedMs();
  if (elapsed / 1000 != shownSecond_) {
    shownSecond_ = elapsed / 1000;
    shown_(elapsed);
    if (!running_) return;  // the listener stopped the count
  }
  // Just past the next second's turn; a timer that fires a little early looks again.
  const uint64_t toNextSecond = 1000 - elapsed % 1000;
  // At 2,900 ms the wait is 100 ms; at 2,300 ms the 700 ms left are cut to 250.
  timer_.start(static_cast<int>(std::min<uint64_t>(toNextSecond, kElapsedLookMs)));
}

}  // namespace kx
