// Time and waiting. Every wait of the station goes through Sleeper so tests run on a fake clock
// and a stop request ends a wait at once.
#pragma once

#include <cstdint>

namespace kx::platform {

struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int dayOfWeek = 0;  // 0 = Sunday
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, monotonic (the tick count).
  virtual uint64_t TickMs() = 0;
  virtual LocalTime Now() = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits ms milliseconds. Returns false, early, when the calling thread's stop token
  // (see stop.h) is triggered before or during the wait.
  virtual bool SleepMs(uint32_t ms) = 0;
};

}  // namespace kx::platform
