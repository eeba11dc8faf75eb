// One station per program folder: the folder itself is locked (an exclusive, non-blocking
// advisory lock on the open folder) for as long as the lock object lives. A second station on
// the same folder, in this process or another, does not get it; the system drops the lock when
// the process ends, however it ends, so a crashed station leaves nothing to clean up.
#pragma once

#include <string>

namespace kx::platform {

class FolderLock {
 public:
  // Tries to lock the existing folder at `path`; Held() says whether it did, Error() why not.
  explicit FolderLock(const std::string& path);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool Held() const { return fd_ >= 0; }
  // Another holder has the lock (as opposed to a folder that cannot be opened).
  bool HeldElsewhere() const { return heldElsewhere_; }
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  bool heldElsewhere_ = false;
  std::string error_;
};

}  // namespace kx::platform
