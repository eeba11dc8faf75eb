// One record per station port: what the production steps learned about the port's drive and
// controller, and the port's large work buffers. Indexed by the port index; the station
// (station.h) holds the table. How commands reach the drive is the port's route (PortRoute).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "platform/page_block.h"

namespace kx {

constexpr int kPortCount = 50;

constexpr size_t kEarlyTableBufSize = 131'072;
constexpr size_t kDefectTableBufSize = 131'072;
constexpr size_t kBlockTableBufSize = 2'097'152;
constexpr size_t kEraseCountBufSize = 8'388'608;
constexpr size_t kSmartBufSize = 512;
constexpr size_t kBadBlockTableCounts = 32 * 12;  // 32 units of 12 counts

constexpr int kErrorDetailSlots = 80;
constexpr size_t kErrorDetailSize = 2'048;

// A heap array that knows its size; empty until allocated.
template <typename T>
class HeapArray {
 public:
  HeapArray() = default;
  HeapArray(HeapArray&& other) noexcept { *this = std::move(other); }
  HeapArray& operator=(HeapArray&& other) noexcept {
    if (this != &other) {
      heap_ = std::move(other.heap_);
      pages_ = std::move(other.pages_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }

  // Zero pages from the system (platform/page_block.h): pages the program never writes are never
  // made resident, and freeing gives them all back at once. For the large work buffers.
  void AllocatePages(size_t count) {
    Free();
    pages_ = platform::PageBlock(count * sizeof(T));
    data_ = reinterpret_cast<T*>(pages_.data());
    size_ = count;
  }
  void AllocateZeroed(size_t count) {
    Free();
    heap_ = std::make_unique<T[]>(count);
    data_ = heap_.get();
    size_ = count;
  }
  void Free() {
    heap_.reset();
    pages_ = platform::PageBlock();
    data_ = nullptr;
    size_ = 0;
  }
  bool Allocated() const { return data_ != nullptr; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  std::span<T> Span() { return {data_, size_}; }
  std::span<const T> Span() const { return {data_, size_}; }

 private:
  std::unique_ptr<T[]> heap_;
  platform::PageBlock pages_;
  T* data_ = nullptr;
  size_t size_ = 0;
};

struct PortDeviceRecord {
  std::array<uint16_t, 4> LoaderBlock{};
  uint8_t LoaderBlockCount = 0;
  uint32_t BadBlockTotal = 0;
  std::array<uint16_t, 8> UnitBadBlocks{};
  std::array<uint16_t, 2> PageInfoWords{};
  // kBadBlockTableCounts zero-filled counts, made by the firmware header read when missing.
  HeapArray<uint16_t> BadBlockTable;
  HeapArray<uint8_t> DefectTableBuf;
  HeapArray<uint8_t> EarlyTableBuf;
  HeapArray<uint8_t> BlockTableBuf;
  HeapArray<uint8_t> EraseCountBuf;
  HeapArray<uint8_t> SmartBuf;
  uint8_t HeaderFlashByte = 0;
  uint8_t RdtPassed = 0;
  uint8_t EraseCountKept = 0;
  uint8_t SmartKept = 0;
  uint8_t SataSpeed = 0;
};

// kPortCount x kErrorDetailSlots buffers of kErrorDetailSize bytes, zero-filled when allocated
// (a reader takes an all-zero slot as empty). The slot index is the error code.
class ErrorDetailTable {
 public:
  // The slot's buffer; empty when the port or slot is out of range or nothing is allocated.
  std::span<uint8_t> Slot(int port, int slot);
  bool Allocated() const { return storage_.data() != nullptr; }

  static constexpr size_t kBytes = size_t{kPortCount} * kErrorDetailSlots * kErrorDetailSize;
  void Allocate();  // zero-filled; std::bad_alloc when memory runs out
  void Free();

 private:
  platform::PageBlock storage_;
};

}  // namespace kx
