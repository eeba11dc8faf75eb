// SIGINT, SIGTERM and SIGHUP as a close request: while a CloseSignals object lives, the three
// signals no longer end the process; each one is noted and makes the object's descriptor
// readable, so the main thread's event loop can watch it (a socket notifier) and close the
// station in order. A closed terminal or a dropped remote session (SIGHUP) stops a round as
// Ctrl-C does, with every started drive's row written.
// SIGPIPE is ignored meanwhile: a write to a standard output whose reader has gone (a pipe into
// `head`) fails with EPIPE and the station goes on; nothing it does depends on that write.
// One object at a time per process; the previous dispositions come back when it ends.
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
  // The signal that came since the last call (SIGINT, SIGTERM or SIGHUP), 0 when none; clears
  // it.
  int Take();
};

}  // namespace kx::platform
