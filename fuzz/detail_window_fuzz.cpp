// The drive detail window's readings of drive replies of any content: the USB identity of a
// configuration page (vendor and product names, the three string descriptors, firmware
// information, VID and PID), one string descriptor at any offset and the flash id columns. Each
// reads only inside the page it is given (a copy of exactly the input's size, so the sanitizers
// see any read past it) and keeps every field within its width.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "console/detail_window.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsHex(const std::string& text) {
  if (text.size() != 4) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx::console;
  if (size > 2 * 4'096) return 0;
  const std::vector<uint8_t> copy(data, data + size);
  const std::span<const uint8_t> page(copy);

  DetailPage detail;
  TakeUsbIdentity(page, detail);
  Require(detail.vendorName.size() <= 8 && detail.productName.size() <= 16);
  Require(detail.manufacturerString.size() <= 16 && detail.productString.size() <= 24);
  Require(detail.serialNumber.size() <= 20 && detail.fwInfo.size() <= 64);
  Require(detail.vid.empty() == detail.pid.empty());
  if (!detail.vid.empty()) Require(IsHex(detail.vid) && IsHex(detail.pid));
  // A page too short for the fields leaves all of them empty.
  if (size < 768 + 64)
    Require(detail.vendorName.empty() && detail.serialNumber.empty() && detail.vid.empty());
  // The text fields stop at their first zero byte.
  for (const std::string* text : {&detail.vendorName, &detail.productName, &detail.fwInfo})
    Require(text->find('\0') == std::string::npos);

  // A descriptor anywhere in the page, the offset and limit from the input's first bytes.
  if (size >= 3) {
    const size_t at = (size_t{data[0]} << 8 | data[1]) % (size + 8);
    const size_t limit = data[2];
    const std::string chars = DescriptorChars(page, at, limit);
    Require(chars.size() <= limit);
    if (at >= size) {
      Require(chars.empty());
    } else {
      Require(chars.size() <= (size - at) / 2);
      Require(chars.size() <= (page[at] >= 2 ? (page[at] - 2u) / 2 : 0u));
      for (size_t i = 0; i < chars.size(); ++i)
        Require(static_cast<uint8_t>(chars[i]) == page[at + 2 + 2 * i]);
    }
  }

  const std::vector<std::string> columns = FlashIdColumns(page);
  Require(columns.size() <= kFlashIdBytes);
  for (const std::string& column : columns)
    Require(column.size() == 4 && column.starts_with("0x") && column != "0x00");
  return 0;
}
