// The real clock and sleeper.
#pragma once

#include "platform/clock.h"

namespace kx::platform::linux_backend {

class SystemClock final : public Clock {
 public:
  uint64_t TickMs() override;
  LocalTime Now() override;
};

// Sleeps on a condition variable so that a stop request on the thread's token wakes it.
class SystemSleeper final : public Sleeper {
 public:
  bool SleepMs(uint32_t ms) override;
};

}  // namespace kx::platform::linux_backend
