// The RDT record that a drive's burn-in firmware leaves in flash, read from its pages and turned
// into the texts of the RDT log tree: the factory-bad file (".ms0") and the report file (".ms1")
// of each flash position and the block-by-block maximum-ECC table. Nothing here touches a drive
// or a file: the pages come in as spans (rdt_log.h reads them), the texts go out as strings.
//
// Everything comes from the drive, so every count and index is bounded: lists stop at the end of
// the pages given, a die or error record that names no die in use adds nothing, and a die in use
// outside the 16 report positions refuses the whole record. All multi-byte values of the pages are
// little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

inline constexpr size_t kRdtPositionCount = 16;  // 4 channels x 4 packages
inline constexpr size_t kRdtPageIndexAt = 796;
inline constexpr size_t kRdtPageIndexEntries = 10;
inline constexpr size_t kRdtInfoBytes = 1'040;  // what is kept of the information page
inline constexpr size_t kRdtDieEntryBytes = 32;
inline constexpr size_t kRdtMaxDieEntries = 128;
inline constexpr size_t kRdtErrorRecordBytes = 16;
inline constexpr size_t kRdtDriveNameAt = 24;
inline constexpr size_t kRdtDriveNameBytes = 120;
inline constexpr size_t kRdtMaxEccValuesAt = 16;
inline constexpr std::string_view kRdtMark = "RDTM";
inline constexpr std::string_view kRdtMaxEccMark = "RDTM_ECC";
inline constexpr const char* kRdtUnknownClock = "Unknown";

// Entries of the mark page's page index.
enum RdtIndexEntry : size_t {
  kRdtErrorPages = 0,
  kRdtFactoryBadPages = 1,
  kRdtIndexEntry2 = 2,
  kRdtWholeInfoPage = 3,
  kRdtDieInfoPage = 4,
  kRdtMaxEccPages = 5,
};

struct RdtPageRange {
  uint16_t start = 0;
  uint16_t count = 0;
};
using RdtPageIndex = std::array<RdtPageRange, kRdtPageIndexEntries>;

bool BeginsWith(std::span<const uint8_t> page, std::string_view text);
// The page index of a mark page; entries beyond a short page read as 0.
RdtPageIndex ParseRdtPageIndex(std::span<const uint8_t> markPage);

// The information page, of which the first 1,040 bytes are kept (zero beyond a shorter page).
class RdtInfoPage {
 public:
  explicit RdtInfoPage(std::span<const uint8_t> page);

  uint8_t Flags() const { return bytes_[6]; }  // bit 0 P07, bit 1 P05, bit 2 P06
  uint32_t TotalTicks() const;                 // 2.5 ms each
  uint8_t Temperature() const { return bytes_[12]; }
  uint8_t ClockIndex() const { return bytes_[13]; }
  uint8_t NotEmptyThreshold() const { return bytes_[15]; }
  uint8_t ErrBitsThreshold() const { return bytes_[16]; }
  uint16_t BadBlocksThreshold() const { return Le16(20); }
  uint16_t EccFailThreshold() const { return Le16(22); }
  uint16_t HighPageThreshold() const { return Le16(192); }
  uint8_t PositionFlags(size_t position) const { return bytes_[160 + position % 16]; }
  bool InheritMode() const { return bytes_[200] == 0x99; }
  // The version characters before its 0xAA end mark at 150..153; empty without one.
  std::string FirmwareVersion() const;
  // The drive name, or nullopt when it cannot be one folder name: empty, "." or "..", holding
  // "\", "/" or ":", or without a NUL byte within its 120 bytes.
  std::optional<std::string> DriveName() const;
  std::span<const uint8_t> Bytes() const { return bytes_; }

 private:
  uint16_t Le16(size_t at) const;
  std::array<uint8_t, kRdtInfoBytes> bytes_{};
};

struct RdtDieEntry {
  std::array<uint8_t, kRdtDieEntryBytes> bytes{};

