#include "production/rdt_check.h"

#include <algorithm>
#include <cstring>

#include "kxlib/debug_print.h"
#include "kxlib/flash_geometry.h"
#include "kxlib/station.h"
#include "kxlib/vendor_ops.h"
#include "platform/platform.h"
#include "production/program_image.h"
#include "production/rdt_record.h"

namespace kx {

namespace {

void SetRdtPassed(int port, bool passed) {
  if (PortDeviceRecord* record = FindPort(port)) record->RdtPassed = passed ? 1 : 0;
}

// The flag byte of an RDT mark page: bits 0, 1, 2 and 5 in this order.
uint32_t RdtFlagCode(uint8_t flags) {
  if (flags & 0x01) return kRdtEccFail;
  if (flags & 0x02) return kRdtBadBlocksOverSpec;
  if (flags & 0x04) return kRdtUpperProgFail;
  if (flags & 0x20) return kRdtDramScreen;
  return kRdtCheckPass;
}

// The result bits of an LTS mark: bits 0 and 1 the DRAM result, bit 2 the NAND screen.
uint32_t LtsResultCode(uint8_t bits) {
  if ((bits & 0x03) != 0x03) return kLtsDram;
  if (!(bits & 0x04)) return kLtsNandScreen;
  return kRdtCheckPass;
}

// A 16-bit little-endian value; 0 where the page does not reach.
uint16_t Le16Within(std::span<const uint8_t> page, size_t at) {
  if (at + 2 > page.size()) return 0;
  return static_cast<uint16_t>(page[at] | page[at + 1] << 8);
}

// The serial number at byte 24 of the serial page: up to its NUL, at most 20 characters, never
// past the page.
std::string RecordedSerial(std::span<const uint8_t> page) {
  if (page.size() <= kRdtSerialAt) return {};
  const auto field =
      page.subspan(kRdtSerialAt, std::min(kRdtSerialMaxLength, page.size() - kRdtSerialAt));
  return {field.begin(), std::find(field.begin(), field.end(), 0)};
}

class MarkSearch {
 public:
  MarkSearch(int port, const FlashParamRecord& flash, std::span<uint8_t> buffer)
      : port_(port), flash_(flash), buffer_(buffer) {}

  // One page of channel 0, chip enable 0 through the diagnostic program.
  bool Read(uint32_t block, uint32_t page) {
    return VA_ReadFlashPages(port_, 0, 0, static_cast<uint16_t>(block), static_cast<uint16_t>(page),
                             flash_.EccMode, ReadOption(), buffer_, flash_.SectorsPerPage,
                             true) == 1;
  }
  // The controller's own read that primes the search.
  bool Prime() {
    return VA_ReadFlashPages(port_, 0, 0, 0, kRdtPrimingPage, flash_.EccMode, ReadOption(), buffer_,
                             kRdtPrimingSectors, false) == 1;
  }
  std::span<const uint8_t> Page() const {
    return buffer_.first(std::min(buffer_.size(), size_t{flash_.SectorsPerPage} * 512));
  }

 private:
  uint8_t ReadOption() const { return static_cast<uint8_t>(2 * flash_.PageModeHigh); }

  int port_;
  const FlashParamRecord& flash_;
  std::span<uint8_t> buffer_;
};

}  // namespace

uint32_t CheckRDTResult(int port, std::span<uint8_t> buffer, std::string& driveSerial, uint8_t mode,
                        std::string& recordedSerial) {
  const bool lts = mode != 0;
  const uint32_t notFound = lts ? kLtsNotFound : kRdtNotFound;
  uint32_t result = notFound;
  const PortRunContext* context = FindRunContext(port);
  if (context == nullptr) return result;
  const FlashParamRecord& flash = context->Flash;
  // A whole RDT mark is also on its block's last page: a part without pages per block has none
  // (it would be page 0xFFFF), so the check fails before anything goes to the drive.
  if (!lts && flash.PagesPerBlock == 0) {
    SetRdtPassed(port, false);
    DebugPrint("CheckRDTResult: the flash part has 0 pages per block\r\n");
    return result;
  }
  uint8_t loadFlags = 0;
  if (!LoadGDPToPRAM(port, buffer, loadFlags, 0)) return result;
  SetRdtPassed(port, false);

  MarkSearch search(port, flash, buffer);
  if (!search.Prime()) return result;

  const unsigned dies = DecodeDies(flash.InfoWord);
  if (dies == 0) return result;  // no first die to search
  const uint32_t perDie = flash.TotalBlocks / dies;
  const double lowest = 0.9 * perDie;
  const SettingBlockRecord& settings = context->Settings;
  // The top block is computed wide (a die of 32,768 blocks and more still has its top tenth) and
  // kept to the blocks a page read can name.
  const int64_t top = std::min<int64_t>(int64_t{perDie} + flash.DoubleBlocks - 1, 0xFFFF);
  for (int64_t block = top; block >= 0 && static_cast<double>(block) >= lowest; --block) {
    if (!platform::TheSleeper().SleepMs(kRdtCheckWaitMs)) return result;
    VA_SetVendorMode(port, false);
    VA_SetVendorMode(port, true);
    const auto r = static_cast<uint32_t>(block);

    if (lts) {
      if (!search.Read(r, kLtsMarkPage)) return result;
      if (!BeginsWith(search.Page(), "LTSM")) continue;
      result = LtsResultCode(search.Page()[4]);
      SetRdtPassed(port, result == kRdtCheckPass);
      return result;
    }

    if (!search.Read(r, 0)) return result;
    if (!BeginsWith(search.Page(), kRdtMark)) continue;
    result = RdtFlagCode(search.Page()[6]);
    if (result != kRdtCheckPass) return result;
    SetRdtPassed(port, true);
    const uint16_t serialPage = Le16Within(search.Page(), kRdtSerialPageAt);
    if (!search.Read(r, flash.PagesPerBlock - 1u)) return result;
    if (!BeginsWith(search.Page(), kRdtMark)) {
      // An incomplete mark: an older one may still be whole.
      result = notFound;
      SetRdtPassed(port, false);
      continue;
    }
    if (!search.Read(r, serialPage)) return result;
    recordedSerial = RecordedSerial(search.Page());
    DebugPrint("RDT Serial Number = %s\r\n", recordedSerial.c_str());
    if (!settings.EnNoCheckRDTSn) {
      // Only the recorded length is compared: a shorter drive serial number differs.
      if (driveSerial.compare(0, recordedSerial.size(), recordedSerial) != 0)
        result = kRdtSerialMismatch;
    } else if (settings.EnKeepRDTSN) {
      driveSerial = recordedSerial;
    }
    return result;
  }
  return result;
}

}  // namespace kx
