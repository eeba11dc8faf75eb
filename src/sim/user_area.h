// The drive's user sectors, stored sparsely: only 64 KB chunks that were written take memory, and
// a sector never written reads as zeros. A 64 KB transfer on a 128-sector boundary touches one
// chunk, so host-side transfers run at close to memcpy speed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>

namespace kx::sim {

constexpr uint32_t kSectorBytes = 512;

class UserArea {
 public:
  explicit UserArea(uint64_t sectorCount) : sectorCount_(sectorCount) {}

  uint64_t SectorCount() const { return sectorCount_; }
  // False (nothing moved) when the range does not lie inside the area or the span is not whole
  // sectors.
  bool Read(uint64_t lba, std::span<uint8_t> out) const;
  bool Write(uint64_t lba, std::span<const uint8_t> in);
  size_t ChunksInUse() const { return chunks_.size(); }

 private:
  static constexpr uint32_t kChunkSectors = 128;
  static constexpr uint32_t kChunkBytes = kChunkSectors * kSectorBytes;
  bool InRange(uint64_t lba, size_t bytes) const;

  uint64_t sectorCount_;
  std::unordered_map<uint64_t, std::unique_ptr<uint8_t[]>> chunks_;
};

}  // namespace kx::sim
