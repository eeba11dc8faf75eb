/*
 * Provides two linear lookups, by part name and by integer value, and a wait the thread's stop
 * token can end. The lookups clamp the count to the span, so a larger count is harmless.
 */
#include "run/ap_global.h"

#include <algorithm>

#include "platform/platform.h"

namespace kx {

int FindFlashByName(std::span<const FlashPart> parts, size_t count, std::string_view name) {
  const auto searched = parts.first(std::min(count, parts.size()));
  const auto found = std::ranges::find(searched, name, &FlashPart::UniName);
  return found == searched.end() ? 0 : static_cast<int>(found - searched.begin());
}

int FindIntIndex(std::span<const int32_t> values, size_t count, int32_t key) {
  const auto searched = values.first(std::min(count, values.size()));
  const auto found = std::ranges::find(searched, key);
  return found == searched.end() ? 0 : static_cast<int>(found - searched.begin());
}

bool Delay(uint32_t ms) {
  platform::Clock& clock = platform::TheClock();
  const uint64_t start = clock.TickMs();
  for (;;) {
    const uint64_t elapsed = clock.TickMs() - start;
    if (elapsed >= ms) return true;
    // The last step is shortened to what remains: with exact sleeps, 25 ms is waited as 10, 10 and
    // 5.
    const auto step = static_cast<uint32_t>(std::min<uint64_t>(ms - elapsed, kDelayStepMs));
    if (!platform::TheSleeper().SleepMs(step)) return false;
  }
}

}  // namespace kx
