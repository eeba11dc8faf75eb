/*
 * Converts defect tables and later-bad tables between the bytes of their flash pages and text, in
 * both directions. Defect text goes straight into a page set through DefectPageWriter; later-bad
 * text is first parsed into a LaterTableFile, from which BuildSystemTablePageSet and
 * BuildLaterTablePageSet make the pages. Both parsers read through a Cursor, but the defect parser
 * skips blanks between the characters of an entry, while the later-bad parser needs a field's
 * characters side by side and gives line ends a meaning. A malformed field refuses the whole text.
 */
#include "production/table_text.h"

#include <algorithm>
#include <cstdio>

#include "kxlib/debug_print.h"
#include "kxlib/text_and_bytes.h"
#include "platform/file_replace.h"
#include "platform/regular_file.h"
#include "production/code_pages.h"

namespace kx {

namespace {

constexpr int kEnd = -1;
// Stored low byte first, so in a page this mark is FB A0 and kEndMark is FE D1, the bytes
// DefectPageWriter is given. Both sit where a block number would, which is why the parser refuses
// these two values as blocks.
constexpr uint16_t kBankMarker = 0xA0FB;
constexpr uint16_t kEndMark = 0xD1FE;
// Has to equal kCodePageSignatureBytes, where DefectPageWriter starts its entries, or a page
// written from text would be formatted out of step.
constexpr size_t kDefectEntriesAt = 16;
constexpr size_t kEntryBytes = 4;
constexpr size_t kSystemEntriesAt = 16;
constexpr int kOwnVersionLine = 10;
constexpr int kFilterFileVersion = 21;  // a version-21 text read for version 12 ...
constexpr int kFilterCallerVersion = 12;

// The firmware versions whose tables carry their own version line.
bool HasVersionLine(int version) {
  return version == 11 || version == 12 || version == 20 || version == 21 || version == 30;
}

std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// Values 10 to 15 come out as ':' to '?', not as letters: 11 gives ';'. NibbleOf reads them back.
char Digit(unsigned value) {
  return static_cast<char>('0' + value);
}

// A reading position in a text; characters are 8-bit.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  size_t At() const { return at_; }
  bool AtEnd() const { return at_ >= text_.size(); }
  // The unsigned cast keeps a byte 0xFF at 255; as a signed char it would equal kEnd and end the
  // text early.
  int Peek() const { return AtEnd() ? kEnd : static_cast<unsigned char>(text_[at_]); }
  int Next() { return AtEnd() ? kEnd : static_cast<unsigned char>(text_[at_++]); }
  static bool IsBlank(int c) { return c == '\r' || c == '\n' || c == ' '; }
  int NextNonBlank() {
    while (IsBlank(Peek())) ++at_;
    return Next();
  }
  // True when the next characters are `expected`; they are taken.
  bool Take(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }
  // The line (1-based) of the last character taken, for messages.
  size_t Line() const {
    const auto upTo = text_.substr(0, std::min(at_, text_.size()));
    return 1 + static_cast<size_t>(std::count(upTo.begin(), upTo.end(), '\n'));
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// A character '0'..'?' as its 4-bit value (the writers put '0' + value).
std::optional<uint8_t> NibbleOf(int c) {
  if (c < '0' || c > '?') return std::nullopt;
  return static_cast<uint8_t>(c - '0');
}

std::optional<uint8_t> DigitOf(int c) {
  if (c < '0' || c > '9') return std::nullopt;
  return static_cast<uint8_t>(c - '0');
}

// Four hexadecimal digits, each taken by `next`.
template <class Next>
std::optional<uint16_t> Hex4Of(Next next) {
  // The callable decides whether blanks may stand between the digits. The end is tested before the
  // cast to char, which would turn kEnd into an ordinary character. Digits taken before a bad one
  // are not given back, so callers refuse the text and do not try again.
  uint16_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = next();
    const auto digit = c == kEnd ? std::nullopt : HexDigitValue(static_cast<char>(c));
    if (!digit) return std::nullopt;
    value = static_cast<uint16_t>(value << 4 | *digit);
  }
  return value;
}

bool Refuse(std::string& error, const Cursor& cursor, const std::string& why) {
  error = "line " + std::to_string(cursor.Line()) + ": " + why;
  return false;
}

// --- Defect table page set writer ---

// Writes the entries of a defect text into a page set, channel by channel, never past the page
// of the channel being written.
class DefectPageWriter {
 public:
  DefectPageWriter(std::span<uint8_t> pageSet, size_t pageBytes)
      : set_(pageSet), pageBytes_(pageBytes), end_(pageBytes) {}

