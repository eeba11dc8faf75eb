#include "platform/linux/stdout_console.h"

#include <cstdio>

namespace kx::platform::linux_backend {

void StdoutConsole::Write(std::string_view text) {
  // One locked write and a flush: lines of several threads never mix, and none waits in a
  // buffer while the operator watches.
  std::FILE* out = stdout;
  flockfile(out);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  funlockfile(out);
}

}  // namespace kx::platform::linux_backend
