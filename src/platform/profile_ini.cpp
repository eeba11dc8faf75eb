/*
 * Reads and edits an INI file held in memory as a list of lines, each with its own line ending, so
 * untouched lines are written back exactly as they were. Lookups find a section's span first and
 * then a key inside it. Edits copy the old lines, change the list and pass the copy to Save, which
 * rewrites the whole file or restores the copy. Between BeginBatch and CommitBatch, Save puts off
 * the writing.
 */
#include "platform/profile_ini.h"

#include <algorithm>
#include <limits>

#include "platform/file_replace.h"

namespace kx::platform {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The section name of a header line.
bool HeaderName(std::string_view line, std::string_view& name) {
  line = Trim(line);
  if (!line.starts_with('[')) return false;
  line.remove_prefix(1);
  // Text after "]" is ignored, and without a "]" the rest of the line is the name: "[ Main ] x"
  // and "[Main" both give "Main".
  name = Trim(line.substr(0, line.find(']')));
  return true;
}

// The name and value of a key line.
bool KeyLine(std::string_view line, std::string_view& key, std::string_view& value) {
  std::string_view unused;
  // A header is never a key line, even with "=" in it.
  if (HeaderName(line, unused)) return false;
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  if (key.empty()) return false;
  value = Trim(line.substr(eq + 1));
  // Strips one matching pair of quotes, which lets a value keep its outer blanks; a lone quote
  // character stays.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return true;
}

}  // namespace

ProfileIni::ProfileIni(std::string path) : path_(std::move(path)) {
  FileReadResult file = ReadRegularFile(path_);
  read_status_ = file.status;
  // A file that was not read leaves the list empty, so reads give their defaults; the status kept
  // above decides later whether Save may write.
  if (!file.Read()) return;
  exists_ = true;
  const std::string& content = file.content;
  size_t pos = 0;
  while (pos < content.size()) {
    const size_t lf = content.find('\n', pos);
    Line line;
    if (lf == std::string::npos) {
      line.text = content.substr(pos);
      pos = content.size();
    } else {
      // For "a=1\r\n" at position 0, lf is 4, the text is "a=1" and the ending "\r\n".
      const bool cr = lf > pos && content[lf - 1] == '\r';
      line.text = content.substr(pos, lf - pos - (cr ? 1 : 0));
      line.end = cr ? "\r\n" : "\n";
      pos = lf + 1;
    }
    lines_.push_back(std::move(line));
  }
  // Added lines take the first line's ending, in keeping with the file.
  if (!lines_.empty() && !lines_.front().end.empty()) newline_ = lines_.front().end;
}

// The first section of that name wins. The span runs from its header to just before the next
// header or the end of the file; name is reused as scratch for that scan.
bool ProfileIni::FindSection(std::string_view section, Span& span) const {
  std::string_view name;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (!HeaderName(lines_[i].text, name) || !SameName(name, section)) continue;
    span.header = i;
    span.end = i + 1;
    while (span.end < lines_.size() && !HeaderName(lines_[span.end].text, name)) ++span.end;
    return true;
  }
  return false;
}

// The first of several equal keys wins, for reading and writing alike.
size_t ProfileIni::FindKey(const Span& span, std::string_view key) const {
  std::string_view name, value;
  for (size_t i = span.header + 1; i < span.end; ++i)
    if (KeyLine(lines_[i].text, name, value) && SameName(name, key)) return i;
  return std::string::npos;
}

std::string ProfileIni::ReadString(std::string_view section, std::string_view key,
                                   std::string_view def) const {
  Span span;
  if (!FindSection(section, span)) return std::string(def);
  const size_t i = FindKey(span, key);
  if (i == std::string::npos) return std::string(def);
  std::string_view name, value;
  KeyLine(lines_[i].text, name, value);
  return std::string(value);
}

