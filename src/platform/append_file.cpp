/*
 * Appends records to an existing file through one descriptor that the object owns, and offers
 * small path helpers beside it. AppendWhole notes the size, writes the whole text in one call,
 * cuts a short write back to that size, and then flushes. The write and the flush go through
 * FileOps, while the size query and the cut call the system directly.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_replace.h"

namespace kx::platform {

AppendFile::AppendFile(const std::string& path) : path_(path) {
  // Without O_CREAT a missing file fails with ENOENT, which the next line must read before another
  // call changes errno.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  noSuchFile_ = fd_ < 0 && errno == ENOENT;
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<uint64_t> AppendFile::Size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool AppendFile::AppendWhole(std::string_view text, std::string& message) {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    message = "Cannot append to " + path_ + " (not open)";
    return false;
  }
  FileOps& ops = TheFileOps();
  ssize_t n;
  do {
    n = ops.Write(fd_, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(text.size())) {
    // A short write sets no errno, so it is reported as a full disk.
    const int error = n < 0 ? errno : ENOSPC;
    message = "Cannot append a row to " + path_ + " (" + std::strerror(error) + ")";
    // With 1000 bytes before and 30 of 80 written, the file is cut back to 1000.
    if (n > 0 && ::ftruncate(fd_, st.st_size) != 0)
      message += "; the part written could not be cut off";
    return false;
  }
  if (ops.Sync(fd_) != 0) {
    message = "Cannot flush " + path_ + " (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<uint64_t> ReadableSize(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool CreateEmptyFile(const std::string& path, std::string& message) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    message = "Cannot create " + path + " (" + std::strerror(errno) + ")";
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace kx::platform
