/*
 * Opens the folder and takes the lock on that descriptor; fd_ is set only on success, so it both
 * marks the lock as held and tells the destructor what to close.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kx::platform {

FolderLock::FolderLock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error_ = "cannot open the folder " + path + ": " + std::strerror(errno);
    return;
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Saved first because close may change errno, which is tested and printed below.
    const int error = errno;
    ::close(fd);
    heldElsewhere_ = error == EWOULDBLOCK;
    error_ = heldElsewhere_ ? "another station is running on the program folder " + path
                            : "cannot lock the folder " + path + ": " + std::strerror(error);
    return;
  }
  fd_ = fd;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kx::platform
