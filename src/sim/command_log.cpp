#include "sim/command_log.h"

namespace kx::sim {

LoggedCall* CommandLog::Add(LoggedCall call) {
  if (!enabled_) return nullptr;
  dataBytes_ += call.dataOut.size();
  entries_.push_back(std::move(call));
  while (entries_.size() > 1 && (entries_.size() > kMaxEntries || dataBytes_ > kMaxDataBytes)) {
    dataBytes_ -= entries_.front().dataOut.size();
    entries_.pop_front();
    ++dropped_;
  }
  return &entries_.back();
}

LoggedCall* CommandLog::Find(uint64_t index) {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->index == index) return &*it;
  return nullptr;
}

void CommandLog::Clear() {
  entries_.clear();
  dataBytes_ = 0;
  dropped_ = 0;
}

}  // namespace kx::sim
