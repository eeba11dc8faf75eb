/*
 * Runs the production tests of the flash, the bus interface and the DRAM, and takes bad-block
 * counts out of a page read from the drive. Each test first loads the program it needs through the
 * caller's buffer, then sends vendor commands that use the same buffer, so its contents change
 * from step to step. The flash module test leaves its findings there for the caller. Random
 * arguments come from one source shared by all workers, which a scoped object can replace for a
 * time.
 */
#include "production/flash_tests.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <random>

#include "kxlib/debug_print.h"
#include "kxlib/flash_geometry.h"
#include "kxlib/flash_templates.h"
#include "kxlib/station.h"
#include "kxlib/vendor_ops.h"
#include "platform/platform.h"
#include "production/program_image.h"

namespace kx {

namespace {

// The station's generator: a linear congruential one, as the C library's, under a lock (workers
// draw at the same time).
class SharedRandom final : public RandomSource {
 public:
  void Seed(uint32_t seed) override {
    std::lock_guard lock(mutex_);
    engine_.seed(seed);
  }
  uint32_t Draw() override {
    std::lock_guard lock(mutex_);
    // Keeps the draw within 31 bits, so it stays non-negative even when taken as a signed int.
    return static_cast<uint32_t>(engine_() & 0x7FFFFFFF);
  }

