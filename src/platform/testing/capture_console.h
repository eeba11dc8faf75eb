// Keeps every console line for assertions.
#pragma once

#include "platform/console.h"
#include "platform/testing/captured_lines.h"

namespace kx::platform {

class CaptureConsole final : public Console, public CapturedLines {
 public:
  void Write(std::string_view text) override { Add(text); }
};

}  // namespace kx::platform
