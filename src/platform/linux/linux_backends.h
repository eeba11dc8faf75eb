// The Linux backend of every platform interface. The program's start-up owns one set for the
// life of the process (or installs the process-wide set with InstallLinuxBackends) before
// anything else touches the platform.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace kx::platform {

namespace linux_backend {
class StderrDebugSink;
}

class LinuxBackendSet {
 public:
  LinuxBackendSet();
  ~LinuxBackendSet();
  LinuxBackendSet(const LinuxBackendSet&) = delete;
  LinuxBackendSet& operator=(const LinuxBackendSet&) = delete;

  // Every interface's backend, none null.
  Backends Table() const;
  linux_backend::StderrDebugSink& DebugChannel() const;

 private:
  struct Members;
  std::unique_ptr<Members> members_;
};

// Installs a process-wide set that is never destroyed: threads may still use it while the
// process ends.
void InstallLinuxBackends();

}  // namespace kx::platform
