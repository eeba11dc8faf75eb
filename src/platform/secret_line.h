// A secret typed on the program's standard input: on a terminal the prompt goes to standard
// error and the typing is not echoed; from a pipe or file the next line is read as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kx::platform {

inline constexpr size_t kSecretLineMax = 1'024;

// The next line of standard input without its line end; nullopt at the end of the input, on a
// read error, or for a line longer than kSecretLineMax bytes.
std::optional<std::string> ReadSecretLine(std::string_view prompt);

}  // namespace kx::platform
