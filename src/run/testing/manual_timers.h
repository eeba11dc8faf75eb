// Main-window timers for tests and the simulated station: one-shots whose deadlines run on the
// platform's clock (a fake clock in tests) and that fire only when told, on the thread that tells
// (the main thread). FireDue fires every armed timer whose deadline has passed, in the order the
// timers were made; Fire fires one at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "run/one_shot_timer.h"

namespace kx::testing {

class ManualTimers {
 public:
  // A timer of this set; its index is the number of timers made before it.
  std::unique_ptr<OneShotTimer> Make() {
    slots_.push_back(std::make_shared<Slot>());
    return std::make_unique<Timer>(slots_.back());
  }
  size_t Count() const { return slots_.size(); }
  bool Armed(size_t index) const { return slots_.at(index)->deadline.has_value(); }
  // The interval the timer was last armed with.
  uint32_t Interval(size_t index) const { return slots_.at(index)->interval; }

  void FireDue() {
    const uint64_t now = platform::TheClock().TickMs();
    for (size_t index = 0; index < slots_.size(); ++index)
      if (slots_[index]->deadline && *slots_[index]->deadline <= now) Fire(index);
  }
  // Fires the timer now when it is armed.
  void Fire(size_t index) {
    Slot& slot = *slots_.at(index);
    if (!slot.deadline) return;
    slot.deadline.reset();
    fired.push_back(index);
    const std::function<void()> fire = slot.fire;
    if (fire) fire();
  }

  std::vector<size_t> fired;  // every timer fired, by index, in order

 private:
  struct Slot {
    std::optional<uint64_t> deadline;
    uint32_t interval = 0;
    std::function<void()> fire;
  };
  class Timer final : public OneShotTimer {
   public:
    explicit Timer(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    void Arm(uint32_t ms, std::function<void()> fire) override {
      slot_->deadline = platform::TheClock().TickMs() + ms;
      slot_->interval = ms;
      slot_->fire = std::move(fire);
    }
    void Kill() override { slot_->deadline.reset(); }

   private:
    std::shared_ptr<Slot> slot_;
  };
  std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace kx::testing
