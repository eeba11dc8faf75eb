// The parts of running an outside program that need the system: its standard output into a file
// made afresh for that run, and a process group of its own, so that whatever it started can be
// ended with it.
#pragma once

#include <cstdint>
#include <string>

namespace kx::platform {

// A file made afresh for one run's output. The file found at the path is removed first (only a
// regular file: a link, a FIFO, a folder or a device is refused and left as it is), and a new
// empty one is created without following a link, so nothing written for an earlier run (by a
// process that outlived it) reaches this one, and nothing outside the folder is touched.
class FreshOutputFile {
 public:
  FreshOutputFile() = default;
  ~FreshOutputFile();
  FreshOutputFile(const FreshOutputFile&) = delete;
  FreshOutputFile& operator=(const FreshOutputFile&) = delete;

  // False with the reason (naming the path) in `message`.
  bool Create(const std::string& path, std::string& message);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // In the forked child before it runs the program (async-signal-safe only): a process group
  // of its own, its standard output into this file and SIGPIPE's default action (the station
  // ignores it).
  void AttachChild() const noexcept;

 private:
  int fd_ = -1;
};

// In the parent right after the start, in case it came before the child's own call.
void SetOwnProcessGroup(int64_t pid);
// Ends every process of the group that `pid` leads (SIGKILL). pid 0 or less does nothing.
void KillProcessGroup(int64_t pid);

}  // namespace kx::platform
