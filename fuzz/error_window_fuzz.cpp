// The error window's memo lines from detail slots of any content, for every error code with a
// slot layout and one without: the input's first bytes choose the code, the pair-page setting and
// the flash geometry, the rest is the slot. Whatever the slot says, the lines are single lines
// (no line ends left in them), their count stays within what the slot can describe, and a
// read/write error starts with the code's own row text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/error_window.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Codes of every layout the window reads, and 2 (no layout).
constexpr uint32_t kCodes[] = {1, 7, 34, 4, 8, 11, 37, 10, 24, 25, 27, 2};
constexpr size_t kHeaderBytes = 8;
constexpr const char* kRowText = "Row text of the code";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx::console;
  if (size < kHeaderBytes || size > kHeaderBytes + kx::kErrorDetailSize) return 0;
  ErrorWindowInput in;
  in.code = kCodes[data[0] % std::size(kCodes)];
  in.checkPairPage = data[1] & 1;
  in.failText = kRowText;
  in.flash.Channels = data[2] % 10;
  in.flash.Banks = data[3] % 10;
  in.flash.SectorsPerPage = data[4];
  in.flash.PagesPerBlock = static_cast<uint16_t>(data[5] << 8 | data[6]);
  in.flash.BlocksPerPlane = static_cast<uint16_t>(data[7] << 4 | data[2]);
  std::copy(data + kHeaderBytes, data + size, in.detail.begin());

  const std::vector<std::string> lines = ErrorWindowLines(in);
  for (const std::string& line : lines) Require(line.find('\n') == std::string::npos);
  // No layout gives more lines than a slot of 2,048 bytes holds 8-byte rows, plus headings.
  Require(lines.size() <= kx::kErrorDetailSize);
  if (HasRwErrorDetail(in.code)) {
    Require(!lines.empty() && lines.front() == kRowText && lines.size() <= 4);
  } else if (!HasScanResultDetail(in.code) && !HasTableCheckDetail(in.code) && in.code != 4) {
    Require(lines.size() == 1 && lines.front() == kRowText);
  }
  return 0;
}
