// The main window's timers, by id: the re-scan timer of the port refresh (51) and each port's
// watchdog (port index + 1). They fire on the main thread, from its event loop (or from Delay's
// message pumping while a round waits), and each is used as a one-shot: its handler kills it.
//
// The station runs them as QTimers; tests and the simulated station put timers of their own in
// (a fake clock does not move a QTimer).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace kx {

inline constexpr uint32_t kRescanTimerId = 51;
inline constexpr uint32_t kWatchdogDefaultMs = 200u * 60'000;  // the settings' default, 200 min
inline constexpr uint32_t kWatchdogZeroMs = 5u * 60'000;       // a TimeOut of 0 means 5 min

// The watchdog interval of a worker's settings (TimeOut in milliseconds; 0 means 5 minutes).
inline uint32_t WatchdogIntervalMs(uint32_t timeOutMs) {
  return timeOutMs == 0 ? kWatchdogZeroMs : timeOutMs;
}

class ConsoleTimers {
 public:
  using Handler = std::function<void(uint32_t id)>;
  virtual ~ConsoleTimers() = default;
  // Where expiries go (main thread).
  virtual void SetHandler(Handler handler) = 0;
  // Arms the timer, replacing a running one of the same id.
  virtual void Arm(uint32_t id, uint32_t ms) = 0;
  virtual void Kill(uint32_t id) = 0;
  virtual bool Armed(uint32_t id) const = 0;
};

// QTimers of the main thread (made on it, with a Qt core application present).
class QtConsoleTimers final : public ConsoleTimers {
 public:
  QtConsoleTimers();
  ~QtConsoleTimers() override;
  void SetHandler(Handler handler) override { handler_ = std::move(handler); }
  void Arm(uint32_t id, uint32_t ms) override;
  void Kill(uint32_t id) override;
  bool Armed(uint32_t id) const override;

 private:
  Handler handler_;
  std::map<uint32_t, std::unique_ptr<QTimer>> timers_;
};

}  // namespace kx
