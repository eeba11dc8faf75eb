// File system calls that fail on request, installed for the life of a test: a disk that fills
// up after so many bytes, a flush or a rename that fails. Also notes the permission bits each
// file had when its first byte was written.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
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

// One file's disk fills up: writes into the file at `path` (matched by its inode, so any path
// that names it counts) fail with ENOSPC after the first `writes` of them; other files are
// written as usual. Installed for its life.
class FileFullAfterWrites final : public FileOps {
 public:
  FileFullAfterWrites(const std::string& path, int writes) : writes_(writes), scope_(*this) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) inode_ = st.st_ino;
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    struct stat st {};
    if (inode_ != 0 && ::fstat(fd, &st) == 0 && st.st_ino == inode_ && written_++ >= writes_) {
      errno = ENOSPC;
      return -1;
    }
    return FileOps::Write(fd, data, size);
  }

 private:
  ino_t inode_ = 0;
  int writes_;
  int written_ = 0;
  ScopedFileOps scope_;
};

}  // namespace kx::platform
