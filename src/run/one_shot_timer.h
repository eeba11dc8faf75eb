// A main-window timer used as a one-shot (the re-scan timer): armed for an interval, killed, or
// armed again (which replaces the pending one). The program uses QtOneShotTimer; tests use their
// own and fire it themselves, so nothing waits for real.
#pragma once

#include <QTimer>
#include <cstdint>
#include <functional>

namespace kx {

class OneShotTimer {
 public:
  virtual ~OneShotTimer() = default;
  // fire runs once on the main thread after ms, unless the timer is killed or armed again first.
  virtual void Arm(uint32_t ms, std::function<void()> fire) = 0;
  virtual void Kill() = 0;
};

class QtOneShotTimer final : public OneShotTimer {
 public:
  QtOneShotTimer() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
      if (fire_) fire_();
    });
  }
  void Arm(uint32_t ms, std::function<void()> fire) override {
    fire_ = std::move(fire);
    timer_.start(static_cast<int>(ms));
  }
  void Kill() override { timer_.stop(); }

 private:
  QTimer timer_;
  std::function<void()> fire_;
};

}  // namespace kx
