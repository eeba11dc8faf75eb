// The flash test report formatters on detail slots of any content: the interface test's result
// list and the scan result records (count in byte 0, records from byte 1). A formatter reads only
// inside the slot (the input is exactly the slot, so the sanitizers see any read past it) and
// leaves codes, counts and sub-errors that a panel can show.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "kxlib/flash_test_report.h"
#include "kxlib/port_device.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// What the outputs may hold after a call: the untouched value or a code of the tables, a unit
// count of at most 32, a unit index below 32.
void CheckOutputs(uint32_t code, uint32_t count, uint32_t sub) {
  constexpr uint32_t kUntouched = 0xFFFFFFFF;
  Require(code == kUntouched || (code >= 40 && code <= 58));
  Require(count <= kx::kReportUnitCount);
  Require(sub == kUntouched || sub < kx::kReportUnitCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  if (size < 3 || size > 2 * kErrorDetailSize) return 0;
  // The first two bytes choose the geometry; the rest is the slot.
  FlashParamRecord flash;
  flash.Channels = data[0] % 10;
  flash.Banks = data[1] % 10;
  flash.BlocksPerPlane = static_cast<uint16_t>(data[0] << 4 | data[1]);
  const std::span<const uint8_t> slot(data + 2, size - 2);

  uint32_t code = 0xFFFFFFFF, count = 0, sub = 0xFFFFFFFF;
  std::string text;
  FormatFlashInterfaceTestReport(slot, flash, text, {&code, &count, &sub});
  CheckOutputs(code, count, sub);

  code = sub = 0xFFFFFFFF;
  count = 0;
  text.clear();
  FormatScanResultReport(slot[0], slot.subspan(1), flash, text, {&code, &count, &sub});
  CheckOutputs(code, count, sub);
  Require(text.empty() || text.ends_with("\r\n"));
  return 0;
}
