// The station's own INI engine for the settings file and the timing profile. The whole file is
// held as one text; values are looked up and changed in the text, which is written back whole.
//
// The lookup rules are the settings file format, because hand-edited files are read by them:
// - lines end with LF; a CR anywhere in a line is dropped; there is no comment syntax;
// - a section starts at a line equal to "[" name "]" exactly (case-sensitive);
// - a key line is key "=" value; the value is everything after the first "=", blanks included;
// - a key matches a line that begins with the key's name (prefix, case-sensitive), the first
//   such line of the first matching section wins; a line that begins with the name but holds no
//   "=" is skipped; a line beginning with "[" ends the section, empty lines do not;
// - at the end of the text a last line without LF is seen only when it holds "=".
// Because of the prefix rule a key whose name begins with another key's name must come after
// that key in its section (EnBarCode before EnBarCodeWWN, UID before UIDAutoInc).
//
// Numbers: an integer is the value's leading decimal digits (no sign, no blank), so "12abc" is 12
// and "-4" is 0. Digits worth more than the type holds saturate: a 32-bit read gives at most
// 2147483647, a 64-bit read at most 9223372036854775807, a hexadecimal read at most 0xFFFFFFFF.
//
// Not thread-safe; each file has its own IniText object.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/regular_file.h"

namespace kx {

class IniText {
 public:
  IniText() = default;
  // A NUL byte ends the text, as it ends a file's text when it is loaded.
  explicit IniText(std::string_view text);

  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }

  // Leading decimal digits of the value; the default when the section or key is missing or the
  // value is empty; 0 when the value does not begin with a digit.
  int32_t GetIniInt(std::string_view section, std::string_view key, int32_t def) const;
  int64_t GetIniInt64(std::string_view section, std::string_view key, int64_t def) const;
  // "0x" (lower-case x) followed by hexadecimal digits; the default when the key is missing;
  // 0 for an empty value or a value of another form.
  uint32_t GetIniHex(std::string_view section, std::string_view key, uint32_t def) const;
  // The value cut to size - 1 characters (a field of `size` bytes with its NUL); an empty value
  // gives the empty string; a missing key gives the default, cut the same way.
  std::string GetIniString(std::string_view section, std::string_view key, std::string_view def,
                           size_t size = std::string::npos) const;

  // Replaces the key's line, or adds the key at the end of its section (before the empty line
  // or the next header that ends it), or adds the section with the key at the end of the text
  // after an empty line. The text is rebuilt with LF line ends: CRs disappear and a last line
  // without "=" and without LF is dropped.
  void SetIniString(std::string_view section, std::string_view key, std::string_view value);
  void SetIniInt(std::string_view section, std::string_view key, int32_t value);
  void SetIniInt64(std::string_view section, std::string_view key, uint64_t value);

 private:
  std::optional<std::string> FindValue(std::string_view section, std::string_view key) const;

  std::string text_;
};

// The value of the leading decimal (or hexadecimal) digits of `text`, saturating at `max`;
// `used` receives the number of digits taken (0: the text does not begin with a digit).
uint64_t LeadingDecimal(std::string_view text, uint64_t max, size_t* used = nullptr);
uint64_t LeadingHex(std::string_view text, uint64_t max, size_t* used = nullptr);

// Replaces `text` with the whole file when it is a regular file of at most 16 MB; a file that
// is missing, refused or unreadable leaves it empty (the last two with a debug line). `content`,
// when given, receives the file's bytes as read (a NUL byte included).
platform::FileReadStatus LoadIniText(const std::string& path, IniText& text,
                                     std::string* content = nullptr);

// Why a file's bytes are not a file of these sections, or empty when they are: the file is
// empty; it holds binary data (a NUL or another control byte than tab, CR and LF); it holds
// none of the sections' header lines; its last line has no line end (the file was cut mid-line;
// a last line without "=" is not read at all).
std::string IniContentProblem(std::string_view content, std::span<const std::string_view> sections);
// The timing profile's text: the same loader, the profile has its own IniText.
inline platform::FileReadStatus LoadTmcIniText(const std::string& path, IniText& text) {
  return LoadIniText(path, text);
}
// Replaces the file whole with the text (or creates it). On failure the old file stays as it
// was; the failure is returned and reported on the debug channel. A file that the loader would
// not read (not a regular file of at most 16 MB, or unreadable) is never written over.
bool SaveIniText(const std::string& path, const IniText& text);

}  // namespace kx
