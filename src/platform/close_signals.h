// SIGINT and SIGTERM as a close request: while a CloseSignals object lives, the two signals no
// longer end the process; each one is noted and makes the object's descriptor readable, so the
// main thread's event loop can watch it (a socket notifier) and close the station in order.
// One object at a time per process; the previous handlers come back when it ends.
#pragma once

namespace kx::platform {

class CloseSignals {
 public:
  CloseSignals();
  ~CloseSignals();
  CloseSignals(const CloseSignals&) = delete;
  CloseSignals& operator=(const CloseSignals&) = delete;

  // Readable once a signal has come (until Take()); -1 when the handlers could not be set.
  int Fd() const;
  // The signal that came since the last call (SIGINT or SIGTERM), 0 when none; clears it.
  int Take();
};

}  // namespace kx::platform
