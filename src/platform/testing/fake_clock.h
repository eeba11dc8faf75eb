// A clock that only moves when told to: sleeping advances it at once. Tests and the simulated
// station use it so nothing waits for real.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/clock.h"

namespace kx::platform {

class FakeClock final : public Clock, public Sleeper {
 public:
  explicit FakeClock(uint64_t startMs = 1'000'000) : tick_(startMs) {}

  uint64_t TickMs() override { return tick_.load(); }
  LocalTime Now() override;
  // Advances the clock by ms and returns at once; false when the thread's stop token is set
  // (the clock does not move then).
  bool SleepMs(uint32_t ms) override;

  void Advance(uint64_t ms) { tick_ += ms; }
  void SetLocalTime(const LocalTime& t);
  uint64_t TotalSleptMs() const { return slept_.load(); }
  uint64_t SleepCalls() const { return sleepCalls_.load(); }
  // Called after every sleep with the slept time; lets a test act "during" a wait.
  void OnSleep(std::function<void(uint32_t)> hook);

 private:
  std::atomic<uint64_t> tick_;
  std::atomic<uint64_t> slept_{0};
  std::atomic<uint64_t> sleepCalls_{0};
  std::mutex mutex_;
  LocalTime base_{2026, 12, 16, 8, 30, 0, 0, 3};
  uint64_t baseTick_ = 1'000'000;
  std::function<void(uint32_t)> hook_;
};

}  // namespace kx::platform
