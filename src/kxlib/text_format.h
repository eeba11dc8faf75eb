// printf-style text appended to a growable string, for the report texts the station writes.
#pragma once

#include <string>

namespace kx {

// The format is always a literal of ours; outside text goes in as an argument to "%s".
void AppendFormat(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kx
