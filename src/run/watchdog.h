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
#pragma once

#include <cstdint>
#include <span>

#include "kxlib/device_options.h"
#include "run/batch_state.h"
#include "run/console_timers.h"
#include "run/run_records.h"
#include "run/worker_slots.h"

namespace kx {

inline constexpr int kPreformatItem = 7;

class Watchdogs {
 public:
  Watchdogs(ConsoleTimers& timers, WorkerSlots& workers, BatchState& batch)
      : timers_(timers), workers_(workers), batch_(batch) {}

  // The port's watchdog timer id (APGlobal.PortTimerId: port index + 1).
  static uint32_t TimerId(int port) { return static_cast<uint32_t>(port) + 1; }
  // The port of a watchdog id among the first hubPorts ports; -1 for any other id.
  static int PortOfTimer(uint32_t id, uint32_t hubPorts);

  void Arm(int port, uint32_t timeOutMs);
  void Kill(int port);

  // A port's watchdog fired: kills it; when the worker still runs, stops it and records code 35
  // with a failed result. True when the id was a watchdog's (the caller then redraws the panels).
  bool Expired(uint32_t id, uint32_t hubPorts);

  // The abort, over the round's selected drives in port order; then, in batch mode, no further
  // batch round and the batch marked failed.
  void Abort(std::span<const int> selectedPorts, const DeviceOptionsRecord& options);

 private:
  ConsoleTimers& timers_;
  WorkerSlots& workers_;
  BatchState& batch_;
};

}  // namespace kx
