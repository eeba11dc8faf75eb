// Hand-over of items from any thread to the main thread. Post may be called from any thread; the
// handler runs on the thread that made the mailbox (the main thread), from its Qt event loop (or
// from Delay's message pumping), once per item, in posting order.
//
// The wake-up is the platform's wake counter (an event descriptor) watched by a QSocketNotifier and
// the items wait in a queue under a std::mutex: no Qt event object crosses threads, so the only
// synchronisation between a poster and the main thread is the standard library's, which the
// ThreadSanitizer build sees.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/wake_counter.h"

class QSocketNotifier;
class QTimer;

namespace kx {

// Runs onWake on the thread that made it, from the event loop, after Wake (any thread). Wakes
// that come before the loop runs merge into one call.
class MainThreadWake {
 public:
  // Made with a Qt core application present. Throws std::system_error when the platform gives
  // no event descriptor.
  explicit MainThreadWake(std::function<void()> onWake);
  ~MainThreadWake();
  MainThreadWake(const MainThreadWake&) = delete;
  MainThreadWake& operator=(const MainThreadWake&) = delete;

  void Wake();

 private:
  std::function<void()> onWake_;
  std::unique_ptr<platform::WakeCounter> counter_;
  std::unique_ptr<QSocketNotifier> notifier_;
  // Watches the descriptor again a millisecond after a wake was served (one timer, reused).
  std::unique_ptr<QTimer> rewatch_;
};

template <class T>
class MainThreadMailbox {
 public:
  explicit MainThreadMailbox(std::function<void(T)> handler)
      : handler_(std::move(handler)), wake_([this] { Deliver(); }) {}

  void Post(T item) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      wake = queued_.empty();
      queued_.push_back(std::move(item));
    }
    if (wake) wake_.Wake();
  }

  // Main thread: hands over what is queued now, ahead of the event loop (an end that must come
  // after the progress posted before it).
  void Deliver() {
    std::vector<T> items;
    {
      std::lock_guard lock(mutex_);
      items.swap(queued_);
    }
    for (T& item : items) handler_(std::move(item));
  }

 private:
  std::function<void(T)> handler_;
  std::mutex mutex_;
  std::vector<T> queued_;
  MainThreadWake wake_;  // last: made after the queue, gone before it
};

// PortProgressNotice: a worker's "my port's progress changed", with the port index, to the main
// thread (which then takes the port's progress record; run_records.h).
class PortProgressNotice : public MainThreadMailbox<int> {
 public:
  using MainThreadMailbox<int>::MainThreadMailbox;
};

}  // namespace kx
