// A block of memory taken from the system as whole pages of zeros: a page becomes resident only
// when it is first written, and the whole block goes back to the system at once when released.
// For the station's large per-port work buffers, most of whose pages a round never touches; the
// allocator's own bookkeeping (and a sanitizer's) for blocks of this size is avoided too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx::platform {

class PageBlock {
 public:
  PageBlock() = default;
  // `bytes` zero bytes (at least one page); std::bad_alloc when the system gives no room.
  explicit PageBlock(size_t bytes);
  ~PageBlock();
  PageBlock(PageBlock&& other) noexcept;
  PageBlock& operator=(PageBlock&& other) noexcept;
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;

  uint8_t* data() const { return static_cast<uint8_t*>(base_); }
  // The bytes asked for (the mapping itself is rounded up to whole pages).
  size_t size() const { return bytes_; }

 private:
  void Release() noexcept;

  void* base_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace kx::platform
