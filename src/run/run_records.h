// The records of production runs that the main thread, the workers, the watchdog and the abort
// share: the port scan and port status tables, each port's progress record, stop request and
// port lock, the counts of the last port scan and the console's global state (APGlobal).
//
// Who writes what:
// - The main thread alone writes the tables outside a worker's run, and never the record of a
//   port whose worker is active (BeginWorker .. EndWorker).
// - A worker writes its own port's results only through WriteResult / WriteErrorDetail /
//   UpdateProgress: each takes the port lock, tests the port's stop request and writes (or drops
//   the write when the port was stopped). The lock is held for the one write, never across a
//   device command.
// - The watchdog and the abort (main thread) go through StopAndWrite: the stop request is set
//   and the failure written under the same lock, so no worker write slips in after it.
// - The main thread's own writes to a port's live record between rounds (the operator's serial
//   number, WWN and part id) go through WritePort, under the same port lock, so a view's
//   snapshot (ReadPort) never sees a record half written.
// - While a worker runs, the main thread reads that port only through TakeProgress; it reads the
//   port's results after the worker has ended.
//
// Stop requests: each port has one std::stop_source. Its token is bound to the worker's thread
// (platform::StopScope), so every Sleeper wait and every device call of the worker ends early
// once the port is stopped. BeginWorker gives the port a fresh source: a stop of the last run
// never reaches the next one.
//
// The program uses one default instance through TheRunRecords(); a test makes its own with
// ScopedRunRecords.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>

#include "run/ap_global.h"
#include "run/port_progress.h"
#include "run/port_record.h"

namespace kx {

class PortProgressNotice;

class RunRecords {
 public:
  PortTable PortScanTable{};
  PortTable PortStatusTable{};
  uint32_t HubPortCount = 0;        // hub ports of the last walk (may exceed kPortCount)
  uint32_t MatchedDeviceCount = 0;  // drives matched by the last port refresh
  uint32_t ConnectedDrives = 0;     // the count of the last matching pass, whoever ran it
  APGlobalRecord APGlobal;
  std::string LocalIP = "0.0.0.0";
  uint8_t RunInProgress = 0;  // a production round runs: device notices are ignored
  uint8_t BinFilesOk = 0;     // the program files were found at start-up: START may be enabled
  // Serialises the port refresh with the drawing of the port panels (both on the main thread,
  // the drawing also from inside the refresh).
  std::recursive_mutex PortAccessMutex;

  // --- Main thread ---
  // Where workers' notices go (null: none are posted). The notice outlives every worker.
  void SetProgressNotice(PortProgressNotice* notice) { notice_ = notice; }
  // Before the port's worker starts: a fresh stop source (no stop request, a cancel token that
  // was never triggered), an empty progress record. Returns the token the worker binds. An
  // invalid port gives a token that never stops.
  std::stop_token BeginWorker(int port);
  // After the port's worker has ended.
  void EndWorker(int port);
  bool WorkerActive(int port) const;
  // Watchdog and abort: sets the port's stop request (ending the worker's waits and device
  // calls) and runs write(record) under the port lock.
  template <class Write>
  void StopAndWrite(int port, Write&& write);
  // A consistent copy of the port's progress; the watchdog request is handed over (and reset).
  PortProgress TakeProgress(int port);
  // Runs write(record) on the port's status record under the port lock, unless the port's
  // worker is active (its record is the worker's then). True when written.
  template <class Write>
  bool WritePort(int port, Write&& write);
  // Runs read(record) on the port's status record under the port lock: a consistent view of a
  // port whose worker may be writing its results.
  template <class Read>
  void ReadPort(int port, Read&& read) const;

  // --- Any thread ---
  bool StopRequested(int port) const;

