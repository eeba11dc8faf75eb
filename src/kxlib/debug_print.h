// The station's one diagnostic channel. Messages carry their own line ends ("\r\n").
#pragma once

#include <cstddef>

namespace kx {

constexpr size_t kDebugMessageMax = 1023;  // longer messages are cut here

// printf-style; the format is always a literal of ours, never outside text (pass that as an
// argument to "%s").
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kx
