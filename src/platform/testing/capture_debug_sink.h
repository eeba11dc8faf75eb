// Keeps every debug message for assertions.
#pragma once

#include "platform/debug_sink.h"
#include "platform/testing/captured_lines.h"

namespace kx::platform {

class CaptureDebugSink final : public DebugSink, public CapturedLines {
 public:
  void Write(std::string_view message) override { Add(message); }
};

}  // namespace kx::platform