  bool InUse() const { return bytes[0] & 0x80; }
  uint8_t Address() const { return bytes[0] & 0x7F; }  // the key error records use
  unsigned Channel() const { return (bytes[0] >> 4) & 7; }
  unsigned Lun() const { return (bytes[0] >> 3) & 1; }
  unsigned Bank() const { return bytes[0] & 7; }
};

struct RdtErrorRecord {
  std::array<uint8_t, kRdtErrorRecordBytes> bytes{};

  uint8_t Address() const { return bytes[0] & 0x7F; }
  unsigned Channel() const { return (bytes[0] >> 4) & 7; }
  unsigned Lun() const { return (bytes[0] >> 3) & 1; }
  unsigned Bank() const { return bytes[0] & 7; }
  unsigned BlockKind() const { return bytes[1] & 0x0F; }
  unsigned ErrorType() const { return bytes[1] >> 4; }
  uint16_t Page() const { return static_cast<uint16_t>(bytes[2] | bytes[3] << 8); }
  uint16_t Unit() const { return static_cast<uint16_t>(bytes[4] | bytes[5] << 8); }
  uint8_t Ecc() const { return bytes[6]; }
  unsigned Action() const { return bytes[7] & 0x0F; }
  uint8_t Temperature() const { return bytes[8]; }
  uint32_t Ticks() const;
};

// Die entries from byte 0 of the die page, up to the first entry with 0xAA in byte 0, 1 or 2, at
// most 128, never past the page.
std::vector<RdtDieEntry> ParseRdtDieEntries(std::span<const uint8_t> page);
// Error records from byte 0 of the error pages, up to the first record with 0xAA in byte 0, 7 or
// 8, never past the pages.
std::vector<RdtErrorRecord> ParseRdtErrorRecords(std::span<const uint8_t> pages);

// Where each die in use reports: position = channel + 4 x (bank / chip enables of the part), shown
// as "F" + package digit + channel digit.
class RdtPositions {
 public:
  // nullopt, with the reason in `why`, when the part has no chip enables or a die in use lies
  // outside the 16 positions (a channel above 3 or a package above 3).
  static std::optional<RdtPositions> Build(std::span<const RdtDieEntry> dies, unsigned chipEnables,
                                           std::string& why);

  bool Used(size_t position) const { return position < used_.size() && used_[position]; }
  // The position of the die in use with this die address (low seven bits).
  std::optional<size_t> PositionOf(uint8_t dieAddress) const;
  // The bank within its package (bank mod chip enables).
  unsigned BankInPackage(unsigned bank) const { return bank % chipEnables_; }

 private:
  unsigned chipEnables_ = 1;
  std::array<bool, kRdtPositionCount> used_{};
  std::array<std::optional<uint8_t>, 128> byAddress_{};
};

// "F%01d%01d": the package and the channel of a position.
std::string RdtPositionName(size_t position);

using RdtPositionTexts = std::array<std::string, kRdtPositionCount>;

// The factory-bad texts: the heading of each used position's ".ms0" file, then the lines of the
// factory-bad area (count x page size bytes); a byte whose die entry (list position
// channel x banks + bank) is missing or not in use adds nothing.
void StartFactoryBadTexts(const RdtPositions& positions, RdtPositionTexts& texts);
void AppendFactoryBadLines(std::span<const uint8_t> area, std::span<const RdtDieEntry> dies,
                           unsigned banks, const RdtPositions& positions, RdtPositionTexts& texts);

// The report text (".ms1") of every used position and its caption ("F00 [P05][P07]").
struct RdtReports {
  RdtPositionTexts texts;
  RdtPositionTexts captions;
};
RdtReports BuildRdtReports(const RdtInfoPage& info, std::span<const RdtDieEntry> dies,
                           std::span<const RdtErrorRecord> errors, const RdtPositions& positions);

// The block-by-block maximum-ECC table: a "Block No." column, then one column per page added. A
// block with no value byte on a page (a page too short for all blocks) gets an empty cell.
class RdtMaxEccTable {
 public:
  explicit RdtMaxEccTable(uint32_t blocks);
  void AddPage(std::span<const uint8_t> page);
  // Every line ended by CR LF.
  std::string Text() const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace kx
