// The host-side read/write tests: the finished drive checked as an ordinary disk with the LBA
// pattern. "R/W Test (Percentage)" writes and reads back the first part of the drive, "Write
// Test (Full)" only writes the whole drive, "R/W Test (Full)" writes and reads back the whole
// drive, each the chosen number of times; "Zero Value Test" reads the whole drive and expects
// every word to be zero. They run on the port's worker thread with its work buffer and show
// their progress on the port's second gauge and cycle counter through the port's PortProgress.
//
// Range: LBA 0 up to (not including) capacity x percentage / 100 (64-bit product, rounded down)
// for a percentage below 100, else the whole capacity (GetCapacitySectors). Transfers are 128
// sectors (64 KB), the last one of a pass what remains; the buffer must hold 64 KB.
//
// On a failure the buffer starts with the RWErrorRecord of the failing command (the worker keeps
// it as the error detail). A failed cache flush after a write pass leaves a whole record of kind
// 1 (write failed) at the pass's first LBA, 0: the pass's data did not reach the medium.
#pragma once

#include <cstdint>
#include <span>

namespace kx {

constexpr uint16_t kHostTestSectors = 128;
constexpr uint32_t kWriteReadPauseMs = 3000;

// Items 25 (cycles, false, percentage), 26 (cycles, true, 100) and 27 (cycles, false, 100).
// True when every pass of every cycle passed; the first failure ends the test.
bool RWTestPercentageWithProgress(int port, std::span<uint8_t> buffer, uint32_t cycles,
                                  bool writeOnly, uint32_t percentage);
// Item 32 (percentage 100): true when every word read is zero (also when the range is empty).
bool RTestCompareWithZeroValue(int port, std::span<uint8_t> buffer, uint32_t percentage);

}  // namespace kx
