/*
 * Turns close signals into a readable descriptor, so that an event loop can handle them outside
 * the signal handler. The handler stores the signal number and writes a byte to the pipe; Fd
 * becomes readable, and Take drains the pipe and hands over the number. The pipe and the saved
 * actions are globals, so one object at a time may exist.
 */
#include "platform/close_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

namespace kx::platform {
namespace {

// The self-pipe: the handler may only make async-signal-safe calls, so it writes one byte.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_signal{0};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = static_cast<int>(std::size(kSignals));
struct sigaction g_previous[kSignalCount];
struct sigaction g_previousPipe;

void OnSignal(int signal) {
  const int saved = errno;
  // Stored before the write, so a reader woken by the byte finds the number. A later signal
  // replaces one not yet taken.
  g_signal.store(signal);
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

CloseSignals::CloseSignals() {
  // Ignored whether or not the close handlers can be set.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &g_previousPipe);
  // Non-blocking at both ends: a full pipe cannot stall the handler, and the drain in Take ends
  // when the pipe is empty.
  if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  g_signal.store(0);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int k = 0; k < kSignalCount; ++k) ::sigaction(kSignals[k], &action, &g_previous[k]);
}

CloseSignals::~CloseSignals() {
  ::sigaction(SIGPIPE, &g_previousPipe, nullptr);
  if (g_pipe[0] < 0) return;
  // Handlers go back before the pipe closes, so none writes to a closed descriptor.
  for (int k = 0; k < kSignalCount; ++k) ::sigaction(kSignals[k], &g_previous[k], nullptr);
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

int CloseSignals::Fd() const {
  return g_pipe[0];
}

int CloseSignals::Take() {
  char bytes[16];
  while (g_pipe[0] >= 0 && ::read(g_pipe[0], bytes, sizeof bytes) > 0) {
  }
  // Exchanged after the drain: a signal landing in between leaves its byte, at worst causing an
  // extra wake that returns 0.
  return g_signal.exchange(0);
}

}  // namespace kx::platform
