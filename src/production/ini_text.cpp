/*
 * Looks up and changes values in INI text held in memory as one string, and loads, checks and
 * saves the file behind it. Lookups and changes both walk the text from its start through the same
 * line reader, so they agree on what a line is. The getters share one section-and-key search, the
 * numeric ones also one digit parser, and the integer setters pass their number as text to the
 * string setter. A change stays in memory until the save function writes the text out.
 */
#include "production/ini_text.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "kxlib/debug_print.h"
#include "kxlib/text_and_bytes.h"
#include "platform/file_replace.h"

namespace kx {

namespace {

// Reads a text line by line: each line without its LF and without any CR. A last line without
// LF is seen only when it holds "="; at the end of the text every read fails.
class LineReader {
 public:
  // Keeps only a view: the text must stay alive and unchanged while the reader is in use.
  explicit LineReader(std::string_view text) : text_(text) {}

  // The line handed out points into the text, or into scratch_ when CRs were removed, so it is
  // good only until the next call.
  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    const bool has_lf = end != std::string_view::npos;
    if (!has_lf) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    if (line.find('\r') != std::string_view::npos) {
      scratch_.clear();
      for (char c : line)
        if (c != '\r') scratch_.push_back(c);
      line = scratch_;
    }
    // pos_ is not moved here, so a repeated call meets the same tail and fails again. "[A]\nnote"
    // gives one line, "[A]\nx=1" gives two.
    if (!has_lf && line.find('=') == std::string_view::npos) return false;
    pos_ = has_lf ? end + 1 : text_.size();
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  std::string scratch_;  // a line that held CRs, without them
};

std::string Header(std::string_view section) {
  std::string header = "[";
  header += section;
  header += ']';
  return header;
}

// The line is the key's line: it begins with the key's name and holds an "=".
bool IsKeyLine(std::string_view line, std::string_view key) {
  return line.starts_with(key) && line.find('=') != std::string_view::npos;
}

// The limit is tested before multiplying, so the product cannot overflow. With max 2147483647 and
// base 10, the value 214748364 still accepts a 7 (the bound is 214748364) but saturates on an 8
// (the bound is 214748363). max must be at least base - 1, or the unsigned subtraction wraps.
uint64_t LeadingDigits(std::string_view text, uint64_t max, size_t* used, uint64_t base) {
  uint64_t value = 0;
  size_t n = 0;
  for (; n < text.size(); ++n) {
    const auto digit = HexDigitValue(text[n]);
    // Decimal reads use the hexadecimal digit lookup too; the base test is what makes a letter
    // such as "a" end a decimal number.
    if (!digit || *digit >= base) break;
    // Saturate: once the value passes max it stays at max whatever digits follow.
    if (value > (max - *digit) / base)
      value = max;
    else
      value = value * base + *digit;
  }
  // Digits that follow saturation are counted as well, so this is the length of the whole digit
  // run.
  if (used) *used = n;
  return value;
}

}  // namespace

uint64_t LeadingDecimal(std::string_view text, uint64_t max, size_t* used) {
  return LeadingDigits(text, max, used, 10);
}

uint64_t LeadingHex(std::string_view text, uint64_t max, size_t* used) {
  return LeadingDigits(text, max, used, 16);
}

IniText::IniText(std::string_view text) : text_(text.substr(0, text.find('\0'))) {}

std::optional<std::string> IniText::FindValue(std::string_view section,
                                              std::string_view key) const {
  const std::string header = Header(section);
  LineReader reader(text_);
  std::string_view line;
  bool in_section = false;
  while (reader.Next(line)) {
    if (line == header) {
      in_section = true;
      break;
    }
  }
  // The second loop goes on from the line after the header, with the same reader.
  if (!in_section) return std::nullopt;
  while (reader.Next(line)) {
    // The search ends here for good: a later section with the same name is not looked at.
    if (line.starts_with('[')) return std::nullopt;
    // The value is copied because the line may lie in the reader's scratch_, which is gone after
    // the return.
    if (IsKeyLine(line, key)) return std::string(line.substr(line.find('=') + 1));
  }
  return std::nullopt;
}

int32_t IniText::GetIniInt(std::string_view section, std::string_view key, int32_t def) const {
  const auto value = FindValue(section, key);
  if (!value || value->empty()) return def;
  return static_cast<int32_t>(LeadingDecimal(*value, std::numeric_limits<int32_t>::max()));
}

int64_t IniText::GetIniInt64(std::string_view section, std::string_view key, int64_t def) const {
  const auto value = FindValue(section, key);
  if (!value || value->empty()) return def;
  return static_cast<int64_t>(LeadingDecimal(*value, std::numeric_limits<int64_t>::max()));
}

uint32_t IniText::GetIniHex(std::string_view section, std::string_view key, uint32_t def) const {
  const auto value = FindValue(section, key);
  // Unlike the decimal reads, an empty value does not give the default: it lacks the "0x" and
  // gives 0. "0x1F" gives 31, while "1F" and "0X1F" give 0.
  if (!value) return def;
  if (!value->starts_with("0x")) return 0;
  return static_cast<uint32_t>(
      LeadingHex(std::string_view(*value).substr(2), std::numeric_limits<uint32_t>::max()));
}

std::string IniText::GetIniString(std::string_view section, std::string_view key,
                                  std::string_view def, size_t size) const {
  // Size 0 is handled apart because size - 1 would wrap to the largest size_t and switch the cut
  // off.
  const size_t max_chars = size == 0 ? 0 : size - 1;
  const auto value = FindValue(section, key);
  if (!value) return std::string(def.substr(0, max_chars));
  return value->substr(0, max_chars);
}

// Builds the new text in a separate string in two passes of one reader: up to the section header,
// then the rest with the key line put in. The prefix rule holds for writing too: with UIDAutoInc
// above UID, setting UID would replace the UIDAutoInc line.
void IniText::SetIniString(std::string_view section, std::string_view key, std::string_view value) {
  std::string key_line(key);
  key_line += '=';
  key_line += value;
  key_line += '\n';
  const std::string header = Header(section);
  if (text_.empty()) {
    text_ = header + '\n' + key_line;
    return;
  }

  std::string out;
  LineReader reader(text_);
  std::string_view line;
  bool in_section = false;
  while (reader.Next(line)) {
    out += line;
    out += '\n';
    if (line == header) {
      in_section = true;
      break;
    }
  }
  if (!in_section) {
    out += '\n';
    out += header;
    out += '\n';
    out += key_line;
    text_ = std::move(out);
    return;
  }

  bool written = false;
  while (reader.Next(line)) {
    if (!written) {
      if (IsKeyLine(line, key)) {
        out += key_line;
        written = true;
        continue;
      }
      // The section's key lines are taken to end here. A line for the key below an empty line
      // stays in the text, but lookups stop at the new one, which comes first.
      if (line.empty() || line.starts_with('[')) {
        out += key_line;
        written = true;
      }
    }
    out += line;
    out += '\n';
  }
  // The section ran to the end of the text with no empty line or header after it.
  if (!written) out += key_line;
  // Assigned only now, since the reader and its lines point into the old text_ during the loops.
  text_ = std::move(out);
}

void IniText::SetIniInt(std::string_view section, std::string_view key, int32_t value) {
  SetIniString(section, key, std::to_string(value));
}

void IniText::SetIniInt64(std::string_view section, std::string_view key, uint64_t value) {
  SetIniString(section, key, std::to_string(value));
}

platform::FileReadStatus LoadIniText(const std::string& path, IniText& text, std::string* content) {
  platform::FileReadResult file = platform::ReadRegularFile(path);
  text = IniText(file.content);
  // Moved only after the IniText has been built from the same bytes.
  if (content != nullptr) *content = std::move(file.content);
  return file.status;
}

// The checks run in order and the first problem found is the one reported.
std::string IniContentProblem(std::string_view content,
                              std::span<const std::string_view> sections) {
  if (content.empty()) return "the file is empty";
  for (size_t at = 0; at < content.size(); ++at) {
    const auto c = static_cast<unsigned char>(content[at]);
    // Bytes from 0x80 up pass, so text with non-ASCII characters is not taken for binary data.
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) {
      char text[96];
      std::snprintf(text, sizeof text, "the file holds binary data (byte 0x%02X at offset %zu)", c,
                    at);
      return text;
    }
  }
  bool anySection = false;
  for (size_t at = 0; at < content.size() && !anySection;) {
    size_t end = content.find('\n', at);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(at, end - at);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The length test comes first, so front() and back() are not called on an empty line.
    for (std::string_view name : sections)
      if (line.size() == name.size() + 2 && line.front() == '[' && line.back() == ']' &&
          line.substr(1, name.size()) == name)
        anySection = true;
    at = end + 1;
  }
  if (!anySection) {
    std::string names;
    for (std::string_view name : sections)
      names += (names.empty() ? "[" : ", [") + std::string(name) + "]";
    return "the file holds none of the sections " + names;
  }
  if (content.back() != '\n') {
    const size_t start = content.rfind('\n');
    const size_t line = static_cast<size_t>(std::count(content.begin(), content.end(), '\n')) + 1;
    const std::string_view last =
        content.substr(start == std::string_view::npos ? 0 : start + 1, 40);
    return "the file ends in the middle of line " + std::to_string(line) + " (\"" +
           std::string(last) + "\"): it was cut short";
  }
  return {};
}

bool SaveIniText(const std::string& path, const IniText& text) {
  // A file that a load would refuse or could not read was loaded as an empty text: writing
  // over it would lose what it holds.
  const auto existing = platform::CheckRegularFile(path, platform::kPickedFileMax, "write over");
  if (existing.status == platform::FileReadStatus::Refused ||
      existing.status == platform::FileReadStatus::Failed)
    return false;
  return platform::ReplaceFileWhole(path, text.Text()).ok;
}

}  // namespace kx
