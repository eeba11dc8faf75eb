/*
 * Keeps one QTimer per id, created at the first Arm and reused afterwards, and passes each expiry
 * to the common handler with its id.
 */
#include "run/console_timers.h"

#include <QTimer>
#include <algorithm>
#include <cstdint>

namespace kx {

QtConsoleTimers::QtConsoleTimers() = default;
QtConsoleTimers::~QtConsoleTimers() = default;

void QtConsoleTimers::Arm(uint32_t id, uint32_t ms) {
  std::unique_ptr<QTimer>& timer = timers_[id];
  if (!timer) {
    timer = std::make_unique<QTimer>();
    // The handler is looked up at expiry, so one set after arming still gets the call.
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, id] {
      if (handler_) handler_(id);
    });
  }
  // Intervals above what a QTimer takes (about 24 days) are held at its limit.
  timer->start(static_cast<int>(std::min<uint32_t>(ms, INT32_MAX)));
}

void QtConsoleTimers::Kill(uint32_t id) {
  // The stopped timer stays in the map for the next Arm.
  if (auto it = timers_.find(id); it != timers_.end()) it->second->stop();
}

bool QtConsoleTimers::Armed(uint32_t id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second->isActive();
}

}  // namespace kx
