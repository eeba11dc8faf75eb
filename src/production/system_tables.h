// System table readback and the table checks: after the download the drive's own tables live in
// its loader blocks (the configuration page, the defect and early-bad tables, per-unit block
// tables) and, for one controller id, in a later-bad list its firmware keeps. These steps read
// them back through the drive's firmware into the port's run context and buffers, and judge them
// for the "Check Tables" items.
//
// What the readback learns about the flash goes into the port's run context (its FlashParam
// copy), never into the station-wide record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kxlib/config_page.h"
#include "kxlib/drive_data.h"

namespace kx {

inline constexpr uint32_t kConfigReadSectors = 8;  // the configuration page: 4 KB
inline constexpr size_t kBlockTableSlotBytes = 4'096;
inline constexpr size_t kBlockTableBytes = 131'072;  // one unit die's accumulated tables
inline constexpr uint32_t kLaterBadListSectors = 64;
inline constexpr size_t kLaterBadBanks = 8;  // the bank stride of the counter table
inline constexpr size_t kLaterBadCounters = 7;

// Reads the configuration page from controller memory into the port's flash parameters and
// loader blocks, then the first loader block whose page 0 is the information page for the part
// number, page map, timing and file table. False only when the configuration page cannot be
// read. `table` gets the file table of the information page (count 0 when none was found).
bool ReadSystemConfigPage(int port, std::span<uint8_t> buffer);
bool ReadSystemConfigPage(int port, std::span<uint8_t> buffer, LoaderFileTableRecord& table);

// The USB identity of the controller's configuration page (read into the buffer), laid out as
// a USB image's header page: the names and serial number the maker's USB device carries once it
// runs a downloaded USB image. Nullopt when the page cannot be read.
std::optional<UsbIdentityText> ReadConfigUsbIdentity(int port, std::span<uint8_t> buffer);

// The "Check Tables" items: leaves loader mode (so the firmware, not a program, answers), reads
// the configuration back, then reads the code pages of groups 1, 2 and (with the first
// configuration flag) 3 from the first loader block through the firmware and compares their
// signatures, once per entry of the information page's file table and at least once. False, with
// byte 0 of the buffer the first group that differed, when a page carries no signature: a page
// that could not be read carries none, so it fails the check too.
bool CheckTables(int port, std::span<uint8_t> buffer);

// Reads the defect and early-bad tables into the port's DefectTableBuf and EarlyTableBuf and,
// when the system table page carries its signature, each unit die's block tables into its slot of
// BlockTableBuf (2 x unit + die; units beyond the buffer's 16 slots are left out). False when no
// loader block's page 0 is the information page.
bool ReadSystemTables(int port, std::span<uint8_t> buffer);

// The counter table of ReportLaterBad: channels x 8 banks x 7 counters.
inline size_t LaterBadCounterIndex(unsigned channel, unsigned bank, unsigned counter) {
  return (size_t{channel} * kLaterBadBanks + bank) * kLaterBadCounters + counter;
}

// Counts the firmware's later-bad lists (controller id "T72" only) per channel, bank and kind:
// counter 0 early bad and unknown kinds, 1 erase fail, 2 program fail, 3 ECC fail, 4 ECC over,
// 6 the channels an entry marks. `counters` holds channels x 8 x 7 values (cleared by the
// caller); a channel or bank beyond it is not counted. With `heading`, the five kind lines are
// appended to it.
void ReportLaterBad(int port, std::span<uint8_t> buffer, std::span<int32_t> counters,
                    std::span<int32_t, kLaterBadCounters> totals, std::string* heading);

}  // namespace kx
