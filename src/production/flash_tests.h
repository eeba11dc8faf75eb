// The first test items of a production run, which check a drive's hardware before anything is
// written to it: the flash module test (every chip's ID, the flash geometry and optionally the
// pair-page map, as the diagnostic program reports them, against the chosen flash part), the bus
// interface test (data patterns through the controller's buffer), the flash interface test (the
// test program's flash diagnostics with varying timing arguments) and the DRAM test (registers,
// then the DRAM self-test). Also the two reads of flash auto-detection and the per-unit bad-block
// counts the firmware download keeps.
//
// Each step takes the port index first and the caller's work buffer second (at least 64 KB; the
// worker's holds 128 KB); what a failed step leaves at the start of the buffer is what the worker
// keeps as its error detail. The geometry and the settings are the port's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kx {

// FlashModuleResult: byte 0 the record count (1 + findings), byte 1 the header kind, findings of
// 16 bytes from byte 18, the flash information block from byte 28 (its pair-page map from 540).
inline constexpr uint8_t kModuleHeaderIdScan = 0x82;
inline constexpr uint8_t kModuleHeaderFlashInfo = 0x80;
inline constexpr size_t kModuleFirstFinding = 18;
inline constexpr size_t kModuleFindingBytes = 16;
inline constexpr size_t kModuleFlashInfoAt = 28;
inline constexpr size_t kModulePairPageMapAt = 540;
inline constexpr uint8_t kFindingIdMismatch = 131;
inline constexpr uint8_t kFindingGeometry = 129;
inline constexpr uint8_t kFindingPairPage = 132;
inline constexpr uint32_t kModuleTestWaitMs = 1'000;
inline constexpr unsigned kModuleTestMaxChannels = 8;  // one ID slot per channel and bank
inline constexpr unsigned kModuleTestMaxBanks = 8;     // the bank map's entries

// Flash interface test result codes.
inline constexpr uint8_t kInterfaceDiagnostic1Failed = 64;
inline constexpr uint8_t kInterfaceDiagnostic2Failed = 65;
inline constexpr uint8_t kInterfaceDiagnostic3Failed = 66;
inline constexpr uint16_t kInterfaceFixedArgument = 602;
inline constexpr int kInterfaceDraws = 10;

inline constexpr uint8_t kDramTestPassed = 21;
inline constexpr uint32_t kDramTestLength = 0x4000000;
inline constexpr uint32_t kDramTestWaitMs = 8'000;
inline constexpr uint32_t kDramPattern = 0xFF00FF00;

// The generator of the flash interface test's arguments: the station's shared one, seeded with
// the time; a test installs its own for draws it knows.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void Seed(uint32_t seed) = 0;
  virtual uint32_t Draw() = 0;  // 0 .. 2^31 - 1
};
RandomSource& TheRandomSource();
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(RandomSource& source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  RandomSource* previous_;
};
// Seeds the shared generator with the current time (the platform clock).
void SeedRandom();

// True when no finding was recorded; false also when the diagnostic program cannot be loaded or
// the flash information cannot be read. A geometry beyond 8 channels or 8 banks is not tested
// (false, a debug line).
bool FlashModuleTest(int port, std::span<uint8_t> buffer, uint32_t address);

// The test program, then the bus test in mode 0 and in mode 1.
bool BusInterfaceTest(int port, std::span<uint8_t> buffer, uint32_t address);

// result: 0 pass, 64, 65 or 66 for the diagnostic that failed; reply: the last diagnostic's
// reply code. A failed diagnostic leaves the test program's result list in the buffer.
bool FlashInterfaceTest(int port, std::span<uint8_t> buffer, uint8_t& result, uint8_t& reply,
                        uint32_t address);

// True when the DRAM self-test ends with 21; code gets the status it ended with (0 when the test
// did not get that far). Any other status is a failure (25 first DRAM, 26 second, 27 both; the
// others name no DRAM).
bool DramTest(int port, std::span<uint8_t> buffer, uint32_t address, uint8_t& code);

// The diagnostic program's flash parameter page, and its flash information block (one sector),
// into the buffer.
bool GetFlashParamTab(int port, std::span<uint8_t> buffer, uint32_t address);
bool GetFlashIdTable(int port, std::span<uint8_t> buffer, uint32_t address);

// The per-unit bad-block counts of a page the firmware download read: unit u's record starts at
// 16-bit word 505 + u x 7 (x 13), its first 6 (12) words go to PortDevice.BadBlockTable from
// entry u x 6 (u x 12), word 6 (12), the unit's total, to PortDevice.UnitBadBlocks[u]. Units are
// Banks x Dies, bounded by what the page and both tables hold; the units left out are named on
// the debug channel. Returns the last total copied (0 with no unit).
uint16_t TakeBadBlockCounts6(int port, std::span<const uint8_t> page);
uint16_t TakeBadBlockCounts12(int port, std::span<const uint8_t> page);

}  // namespace kx
