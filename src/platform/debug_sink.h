// The debug channel's destination. Each Write is one whole message, written atomically.
#pragma once

#include <string_view>

namespace kx::platform {

class DebugSink {
 public:
  virtual ~DebugSink() = default;
  virtual void Write(std::string_view message) = 0;
};

}  // namespace kx::platform
