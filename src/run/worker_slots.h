// The round's worker threads, one slot per port. A worker counts as running, for the watchdog
// and the abort, while its thread has not ended and its port's stop request is not set; a worker
// that has written its final result is finished, and a stop from outside then records nothing
// (its own result stands).
//
// Threads are never killed or detached: the round waits for every thread it started, so a
// stopped worker ends at its next check point and the slot joins it. A thread whose body has
// ended is joined by the slots' reaper thread: its exit (the stack given back to the system)
// costs the main thread nothing when fifty workers end at once.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kxlib/port_device.h"
#include "run/port_record.h"
#include "run/run_records.h"

namespace kx {

class PortProgressNotice;

class WorkerSlots {
 public:
  // ended: where each thread's end is announced (its port, posted from the thread as it ends).
  explicit WorkerSlots(PortProgressNotice* ended = nullptr) : ended_(ended) {}
  ~WorkerSlots();  // joins every thread
  WorkerSlots(const WorkerSlots&) = delete;
  WorkerSlots& operator=(const WorkerSlots&) = delete;

  // Main thread: runs body on a new thread for the port (whose last thread must be joined).
  // False when the thread cannot be made (the port then has no worker this round).
  bool Start(int port, std::function<void()> body);
  bool Started(int port) const;
  // Any thread: the port's thread has ended (or none was started).
  bool Ended(int port) const;
  // Main thread: a worker that runs and has not been stopped.
  bool Running(int port, const RunRecords& records) const;
  // Main thread: joins the port's thread (waiting for it while its body runs; an ended body's
  // exit is left to the reaper); the slot is then free.
  void Join(int port);

  // The worker marks itself finished in the same write as its final result; the watchdog and
  // the abort read the mark under the same port lock (through RunRecords' writes).
  void MarkFinished(int port) { Slot(port).finished = true; }
  bool Finished(int port) const { return slots_[static_cast<size_t>(port)].finished; }

 private:
  struct PortSlot {
    std::thread thread;
    std::atomic<bool> ended{true};
    bool finished = false;  // under the port lock while the worker runs
  };
  PortSlot& Slot(int port) { return slots_[static_cast<size_t>(port)]; }

  void Reap();

  PortProgressNotice* ended_;
  std::array<PortSlot, kPortCount> slots_;
  // Threads whose body has ended, joined off the main thread.
  std::mutex reapMutex_;
  std::condition_variable reapWake_;
  std::vector<std::thread> toReap_;
  bool reaperStops_ = false;
  std::thread reaper_;
};

// Stops the port's running worker from outside (the watchdog, the abort): sets its stop request,
// which cancels the device call it has out and ends its waits, and then, under the port lock,
// runs record(record) unless the worker had already finished. True when recorded.
template <class Record>
bool StopWorker(RunRecords& records, const WorkerSlots& workers, int port, Record&& record) {
  bool recorded = false;
  records.StopAndWrite(port, [&](PortRecord& r) {
    if (workers.Finished(port)) return;
    record(r);
    recorded = true;
  });
  return recorded;
}

}  // namespace kx
