#include "platform/linux/stderr_debug_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace kx::platform::linux_backend {

namespace {
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

StderrDebugSink::StderrDebugSink() {
  // KX_DEBUG_QUIET=1 keeps the channel off the terminal (the file, if any, still gets it).
  const char* quiet = std::getenv("KX_DEBUG_QUIET");
  toStderr_ = !(quiet && quiet[0] == '1');
}

StderrDebugSink::~StderrDebugSink() {
  if (fileFd_ >= 0) ::close(fileFd_);
}

void StderrDebugSink::SetFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (fileFd_ >= 0) ::close(fileFd_);
  fileFd_ =
      path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void StderrDebugSink::SetStderr(bool on) {
  std::lock_guard lock(mutex_);
  toStderr_ = on;
}

void StderrDebugSink::Write(std::string_view message) {
  // One lock per message keeps messages from different workers whole.
  std::lock_guard lock(mutex_);
  if (toStderr_) WriteAll(2, message);
  if (fileFd_ >= 0) WriteAll(fileFd_, message);
}

}  // namespace kx::platform::linux_backend
