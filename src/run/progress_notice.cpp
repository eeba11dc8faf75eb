/*
 * Carries port numbers from posting threads to the notifier's thread: Post queues under the mutex
 * and writes the eventfd only when the queue was empty, and Deliver then hands the whole batch to
 * the handler.
 */
#include "run/progress_notice.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kx {

PortProgressNotice::PortProgressNotice(std::function<void(int port)> handler)
    : handler_(std::move(handler)), eventFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (eventFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  notifier_ = std::make_unique<QSocketNotifier>(eventFd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [this] { Deliver(); });
}

PortProgressNotice::~PortProgressNotice() {
  // The notifier goes first, so it never watches a closed descriptor.
  notifier_.reset();
  ::close(eventFd_);
}

void PortProgressNotice::Post(int port) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    wake = queued_.empty();
    queued_.push_back(port);
  }
  if (!wake) return;
  const uint64_t one = 1;
  // A full counter (never reached: it is drained on every delivery) still wakes the reader.
  [[maybe_unused]] const ssize_t written = ::write(eventFd_, &one, sizeof one);
}

void PortProgressNotice::Deliver() {
  uint64_t count = 0;
  // Drained before the queue is taken; in the other order, a post landing between the two would
  // lose its wake-up.
  [[maybe_unused]] const ssize_t read = ::read(eventFd_, &count, sizeof count);
  std::vector<int> ports;
  {
    std::lock_guard lock(mutex_);
    ports.swap(queued_);
  }
  // The lock is released by now, so a handler may call Post.
  for (int port : ports) handler_(port);
}

}  // namespace kx
