// Three production steps that run the diagnostic program on a drive: the loader-block check
// learns the block numbers of the controller's four loader blocks (the download, the upload, the
// table steps and the bad-block rebuild need them), the block erase runs the program's erase
// task, and the pre-format runs its pre-format task, which builds the drive's bad-block
// information, after an optional erase and after writing back the erase-count tables and SMART
// block kept from the drive before the run.
//
// Each takes the port index first and the caller's work buffer second (at least 64 KB, 128 KB
// when erase counts are kept); a failed pre-format or loader-block check leaves the program's
// result block (the scan result records) at the start of the buffer. Settings, flash geometry and
// PortDevice record are the port's own.
#pragma once

#include <cstdint>
#include <span>

namespace kx {

inline constexpr uint16_t kNoLoaderBlock = 0xFFFF;
inline constexpr int kUploadItem = 9;  // with it, a drive without four loader blocks gets 0..3

// Pre-format option bits (task 3), besides the program load flags.
inline constexpr uint8_t kPreformatErase = 0x01;
inline constexpr uint8_t kPreformatLaterBad = 0x04;
inline constexpr uint8_t kPreformatAlways = 0x08;
inline constexpr uint8_t kPreformatRepairUsed = 0x10;
inline constexpr uint8_t kPreformatRdtPassed = 0x20;
inline constexpr uint8_t kPreformatEraseCountsKept = 0x40;
inline constexpr uint32_t kEraseCountWriteSectors = 128;

// True when the port has four loader blocks (found, sorted ascending; or 0, 1, 2, 3 by default
// with the Upload item enabled); false when the program load or the list read fails, or fewer
// than four different blocks were found and no default applies.
bool CheckLoaderBlock(int port, std::span<uint8_t> buffer, uint32_t address);

// 1 when the erase task finished with status 14, else 0.
int EraseBlocks(int port, std::span<uint8_t> buffer, uint32_t address);

// True when the pre-format task finished with status 10. The kept erase-count tables and SMART
// block are written back (and no longer kept) whether the task then passes or fails.
bool Preformat(int port, std::span<uint8_t> buffer, bool erase, bool laterBad, bool repairUsed,
               uint32_t address);

}  // namespace kx
