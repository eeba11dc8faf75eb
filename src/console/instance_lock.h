// One station per user: a lock file in the user's runtime folder, held for the life of the
// program. A second start finds it held and ends without a window.
#pragma once

#include <QLockFile>
#include <memory>
#include <string>

namespace kx::console {

class InstanceLock {
 public:
  // `folder`: where the lock lies (the user's runtime folder in the program).
  explicit InstanceLock(const std::string& folder);
  // False when another running program of this user holds it. A stale lock (its program is
  // gone) is taken over.
  bool Acquire();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<QLockFile> lock_;
};

}  // namespace kx::console
