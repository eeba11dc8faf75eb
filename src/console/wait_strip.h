// The wait animation's strip: a picture that slides rightwards two pixels a step from 240
// pixels left of its box until its left edge reaches the box's, then starts again. The main
// window steps it every 10 ms from a timer on the main thread while a round waits: the drawing
// needs the main thread anyway, so no thread of its own is needed to drive it.
#pragma once

namespace kx::console {

inline constexpr int kWaitStripStart = -240;
inline constexpr int kWaitStripStep = 2;
inline constexpr int kWaitStepMs = 10;

class WaitStrip {
 public:
  // Where the picture is drawn now.
  int X() const { return x_; }
  // The next position: x + 2, back to the start once it would pass 0.
  void Step() {
    x_ += kWaitStripStep;
    if (x_ > 0) x_ = kWaitStripStart;
  }
  void Restart() { x_ = kWaitStripStart; }

 private:
  int x_ = kWaitStripStart;
};

}  // namespace kx::console
