/*
 * Turns the raw bytes of RDT record pages into tables and report texts, without touching the drive
 * or a file. The parsers copy their entries out of the page, so the caller may reuse its buffer.
 * RdtPositions then maps each die in use to a report position by channel and package, and the text
 * builders use that map to choose which position's text a line goes to. Texts only grow by
 * appending, so the order of the calls is the order of the lines in the finished files.
 */
#include "production/rdt_record.h"

#include <algorithm>
#include <cstring>

#include "kxlib/text_format.h"

namespace kx {

namespace {

constexpr size_t kVersionAt = 144;
constexpr size_t kVersionEndFirst = 150;  // the 0xAA after 6 characters
constexpr size_t kVersionEndLast = 153;   // ... after 9
// Closes the firmware version and also ends the lists of dies and error records.
constexpr uint8_t kEndMark = 0xAA;
// Indexed by the information page's clock index, so the order matters.
constexpr std::array<const char*, 5> kClockNames = {"250", "187.5", "150", "125", "93.75"};
constexpr const char* kRule = "-------------------------------------------------------\r\n";

// Does not check the length: the caller guarantees that at + 1 lies inside. Bytes 34 12 give
// 0x1234.
uint16_t Le16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t Le32(std::span<const uint8_t> bytes, size_t at) {
  // The upper half is widened before the shift; a 16-bit value would be promoted to signed int and
  // could overflow.
  return Le16(bytes, at) | uint32_t{Le16(bytes, at + 2)} << 16;
}

// " %2.2d:%2.2d:%2.2d" of a tick count (hours kept to 8 bits), without the leading blank.
std::string ClockText(uint32_t ticks) {
  // 400 ticks make a second: 1,470,400 ticks are 3,676 seconds, shown as "01:01:16". A run of 256
  // hours shows 00 hours again.
  const uint32_t seconds = ticks / 400;
  std::string text;
  AppendFormat(text, "%2.2d:%2.2d:%2.2d", static_cast<int>((seconds / 3600) % 256),
               static_cast<int>((seconds / 60) % 60), static_cast<int>(seconds % 60));
  return text;
}

void AppendHeader(const RdtInfoPage& info, std::string& t) {
  const std::string version = info.FirmwareVersion();
  if (!version.empty()) t += "RDT FIRMWARE VERVION : " + version + "\r\n";
  if (info.InheritMode()) {
    t += kRule;
    t += "[Inherit Mode]\r\n";
    t += kRule;
  }
  AppendFormat(t, "Bad Blocks Threshold (per Plane) = %d\r\n", info.BadBlocksThreshold());
  AppendFormat(t, "ECC Fail Blocks Threshold (per Die) = %d\r\n", info.EccFailThreshold());
  AppendFormat(t, "HighPage Prog Fail Blocks Threshold (per Plane) = %d\r\n",
               info.HighPageThreshold());
  AppendFormat(t, "Err_Bits_Over Threshold (per 1Kbits) = %d\r\n", info.ErrBitsThreshold());
  AppendFormat(t, "NOT EMPTY PAGE THRESHOLD (PER 1K) = %d\r\n", info.NotEmptyThreshold());
  t += "Err_Bits_Over Mark ECC Fail Bad Flag = 0\r\n";
  t += kRule;
  t += "TOTOAL TIME: " + ClockText(info.TotalTicks()) + "\r\n";
  AppendFormat(t, "AVG. TEMPERATURE: %d\r\n\r\n", info.Temperature());
  const uint8_t clock = info.ClockIndex();
  // The comparison keeps an index of 5 or more from reading past the table.
  AppendFormat(t, "SYSTEM CLOCK: %s\r\n",
               clock < kClockNames.size() ? kClockNames[clock] : kRdtUnknownClock);
  t += kRule;
  t += "====ERROR TYPE====\r\n";
  AppendFormat(t, "0 : Err_Bits_Over Mark ECC Fail Bad (Threshold:%d)\r\n",
               info.ErrBitsThreshold());
  t += "1 : ECC FAIL\r\n3 : PROGRAM FAIL\r\n4 : ERASE FAIL\r\n5 : EMPTY PAGE FAIL\r\n";
  AppendFormat(t, "6 : NOT EMPTY FAIL (Threshold:%d)\r\n", info.NotEmptyThreshold());
  t += "7 : ECC OVER -> ECC FAIL\r\n";
  t += kRule;
  t += "====ACTION====\r\n1 : READ\r\n2 : PROGRAM\r\n3 : ERASE\r\n";
  t += kRule;
  t += "====Error Code====\r\nP05 : BadBlock over spec\r\nP06 : UpperBlock over spec\r\n"
       "P07 : ECC fail Occur.\r\n";
  t += kRule;
}

void AppendDieLines(const RdtDieEntry& die, const RdtPositions& positions, std::string& t) {
  const auto& b = die.bytes;
  AppendFormat(t, "Bank: %1d(%d)  Ch: %1d, LUN: %1d    ID: %02X %02X %02X %02X %02X %02X %02X\r\n",
               die.Bank(), positions.BankInPackage(die.Bank()), die.Channel(), die.Lun(), b[1],
               b[2], b[3], b[4], b[5], b[6], b[7]);
  std::string pattern;
  const uint16_t failed = Le16(b, 12);
  // Lists the numbers of the set bits, lowest first: 0x0009 gives "0,3", and 0 leaves the list
  // empty.
  for (int bit = 0; bit < 16; ++bit) {
    if (!(failed & (1u << bit))) continue;
    if (!pattern.empty()) pattern += ',';
    pattern += std::to_string(bit);
  }
  // The percentage is kept in tenths in the low 9 bits, so 25 prints as 2.5% and the upper 7 bits
  // are ignored. Bytes 10 and 11 are in tenths too: 33 prints as 3.3.
  AppendFormat(t, "    Bad blocks:%04d(%2.1f%%)  Max A: %2.1f  Min V: %2.1f  Fail pattern:%s\r\n",
               Le16(b, 8), (Le16(b, 16) & 0x1FF) * 0.1, b[10] * 0.1, b[11] * 0.1, pattern.c_str());
}

// Adds one table row for an error record. A block unit stands for two blocks, unit * 2 on plane 0
// and unit * 2 + 1 on plane 1; kind 1 means the first, 2 the second and 3 both. Any other kind
// adds no row.
void AppendErrorLine(const RdtErrorRecord& e, const RdtPositions& positions, std::string& t) {
  const unsigned kind = e.BlockKind();
  if (kind < 1 || kind > 3) return;
  const std::string time = " " + ClockText(e.Ticks());
  const unsigned bank = e.Bank();
  const unsigned inPackage = positions.BankInPackage(bank);
  const unsigned unit = e.Unit();
  const bool withEcc = e.ErrorType() == 0;
  // Both block columns are filled here, and the row ends without an ECC value.
  if (kind == 3) {
    AppendFormat(t,
                 "%1d(%1d),%3d,%4d,   0&1,   0x%04x:%1d,  0x%04x,  0x%04x,%11d,%6x, %s,,     %4d,"
                 "       %5d,\r\n",
                 bank, inPackage, e.Channel(), e.Lun(), unit, kind, unit * 2, unit * 2 + 1,
                 e.ErrorType(), e.Page(), time.c_str(), e.Action(), e.Temperature());
    return;
  }
  // kind - 1 serves as the plane: unit 0x0010 with kind 2 gives plane 1 and block 0x0021. The
  // second block column stays blank to keep the columns in line.
  AppendFormat(t,
               "%1d(%1d),%3d,%4d,     %d,   0x%04x:%1d,  0x%04x,        ,%11d,%6x, %s,,     %4d,"
               "       %5d,",
               bank, inPackage, e.Channel(), e.Lun(), kind - 1, unit, kind, unit * 2 + (kind - 1),
               e.ErrorType(), e.Page(), time.c_str(), e.Action(), e.Temperature());
  if (withEcc) AppendFormat(t, "     %11d", e.Ecc());
  t += "\r\n";
}

void AppendInheritBanner(std::string& t) {
  const std::string rule = " " + std::string(108, '-') + "\r\n";
  t += rule;
  t += std::string(47, ' ') + "Not ReRDT Record" + std::string(50, ' ') + "\r\n";
  t += rule;
}

}  // namespace

bool BeginsWith(std::span<const uint8_t> page, std::string_view text) {
  // The length test comes first, so memcmp never reads past a page shorter than the text.
  return page.size() >= text.size() && std::memcmp(page.data(), text.data(), text.size()) == 0;
}

RdtPageIndex ParseRdtPageIndex(std::span<const uint8_t> markPage) {
  // Starts with all entries zero, so those beyond a short page read as start 0 and count 0.
  RdtPageIndex index{};
  for (size_t i = 0; i < index.size(); ++i) {
    const size_t at = kRdtPageIndexAt + 4 * i;
    if (at + 4 > markPage.size()) break;
    // Each entry takes 4 bytes: the start page, then the page count.
    index[i] = {Le16(markPage, at), Le16(markPage, at + 2)};
  }
  return index;
}

RdtInfoPage::RdtInfoPage(std::span<const uint8_t> page) {
  std::copy_n(page.begin(), std::min(page.size(), bytes_.size()), bytes_.begin());
}

uint16_t RdtInfoPage::Le16(size_t at) const {
  // The kx:: is needed: a plain Le16 here would name this member function, not the helper above.
  return kx::Le16(bytes_, at);
}

uint32_t RdtInfoPage::TotalTicks() const {
  return Le32(bytes_, 8);
}

std::string RdtInfoPage::FirmwareVersion() const {
  // The first end mark found sets the length: a mark at byte 152 gives 8 characters. With no mark
  // in range the version is empty, and AppendHeader leaves its line out.
  for (size_t end = kVersionEndFirst; end <= kVersionEndLast; ++end)
    if (bytes_[end] == kEndMark)
      return {reinterpret_cast<const char*>(bytes_.data()) + kVersionAt, end - kVersionAt};
  return {};
}

std::optional<std::string> RdtInfoPage::DriveName() const {
  const auto field = std::span(bytes_).subspan(kRdtDriveNameAt, kRdtDriveNameBytes);
  const auto end = std::find(field.begin(), field.end(), 0);
  // A field filled to its last byte has no end and is refused, not cut.
  if (end == field.end()) return std::nullopt;
  std::string name(field.begin(), end);
  // The caller uses the name as one folder name. An empty name, the dot names, or one with a
  // separator or colon would lead to another folder.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("\\/:") != std::string::npos)
    return std::nullopt;
  return name;
}

uint32_t RdtErrorRecord::Ticks() const {
  return Le32(bytes, 12);
}

// Keeps the entries in page order and includes dies not in use, because AppendFactoryBadLines
// finds a die by its index in this list. Skipping one would shift all the dies after it.
std::vector<RdtDieEntry> ParseRdtDieEntries(std::span<const uint8_t> page) {
  std::vector<RdtDieEntry> dies;
  for (size_t at = 0; at + kRdtDieEntryBytes <= page.size() && dies.size() < kRdtMaxDieEntries;
       at += kRdtDieEntryBytes) {
    const auto entry = page.subspan(at, kRdtDieEntryBytes);
    // An end mark in any of the first three bytes ends the list; that entry is not kept.
    if (entry[0] == kEndMark || entry[1] == kEndMark || entry[2] == kEndMark) break;
    RdtDieEntry& die = dies.emplace_back();
    std::copy(entry.begin(), entry.end(), die.bytes.begin());
  }
  return dies;
}

// The pages are read as one continuous run of records. An end mark in byte 0, 7 or 8 of a record
// stops the parsing of all that follows, and a partial record at the end is dropped.
std::vector<RdtErrorRecord> ParseRdtErrorRecords(std::span<const uint8_t> pages) {
  std::vector<RdtErrorRecord> records;
  for (size_t at = 0; at + kRdtErrorRecordBytes <= pages.size(); at += kRdtErrorRecordBytes) {
    const auto record = pages.subspan(at, kRdtErrorRecordBytes);
    if (record[0] == kEndMark || record[7] == kEndMark || record[8] == kEndMark) break;
    RdtErrorRecord& e = records.emplace_back();
    std::copy(record.begin(), record.end(), e.bytes.begin());
  }
  return records;
}

// Several dies may share a position. One die in use outside channels 0 to 3 or packages 0 to 3
// rejects the whole list, with the reason in why.
std::optional<RdtPositions> RdtPositions::Build(std::span<const RdtDieEntry> dies,
                                                unsigned chipEnables, std::string& why) {
  if (chipEnables == 0) {
    why = "the flash part has no chip enables";
    return std::nullopt;
  }
  RdtPositions p;
  p.chipEnables_ = chipEnables;
  for (const RdtDieEntry& die : dies) {
    // Entries not in use are passed over before the range check, so odd values in them cannot
    // cause a refusal.
    if (!die.InUse()) continue;
    const unsigned package = die.Bank() / chipEnables;
    if (die.Channel() > 3 || package > 3) {
      why.clear();
      AppendFormat(why, "die 0x%02X (channel %u, package %u) lies outside the report positions",
                   die.bytes[0], die.Channel(), package);
      return std::nullopt;
    }
    // With 4 chip enables, bank 5 lies in package 1; on channel 2 that gives 2 + 4 * 1 = 6, which
    // RdtPositionName shows as "F12".
    const auto position = static_cast<uint8_t>(die.Channel() + 4 * package);
    p.used_[position] = true;
    p.byAddress_[die.Address()] = position;
  }
  return p;
}

std::optional<size_t> RdtPositions::PositionOf(uint8_t dieAddress) const {
  // The mask keeps the index within 0 to 127, so 0x85 is looked up as 0x05. The callers skip a die
  // or record that has no position.
  return byAddress_[dieAddress & 0x7F];
}

std::string RdtPositionName(size_t position) {
  std::string name;
  AppendFormat(name, "F%01d%01d", static_cast<int>(position / 4), static_cast<int>(position % 4));
  return name;
}

// Call this before AppendFactoryBadLines, which appends below the heading. A used position without
// bad blocks keeps the heading alone.
void StartFactoryBadTexts(const RdtPositions& positions, RdtPositionTexts& texts) {
  for (size_t p = 0; p < kRdtPositionCount; ++p)
    if (positions.Used(p)) texts[p] = "====================Factory Bad====================\r\n";
}

void AppendFactoryBadLines(std::span<const uint8_t> area, std::span<const RdtDieEntry> dies,
                           unsigned banks, const RdtPositions& positions, RdtPositionTexts& texts) {
  // The offset carries the address: bits 12 and 13 the channel, bits 9 to 11 the bank, the low 9
  // bits times 4 the first unit. Offset 0x1A03 means channel 1, bank 5, units 12 to 15. A byte of
  // 0x08 there has code 2 for k = 1, which reports unit 0x000d and block 0x001b.
  for (size_t at = 0; at < area.size(); ++at) {
    const uint8_t codes = area[at];
    if (codes == 0) continue;
    const unsigned channel = (at >> 12) & 3;
    const unsigned bank = (at >> 9) & 7;
    const unsigned first = (at * 4) & 0x7FF;
    // Assumes the die list runs channel by channel with banks entries each: with 8 banks, channel
    // 1 and bank 5 give entry 13. Bytes for a die beyond the list or not in use are skipped.
    const size_t entry = size_t{channel} * banks + bank;
    if (entry >= dies.size() || !dies[entry].InUse()) continue;
    const auto position = positions.PositionOf(dies[entry].Address());
    if (!position) continue;
    std::string& t = texts[*position];
    const unsigned inPackage = positions.BankInPackage(bank);
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned unit = first + k;
      // Two bits for each unit, lowest pair first; 0 means no bad block.
      switch ((codes >> (2 * k)) & 3) {
        case 1:
          AppendFormat(t, "Bank:%d  unit:0x%04x:1  block:0x%04x\r\n", inPackage, unit, unit * 2);
          break;
        case 2:
          AppendFormat(t, "Bank:%d  unit:0x%04x:2  block:0x%04x\r\n", inPackage, unit,
                       unit * 2 + 1);
          break;
        case 3:
          AppendFormat(t, "Bank:%d  unit:0x%04x:3  block:0x%04x,0x%04x\r\n", inPackage, unit,
                       unit * 2, unit * 2 + 1);
          break;
        default:
          break;
      }
    }
  }
}

