#include "platform/linux/system_clock.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "platform/stop.h"

namespace kx::platform::linux_backend {

uint64_t SystemClock::TickMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

LocalTime SystemClock::Now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.millisecond =
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  lt.dayOfWeek = tm.tm_wday;
  return lt;
}

bool SystemSleeper::SleepMs(uint32_t ms) {
  std::stop_token token = CurrentStopToken();
  if (token.stop_requested()) return false;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // wait_for with a stop token returns early, and true only if stopped... it returns the
  // predicate's value, so report "not stopped" by asking the token afterwards.
  cv.wait_for(lock, token, std::chrono::milliseconds(ms), [] { return false; });
  return !token.stop_requested();
}

}  // namespace kx::platform::linux_backend
