// PortProgressNotice: a worker's "my port's progress changed" to the main thread. Post may be
// called from any thread; the handler runs on the thread that made the notice, from its Qt event
// loop (or from Delay's message pumping), once per posted port, in posting order.
//
// The hand-over is an eventfd watched by a QSocketNotifier plus a queue under a std::mutex: no Qt
// event object crosses threads, so the only synchronisation between a worker and the main thread
// is the standard library's, which the ThreadSanitizer build sees.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QSocketNotifier;

namespace kx {

class PortProgressNotice {
 public:
  // Made on the main thread, with a Qt core application present. Throws std::system_error when
  // the platform gives no event descriptor.
  explicit PortProgressNotice(std::function<void(int port)> handler);
  ~PortProgressNotice();
  PortProgressNotice(const PortProgressNotice&) = delete;
  PortProgressNotice& operator=(const PortProgressNotice&) = delete;

  // Any thread.
  void Post(int port);

 private:
  void Deliver();

  std::function<void(int)> handler_;
  int eventFd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::mutex mutex_;
  std::vector<int> queued_;
};

}  // namespace kx
