// The INI engine on any text. The input's first line names a section, its second a key, its
// third a value; the whole input is also the text. After SetIniString the lookup must find the
// value that was set whenever the names can stand in the file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "production/ini_text.h"

namespace {

std::string_view NextLine(std::string_view& rest) {
  const size_t lf = rest.find('\n');
  const std::string_view line = rest.substr(0, lf);
  rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  return line;
}

bool Plain(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view rest = input;
  const std::string section(NextLine(rest));
  const std::string key(NextLine(rest));
  const std::string value(NextLine(rest));

  kx::IniText text(input);
  (void)text.GetIniInt(section, key, 7);
  (void)text.GetIniInt64(section, key, 7);
  (void)text.GetIniHex(section, key, 7);
  (void)text.GetIniString(section, key, "default", 10);
  text.SetIniString(section, key, value);
  text.SetIniInt(section, key, -5);

  if (Plain(section) && Plain(key) && Plain(value) && !key.empty() &&
      key.find('=') == std::string::npos && key[0] != '[') {
    text.SetIniString(section, key, value);
    if (text.GetIniString(section, key, "missing") != value) std::abort();
    text.SetIniInt64(section, key, 18446744073709551615ull);
    if (text.GetIniInt64(section, key, 0) != 9223372036854775807ll) std::abort();
  }
  // The rebuilt text has LF line ends only.
  if (text.Text().find('\r') != std::string::npos && input.find('\r') == std::string_view::npos)
    std::abort();
  return 0;
}
