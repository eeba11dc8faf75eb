/*
 * Runs time on an atomic tick count that sleeping advances at once, and derives the local time
 * from the ticks passed since a base was set. The mutex guards the base and the hook, not the
 * counters.
 */
#include "platform/testing/fake_clock.h"

#include <ctime>

#include "platform/stop.h"

namespace kx::platform {

LocalTime FakeClock::Now() {
  std::lock_guard lock(mutex_);
  // The local time moves with the tick count from the set base time.
  std::tm tm{};
  tm.tm_year = base_.year - 1900;
  tm.tm_mon = base_.month - 1;
  tm.tm_mday = base_.day;
  tm.tm_hour = base_.hour;
  tm.tm_min = base_.minute;
  tm.tm_sec = base_.second;
  // The base's milliseconds are added here so that they carry: .900 plus 200 ticks gives 1100, so
  // one second and 100 ms.
  const uint64_t elapsed = tick_.load() - baseTick_ + static_cast<uint64_t>(base_.millisecond);
  tm.tm_sec += static_cast<int>((elapsed / 1000) % 86400);
  tm.tm_mday += static_cast<int>(elapsed / 1000 / 86400);
  timegm(&tm);  // normalises the fields
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = static_cast<int>(elapsed % 1000);
  t.dayOfWeek = tm.tm_wday;
  return t;
}

void FakeClock::SetLocalTime(const LocalTime& t) {
  std::lock_guard lock(mutex_);
  base_ = t;
  baseTick_ = tick_.load();
}

bool FakeClock::SleepMs(uint32_t ms) {
  if (StopRequested()) return false;
  tick_ += ms;
  slept_ += ms;
  ++sleepCalls_;
  std::function<void(uint32_t)> hook;
  {
    std::lock_guard lock(mutex_);
    // Copied so the hook runs unlocked and may call Now or OnSleep, which take this mutex.
    hook = hook_;
  }
  if (hook) hook(ms);
  // Asked again because the hook may have triggered the stop; the clock has moved all the same.
  return !StopRequested();
}

void FakeClock::OnSleep(std::function<void(uint32_t)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

}  // namespace kx::platform
