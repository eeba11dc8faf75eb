#include "console/instance_lock.h"

#include <QString>

namespace kx::console {

InstanceLock::InstanceLock(const std::string& folder)
    : path_(folder + "/kxstation.instance.lock"),
      lock_(std::make_unique<QLockFile>(QString::fromStdString(path_))) {
  lock_->setStaleLockTime(0);  // only a lock whose program is gone is stale
}

bool InstanceLock::Acquire() {
  return lock_->isLocked() || lock_->tryLock(0);
}

}  // namespace kx::console
