/*
 * Runs the pattern and zero-value tests over a drive from LBA 0 up to a computed end. Both tests
 * scale the gauge to that end and hand Pass a transfer function; Pass walks the range, moves the
 * gauge after each good transfer and stops at the first bad one. All transfers share the caller's
 * buffer, so nothing here may touch it after a failed transfer, whose error record it holds.
 */
#include "run/host_rw_tests.h"

#include <algorithm>
#include <string>

#include "kxlib/drive_data.h"
#include "kxlib/vendor_commands.h"
#include "platform/platform.h"
#include "production/drive_state.h"
#include "run/run_records.h"

namespace kx {

namespace {

uint64_t TestedSectors(int port, uint32_t percentage) {
  const uint64_t capacity = GetCapacitySectors(port);
  // Multiplied before dividing, so only the last fraction is lost: 250 sectors at 33 percent give
  // 8,250 / 100 = 82. At 0 percent the range is empty and a pass succeeds without a transfer.
  return percentage < 100 ? capacity * percentage / 100 : capacity;
}

template <class Update>
void Show(int port, Update&& update) {
  TheRunRecords().UpdateProgress(port, update);
}

void ShowGauge(int port, uint32_t colour, uint64_t position) {
  Show(port, [&](PortProgress& p) {
    p.SecondGaugeColour = colour;
    p.SecondGaugePosition = position;
  });
}

void HideGauge(int port) {
  Show(port, [](PortProgress& p) {
    p.SecondGaugeColour = kColourGreen;
    p.SecondGaugeVisible = false;
    p.CycleCounterVisible = false;
  });
}

// One pass over LBA 0 .. end - 1 in 128-sector transfers, the gauge following; false at the
// first failing transfer.
template <class Transfer>
bool Pass(int port, uint64_t end, uint32_t colour, Transfer&& transfer) {
  ShowGauge(port, colour, 0);
  for (uint64_t lba = 0; lba < end;) {
    // With an end of 300 the transfers are 128, 128 and 44 sectors.
    const auto n = static_cast<uint16_t>(std::min<uint64_t>(kHostTestSectors, end - lba));
    if (!transfer(n, static_cast<uint32_t>(lba))) return false;
    lba += n;
    ShowGauge(port, colour, lba);
  }
  return true;
}

}  // namespace

bool RWTestPercentageWithProgress(int port, std::span<uint8_t> buffer, uint32_t cycles,
                                  bool writeOnly, uint32_t percentage) {
  const uint64_t end = TestedSectors(port, percentage);
  Show(port, [&](PortProgress& p) {
    p.SecondGaugeVisible = true;
    p.SecondGaugeScale = end;
    p.CycleCounterVisible = true;
  });
  bool result = true;
  // With 0 cycles nothing is transferred and the result stays true.
  for (uint32_t k = 1; k <= cycles && result; ++k) {
    Show(port, [&](PortProgress& p) {
      p.CycleCounterText = std::to_string(k) + "/" + std::to_string(cycles);
    });
    result = Pass(port, end, kColourRed,
                  [&](uint16_t n, uint32_t lba) { return WritePattern(port, buffer, n, lba); });
    if (!result) break;
    // Flushed before the read pass and before the next cycle, so data that cannot leave the
    // drive's cache fails the cycle that wrote it.
    if (VC_STD_FlushCache(port) != VcResult::Success) {
      // Ends at once with the gauge and counter left shown; the buffer still holds the last
      // pattern, so the record goes over it.
      RWErrorRecord{RWErrorRecord::kWriteFailed, 0, 0, 0, 0}.Store(buffer);
      return false;
    }
    // A stop during the pause counts as a failed test, but no error record is put into the buffer
    // for it.
    if (!platform::TheSleeper().SleepMs(kWriteReadPauseMs)) {
      result = false;  // stopped from outside
      break;
    }
    if (writeOnly) continue;
    result = Pass(port, end, kColourGreen, [&](uint16_t n, uint32_t lba) {
      return ReadVerifyPattern(port, buffer, n, lba);
    });
  }
  HideGauge(port);
  return result;
}

bool RTestCompareWithZeroValue(int port, std::span<uint8_t> buffer, uint32_t percentage) {
  const uint64_t end = TestedSectors(port, percentage);
  Show(port, [&](PortProgress& p) {
    p.SecondGaugeVisible = true;
    p.CycleCounterVisible = true;
    p.SecondGaugeScale = end;
  });
  const bool result = Pass(port, end, kColourGreen, [&](uint16_t n, uint32_t lba) {
    return ReadVerifyValue(port, buffer, n, lba, 0);
  });
  HideGauge(port);
  return result;
}

}  // namespace kx
