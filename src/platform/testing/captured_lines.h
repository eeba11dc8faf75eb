// Keeps every piece of text written to a test double, for assertions.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kx::platform {

class CapturedLines {
 public:
  // Returns a copy made under the lock, so a test can walk it while other threads keep adding.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The text must lie within one stored piece: a match split over two writes is not found.
  bool Contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void Add(std::string_view text) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace kx::platform
