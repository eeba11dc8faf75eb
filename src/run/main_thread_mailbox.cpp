#include "run/main_thread_mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kx {

MainThreadWake::MainThreadWake(std::function<void()> onWake)
    : onWake_(std::move(onWake)), eventFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (eventFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  notifier_ = std::make_unique<QSocketNotifier>(eventFd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    // Read first: a wake that comes while onWake runs is seen on the next round.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(eventFd_, &count, sizeof count);
    onWake_();
  });
}

MainThreadWake::~MainThreadWake() {
  notifier_.reset();
  ::close(eventFd_);
}

void MainThreadWake::Wake() {
  const uint64_t one = 1;
  // The counter is drained on every delivery, so it never fills.
  [[maybe_unused]] const ssize_t n = ::write(eventFd_, &one, sizeof one);
}

}  // namespace kx