  bool ChannelOpen() const { return channel_ >= 0; }
  int Channel() const { return channel_; }
  // Put does not check the page end, so callers must ask here before writing an entry.
  bool HasRoom(size_t bytes) const { return pos_ + bytes <= end_; }

  // Ends the list before it (FE D1, where it fits) and starts channel c's page.
  void StartChannel(unsigned c) {
    // Channels have to come in rising order, since `pos_` then only moves forward and no finished
    // page is overwritten. The end mark is left out when the list before runs right up to this
    // page. With channel 1 as the first, `pos_` is still 0 and the mark goes to the start of
    // channel 0's page.
    const size_t start = size_t{c} * pageBytes_;
    if (c != 0 && pos_ + 2 <= start) Put({0xFE, 0xD1});
    pos_ = start;
    end_ = start + pageBytes_;
    channel_ = static_cast<int>(c);
    PutSignature(set_.subspan(pos_), kDefectTableSignature);
    pos_ += kCodePageSignatureBytes;
  }
  void Put(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) set_[pos_++] = b;
  }
  // The end of the last list: FE D1 00, as far as the page has room.
  void Finish() {
    for (uint8_t b : {uint8_t{0xFE}, uint8_t{0xD1}, uint8_t{0x00}})
      if (pos_ < end_) set_[pos_++] = b;
  }

 private:
  std::span<uint8_t> set_;
  size_t pageBytes_;
  size_t pos_ = 0;
  size_t end_;
  int channel_ = -1;
};

// One "U" entry: "#hhhh,nn,c" with blanks allowed between the characters.
struct DefectEntry {
  uint16_t block = 0;
  uint8_t nibbles = 0;
  int codeChar = 0;
};

std::optional<DefectEntry> ReadDefectEntry(Cursor& c) {
  DefectEntry e;
  if (c.NextNonBlank() != '#') return std::nullopt;
  const auto block = Hex4Of([&] { return c.NextNonBlank(); });
  if (!block || c.NextNonBlank() != ',') return std::nullopt;
  const auto high = NibbleOf(c.NextNonBlank());
  const auto low = NibbleOf(c.NextNonBlank());
  if (!high || !low || c.NextNonBlank() != ',') return std::nullopt;
  e.codeChar = c.NextNonBlank();
  if (!DigitOf(e.codeChar)) return std::nullopt;
  e.block = *block;
  e.nibbles = static_cast<uint8_t>(*high << 4 | *low);
  return e;
}

// --- Later-bad text fields ---

// Reads "#0<d>" after a B, C or D; the digit's value.
std::optional<uint8_t> ReadSmallField(Cursor& c) {
  if (!c.Take("#0")) return std::nullopt;
  return DigitOf(c.Next());
}

std::optional<uint16_t> ReadHexField(Cursor& c) {
  if (!c.Take("#")) return std::nullopt;
  return Hex4Of([&] { return c.Next(); });
}

}  // namespace

// --- Defect table text ---

std::string FormatDefectTableText(std::span<const uint8_t> pageSet, const FlashParamRecord& flash,
                                  int version) {
  std::string text;
  // Version 21 gives "V#21V#10", version 10 just "V#10". The parser takes the first number as the
  // file's version.
  if (HasVersionLine(version)) text += "V#" + std::to_string(version);
  text += "V#" + std::to_string(kOwnVersionLine) + "\r\n";
  for (unsigned c = 0; c < flash.Channels; ++c) {
    if (c > 0) text += "\r\n";
    const auto page = ChannelPage(pageSet, flash, c);
    if (page.empty() || page[0] != kDefectTableSignature[0]) continue;
    text += "C#0";
    text += Digit(c);
    for (size_t at = kDefectEntriesAt; at + kEntryBytes <= page.size(); at += kEntryBytes) {
      const uint16_t value = Le16At(page, at);
      if (value == kEndMark) break;
      if (value == kBankMarker) {
        text += "\r\nB#0";
        text += Digit(page[at + 2]);
        continue;
      }
      // The bytes 34 12 B3 02 become "U#1234,;3,2". A code above 7 is written as '9', so 8 or 0xFF
      // comes back from the text as 9.
      text += "U#" + Hex4(value) + ",";
      text += Digit(page[at + 2] >> 4);
      text += Digit(page[at + 2] & 0x0F);
      text += ',';
      text += page[at + 3] > 7 ? '9' : Digit(page[at + 3]);
    }
  }
  return text;
}

