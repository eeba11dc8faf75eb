#include "run/watchdog.h"

#include <algorithm>

#include "run/test_item_table.h"

namespace kx {

int Watchdogs::PortOfTimer(uint32_t id, uint32_t hubPorts) {
  const uint32_t ports = std::min<uint32_t>(hubPorts, kPortCount);
  return id >= TimerId(0) && id < TimerId(0) + ports ? static_cast<int>(id - TimerId(0)) : -1;
}

void Watchdogs::Arm(int port, uint32_t timeOutMs) {
  timers_.Arm(TimerId(port), WatchdogIntervalMs(timeOutMs));
}

void Watchdogs::Kill(int port) {
  timers_.Kill(TimerId(port));
}

bool Watchdogs::Expired(uint32_t id, uint32_t hubPorts) {
  const int port = PortOfTimer(id, hubPorts);
  if (port < 0) return false;
  timers_.Kill(id);
  RunRecords& records = TheRunRecords();
  if (workers_.Running(port, records)) {
    StopWorker(records, workers_, port, [](PortRecord& r) {
      r.ErrorCode = kErrorTimeout;
      r.ReportedErrorCode = kErrorTimeout;
      r.FinalResult = RunFail;
    });
  }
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
  if (options.EnBatchMode.load() != 0 && batch_.BatchContinue.load() != 0) {
    batch_.BatchContinue = 0;
    batch_.BatchAllPassed = 0;
  }
}

}  // namespace kx
