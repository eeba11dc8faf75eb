/*
 * Reads the flash part list from an INI file into fixed-size tables. LoadFlashList collects the
 * vendor names first, then walks each vendor's section and hands every line to ParseFlashPartLine,
 * which takes it apart word by word with GetNextWord. Parts of all vendors share one table in file
 * order, and running totals mark where each vendor's rows end.
 */
#include "production/flash_part_list.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <optional>

#include "platform/profile_ini.h"
#include "production/ini_text.h"

namespace kx {

namespace {

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// A whole word as a number: decimal digits, or "0x" and hexadecimal digits. Too many digits
// saturate at 0xFFFFFFFF.
std::optional<uint32_t> WordValue(std::string_view word) {
  // "0x" needs at least one character after it to count as hexadecimal; "0x" alone is tried as
  // decimal and refused because the "x" is left over. "0x1F" gives 31, and "12AB" is refused.
  const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  if (hex) word.remove_prefix(2);
  size_t used = 0;
  const uint64_t max = std::numeric_limits<uint32_t>::max();
  const uint64_t value = hex ? LeadingHex(word, max, &used) : LeadingDecimal(word, max, &used);
  if (used == 0 || used != word.size()) return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::string Key(const char* format, size_t n) {
  char key[16];
  std::snprintf(key, sizeof key, format, static_cast<unsigned>(n));
  return key;
}

}  // namespace

bool GetNextWord(std::string_view text, std::string& word, size_t& consumed) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const size_t start = i;
  while (i < text.size() && IsWordChar(text[i])) ++i;
  // Nothing is written to `word` or `consumed` in this case, so the caller's values stay.
  if (i == start) return false;
  word.assign(text.substr(start, i - start));
  consumed = i;
  return true;
}

bool ParseFlashPartLine(std::string_view line, FlashPart& part) {
  if (line.size() > kFlashPartLineMax) return false;
  std::string word;
  size_t used = 0;
  // Each call cuts the word just taken off the front of `line`. In "ABC-12" the first call yields
  // "ABC" and the second fails at the dash.
  auto next = [&]() {
    if (!GetNextWord(line, word, used) || word.size() > kFlashWordMax) return false;
    line.remove_prefix(used);
    return true;
  };
  if (!next() || word.size() > kFlashPartNameMax) return false;
  part.UniName = word;
  if (!next() || word.size() > kFlashPartNameMax) return false;
  part.PartNo = word;

  // All sixteen numbers are parsed before one is stored, so a bad number leaves the numeric fields
  // of `part` alone; the two names may already have been replaced.
  std::array<uint32_t, 16> values{};
  for (auto& value : values) {
    if (!next()) return false;
    const auto v = WordValue(word);
    if (!v) return false;
    value = *v;
  }
  part.InfoWord = values[0];
  part.CECount = values[1];
  part.EccMode = static_cast<uint16_t>(values[2]);
  for (size_t i = 0; i < part.FlashId.size(); ++i)
    part.FlashId[i] = static_cast<uint8_t>(values[3 + i]);
  part.Option = values[8] & 0xFFFFFF;
  part.DescriptorFlag = static_cast<uint16_t>(values[9]);
  part.DoubleBlocks = static_cast<uint16_t>(values[10]);
  part.PlaneBlocks = static_cast<uint16_t>(values[11]);
  part.FlashType = static_cast<uint8_t>(values[12]);
  part.CellType = static_cast<uint8_t>(values[13]);
  part.PageMode = values[14];
  part.PartExtra = values[15];
  return true;
}

bool LoadFlashList(const std::string& path, FlashPartList& list, int& vendor_count,
                   int& part_count) {
  list = FlashPartList{};
  vendor_count = 0;
  part_count = 0;
  const platform::ProfileIni ini(path);
  // A refused or unreadable file has already said why on the debug channel.
  if (ini.ReadStatus() != platform::FileReadStatus::Read) return false;

  size_t vendors = 0;
  for (;; ++vendors) {
    std::string name = ini.ReadString("Vendor", Key("Name%2.2u", vendors), "No");
    if (name == "No") break;
    // Checked only once another name has been found, so exactly 50 vendors pass and a 51st fails
    // before it could be stored.
    if (vendors == kMaxFlashVendors || name.size() > kFlashVendorNameMax) {
      vendor_count = static_cast<int>(vendors);
      return false;
    }
    list.FlashVendorName[vendors] = std::move(name);
  }
  vendor_count = static_cast<int>(vendors);
  if (vendors == 0) return false;

  size_t parts = 0;
  for (size_t v = 0; v < vendors; ++v) {
    for (size_t i = 0;; ++i) {
      const std::string line = ini.ReadString(list.FlashVendorName[v], Key("Name%3.3u", i), "No");
      if (line == "No") break;
      // The table limit is tested first, which keeps the index inside the table when 500 parts are
      // already stored.
      if (parts == kMaxFlashParts || !ParseFlashPartLine(line, list.FlashPartTable[parts])) {
        // Clears the row that a malformed line may have filled in part.
        if (parts < kMaxFlashParts) list.FlashPartTable[parts] = FlashPart{};
        part_count = static_cast<int>(parts);
        return false;
      }
      part_count = static_cast<int>(++parts);
    }
    // A running total, not the vendor's own count: vendors with 3 and 4 parts give 3 and 7 in
    // entries 1 and 2, so the second vendor owns rows 3 to 6.
    list.FlashVendorPartCount[v + 1] = static_cast<uint32_t>(parts);
  }
  return true;
}

}  // namespace kx