bool ParseDefectTableText(std::string_view text, std::span<uint8_t> pageSet,
                          const FlashParamRecord& flash, int version, std::string& error) {
  const size_t setBytes = PageSetBytes(flash);
  if (setBytes == 0 || pageSet.size() < setBytes) {
    error = "the drive's page set does not fit the buffer";
    return false;
  }
  const auto set = pageSet.first(setBytes);
  std::fill(set.begin(), set.end(), 0);
  // Clears the set again, so a refused text leaves zeros and no half-filled pages. The size error
  // above differs: it returns before the set is touched.
  auto refuse = [&](const Cursor& c, const std::string& why) {
    std::fill(set.begin(), set.end(), 0);
    return Refuse(error, c, why);
  };

  Cursor c(text);
  // The version line: "V#", the two-digit version, two characters.
  const bool marked = c.Take("V#");
  const auto tens = DigitOf(c.NextNonBlank());
  const auto ones = DigitOf(c.NextNonBlank());
  if (!marked || !tens || !ones) return refuse(c, "no version V#nn at the start");
  const int fileVersion = *tens * 10 + *ones;
  // Skips the line end after "V#10". In "V#21V#10" it skips the second "V#", and the loop then
  // passes over the "10" as other characters.
  c.Next();
  c.Next();

  const bool filter = fileVersion == kFilterFileVersion && version == kFilterCallerVersion;
  DefectPageWriter w(set, PageBytes(flash));
  for (int ch = c.NextNonBlank(); ch != kEnd; ch = c.NextNonBlank()) {
    switch (ch) {
      case 'C': {
        if (!c.Take("#0")) return refuse(c, "malformed channel field");
        const auto channel = DigitOf(c.Next());
        if (!channel) return refuse(c, "malformed channel field");
        if (*channel >= flash.Channels) return refuse(c, "a channel the drive does not have");
        if (w.ChannelOpen() && *channel <= w.Channel()) return refuse(c, "channels out of order");
        w.StartChannel(*channel);
        break;
      }
      case 'B': {
        if (!c.Take("#0")) return refuse(c, "malformed bank field");
        const auto bank = NibbleOf(c.Next());
        if (!bank) return refuse(c, "malformed bank field");
        if (!w.ChannelOpen()) return refuse(c, "a bank outside a channel");
        if (!w.HasRoom(kEntryBytes)) return refuse(c, "more entries than the channel's page holds");
        w.Put({0xFB, 0xA0, *bank, 0x00});
        break;
      }
      case 'U': {
        const auto entry = ReadDefectEntry(c);
        if (!entry) return refuse(c, "malformed bad-block entry");
        if (entry->block == kBankMarker || entry->block == kEndMark)
          return refuse(c, "a block number the list keeps for its marks");
        if (!w.ChannelOpen()) return refuse(c, "an entry outside a channel");
        // With the filter on, an entry is kept only where its last character is the open channel's
        // digit: "U#0012,34,1" stays under channel 1 and is dropped under channel 0. The test
        // comes before HasRoom, so dropped entries cannot overfill a page.
        if (filter && entry->codeChar != Digit(static_cast<unsigned>(w.Channel()))) break;
        if (!w.HasRoom(kEntryBytes)) return refuse(c, "more entries than the channel's page holds");
        w.Put({static_cast<uint8_t>(entry->block), static_cast<uint8_t>(entry->block >> 8),
               entry->nibbles, static_cast<uint8_t>(entry->codeChar - '0')});
        break;
      }
      default:
        break;  // any other character is passed over
    }
  }
  w.Finish();
  return true;
}

bool WriteDefectTableText(std::span<const uint8_t> pageSet, const FlashParamRecord& flash,
                          const std::string& path, int version) {
  if (path.empty()) return false;
  return static_cast<bool>(
      platform::ReplaceFileWhole(path, FormatDefectTableText(pageSet, flash, version)));
}

