#include "kxlib/debug_print.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "platform/platform.h"

namespace kx {

void DebugPrint(const char* format, ...) {
  // Each call formats into its own buffer, so calls from any thread never mix.
  char buffer[kDebugMessageMax + 1];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  const size_t len =
      static_cast<size_t>(n) < kDebugMessageMax ? static_cast<size_t>(n) : kDebugMessageMax;
  platform::Debug().Write(std::string_view(buffer, len));
}

}  // namespace kx
