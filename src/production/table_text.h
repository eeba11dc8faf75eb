// The two table text files of the table mode: the defect table text (`DefectTableText`) and the
// later-bad table text (`LaterTableText`), with the page sets they stand for. Both are 8-bit
// text with lines ended by CR LF.
//
// Defect table page set (`DefectTablePage`): per channel page, the defect-table signature, then
// 4-byte entries from byte 16 up to the end mark: a 16-bit value (least significant byte first)
// and two bytes. 0xA0FB marks a bank (byte 2 the bank), 0xD1FE ends the channel's list, any other
// value is a bad block (byte 2 two 4-bit fields, byte 3 a code).
//
// Later-bad page (`LaterTablePage`): per channel page, the later-bad signature, the 16-bit entry
// count at 16, then 4-byte entries from byte 32: block number, a one-digit code, one unused byte.
//
// A text the station reads is checked whole before anything is done with it, and refused (with
// the reason) when it is not one the format allows or would not fit: an entry outside a
// channel, a channel beyond the drive's or out of order, a bank beyond 7 or a die beyond 3, a
// channel's entries beyond its page, a malformed field, a later-bad unit without a block number.
// So a refused file never changes a drive.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kxlib/flash_param.h"

namespace kx {

// --- Defect table text ---
// The geometry comes from `flash` (Channels, SectorsPerPage); the page set holds
// Channels x SectorsPerPage x 512 bytes.

// The text: the version line ("V#%d" of the version, then "V#10", for the versions 11, 12, 20,
// 21 and 30; "V#10" alone for others), then for each channel whose page begins with 0xE9 its
// "C#0<c>" and entries ("B#0<bank>" after a CR LF, "U#hhhh,nn,c"), CR LF between channels.
std::string FormatDefectTableText(std::span<const uint8_t> pageSet, const FlashParamRecord& flash,
                                  int version);

// Fills the page set (cleared first) from the text. With a version-21 text read for version 12,
// an entry whose code differs from its channel's digit is dropped. False, with the reason in
// `error` and the page set zero, for a text the station refuses.
bool ParseDefectTableText(std::string_view text, std::span<uint8_t> pageSet,
                          const FlashParamRecord& flash, int version, std::string& error);

// The file forms: false for an empty path, a file that cannot be written (replaced whole) or
// read (a regular file of at most 16 MB), or a text that is refused (a debug line says why).
bool WriteDefectTableText(std::span<const uint8_t> pageSet, const FlashParamRecord& flash,
                          const std::string& path, int version);
bool ReadDefectTableText(std::span<uint8_t> pageSet, const FlashParamRecord& flash,
                         const std::string& path, int version);

// --- Later-bad table text ---
inline constexpr size_t kLaterTableBanks = 8;
inline constexpr size_t kLaterTableDies = 4;
inline constexpr size_t kLaterEntriesAt = 32;
inline constexpr size_t kLaterCountAt = 16;

// "V#<version>" and CR LF for the versions 11, 12, 20, 21 and 30; CR LF alone for others.
std::string LaterTableVersionLine(int version);
// One unit: "B#0<bank>", "D#0<die>", "S#hhhh", each with CR LF, then one line per channel:
// "C#0<c>", and when the channel's page carries the later-bad signature "T#hhhh," and its
// entries "U#hhhh,c" (as many as the count says, no further than the page).
void AppendLaterTableUnit(std::string& text, unsigned bank, unsigned die, uint16_t block,
                          std::span<const uint8_t> pageSet, const FlashParamRecord& flash);

struct LaterTableEntry {
  uint16_t Block = 0;
  uint8_t Code = 0;
  bool operator==(const LaterTableEntry&) const = default;
};
// One "T#" line: the channel's count and the entries that follow it on its line.
struct LaterTableChannel {
  uint8_t Channel = 0;
  uint16_t Count = 0;
  std::vector<LaterTableEntry> Entries;
  bool operator==(const LaterTableChannel&) const = default;
};
// A unit from its "B#" field to the next one: its bank, its (last) die and its "T#" lines.
struct LaterTableUnit {
  uint8_t Bank = 0;
  uint8_t Die = 0;
  std::vector<LaterTableChannel> Channels;
  bool operator==(const LaterTableUnit&) const = default;
};
struct LaterTableFile {
  std::vector<uint16_t> SystemEntries;  // the "S#" blocks in file order
  std::array<std::array<std::optional<uint16_t>, kLaterTableDies>, kLaterTableBanks> BlockTable{};
  std::vector<LaterTableUnit> Units;
};

// Reads the fields B, C, D, S, T, U (each a letter, "#" and its fixed form, read whole; other
// characters are passed over), after an optional "V#nn" version. nullopt, with the reason in
// `error`, for a text the station refuses.
std::optional<LaterTableFile> ParseLaterTableText(std::string_view text,
                                                  const FlashParamRecord& flash,
                                                  std::string& error);

// The system table page set: 0xFF, the system-page signature at 0 and the "S#" blocks as 16-bit
// entries 4 bytes apart from byte 16 of channel 0's page.
void BuildSystemTablePageSet(const LaterTableFile& file, std::span<uint8_t> pageSet,
                             const FlashParamRecord& flash);
// A unit's later-bad page set: 0xFF, and for each "T#" line the channel's page with the
// signature, the count and the entries (fourth byte 0xFF).
void BuildLaterTablePageSet(const LaterTableUnit& unit, std::span<uint8_t> pageSet,
                            const FlashParamRecord& flash);

}  // namespace kx
