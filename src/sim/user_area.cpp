/*
 * Keeps the sectors in a map of chunks or in a file, and `file_` decides which at each transfer.
 * Read and Write check the range and move the data; HostRead and HostWrite put the armed faults
 * around them. Erased chunks go to a spare list with their old bytes, so Write has to clear a
 * chunk before using it for a partial write.
 */
#include "sim/user_area.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/linux/positional_io.h"

namespace kx::sim {

namespace {

// Calls piece(chunk index, offset in the chunk, offset in the transfer, length) for each part
// of a transfer of `bytes` bytes that starts at byte `start` of the area.
template <class Piece>
void ForEachChunkPiece(uint64_t start, size_t bytes, uint32_t chunkBytes, Piece piece) {
  // With 64 KB chunks, 1,024 bytes from byte 65,024 make two pieces: 512 at offset 65,024 of chunk
  // 0, then 512 at offset 0 of chunk 1.
  size_t done = 0;
  while (done < bytes) {
    const uint64_t at = start + done;
    const size_t inChunk = static_cast<size_t>(at % chunkBytes);
    const size_t n = std::min(bytes - done, static_cast<size_t>(chunkBytes) - inChunk);
    piece(at / chunkBytes, inChunk, done, n);
    done += n;
  }
}

}  // namespace

UserArea::~UserArea() {
  if (file_ >= 0) ::close(file_);
}

bool UserArea::BackWithFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Cutting to zero first drops old content; growing again leaves a hole that reads as zeros, so a
  // chunk never written needs no copy.
  bool ok = ::ftruncate(fd, 0) == 0 &&
            ::ftruncate(fd, static_cast<off_t>(sectorCount_ * kSectorBytes)) == 0;
  for (auto it = chunks_.begin(); ok && it != chunks_.end(); ++it) {
    const uint64_t at = it->first * kChunkBytes;
    // The last chunk may reach past the area, and writing it whole would lengthen the file. With
    // 200 sectors (102,400 bytes), chunk 1 starts at 65,536 and only 36,864 bytes are written.
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(kChunkBytes, sectorCount_ * kSectorBytes - at));
    ok = platform::linux_backend::WriteAt(fd, at, {it->second.get(), n});
  }
  if (!ok) {
    ::close(fd);
    return false;
  }
  // The members change only from here on, after every write has succeeded.
  if (file_ >= 0) ::close(file_);
  file_ = fd;
  chunks_.clear();
  return true;
}

bool UserArea::Erase() {
  for (auto& [index, chunk] : chunks_) spare_.push_back(std::move(chunk));
  chunks_.clear();
  return file_ < 0 || (::ftruncate(file_, 0) == 0 &&
                       ::ftruncate(file_, static_cast<off_t>(sectorCount_ * kSectorBytes)) == 0);
}

bool UserArea::InRange(uint64_t lba, size_t bytes) const {
  if (bytes % kSectorBytes != 0) return false;
  const uint64_t count = bytes / kSectorBytes;
  // Written as a subtraction so that `lba + count` cannot overflow. An empty transfer at the very
  // end of the area is in range.
  return lba <= sectorCount_ && count <= sectorCount_ - lba;
}

bool UserArea::Read(uint64_t lba, std::span<uint8_t> out) const {
  if (!InRange(lba, out.size())) return false;
  if (file_ >= 0) return platform::linux_backend::ReadAt(file_, lba * kSectorBytes, out);
  ForEachChunkPiece(lba * kSectorBytes, out.size(), kChunkBytes,
                    [&](uint64_t chunk, size_t inChunk, size_t done, size_t n) {
                      auto it = chunks_.find(chunk);
                      if (it == chunks_.end())
                        std::memset(out.data() + done, 0, n);
                      else
                        std::memcpy(out.data() + done, it->second.get() + inChunk, n);
                    });
  return true;
}

bool UserArea::Write(uint64_t lba, std::span<const uint8_t> in) {
  if (!InRange(lba, in.size())) return false;
  if (file_ >= 0) return platform::linux_backend::WriteAt(file_, lba * kSectorBytes, in);
  ForEachChunkPiece(lba * kSectorBytes, in.size(), kChunkBytes,
                    [&](uint64_t chunk, size_t inChunk, size_t done, size_t n) {
                      // Indexing the map inserts an empty slot for a chunk not yet held, which the
                      // test below then fills.
                      auto& slot = chunks_[chunk];
                      if (!slot) {
                        if (spare_.empty()) {
                          // Left uninitialised because its bytes are either cleared below or
                          // wholly overwritten by this write.
                          slot = std::make_unique_for_overwrite<uint8_t[]>(kChunkBytes);
                        } else {
                          slot = std::move(spare_.back());
                          spare_.pop_back();
                        }
                        // What this write does not cover reads as zeros.
                        if (n != kChunkBytes) std::memset(slot.get(), 0, kChunkBytes);
                      }
                      std::memcpy(slot.get() + inChunk, in.data() + done, n);
                    });
  return true;
}

template <class Each>
void UserArea::TakeFaults(UserAreaFaultKind kind, uint64_t lba, size_t bytes, Each each) {
  const uint64_t count = bytes / kSectorBytes;
  for (Armed& armed : faults_) {
    const UserAreaFault& f = armed.fault;
    // The order matters: `f.lba < lba` is ruled out before the unsigned subtraction. A transfer of
    // 8 sectors from LBA 100 hits faults at 100..107.
    if (f.kind != kind || f.lba < lba || f.lba - lba >= count) continue;
    if (f.times != 0 && armed.used >= f.times) continue;
    ++armed.used;
    each(f);
  }
}

HostTransfer UserArea::HostRead(uint64_t lba, std::span<uint8_t> out) {
  if (!InRange(lba, out.size())) return HostTransfer::OutOfRange;
  if (!faults_.empty()) {
    bool failed = false;
    // The callback only sets a flag, so each matching fault spends a use even when another has
    // already failed the read.
    TakeFaults(UserAreaFaultKind::ReadError, lba, out.size(),
               [&](const UserAreaFault&) { failed = true; });
    if (failed) return HostTransfer::MediumError;
  }
  if (!Read(lba, out)) return HostTransfer::MediumError;  // a backing file failed
  // Miscompares are taken only after the data has arrived, so a failed read spends none of their
  // uses.
  TakeFaults(UserAreaFaultKind::Miscompare, lba, out.size(), [&](const UserAreaFault& f) {
    // For a read from LBA 100, a fault at LBA 102 with `byteOffset` 5 changes byte 2 * 512 + 5 =
    // 1,029. The modulo keeps a larger offset inside its sector.
    out[(f.lba - lba) * kSectorBytes + f.byteOffset % kSectorBytes] ^= f.xorMask;
  });
  return HostTransfer::Done;
}

HostTransfer UserArea::HostWrite(uint64_t lba, std::span<const uint8_t> in) {
  if (!InRange(lba, in.size())) return HostTransfer::OutOfRange;
  bool failed = false;
  TakeFaults(UserAreaFaultKind::WriteError, lba, in.size(),
             [&](const UserAreaFault&) { failed = true; });
  // Returning before Write leaves the stored sectors as they were.
  if (failed) return HostTransfer::MediumError;
  if (!Write(lba, in)) return HostTransfer::MediumError;
  return HostTransfer::Done;
}

}  // namespace kx::sim
