// The console on a Linux station: the program's standard output.
#pragma once

#include "platform/console.h"

namespace kx::platform::linux_backend {

class StdoutConsole final : public Console {
 public:
  void Write(std::string_view text) override;
};

}  // namespace kx::platform::linux_backend
