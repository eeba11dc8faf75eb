/*
 * Starts the port threads and joins them on one of two paths. A body that ends sets its slot's
 * ended flag and posts its port; Join waits in place for a thread still running and moves an ended
 * one to toReap_, which the reaper drains. reapMutex_ guards that list and the stop flag.
 */
#include "run/worker_slots.h"

#include <system_error>

#include "kxlib/debug_print.h"
#include "run/main_thread_mailbox.h"

namespace kx {

WorkerSlots::~WorkerSlots() {
  for (int port = 0; port < kPortCount; ++port) Join(port);
  {
    std::lock_guard lock(reapMutex_);
    reaperStops_ = true;
  }
  reapWake_.notify_one();
  // The reaper joins what it holds before it ends: no thread outlives the slots.
  if (reaper_.joinable()) reaper_.join();
}

void WorkerSlots::Reap() {
  std::unique_lock lock(reapMutex_);
  for (;;) {
    reapWake_.wait(lock, [this] { return reaperStops_ || !toReap_.empty(); });
    std::vector<std::thread> threads;
    threads.swap(toReap_);
    // Copied under the same lock as the swap. The joins then run unlocked, so Join can queue more
    // threads meanwhile; the emptiness test after relocking gives those another pass before the
    // reaper ends.
    const bool stops = reaperStops_;
    lock.unlock();
    for (std::thread& thread : threads) thread.join();
    lock.lock();
    if (stops && toReap_.empty()) return;
  }
}

bool WorkerSlots::Start(int port, std::function<void()> body) {
  if (port < 0 || port >= kPortCount) return false;
  PortSlot& slot = Slot(port);
  Join(port);
  slot.finished = false;
  slot.ended.store(false, std::memory_order_release);
  try {
    slot.thread = std::thread([this, port, &slot, body = std::move(body)] {
      body();
      // Set before Post, so whoever handles the notice finds the port ended. The release pairs
      // with the acquire in Ended, which makes the body's writes visible too.
      slot.ended.store(true, std::memory_order_release);
      if (ended_ != nullptr) ended_->Post(port);
    });
  } catch (const std::system_error& e) {
    // No thread will set this now, so it is restored here and Ended answers true for the port.
    slot.ended.store(true, std::memory_order_release);
    DebugPrint("Port %d: the worker thread cannot be started (%s)\r\n", port + 1, e.what());
    return false;
  }
  return true;
}

bool WorkerSlots::Started(int port) const {
  return port >= 0 && port < kPortCount && slots_[static_cast<size_t>(port)].thread.joinable();
}

bool WorkerSlots::Ended(int port) const {
  return port < 0 || port >= kPortCount ||
         slots_[static_cast<size_t>(port)].ended.load(std::memory_order_acquire);
}

bool WorkerSlots::Running(int port, const RunRecords& records) const {
  return Started(port) && !Ended(port) && !records.StopRequested(port);
}

void WorkerSlots::Join(int port) {
  if (port < 0 || port >= kPortCount) return;
  PortSlot& slot = Slot(port);
  if (!slot.thread.joinable()) return;
  if (!slot.ended.load(std::memory_order_acquire)) {
    slot.thread.join();
    return;
  }
  {
    std::lock_guard lock(reapMutex_);
    toReap_.push_back(std::move(slot.thread));
    if (!reaper_.joinable()) {
      try {
        reaper_ = std::thread([this] { Reap(); });
      } catch (const std::system_error&) {
        // no reaper: this thread joins it
        std::thread thread = std::move(toReap_.back());
        toReap_.pop_back();
        thread.join();
        return;
      }
    }
  }
  reapWake_.notify_one();
}

}  // namespace kx
