// The drive's user sectors, stored sparsely: only 64 KB chunks that were written take memory, and
// a sector never written reads as zeros. A 64 KB transfer on a 128-sector boundary touches one
// chunk, so host-side transfers run at close to memcpy speed. The area can be kept in a sparse
// file instead (BackWithFile), so that outside tools (fsck.fat, mtools) read the drive's content.
//
// Faults at given LBAs hit the host's sector commands (HostRead, HostWrite), never Read and Write
// (which tests use to look at and prepare the content):
// - WriteError: a write that covers the LBA fails with a medium error and writes nothing.
// - ReadError: a read that covers the LBA fails with a medium error and moves nothing.
// - Miscompare: a read that covers the LBA answers byte `byteOffset` of that sector XOR `xorMask`;
//   the stored sector stays right.
// A fault hits the next `times` transfers that cover its LBA (0: every one, for ever).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace kx::sim {

constexpr uint32_t kSectorBytes = 512;

enum class UserAreaFaultKind : uint8_t { WriteError, ReadError, Miscompare };

struct UserAreaFault {
  UserAreaFaultKind kind = UserAreaFaultKind::ReadError;
  uint64_t lba = 0;
  uint32_t byteOffset = 0;  // Miscompare: 0..511
  uint8_t xorMask = 0x01;   // Miscompare
  uint32_t times = 0;
};

enum class HostTransfer : uint8_t { Done, OutOfRange, MediumError };

class UserArea {
 public:
  explicit UserArea(uint64_t sectorCount) : sectorCount_(sectorCount) {}
  ~UserArea();
  UserArea(const UserArea&) = delete;
  UserArea& operator=(const UserArea&) = delete;

  // From now on the sectors live in this file, made sparse at the area's size (an existing file
  // is cut to it), with what the area held copied in. False, with nothing changed, when the file
  // cannot be made.
  bool BackWithFile(const std::filesystem::path& file);

  uint64_t SectorCount() const { return sectorCount_; }
  // False (nothing moved) when the range does not lie inside the area or the span is not whole
  // sectors.
  bool Read(uint64_t lba, std::span<uint8_t> out) const;
  bool Write(uint64_t lba, std::span<const uint8_t> in);
  size_t ChunksInUse() const { return chunks_.size(); }
  // Every sector reads as zeros again (a whole-drive erase); the faults stay. False when a
  // backing file cannot be cut back.
  bool Erase();

  // The host's sector commands: the range check, then the faults, then the data.
  HostTransfer HostRead(uint64_t lba, std::span<uint8_t> out);
  HostTransfer HostWrite(uint64_t lba, std::span<const uint8_t> in);
  void AddFault(const UserAreaFault& fault) { faults_.push_back({fault, 0}); }
  void ClearFaults() { faults_.clear(); }

 private:
  struct Armed {
    UserAreaFault fault;
    uint32_t used;
  };
  // The armed faults of this kind that a transfer hits; each is used up by one.
  template <class Each>
  void TakeFaults(UserAreaFaultKind kind, uint64_t lba, size_t bytes, Each each);

  static constexpr uint32_t kChunkSectors = 128;
  static constexpr uint32_t kChunkBytes = kChunkSectors * kSectorBytes;
  bool InRange(uint64_t lba, size_t bytes) const;

  uint64_t sectorCount_;
  int file_ = -1;  // the backing file, or -1: the chunks hold the sectors
  std::unordered_map<uint64_t, std::unique_ptr<uint8_t[]>> chunks_;
  // Chunks an erase let go, kept for the next writes: a round erases and rewrites every drive,
  // and giving their memory back to the system made each rewrite fault it in anew.
  std::vector<std::unique_ptr<uint8_t[]>> spare_;
  std::vector<Armed> faults_;
};

}  // namespace kx::sim
