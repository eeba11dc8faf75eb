// Defect and later-bad table texts of any content, read for a drive whose geometry the first byte
// chooses: a text the parser takes gives a page set that writes back to a text giving the same
// page set, and nothing is written past a page set.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "production/code_pages.h"
#include "production/table_text.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xC3;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool GuardIntact(const std::vector<uint8_t>& buffer, size_t used) {
  return std::all_of(buffer.begin() + static_cast<ptrdiff_t>(used), buffer.end(),
                     [](uint8_t b) { return b == kGuardByte; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  if (size < 1 || size > 64 * 1024) return 0;
  FlashParamRecord flash;
  flash.Channels = static_cast<uint8_t>(1 + (data[0] & 7));
  flash.SectorsPerPage = (data[0] & 8) ? 1 : 2;  // 512- or 1,024-byte pages: limits are reached
  const int version = (data[0] & 16) ? 12 : 21;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t setBytes = PageSetBytes(flash);

  std::vector<uint8_t> buffer(setBytes + kGuard, kGuardByte);
  const std::span<uint8_t> set(buffer.data(), setBytes);
  std::string error;
  if (ParseDefectTableText(text, set, flash, version, error)) {
    Require(GuardIntact(buffer, setBytes));
    const std::string written = FormatDefectTableText(set, flash, version);
    std::vector<uint8_t> again(setBytes);
    Require(ParseDefectTableText(written, again, flash, version, error));
    Require(FormatDefectTableText(again, flash, version) == written);
  } else {
    Require(!error.empty() && GuardIntact(buffer, setBytes));
  }

  if (const auto file = ParseLaterTableText(text, flash, error)) {
    std::fill(buffer.begin(), buffer.end(), kGuardByte);
    BuildSystemTablePageSet(*file, set, flash);
    Require(GuardIntact(buffer, setBytes));
    for (const LaterTableUnit& unit : file->Units) {
      Require(file->BlockTable[unit.Bank][unit.Die].has_value());
      BuildLaterTablePageSet(unit, set, flash);
      Require(GuardIntact(buffer, setBytes));
    }
  }
  return 0;
}
