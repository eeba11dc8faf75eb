#include "sim/command_log.h"

namespace kx::sim {

LoggedCall* CommandLog::Add(LoggedCall call, std::span<const uint8_t> dataOut) {
  if (!enabled_) return nullptr;
  // Make room first; a dropped entry's buffer takes the new bytes, so a long run of large
  // writes reuses the same memory instead of allocating for every call.
  std::vector<uint8_t> buffer;
  while (!entries_.empty() &&
         (entries_.size() >= kMaxEntries || dataBytes_ + dataOut.size() > kMaxDataBytes)) {
    std::vector<uint8_t>& oldest = entries_.front().dataOut;
    dataBytes_ -= oldest.size();
    if (oldest.capacity() > buffer.capacity()) buffer = std::move(oldest);
    entries_.pop_front();
    ++dropped_;
  }
  buffer.assign(dataOut.begin(), dataOut.end());
  call.dataOut = std::move(buffer);
  dataBytes_ += dataOut.size();
  entries_.push_back(std::move(call));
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
