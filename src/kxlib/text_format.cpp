/*
 * Appends printf-style text to a string by formatting twice, first to measure, then into the grown
 * string.
 */
#include "kxlib/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace kx {

void AppendFormat(std::string& text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    const size_t at = text.size();
    // One byte extra for the terminating zero, which the last resize drops.
    text.resize(at + static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data() + at, static_cast<size_t>(length) + 1, format, again);
    text.resize(at + static_cast<size_t>(length));
  }
  va_end(again);
}

}  // namespace kx