  // --- The port's worker ---
  // Runs write(record) on the port's status record under the port lock, unless the port's stop
  // request is set. True when written.
  template <class Write>
  bool WriteResult(int port, Write&& write);
  // Copies the first 2,048 bytes of the work buffer into the port's error-detail slot of the
  // code (the rest of a slot past a shorter buffer is cleared), under the same rule. False
  // when stopped or when the station has no such slot.
  bool WriteErrorDetail(int port, uint32_t code, std::span<const uint8_t> buffer);
  // Clears the port's slot of the code in the second error-detail table (a Preformat failure).
  bool ClearErrorDetailAux(int port, uint32_t code);
  // Runs update(progress) under the port lock unless stopped, then posts a notice for the port
  // (one at a time: none while the last is not yet taken).
  template <class Update>
  bool UpdateProgress(int port, Update&& update);

 private:
  struct PortSlot {
    mutable std::mutex lock;
    std::stop_source stop;
    PortProgress progress;
    bool noticePending = false;  // under lock
    bool workerActive = false;   // main thread only
  };
  PortSlot* Slot(int port);
  const PortSlot* Slot(int port) const;
  // write(record) -> bool under the port lock, unless the port is stopped (false then).
  template <class Write>
  bool WriteUnlessStopped(int port, Write&& write);
  void Notify(int port);

  std::array<PortSlot, kPortCount> slots_;
  PortProgressNotice* notice_ = nullptr;
};

template <class Write>
void RunRecords::StopAndWrite(int port, Write&& write) {
  PortSlot* slot = Slot(port);
  if (slot == nullptr) return;
  // The stop request first: it wakes the worker's waits and cancels its device calls, which
  // never hold the port lock.
  slot->stop.request_stop();
  std::lock_guard lock(slot->lock);
  write(PortStatusTable[static_cast<size_t>(port)]);
}

template <class Write>
bool RunRecords::WritePort(int port, Write&& write) {
  PortSlot* slot = Slot(port);
  if (slot == nullptr || slot->workerActive) return false;
  std::lock_guard lock(slot->lock);
  write(PortStatusTable[static_cast<size_t>(port)]);
  return true;
}

template <class Read>
void RunRecords::ReadPort(int port, Read&& read) const {
  const PortSlot* slot = Slot(port);
  if (slot == nullptr) return;
  std::lock_guard lock(slot->lock);
  read(PortStatusTable[static_cast<size_t>(port)]);
}

template <class Write>
bool RunRecords::WriteUnlessStopped(int port, Write&& write) {
  PortSlot* slot = Slot(port);
  if (slot == nullptr) return false;
  std::lock_guard lock(slot->lock);
  if (slot->stop.stop_requested()) return false;
  return write(PortStatusTable[static_cast<size_t>(port)]);
}

template <class Write>
bool RunRecords::WriteResult(int port, Write&& write) {
  return WriteUnlessStopped(port, [&](PortRecord& record) {
    write(record);
    return true;
  });
}

template <class Update>
bool RunRecords::UpdateProgress(int port, Update&& update) {
  PortSlot* slot = Slot(port);
  if (slot == nullptr) return false;
  bool post = false;
  {
    std::lock_guard lock(slot->lock);
    if (slot->stop.stop_requested()) return false;
    update(slot->progress);
    post = !slot->noticePending && notice_ != nullptr;
    slot->noticePending = slot->noticePending || post;
  }
  if (post) Notify(port);
  return true;
}

// The installed records: the innermost ScopedRunRecords, else the program's default instance.
RunRecords& TheRunRecords();

// Fresh records installed for a scope (a test), the previous ones back after it. Made and
// ended on the main thread while no worker runs.
class ScopedRunRecords {
 public:
  ScopedRunRecords();
  ~ScopedRunRecords();
  ScopedRunRecords(const ScopedRunRecords&) = delete;
  ScopedRunRecords& operator=(const ScopedRunRecords&) = delete;

  RunRecords& operator*() { return *records_; }
  RunRecords* operator->() { return records_.get(); }

 private:
  std::unique_ptr<RunRecords> records_;
  RunRecords* previous_;
};

}  // namespace kx
