/*
 * Keeps each port's stop source, progress and notice flag behind that port's own lock. BeginWorker
 * resets the slot and hands out the token, the worker's writes then pass through
 * WriteUnlessStopped, and EndWorker makes the record writable through WritePort again. Error
 * details lie in the station's tables but are written under the same port lock.
 */
#include "run/run_records.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kxlib/station.h"
#include "run/main_thread_mailbox.h"

namespace kx {

namespace {

std::atomic<RunRecords*> g_installed{nullptr};

// The code is compared while still unsigned, so 0xFFFFFFFF is refused rather than becoming index
// -1. An empty span means there is no slot.
std::span<uint8_t> ErrorDetailSlot(ErrorDetailTable& table, int port, uint32_t code) {
  return code < uint32_t(kErrorDetailSlots) ? table.Slot(port, static_cast<int>(code))
                                            : std::span<uint8_t>{};
}

}  // namespace

RunRecords::PortSlot* RunRecords::Slot(int port) {
  return port >= 0 && port < kPortCount ? &slots_[static_cast<size_t>(port)] : nullptr;
}

const RunRecords::PortSlot* RunRecords::Slot(int port) const {
  return port >= 0 && port < kPortCount ? &slots_[static_cast<size_t>(port)] : nullptr;
}

std::stop_token RunRecords::BeginWorker(int port) {
  PortSlot* slot = Slot(port);
  if (slot == nullptr) return {};
  std::lock_guard lock(slot->lock);
  // A stop source cannot be reset once stopped, so each run needs a new one; tokens of the old
  // source keep their state.
  slot->stop = std::stop_source();
  slot->progress = PortProgress{};
  slot->noticePending = false;
  slot->workerActive = true;
  return slot->stop.get_token();
}

void RunRecords::EndWorker(int port) {
  if (PortSlot* slot = Slot(port)) slot->workerActive = false;
}

bool RunRecords::WorkerActive(int port) const {
  const PortSlot* slot = Slot(port);
  return slot != nullptr && slot->workerActive;
}

PortProgress RunRecords::TakeProgress(int port) {
  PortSlot* slot = Slot(port);
  if (slot == nullptr) return {};
  std::lock_guard lock(slot->lock);
  PortProgress copy = slot->progress;
  slot->progress.Watchdog = WatchdogRequest::None;
  // Cleared under the lock that covers the copy: a later update is not in this copy, so it must be
  // able to post a new notice.
  slot->noticePending = false;
  return copy;
}

bool RunRecords::StopRequested(int port) const {
  const PortSlot* slot = Slot(port);
  if (slot == nullptr) return false;
  std::lock_guard lock(slot->lock);
  return slot->stop.stop_requested();
}

bool RunRecords::WriteErrorDetail(int port, uint32_t code, std::span<const uint8_t> buffer) {
  return WriteUnlessStopped(port, [&](PortRecord&) {
    const std::span<uint8_t> detail = ErrorDetailSlot(TheStation().PortErrorDetail, port, code);
    if (detail.empty()) return false;
    const size_t n = std::min(detail.size(), buffer.size());
    std::memcpy(detail.data(), buffer.data(), n);
    // With a 2,048-byte slot and a 512-byte buffer, bytes 512 to 2,047 are zeroed, so nothing of
    // an earlier failure remains.
    std::fill(detail.begin() + static_cast<std::ptrdiff_t>(n), detail.end(), uint8_t{0});
    return true;
  });
}

bool RunRecords::ClearErrorDetailAux(int port, uint32_t code) {
  return WriteUnlessStopped(port, [&](PortRecord&) {
    const std::span<uint8_t> detail = ErrorDetailSlot(TheStation().PortErrorDetailAux, port, code);
    std::ranges::fill(detail, uint8_t{0});
    return !detail.empty();
  });
}

void RunRecords::Notify(int port) {
  notice_->Post(port);
}

RunRecords& TheRunRecords() {
  if (RunRecords* installed = g_installed.load(std::memory_order_acquire)) return *installed;
  static RunRecords program;
  return program;
}

// records_ is declared before previous_, so the exchange publishes a finished object.
ScopedRunRecords::ScopedRunRecords()
    : records_(std::make_unique<RunRecords>()),
      previous_(g_installed.exchange(records_.get(), std::memory_order_acq_rel)) {}

// This body runs before records_ is destroyed, so the pointer is switched back while the object
// still exists.
ScopedRunRecords::~ScopedRunRecords() {
  g_installed.store(previous_, std::memory_order_release);
}

}  // namespace kx
