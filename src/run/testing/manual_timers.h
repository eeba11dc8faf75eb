// Console timers for tests and the simulated station: deadlines on the platform's clock (a fake
// clock in tests), fired only when told, on the thread that tells (the main thread): FireDue
// fires every armed timer whose deadline has passed, in id order, and Fire fires one at once. A
// timer that its handler does not kill fires again an interval later, as a QTimer does.
#pragma once

#include <map>
#include <vector>

#include "platform/platform.h"
#include "run/console_timers.h"

namespace kx::testing {

class ManualConsoleTimers final : public ConsoleTimers {
 public:
  void SetHandler(Handler handler) override { handler_ = std::move(handler); }
  void Arm(uint32_t id, uint32_t ms) override {
    armed_[id] = {platform::TheClock().TickMs() + ms, ms};
  }
  void Kill(uint32_t id) override { armed_.erase(id); }
  bool Armed(uint32_t id) const override { return armed_.contains(id); }
  // The interval the timer was armed with (0 when it is not armed).
  uint32_t Interval(uint32_t id) const {
    auto it = armed_.find(id);
    return it == armed_.end() ? 0 : it->second.interval;
  }

  void FireDue() {
    const uint64_t now = platform::TheClock().TickMs();
    std::vector<uint32_t> due;
    for (const auto& [id, timer] : armed_)
      if (timer.deadline <= now) due.push_back(id);
    for (uint32_t id : due) {
      auto it = armed_.find(id);
      if (it == armed_.end() || it->second.deadline > now) continue;  // killed or re-armed
      it->second.deadline += it->second.interval;
      fired.push_back(id);
      if (handler_) handler_(id);
    }
  }

  // Fires an armed timer now, whatever its deadline.
  void Fire(uint32_t id) {
    auto it = armed_.find(id);
    if (it == armed_.end()) return;
    it->second.deadline = platform::TheClock().TickMs() + it->second.interval;
    fired.push_back(id);
    if (handler_) handler_(id);
  }

  std::vector<uint32_t> fired;  // every id fired, in order

 private:
  struct Timer {
    uint64_t deadline;
    uint32_t interval;
  };
  Handler handler_;
  std::map<uint32_t, Timer> armed_;
};

}  // namespace kx::testing
