/*
 * Turns kernel text into typed values: attribute files, "major:minor" numbers, mountinfo lines and
 * USB device names. The numeric readers fetch their text through ReadAttribute and then demand
 * that the whole of it parses, so trailing characters yield nullopt rather than a partly read
 * number. File system failures are reported as nullopt or an empty result, which lets a caller
 * walk entries that vanish while it looks. The functions share no state and can be called in any
 * order.
 */
#include "platform/linux/sysfs.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace kx::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

// An empty string is not a number here, which is what makes the callers reject "8:", "1-" and
// "usb1-".
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "1.4.2": port numbers joined by dots.
bool IsPortChain(std::string_view s) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    // An empty piece fails, so "1..2", ".1" and "1." are refused: in "1." the last dot moves start
    // to the end of the text and the remaining piece is empty.
    if (!AllDigits(s.substr(start, dot == std::string_view::npos ? dot : dot - start)))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<std::string> ReadAttribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kAttributeMax, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // An attribute shorter than the buffer sets eofbit and failbit on the stream, which is the
  // normal case; badbit alone means a read error. gcount then gives the real length.
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::optional<long> ReadDecimal(const fs::path& file) {
  const auto text = ReadAttribute(file);
  if (!text) return std::nullopt;
  std::string_view s = *text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  // from_chars skips no blanks, hence the loop above for padded values. Empty text fails with
  // invalid_argument, and a number too large for long with result_out_of_range.
  long value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<uint16_t> ReadHex16(const fs::path& file) {
  const auto text = ReadAttribute(file);
  // Four hex digits are the most that fit 16 bits. A "0x" prefix is not accepted: parsing "0x1d"
  // stops at the x, so the end check below fails.
  if (!text || text->empty() || text->size() > 4) return std::nullopt;
  uint16_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value, 16);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::optional<uint32_t> ParseDevNumber(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view majorText = text.substr(0, colon), minorText = text.substr(colon + 1);
  if (!AllDigits(majorText) || !AllDigits(minorText)) return std::nullopt;
  uint32_t major = 0, minor = 0;
  if (std::from_chars(majorText.data(), majorText.data() + majorText.size(), major).ec !=
          std::errc() ||
      std::from_chars(minorText.data(), minorText.data() + minorText.size(), minor).ec !=
          std::errc())
    return std::nullopt;
  // The packed form has 12 bits for the major and 20 for the minor; a larger minor would spill
  // into the major. "8:16" gives 8 << 20 | 16 = 8388624.
  if (major >= (1u << 12) || minor >= (1u << 20)) return std::nullopt;
  return major << 20 | minor;
}

std::optional<uint32_t> ReadDevNumber(const fs::path& dir) {
  const auto text = ReadAttribute(dir / "dev");
  return text ? ParseDevNumber(*text) : std::nullopt;
}

std::optional<std::string> MountPointOf(const fs::path& mountinfo, uint32_t dev) {
  std::ifstream in(mountinfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, number, root, mountPoint;
    if (!(fields >> id >> parent >> number >> root >> mountPoint)) continue;
    // A number that does not parse is nullopt, which differs from every dev, so such a line is
    // skipped too.
    if (ParseDevNumber(number) != dev) continue;
    // The kernel writes a blank, tab, line end and backslash as \ooo (octal).
    std::string unescaped;
    for (size_t i = 0; i < mountPoint.size(); ++i) {
      // i + 1 is at most the string's length, so substr cannot throw; near the end it returns
      // fewer than three characters and the size test below keeps the backslash as it is.
      const auto digits = std::string_view(mountPoint).substr(i + 1, 3);
      const bool octal = mountPoint[i] == '\\' && digits.size() == 3 &&
                         std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '7'; });
      if (!octal) {
        unescaped += mountPoint[i];
        continue;
      }
      // "\040" becomes 0 * 64 + 4 * 8 + 0 = 32, a blank. The three digits are skipped here and the
      // backslash by the loop's own increment.
      unescaped += char((mountPoint[i + 1] - '0') * 64 + (mountPoint[i + 2] - '0') * 8 +
                        (mountPoint[i + 3] - '0'));
      i += 3;
    }
    return unescaped;
  }
  return std::nullopt;
}

std::vector<std::string> ListNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error while opening or advancing ends the loop, and the names gathered so far are returned.
  // Directory order is unspecified, so the sort gives callers a repeatable one.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string LinkTargetName(const fs::path& link) {
  std::error_code ec;
  // Reads the link's text without following it, so the target need not exist.
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.filename().string();
}

std::optional<fs::path> Canonical(const fs::path& path) {
  std::error_code ec;
  // Resolves every symlink on the way, and fails when the path does not exist.
  fs::path p = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return p;
}

bool IsRootHubName(std::string_view name) {
  return name.size() > 3 && name.substr(0, 3) == "usb" && AllDigits(name.substr(3));
}

bool IsUsbDeviceName(std::string_view name) {
  const size_t dash = name.find('-');
  // "1-2.4.1" splits into bus 1 and port chain 2.4.1. An interface such as "1-2:1.0" fails because
  // the colon is not a digit, and a root hub's "usb1" has no dash.
  return dash != std::string_view::npos && AllDigits(name.substr(0, dash)) &&
         IsPortChain(name.substr(dash + 1));
}

bool IsUsbInterfaceName(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view device = name.substr(0, colon), rest = name.substr(colon + 1);
  const size_t dot = rest.find('.');
  // Interfaces of a root hub are named "<bus>-0:1.0".
  return (IsUsbDeviceName(device)) && dot != std::string_view::npos &&
         AllDigits(rest.substr(0, dot)) && AllDigits(rest.substr(dot + 1));
}

std::optional<uint32_t> UsbDeviceInstance(const fs::path& deviceDir) {
  const auto bus = ReadDecimal(deviceDir / "busnum");
  const auto dev = ReadDecimal(deviceDir / "devnum");
  // Both halves must fit 16 bits, or the device number would run into the bus number. Bus 1,
  // device 5 gives 1 << 16 | 5 = 65541.
  if (!bus || !dev || *bus < 0 || *bus > 0xFFFF || *dev < 0 || *dev > 0xFFFF) return std::nullopt;
  return static_cast<uint32_t>(*bus) << 16 | static_cast<uint32_t>(*dev);
}

}  // namespace kx::platform::linux_backend
