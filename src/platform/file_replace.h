// Writing a file whole: the station never leaves a half-written settings, counter or table file.
// The new content goes into a temporary file in the same folder, is flushed to the disk and is
// renamed over the old file, so the path always names either the old file or the new one, whole.
// A failure at any step (disk full, a write cut short, a refused rename) leaves the old file as
// it was, removes the temporary file, goes to the debug channel and is returned.
//
// The system calls go through `FileOps`, which a test replaces to make any of them fail.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kx::platform {

// The calls a whole-file write makes that can fail on a healthy program: the ones a full disk,
// a failing disk or a folder without write access make fail.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual ssize_t Write(int fd, const void* data, size_t size);
  virtual int Sync(int fd);
  virtual int Rename(const char* from, const char* to);
  virtual int Link(const char* from, const char* to);
};

// The installed calls (the system's unless a test installed its own).
FileOps& TheFileOps();

// Installs `ops` for a scope (a test) and puts the previous ones back after.
class ScopedFileOps {
 public:
  explicit ScopedFileOps(FileOps& ops);
  ~ScopedFileOps();
  ScopedFileOps(const ScopedFileOps&) = delete;
  ScopedFileOps& operator=(const ScopedFileOps&) = delete;

 private:
  FileOps* previous_;
};

struct FileWriteResult {
  bool ok = false;
  int error = 0;        // errno of the step that failed
  std::string message;  // what failed, with the path, as the debug line says it
  explicit operator bool() const { return ok; }
};

// Replaces the file at `path` with `content`, or creates it. A symbolic link is followed: the
// file it names is replaced and the link stays. The new file keeps the old one's permission
// bits; a new file gets 0666 less the umask. A path that names anything but a regular file (a
// folder, a device, a FIFO) is refused and left alone.
FileWriteResult ReplaceFileWhole(const std::string& path, std::string_view content);
// The same, the file getting exactly `mode` (not less the umask) whatever the old one had, set
// before the first byte is written: for a file only its owner may read.
FileWriteResult ReplaceFileWhole(const std::string& path, std::string_view content, mode_t mode);

// Creates a file that does not exist yet, with `mode` from its first byte: the content is
// written under a temporary name opened with O_CREAT|O_EXCL and `mode`, flushed, and linked to
// `path` only when whole, so no reader ever sees part of it. Fails with EEXIST when `path`
// exists (also when another process made it meanwhile); the existing file is left alone, and
// only a path found existing before the write goes to no debug line (the caller expects it).
FileWriteResult CreateFileWhole(const std::string& path, std::string_view content, mode_t mode);

}  // namespace kx::platform