RdtReports BuildRdtReports(const RdtInfoPage& info, std::span<const RdtDieEntry> dies,
                           std::span<const RdtErrorRecord> errors, const RdtPositions& positions) {
  RdtReports r;
  for (size_t p = 0; p < kRdtPositionCount; ++p)
    if (positions.Used(p)) AppendHeader(info, r.texts[p]);
  for (const RdtDieEntry& die : dies) {
    if (!die.InUse()) continue;
    if (const auto p = positions.PositionOf(die.Address()))
      AppendDieLines(die, positions, r.texts[*p]);
  }
  // This loop also writes the column headings, so it has to stay between the die lines and the
  // error rows.
  for (size_t p = 0; p < kRdtPositionCount; ++p) {
    if (!positions.Used(p)) continue;
    const uint8_t flags = info.PositionFlags(p);
    r.captions[p] = RdtPositionName(p) + " ";
    // The tags follow the P numbers, not the bit order: flags 0x03 at position 0 give "F00
    // [P05][P07]".
    if (flags & 0x02) r.captions[p] += "[P05]";
    if (flags & 0x04) r.captions[p] += "[P06]";
    if (flags & 0x01) r.captions[p] += "[P07]";
    r.texts[p] +=
        "================RDT Bad==================\r\n"
        "Bank, Ch, LUN, Plane, Block unit, Block 1, Block 2, Error type,  Page,       time,   "
        "Action, Temperature, Ecc Information\r\n";
  }
  // Rows keep the order of the records on the pages; nothing is sorted.
  for (const RdtErrorRecord& e : errors)
    if (const auto p = positions.PositionOf(e.Address()))
      AppendErrorLine(e, positions, r.texts[*p]);
  if (info.InheritMode())
    for (size_t p = 0; p < kRdtPositionCount; ++p)
      if (positions.Used(p)) AppendInheritBanner(r.texts[p]);
  return r;
}

RdtMaxEccTable::RdtMaxEccTable(uint32_t blocks) : lines_(size_t{blocks} + 1) {
  lines_[0] = "Block No.";
  for (uint32_t b = 0; b < blocks; ++b) lines_[b + 1] = std::to_string(b);
}

void RdtMaxEccTable::AddPage(std::span<const uint8_t> page) {
  // A page too short to reach the values adds no column at all.
  if (page.size() < kRdtMaxEccValuesAt) return;
  AppendFormat(lines_[0], ",CE%d/Ch%d", page[8], page[9]);
  const auto values = page.subspan(kRdtMaxEccValuesAt);
  for (size_t b = 0; b + 1 < lines_.size(); ++b) {
    // The comma is added even where the page has no value for the block, so later columns stay
    // aligned.
    lines_[b + 1] += ',';
    // Values are signed bytes: 0xFF is written as -1.
    if (b < values.size()) lines_[b + 1] += std::to_string(static_cast<int8_t>(values[b]));
  }
}

std::string RdtMaxEccTable::Text() const {
  std::string text;
  for (const auto& line : lines_) text += line + "\r\n";
  return text;
}

}  // namespace kx
