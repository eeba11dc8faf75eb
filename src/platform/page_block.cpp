/*
 * Owns one anonymous private mapping: the constructor maps it, a move hands it over and Release
 * unmaps it.
 */
#include "platform/page_block.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace kx::platform {

PageBlock::PageBlock(size_t bytes) : bytes_(bytes) {
  // mmap refuses a length of 0, so an empty block maps one byte; Release must apply the same rule.
  void* base = ::mmap(nullptr, bytes == 0 ? 1 : bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  base_ = base;
}

PageBlock::~PageBlock() {
  Release();
}

PageBlock::PageBlock(PageBlock&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
  if (this != &other) {
    Release();
    // Leaves the source null, so its destructor unmaps nothing.
    base_ = std::exchange(other.base_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void PageBlock::Release() noexcept {
  if (base_ != nullptr) ::munmap(base_, bytes_ == 0 ? 1 : bytes_);
  base_ = nullptr;
  bytes_ = 0;
}

}  // namespace kx::platform