// Parses as far as the digits go: "12abc" gives 12, "0x1F" gives 31. Text without leading digits
// gives 0, not the default, which is used only for a missing key or an empty value.
int32_t ProfileIni::ReadInt(std::string_view section, std::string_view key, int32_t def) const {
  Span span;
  if (!FindSection(section, span)) return def;
  const size_t i = FindKey(span, key);
  if (i == std::string::npos) return def;
  std::string_view name, value;
  KeyLine(lines_[i].text, name, value);
  if (value.empty()) return def;
  bool negative = false;
  if (value.front() == '-' || value.front() == '+') {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  int base = 10;
  if (value.size() > 2 && value[0] == '0' && Lower(value[1]) == 'x') {
    base = 16;
    value.remove_prefix(2);
  }
  // Magnitudes beyond the 32-bit range saturate at its limits.
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                 : std::numeric_limits<int32_t>::max();
  int64_t magnitude = 0;
  for (char c : value) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && Lower(c) >= 'a' && Lower(c) <= 'f')
      d = Lower(c) - 'a' + 10;
    else
      break;
    // Clamping at each digit keeps the 64-bit product from overflowing however long the text is:
    // "3000000000" ends at 2147483647, "-3000000000" at -2147483648.
    magnitude = std::min<int64_t>(magnitude * base + d, limit);
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

bool ProfileIni::WriteString(std::string_view section, std::string_view key,
                             std::string_view value) {
  auto has = [](std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
  };
  // These characters would make the line read back differently: a line break would split it, "]"
  // would end the section name early and "=" the key.
  if (has(section, "\r\n]") || has(key, "\r\n=") || has(value, "\r\n") || Trim(key).empty())
    return false;

  std::vector<Line> before = lines_;
  Span span;
  if (FindSection(section, span)) {
    const size_t i = FindKey(span, key);
    if (i != std::string::npos) {
      std::string_view name, old;
      KeyLine(lines_[i].text, name, old);
      // Keeps the key's spelling from the file but not the blanks around "=": "Port = 1" becomes
      // "Port=2". The name is a view into this very line, so the new text is complete before it is
      // assigned.
      lines_[i].text = std::string(name) + "=" + std::string(value);
      return Save(std::move(before));
    }
    // After the section's last non-blank line, so the blank lines before the next header stay.
    size_t at = span.end;
    while (at > span.header + 1 && Trim(lines_[at - 1].text).empty()) --at;
    // The file's last line may lack an ending, and the new key would then run on into it.
    if (lines_[at - 1].end.empty()) lines_[at - 1].end = newline_;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                  Line{std::string(key) + "=" + std::string(value), newline_});
    return Save(std::move(before));
  }

  // A new section goes at the end, set off by one blank line unless the file already ends with a
  // blank one.
  if (!lines_.empty()) {
    if (lines_.back().end.empty()) lines_.back().end = newline_;
    if (!Trim(lines_.back().text).empty()) lines_.push_back(Line{"", newline_});
  }
  lines_.push_back(Line{"[" + std::string(section) + "]", newline_});
  lines_.push_back(Line{std::string(key) + "=" + std::string(value), newline_});
  return Save(std::move(before));
}

bool ProfileIni::WriteInt(std::string_view section, std::string_view key, int32_t value) {
  return WriteString(section, key, std::to_string(value));
}

bool ProfileIni::EraseSection(std::string_view section) {
  Span span;
  // An absent section counts as success and writes nothing. Of several sections with the same
  // name, only the first is erased.
  if (!FindSection(section, span)) return true;
  std::vector<Line> before = lines_;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(span.header),
               lines_.begin() + static_cast<std::ptrdiff_t>(span.end));
  return Save(std::move(before));
}

void ProfileIni::BeginBatch() {
  // A second call keeps the first snapshot, so a failed commit goes back to the state before the
  // whole batch.
  if (batching_) return;
  batching_ = true;
  before_batch_ = lines_;
}

bool ProfileIni::CommitBatch() {
  if (!batching_) return true;
  // Must be cleared before Save, which would otherwise return without writing.
  batching_ = false;
  return Save(std::move(before_batch_));
}

// During a batch this returns true before any check, so a write failure shows only in the result
// of CommitBatch.
bool ProfileIni::Save(std::vector<Line> before) {
  if (batching_) return true;  // written once, by CommitBatch
  std::string content;
  for (const auto& line : lines_) content += line.text + line.end;
  // After a Refused or Failed read the list does not reflect the file, and writing it would
  // replace contents that were never loaded.
  if (read_status_ != FileReadStatus::Refused && read_status_ != FileReadStatus::Failed &&
      ReplaceFileWhole(path_, content)) {
    exists_ = true;
    read_status_ = FileReadStatus::Read;
    return true;
  }
  // The object keeps showing what the file holds.
  lines_ = std::move(before);
  return false;
}

}  // namespace kx::platform
