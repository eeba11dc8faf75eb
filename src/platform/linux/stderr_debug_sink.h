// The debug channel on a Linux station: standard error, and a file when one is named.
#pragma once

#include <mutex>
#include <string>

#include "platform/debug_sink.h"

namespace kx::platform::linux_backend {

class StderrDebugSink final : public DebugSink {
 public:
  StderrDebugSink();
  ~StderrDebugSink() override;
  // Also appends every message to the named file (empty name: stderr only).
  void SetFile(const std::string& path);
  // Whether messages also go to standard error (on unless KX_DEBUG_QUIET=1).
  void SetStderr(bool on);
  void Write(std::string_view message) override;

 private:
  std::mutex mutex_;
  int fileFd_ = -1;
  bool toStderr_ = true;
};

}  // namespace kx::platform::linux_backend
