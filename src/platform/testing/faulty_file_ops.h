// File system calls that fail on request, installed for the life of a test: a disk that fills
// up after so many bytes, a flush or a rename that fails. Also notes the permission bits each
// file had when its first byte was written.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/file_replace.h"

namespace kx::platform {

class FaultyFileOps final : public FileOps {
 public:
  FaultyFileOps() : scope_(*this) {}

  std::optional<size_t> fail_after_bytes;  // writes stop with `error` after this many bytes
  bool fail_sync = false;
  bool fail_rename = false;
  bool fail_link = false;
  int error = ENOSPC;

  size_t bytes_written = 0;
  size_t renames = 0;  // whole-file replaces that reached their rename
  std::vector<mode_t> first_byte_modes;

  ssize_t Write(int fd, const void* data, size_t size) override {
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size == 0) first_byte_modes.push_back(st.st_mode & 07777);
    if (fail_after_bytes) {
      const size_t room = *fail_after_bytes - std::min(*fail_after_bytes, bytes_written);
      if (room == 0) return Fail();
      size = std::min(size, room);  // a short write, as a filling disk gives
    }
    const ssize_t n = FileOps::Write(fd, data, size);
    if (n > 0) bytes_written += static_cast<size_t>(n);
    return n;
  }
  int Sync(int fd) override { return fail_sync ? Fail() : FileOps::Sync(fd); }
  int Rename(const char* from, const char* to) override {
    ++renames;
    return fail_rename ? Fail() : FileOps::Rename(from, to);
  }
  int Link(const char* from, const char* to) override {
    return fail_link ? Fail() : FileOps::Link(from, to);
  }

 private:
  int Fail() {
    errno = error;
    return -1;
  }
  ScopedFileOps scope_;
};

}  // namespace kx::platform