 private:
  std::mutex mutex_;
  std::minstd_rand engine_;
};

SharedRandom sharedRandom;
// Null means that no replacement is installed and the shared generator is used.
std::atomic<RandomSource*> installedRandom{nullptr};

// --- flash module test ---

// Every finding slot of 8 x 8 chips and the two-sector information block.
constexpr size_t kModuleMinBuffer = std::max(
    kModuleFirstFinding + (kModuleTestMaxChannels * kModuleTestMaxBanks + 1) * kModuleFindingBytes,
    kModuleFlashInfoAt + 1'024);

// Writes the test's result into the caller's buffer. Byte 0 starts at 1 and grows by one per
// finding, so 1 means no findings and 3 means two; byte 1 names the phase reached. The object
// keeps only a view, so the buffer must outlive it.
class ModuleResult {
 public:
  explicit ModuleResult(std::span<uint8_t> buffer) : b_(buffer) {
    b_[0] = 1;
    b_[1] = kModuleHeaderIdScan;
  }
  bool Clean() const { return b_[0] == 1; }
  std::span<uint8_t> Slot() { return b_.subspan(slot_, kModuleFindingBytes); }
  // Adds a finding of this kind in the current slot; an ID finding moves to the next slot.
  void Add(uint8_t kind, uint8_t channel = 0, uint8_t bank = 0) {
    ++b_[0];
    Slot()[0] = kind;
    // Other kinds stay in the current slot, so a second one would overwrite the first.
    // FlashModuleTest avoids that by adding a pair-page finding only while the result is still
    // clean.
    if (kind != kFindingIdMismatch) return;
    Slot()[1] = channel;
    Slot()[2] = bank;
    slot_ += kModuleFindingBytes;
  }
  std::span<uint8_t> Info(size_t bytes) { return b_.subspan(kModuleFlashInfoAt, bytes); }

 private:
  std::span<uint8_t> b_;
  size_t slot_ = kModuleFirstFinding;
};

// Reads every chip's ID and records the ones that differ in a compared byte.
void ScanIds(int port, const FlashParamRecord& flash, ModuleResult& result) {
  // Bit n selects ID byte n: 0x1F compares all five bytes, 0x05 only bytes 0 and 2, and 0 compares
  // none.
  const uint8_t mask = TheStation().DeviceOptions.CheckFlashMask.load();
  std::array<uint8_t, 512> sector{};
  for (uint8_t bank = 0; bank < flash.Banks; ++bank) {
    for (uint8_t channel = 0; channel < flash.Channels; ++channel) {
      // The drive is addressed with the mapped bank number, while a finding records the loop's own
      // bank index.
      if (!VA_ReadFlashId(port, channel, flash.BankMap[bank], sector, 1)) continue;
      const auto slot = result.Slot();
      // The ID is stored before the comparison. If the chip matches, the slot does not move on and
      // the next chip read overwrites it; if it differs, the ID is already in place at bytes 10 to
      // 14 of the finding.
      std::copy_n(sector.begin(), 5, slot.begin() + 10);
      bool differs = false;
      for (int n = 0; n < 5; ++n)
        if ((mask & (1u << n)) && sector[n] != flash.FlashId[n]) differs = true;
      if (differs) result.Add(kFindingIdMismatch, channel, bank);
    }
  }
}

// Compares the drive's pair-page map with the part's table; marks each page that differs.
bool PairPagesMatch(const FlashParamRecord& flash, std::span<uint8_t> map) {
  const unsigned pages = DecodePagesPerBlock(flash.InfoWord);
  DebugPrint("######### - PairPage is #%d, Page size is %d", flash.FlashType, pages);
  // Types outside 1 to 11 are not compared and count as a match.
  if (flash.FlashType < 1 || flash.FlashType > 11) return true;
  bool match = true;
  // The map's size limits the loop too: the caller passes 512 bytes, so a block of 1,024 pages has
  // its first 512 compared.
  for (unsigned p = 0; p < pages && p < map.size(); ++p) {
    // Only the part of the table entry above its low 12 bits is compared: an entry of 0x3005
    // expects 3 from the drive.
    const unsigned expected = PairedPage(flash.FlashType, p) >> 12;
    if (map[p] == expected) continue;
    DebugPrint("######### - PairPage[%d] is different", p);
    DebugPrint("######### - Device PairPage[%d] is %d", p, map[p]);
    DebugPrint("######### - Target PairPage[%d] is %d", p, expected);
    // Marks the page in the caller's buffer by setting bit 7 and keeping the bits below it: a
    // reported 2 becomes 0x82.
    map[p] |= 0x80;
    match = false;
  }
  return match;
}

// --- bad-block counts ---

constexpr size_t kUnitRecordsWord = 505;
constexpr int kInterfaceMaxRedraws = 100;

// Copies per-unit bad-block words from a page into the port's record. A unit is one die of one
// bank; its record holds `counts` words and then one more that goes to UnitBadBlocks. With 6
// counts, unit 0 starts at word 505 and unit 1 at word 512. Returns that last word of the last
// unit taken, or 0 when none is.
uint16_t TakeBadBlockCounts(int port, std::span<const uint8_t> page, size_t counts) {
  PortDeviceRecord* record = FindPort(port);
  const PortRunContext* context = FindRunContext(port);
  if (record == nullptr || context == nullptr) return 0;
  const FlashParamRecord& flash = context->Flash;
  const size_t stride = counts + 1;
  const size_t units = size_t{flash.Banks} * flash.Dies;
  const size_t pageWords = page.size() / 2;
  // The comparison keeps the subtraction from wrapping on a short page. A page of 8,192 bytes has
  // 4,096 words, which leaves room for 3,591 / 7 = 513 records of 6 counts.
  const size_t inPage = pageWords > kUnitRecordsWord ? (pageWords - kUnitRecordsWord) / stride : 0;
  // The smallest limit wins: the units of the drive, the whole records in the page, and the room
  // in each of the two tables.
  const size_t fit = std::min(
      {units, inPage, record->BadBlockTable.size() / counts, record->UnitBadBlocks.size()});
  if (fit < units)
    DebugPrint("TakeBadBlockCounts: units %zu to %zu do not fit the bad-block tables, left out\r\n",
               fit, units - 1);
  auto word = [&](size_t index) {
    // Words are stored low byte first: bytes 0x34, 0x12 give 0x1234.
    return static_cast<uint16_t>(page[2 * index] | page[2 * index + 1] << 8);
  };
  uint16_t total = 0;
  for (size_t u = 0; u < fit; ++u) {
    const size_t at = kUnitRecordsWord + u * stride;
    for (size_t k = 0; k < counts; ++k) record->BadBlockTable.data()[u * counts + k] = word(at + k);
    total = word(at + counts);
    record->UnitBadBlocks[u] = total;
  }
  return total;
}

}  // namespace

// --- random draws ---

RandomSource& TheRandomSource() {
  RandomSource* installed = installedRandom.load();
  return installed ? *installed : sharedRandom;
}

// Only the address of `source` is kept, so it must live at least as long as this object. Nested
// scopes have to end in reverse order, because each one puts back what it found.
ScopedRandomSource::ScopedRandomSource(RandomSource& source)
    : previous_(installedRandom.exchange(&source)) {}

ScopedRandomSource::~ScopedRandomSource() {
  installedRandom.store(previous_);
}

void SeedRandom() {
  TheRandomSource().Seed(static_cast<uint32_t>(platform::TheClock().TickMs()));
}

// --- tests ---

bool FlashModuleTest(int port, std::span<uint8_t> buffer, uint32_t address) {
  const PortRunContext* context = FindRunContext(port);
  if (context == nullptr) return false;
  const FlashParamRecord& flash = context->Flash;
  const bool pairPages = context->Settings.EnCheckPairPage != 0;
  const size_t infoBytes = (pairPages ? 2u : 1u) * 512;
  // Comes before the load and before ModuleResult writes its header, so a short buffer is refused
  // untouched. The 8 x 8 limit below belongs with it, since the minimum size is worked out for
  // that many chips.
  if (buffer.size() < kModuleMinBuffer) return false;
  if (flash.Channels > kModuleTestMaxChannels || flash.Banks > kModuleTestMaxBanks) {
    DebugPrint("FlashModuleTest: %u channels x %u banks is beyond 8 x 8, not tested\r\n",
               flash.Channels, flash.Banks);
    return false;
  }
  uint8_t loadFlags = 0;
  if (!LoadGDPToPRAM(port, buffer, loadFlags, address)) return false;

  // Created after the load, which is given the same buffer; a header written earlier could be
  // overwritten.
  ModuleResult result(buffer);
  ScanIds(port, flash, result);
  if (!platform::TheSleeper().SleepMs(kModuleTestWaitMs)) return false;
  // ID findings end the test here, so the geometry and pair-page findings below go into the first
  // slot.
  if (!result.Clean()) return false;

  buffer[1] = kModuleHeaderFlashInfo;
  const auto info = result.Info(infoBytes);
  if (!VA_GDP_ReadFlashInfo(port, info, pairPages ? 2 : 1)) return false;
  // Bytes 7 and 8 of the information block are the channel and bank counts seen by the drive; both
  // must equal the configured ones.
  if (info[7] != flash.Channels || info[8] != flash.Banks) result.Add(kFindingGeometry);

  if (pairPages && result.Clean() && !PairPagesMatch(flash, info.subspan(512)))
    result.Add(kFindingPairPage);
  return result.Clean();
}

bool BusInterfaceTest(int port, std::span<uint8_t> buffer, uint32_t address) {
  // The bus test runs with argument 0, then with 1; the second is sent only if the first passed.
  return LoadTestProgram(port, buffer, address) && VA_TST_BusTest(port, buffer, 0) &&
         VA_TST_BusTest(port, buffer, 1);
}

bool FlashInterfaceTest(int port, std::span<uint8_t> buffer, uint8_t& result, uint8_t& reply,
                        uint32_t address) {
  if (!LoadTestProgram(port, buffer, address)) return false;
  result = 0;
  // Stores the code of the failed step and fetches the program's result into the buffer. The
  // outcome of that fetch does not change the return value, which is false either way.
  auto fail = [&](uint8_t code) {
    result = code;
    VA_TST_ReadResult(port, buffer);
    return false;
  };
  if (!VA_FlashDiagnostic(port, 1, kInterfaceFixedArgument, reply))
    return fail(kInterfaceDiagnostic1Failed);
  if (!VA_FlashDiagnostic(port, 2, kInterfaceFixedArgument, reply))
    return fail(kInterfaceDiagnostic2Failed);

  // Ten different even arguments of 256..1,790. A generator that keeps repeating itself (an
  // installed one) does not hold the test up: after 100 draws the last set is tried as it is.
  SeedRandom();
  std::array<uint16_t, kInterfaceDraws> arguments{};
  for (int attempt = 0; attempt < kInterfaceMaxRedraws; ++attempt) {
    for (auto& a : arguments) {
      // The remainder gives 256 to 1,791, and odd values drop by one: a draw of 3,999 gives 927 +
      // 256 = 1,183, then 1,182.
      a = static_cast<uint16_t>(TheRandomSource().Draw() % 1'536 + 256);
      if (a & 1) --a;
    }
    // Duplicates are looked for in a sorted copy, where equal values are neighbours; the arguments
    // themselves are sent in the order drawn.
    std::array<uint16_t, kInterfaceDraws> sorted = arguments;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) break;
  }
  // One accepted argument is enough to pass; the test fails only when all ten are turned down.
  for (uint16_t a : arguments)
    if (VA_FlashDiagnostic(port, 3, a, reply)) return true;
  return fail(kInterfaceDiagnostic3Failed);
}

bool DramTest(int port, std::span<uint8_t> buffer, uint32_t address, uint8_t& code) {
  code = 0;
  if (buffer.size() < 512 || !LoadTestProgram(port, buffer, address)) return false;
  for (size_t at = 0; at < 512; at += 4) {
    buffer[at] = static_cast<uint8_t>(kDramPattern);
    buffer[at + 1] = static_cast<uint8_t>(kDramPattern >> 8);
    buffer[at + 2] = static_cast<uint8_t>(kDramPattern >> 16);
    buffer[at + 3] = static_cast<uint8_t>(kDramPattern >> 24);
  }
  // All 32 registers are written before the first is read back, so a write that also changes
  // another register can show up as a mismatch.
  for (uint32_t i = 0; i < 32; ++i)
    if (!VA_WriteRegister(port, i, static_cast<uint8_t>(i))) return false;
  for (uint32_t i = 0; i < 32; ++i) {
    uint8_t value = 0;
    if (!VA_ReadRegister(port, i, value) || value != i) return false;
  }
  if (!VA_DramDiagnostic(port, buffer.first(512), 0, kDramTestLength)) return false;
  if (!platform::TheSleeper().SleepMs(kDramTestWaitMs)) return false;
  uint8_t status = 0;
  if (!VA_ST_WaitReturn(port, status, true)) return false;
  // The status is handed out whether or not it means a pass; after an earlier failure `code` stays
  // 0.
  code = status;
  return status == kDramTestPassed;
}

bool GetFlashParamTab(int port, std::span<uint8_t> buffer, uint32_t address) {
  uint8_t loadFlags = 0;
  return LoadGDPToPRAM(port, buffer, loadFlags, address) && VA_GDP_ReadOnfiParamPage(port, buffer);
}

bool GetFlashIdTable(int port, std::span<uint8_t> buffer, uint32_t address) {
  uint8_t loadFlags = 0;
  return LoadGDPToPRAM(port, buffer, loadFlags, address) && VA_GDP_ReadFlashInfo(port, buffer, 1);
}

// Records of 7 words per unit, the sixth count followed by the unit's own word; the form below
// uses 13.
uint16_t TakeBadBlockCounts6(int port, std::span<const uint8_t> page) {
  return TakeBadBlockCounts(port, page, 6);
}

uint16_t TakeBadBlockCounts12(int port, std::span<const uint8_t> page) {
  return TakeBadBlockCounts(port, page, 12);
}

}  // namespace kx
