// The console: the lines some steps print for the operator's terminal (the standard output of
// the program). Each Write is one whole piece of text, written atomically.
#pragma once

#include <string_view>

namespace kx::platform {

class Console {
 public:
  virtual ~Console() = default;
  virtual void Write(std::string_view text) = 0;
};

}  // namespace kx::platform