bool ReadDefectTableText(std::span<uint8_t> pageSet, const FlashParamRecord& flash,
                         const std::string& path, int version) {
  if (path.empty()) return false;
  // A file that cannot be read leaves the page set alone, but a refused text can leave it zeroed,
  // since ParseDefectTableText clears it. After false, a caller cannot count on the old contents.
  const platform::FileReadResult file = platform::ReadRegularFile(path);
  if (!file.Read()) return false;
  std::string error;
  if (!ParseDefectTableText(file.content, pageSet, flash, version, error)) {
    DebugPrint("Defect table text %s refused: %s\r\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// --- Later-bad table text ---

std::string LaterTableVersionLine(int version) {
  return (HasVersionLine(version) ? "V#" + std::to_string(version) : std::string()) + "\r\n";
}

void AppendLaterTableUnit(std::string& text, unsigned bank, unsigned die, uint16_t block,
                          std::span<const uint8_t> pageSet, const FlashParamRecord& flash) {
  // ParseLaterTableText relies on this order: S# is filed under the bank and die named before it,
  // and a T# list ends with its line, so a channel's entries stay on one line.
  text += "B#0";
  text += Digit(bank);
  text += "\r\nD#0";
  text += Digit(die);
  text += "\r\nS#" + Hex4(block) + "\r\n";
  for (unsigned m = 0; m < flash.Channels; ++m) {
    text += "C#0";
    text += Digit(m);
    const auto page = ChannelPage(pageSet, flash, m);
    if (HasSignature(page, kLaterBadSignature) && page.size() >= kLaterEntriesAt) {
      const uint16_t count = Le16At(page, kLaterCountAt);
      // The count is written as the page states it, even if larger than the page can hold; the
      // entries after it are limited to those that fit.
      text += "T#" + Hex4(count) + ",";
      const size_t fits = (page.size() - kLaterEntriesAt) / kEntryBytes;
      for (size_t n = 0; n < std::min<size_t>(count, fits); ++n) {
        const size_t at = kLaterEntriesAt + n * kEntryBytes;
        text += "U#" + Hex4(Le16At(page, at)) + ",";
        text += Digit(page[at + 2]);
      }
    }
    text += "\r\n";
  }
}

std::optional<LaterTableFile> ParseLaterTableText(std::string_view text,
                                                  const FlashParamRecord& flash,
                                                  std::string& error) {
  const size_t pageBytes = PageBytes(flash);
  if (pageBytes < kLaterEntriesAt || flash.Channels == 0) {
    error = "no page geometry";
    return std::nullopt;
  }
  const size_t entriesPerPage = (pageBytes - kLaterEntriesAt) / kEntryBytes;
  // Both limits come from one channel's page, so that what is parsed can also be written. A
  // 16,384-byte page, for instance, has room for (16,384 - 16) / 4 = 4,092 system entries.
  const size_t systemEntries = (pageBytes - kSystemEntriesAt) / kEntryBytes;

  LaterTableFile file;
  Cursor c(text);
  auto refuse = [&](const std::string& why) {
    Refuse(error, c, why);
    return std::nullopt;
  };
  // An optional version line "V#nn" (the version is not used).
  while (Cursor::IsBlank(c.Peek())) c.Next();
  if (c.Take("V#")) {
    if (!DigitOf(c.NextNonBlank()) || !DigitOf(c.NextNonBlank()))
      return refuse("no two-digit version after V#");
  }

  // `bank`, `die` and `channel` carry over until a field changes them. `unit` and `line` point
  // into vectors that grow, so each is fetched anew with back() after a push_back, and `line` is
  // dropped when a new unit is added.
  uint8_t bank = 0, die = 0, channel = 0;
  LaterTableUnit* unit = nullptr;
  LaterTableChannel* line = nullptr;  // the "T#" line the U fields of this line belong to
  // Next and not NextNonBlank, because a line end has to be seen: it closes the current T# list.
  for (int ch = c.Next(); ch != kEnd; ch = c.Next()) {
    if (ch == '\r' || ch == '\n') {
      line = nullptr;
      continue;
    }
    if (c.Peek() != '#' ||
        std::string_view("BCDSTU").find(static_cast<char>(ch)) == std::string_view::npos)
      continue;  // not a field: passed over
    switch (ch) {
      case 'B': {
        const auto value = ReadSmallField(c);
        if (!value || *value >= kLaterTableBanks) return refuse("malformed or too large bank");
        // The D# of a unit follows its B#, so its die is settled only at the next B# or the end of
        // the text. If "B#01" and "D#01" follow a unit of die 0, the new unit is pushed with die 0
        // and set to 1 later. Without a D# it keeps the die before it.
        if (unit) unit->Die = die;
        bank = *value;
        file.Units.push_back({bank, die, {}});
        unit = &file.Units.back();
        line = nullptr;
        break;
      }
      case 'D': {
        const auto value = ReadSmallField(c);
        if (!value || *value >= kLaterTableDies) return refuse("malformed or too large die");
        die = *value;
        break;
      }
      case 'C': {
        const auto value = ReadSmallField(c);
        if (!value || *value >= flash.Channels) return refuse("a channel the drive does not have");
        channel = *value;
        break;
      }
      case 'S': {
        const auto block = ReadHexField(c);
        if (!block) return refuse("malformed block number");
        if (file.SystemEntries.size() >= systemEntries)
          return refuse("more units than the system page holds");
        file.SystemEntries.push_back(*block);
        // A second S# for the same bank and die replaces the block here, while SystemEntries keeps
        // both, in the order of the text.
        file.BlockTable[bank][die] = *block;
        break;
      }
      case 'T': {
        const auto count = ReadHexField(c);
        if (!count || !c.Take(",")) return refuse("malformed entry count");
        if (!unit) return refuse("a table before the first bank");
        unit->Channels.push_back({channel, *count, {}});
        line = &unit->Channels.back();
        break;
      }
      case 'U': {
        const auto block = ReadHexField(c);
        const auto code = block && c.Take(",") ? DigitOf(c.Next()) : std::nullopt;
        if (!code) return refuse("malformed later-bad entry");
        // The field is parsed even when no list is open, so a malformed one is refused there too.
        if (!line) break;  // an entry outside a "T#" line is passed over
        if (line->Entries.size() >= entriesPerPage)
          return refuse("more entries than the channel's page holds");
        line->Entries.push_back({*block, *code});
        break;
      }
    }
  }
  // The last unit has no B# after it to settle its die, and the check below indexes BlockTable by
  // that die.
  if (unit) unit->Die = die;
  for (const LaterTableUnit& u : file.Units) {
    if (!file.BlockTable[u.Bank][u.Die]) {
      error = "bank " + std::to_string(u.Bank) + " die " + std::to_string(u.Die) +
              " has no block number (S#)";
      return std::nullopt;
    }
  }
  return file;
}

void BuildSystemTablePageSet(const LaterTableFile& file, std::span<uint8_t> pageSet,
                             const FlashParamRecord& flash) {
  const auto set = pageSet.first(std::min(pageSet.size(), PageSetBytes(flash)));
  std::fill(set.begin(), set.end(), 0xFF);
  const auto page = ChannelPage(set, flash, 0);
  PutSignature(page, kSystemPageSignature);
  // Entries go in text order, so the order of the S# lines decides the unit and die: entry 3 lands
  // at 16 + 3 x 4 = 28, where ReadSystemTables looks for unit 1 die 1.
  for (size_t i = 0; i < file.SystemEntries.size(); ++i) {
    const size_t at = kSystemEntriesAt + i * kEntryBytes;
    if (at + 2 > page.size()) break;
    StoreLe16(page, at, file.SystemEntries[i]);
  }
}

void BuildLaterTablePageSet(const LaterTableUnit& unit, std::span<uint8_t> pageSet,
                            const FlashParamRecord& flash) {
  const auto set = pageSet.first(std::min(pageSet.size(), PageSetBytes(flash)));
  std::fill(set.begin(), set.end(), 0xFF);
  for (const LaterTableChannel& line : unit.Channels) {
    const auto page = ChannelPage(set, flash, line.Channel);
    if (page.size() < kLaterEntriesAt) continue;
    PutSignature(page, kLaterBadSignature);
    // The count is the one from the text, not the number of entries parsed, so the two can differ
    // in the page as they did in the file.
    StoreLe16(page, kLaterCountAt, line.Count);
    for (size_t n = 0; n < line.Entries.size(); ++n) {
      const size_t at = kLaterEntriesAt + n * kEntryBytes;
      if (at + kEntryBytes > page.size()) break;
      StoreLe16(page, at, line.Entries[n].Block);
      page[at + 2] = line.Entries[n].Code;
      page[at + 3] = 0xFF;
    }
  }
}

}  // namespace kx
