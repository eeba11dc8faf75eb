#include "run/worker_slots.h"

#include <system_error>

#include "kxlib/debug_print.h"
#include "run/main_thread_mailbox.h"

namespace kx {

WorkerSlots::~WorkerSlots() {
  for (int port = 0; port < kPortCount; ++port) Join(port);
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
      slot.ended.store(true, std::memory_order_release);
      if (ended_ != nullptr) ended_->Post(port);
    });
  } catch (const std::system_error& e) {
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
  if (slot.thread.joinable()) slot.thread.join();
}

}  // namespace kx
