// A descriptor an event loop can watch that any thread can make readable: the wake-up of the
// main thread's mailbox. Wakes add up until Drain takes them all; a descriptor only, no lock.
#pragma once

namespace kx::platform {

class WakeCounter {
 public:
  // Throws std::system_error when the system gives no event descriptor.
  WakeCounter();
  ~WakeCounter();
  WakeCounter(const WakeCounter&) = delete;
  WakeCounter& operator=(const WakeCounter&) = delete;

  // Readable while wakes are pending.
  int Fd() const { return fd_; }
  // Any thread.
  void Wake();
  // Takes every pending wake.
  void Drain();

 private:
  int fd_ = -1;
};

}  // namespace kx::platform
