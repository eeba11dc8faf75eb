#include "platform/wake_counter.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kx::platform {

WakeCounter::WakeCounter() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakeCounter::~WakeCounter() {
  ::close(fd_);
}

void WakeCounter::Wake() {
  const uint64_t one = 1;
  // The counter is drained on every delivery, so it never fills.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void WakeCounter::Drain() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
}

}  // namespace kx::platform
