/*
 * Ends port workers from the main thread, on a timer's expiry or on an abort. Expired turns a
 * timer id into a port for TimeOut; TimeOut and Abort both end in StopWorker, whose callback
 * writes the failure only if the worker has not finished first.
 */
#include "run/watchdog.h"

#include <algorithm>

#include "run/test_item_table.h"

namespace kx {

Watchdogs::Watchdogs(WorkerSlots& workers, BatchState& batch, const TimerFactory& makeTimer)
    : workers_(workers), batch_(batch), handler_([this](uint32_t id) { Expired(id); }) {
  for (auto& timer : timers_) timer = makeTimer ? makeTimer() : std::make_unique<QtOneShotTimer>();
}

int Watchdogs::PortOfTimer(uint32_t id, uint32_t hubPorts) {
  const uint32_t ports = std::min<uint32_t>(hubPorts, kPortCount);
  // With hubPorts at 4, ids 1 to 4 give ports 0 to 3, while 0 and 5 give -1.
  return id >= TimerId(0) && id < TimerId(0) + ports ? static_cast<int>(id - TimerId(0)) : -1;
}

void Watchdogs::Arm(int port, uint32_t timeOutMs) {
  // handler_ is read at expiry, so a handler set after arming still receives it.
  timers_[static_cast<size_t>(port)]->Arm(WatchdogIntervalMs(timeOutMs),
                                          [this, port] { handler_(TimerId(port)); });
}

void Watchdogs::Kill(int port) {
  timers_[static_cast<size_t>(port)]->Kill();
}

void Watchdogs::TimeOut(int port) {
  RunRecords& records = TheRunRecords();
  Kill(port);
  if (workers_.Running(port, records)) {
    StopWorker(records, workers_, port, [](PortRecord& r) {
      r.ErrorCode = kErrorTimeout;
      r.ReportedErrorCode = kErrorTimeout;
      r.FinalResult = RunFail;
    });
  }
}

bool Watchdogs::Expired(uint32_t id) {
  const int port = PortOfTimer(id, TheRunRecords().HubPortCount);
  if (port < 0) return false;
  TimeOut(port);
  return true;
}

void Watchdogs::Abort(std::span<const int> selectedPorts, const DeviceOptionsRecord& options) {
  RunRecords& records = TheRunRecords();
  for (int port : selectedPorts) {
    if (!workers_.Running(port, records)) continue;
    Kill(port);
    StopWorker(records, workers_, port, [](PortRecord& r) {
      r.ItemStatus[kPreformatItem] = ItemFail;
      r.ErrorCode = kErrorPreformat;
      r.FinalResult = RunFail;
      r.ReportedErrorCode = kErrorPreformat;
    });
  }
  // A batch that is no longer continuing keeps its BatchAllPassed result.
  if (options.EnBatchMode.load() != 0 && batch_.BatchContinue.load() != 0) {
    batch_.BatchContinue = 0;
    batch_.BatchAllPassed = 0;
  }
}

}  // namespace kx
