// The two ways a worker is ended from outside, both on the main thread while the round waits:
// the port's watchdog, when a worker outlives its TimeOut, and the abort button, which ends every
// running worker of the round. Neither kills a thread: each sets the port's stop request (which
// cancels the device call the worker has out and ends its waits), records the failure under the
// port lock and lets the worker end at its next check point, writing nothing more.
//
// What a stopped drive keeps: the item that was running stays ItemRunning (an empty log cell),
// YieldResult stays 0 (not counted); the watchdog records 35 ("T00"), the abort 7 ("C00", the
// Preformat item's code) with the Preformat item failed. The abort skips a port a watchdog has
// stopped, and kills the watchdogs of the workers it stops.
//
// Each port's watchdog is a main-window timer used as a one-shot (QTimers in the program; tests
// give timers of their own that run on the fake clock). Its timer id is the port index + 1
// (APGlobal.PortTimerId); an expiry reaches the main window's timer handler with that id.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "kxlib/device_options.h"
#include "run/batch_state.h"
#include "run/one_shot_timer.h"
#include "run/run_records.h"
#include "run/worker_slots.h"

namespace kx {

inline constexpr int kPreformatItem = 7;
inline constexpr uint32_t kWatchdogDefaultMs = 200u * 60'000;  // the settings' default, 200 min
inline constexpr uint32_t kWatchdogZeroMs = 5u * 60'000;       // a TimeOut of 0 means 5 min

// The watchdog interval of a worker's settings (TimeOut in milliseconds; 0 means 5 minutes).
inline uint32_t WatchdogIntervalMs(uint32_t timeOutMs) {
  return timeOutMs == 0 ? kWatchdogZeroMs : timeOutMs;
}

class Watchdogs {
 public:
  using TimerFactory = std::function<std::unique_ptr<OneShotTimer>()>;
  using Handler = std::function<void(uint32_t timerId)>;

  // One timer per port from the factory (QtOneShotTimer by default), made in port order.
  Watchdogs(WorkerSlots& workers, BatchState& batch, const TimerFactory& makeTimer = {});

  // Where an expiry goes: the main window's timer handler (Expired by default).
  void SetHandler(Handler handler) { handler_ = std::move(handler); }

  // The port's watchdog timer id (APGlobal.PortTimerId: port index + 1).
  static uint32_t TimerId(int port) { return static_cast<uint32_t>(port) + 1; }
  // The port of a watchdog id among the first hubPorts ports (never past port 49); -1 else.
  static int PortOfTimer(uint32_t id, uint32_t hubPorts);

  // Arms the port's watchdog with the worker's TimeOut, replacing a pending one.
  void Arm(int port, uint32_t timeOutMs);
  void Kill(int port);

  // Kills the port's watchdog; when the port's worker still runs, stops it and records code 35
  // with a failed result (what an expiry does, and a close request during a round).
  void TimeOut(int port);

  // A watchdog's id reached the timer handler: TimeOut of its port. False for an id that is no
  // watchdog's of the hub ports (the caller then redraws nothing).
  bool Expired(uint32_t id);

  // The abort, over the round's selected drives in port order; then, in batch mode, no further
  // batch round and the batch marked failed.
  void Abort(std::span<const int> selectedPorts, const DeviceOptionsRecord& options);

 private:
  WorkerSlots& workers_;
  BatchState& batch_;
  std::array<std::unique_ptr<OneShotTimer>, kPortCount> timers_;
  Handler handler_;
};

}  // namespace kx
