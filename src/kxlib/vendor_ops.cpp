#include "kxlib/vendor_ops.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kxlib/debug_print.h"
#include "kxlib/flash_param.h"
#include "kxlib/raw_dump.h"
#include "kxlib/station.h"
#include "kxlib/vendor_commands.h"
#include "platform/platform.h"

namespace kx {

namespace {

bool Failed(const char* operation) {
  DebugPrint("FAILED(%s)\r\n", operation);
  return false;
}

bool Ok(VcResult result) {
  return result == VcResult::Success;
}

// False when the port's stop request ended the wait early.
bool Wait(uint32_t ms) {
  return platform::TheSleeper().SleepMs(ms);
}

constexpr size_t SectorBytes(uint32_t sectors) {
  return size_t{sectors} * kSectorSize;
}

// Polls a running program's status until it is no longer busy. With `wait` it polls every
// 3,000 ms for as long as the program stays busy (the round's watchdog bounds that); without it
// a program still busy at the first poll fails after one wait.
using StatusRead = VcResult (*)(int port, uint8_t& status);
bool PollUntilDone(int port, StatusRead read, uint8_t& status, bool wait, const char* operation,
                   bool logPlace) {
  for (;;) {
    const VcResult result = read(port, status);
    if (result != VcResult::Success) {
      if (logPlace)
        DebugPrint("FileName = %s, Function = %s, Line = %d, nRet = %d\r\n", __FILE__, operation,
                   131, static_cast<int>(result));
      return Failed(operation);
    }
    if (status != kStatusBusy) return true;
    if (!Wait(kBusyPollWaitMs) || !wait) return Failed(operation);
  }
}

// The port's flash geometry, from its run context; an empty one (no page size, no channels) for
// an invalid port, so that nothing is transferred.
const FlashParamRecord& PortFlash(int port) {
  static const FlashParamRecord kNone{};
  const PortRunContext* context = FindRunContext(port);
  return context != nullptr ? context->Flash : kNone;
}

// Bytes of one page slot (one page of one channel); 0 without an applied flash part.
size_t SlotBytes(const FlashParamRecord& flash) {
  return SectorBytes(flash.SectorsPerPage);
}

// Where a page transfer starts in the controller's buffer: the second plane's area for an odd
// block.
uint32_t PlaneOffset(const FlashParamRecord& flash, uint32_t block) {
  return (block & 1) ? uint32_t{flash.SectorsPerPage} * 4'096 : 0;
}

// A bit per page slot of the chunk, bit n for slot n counted from the call's first slot; slots
// from 8 on have no bit in the one-byte mask.
uint8_t PageMask(size_t firstSlot, size_t lastSlot) {
  uint8_t mask = 0;
  for (size_t n = firstSlot; n <= lastSlot && n < 8; ++n) mask |= static_cast<uint8_t>(1u << n);
  return mask;
}

uint16_t WordAt(std::span<const uint8_t> bytes, size_t index) {
  return static_cast<uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

}  // namespace

// --- Mode and program control ---

bool VA_SetVendorMode(int port, bool on) {
  // The count byte carries the letter; the other value bytes stay 0.
  const uint32_t letter = on ? 'K' : 'X';
  return Ok(VC_STD_SetFeatures(port, kVendorModeFeature, letter));
}

bool VA_EnableVendorCmd(int port, uint8_t mode) {
  if (!Ok(VC_SYS_EnableVendorCmd(port, mode))) return false;
  if (!Wait(kModeChangeWaitMs) || !VA_SetVendorMode(port, true))
    return Failed("VA_EnableVendorCmd");
  return true;
}

bool VA_JumpToPRAM(int port) {
  if (!Ok(VC_SYS_JumpToPRAM(port)) || !Wait(kModeChangeWaitMs)) return Failed("VA_JumpToPRAM");
  VA_SetVendorMode(port, true);  // the program may already be in vendor mode: answer not used
  return true;
}

bool VA_WriteCodeToMem(int port, std::span<const uint8_t> buffer, uint32_t sectors,
                       uint32_t address) {
  if (!Ok(VC_SYS_WriteCodeToMem(port, kCodeMemoryKind, address | kProgramRamFlag, buffer, sectors)))
    return Failed("VA_WriteCodeToMem");
  DumpRawFile(port, "11_RCO.raw", buffer.first(SectorBytes(sectors)));
  return true;
}

bool VA_ReadCodeFromMem(int port, std::span<uint8_t> buffer, uint32_t sectors, uint32_t address) {
  if (!Ok(VC_SYS_ReadCodeFromMem(port, kCodeMemoryKind, address | kProgramRamFlag, buffer,
                                 sectors)))
    return Failed("VA_ReadCodeFromMem");
  DumpRawFile(port, "12_RCI.raw", buffer.first(SectorBytes(sectors)));
  return true;
}

bool VA_GDP_ExecProg(int port, int kind, uint8_t option, uint8_t& status, bool wait) {
  VcResult started;
  switch (kind) {
    case 1:
      started = VC_GDP_ExecProg1(port, option);
      break;
    case 2:
      started = VC_GDP_ExecProg2(port, option);
      break;
    case 3:
      started = VC_GDP_ExecProg3(port, option);
      break;
    case 4:
      started = VC_GDP_ExecProg4(port, option);
      break;
    case 5:
      started = VC_GDP_ExecProg5(port, option);
      break;
    default:
      return false;
  }
  if (!Ok(started) || !Wait(kProgramStartWaitMs)) return Failed("VA_GDP_ExecProg");
  return PollUntilDone(port, VC_GDP_GetStatus, status, wait, "VA_GDP_ExecProg", true);
}

bool VA_ST_WaitReturn(int port, uint8_t& status, bool wait) {
  return PollUntilDone(port, VC_ST_GetReturn, status, wait, "VA_ST_WaitReturn", false);
}

// --- Test program ---

int VA_FlashDiagnostic(int port, uint8_t kind, uint16_t argument, uint8_t& result) {
  if (Ok(VC_TST_FlashDiagnostic(port, kind, argument, result)) && result == 0xFF) return 1;
  Failed("VA_FlashDiagnostic");
  return 0;
}

bool VA_DramDiagnostic(int port, std::span<const uint8_t> buffer, uint32_t startAddress,
                       uint32_t length) {
  if (!Ok(VC_TST_DramDiagnostic(port, startAddress, length, buffer, 1)))
    return Failed("VA_DramDiagnostic");
  return true;
}

bool VC_TST_WriteBuffer(int port, std::span<uint8_t> buffer, uint8_t mode, uint16_t seed) {
  if (buffer.size() < kTestBufferBytes) return Failed("VC_TST_WriteBuffer");
  for (size_t i = 0; i < kTestBufferBytes / 2; ++i) {
    const auto word = static_cast<uint16_t>(seed + i);
    buffer[2 * i] = static_cast<uint8_t>(word);
    buffer[2 * i + 1] = static_cast<uint8_t>(word >> 8);
  }
  if (!Ok(VC_TST_WriteMem(port, mode, kTestBufferAddress, buffer.first(kTestBufferBytes),
                          kTestBufferSectors)))
    return Failed("VC_TST_WriteBuffer");
  return true;
}

int VC_TST_VerifyBuffer(int port, std::span<uint8_t> buffer, uint8_t mode, uint16_t seed) {
  if (buffer.size() < kTestBufferBytes) return 0;
  const auto words = buffer.first(kTestBufferBytes);
  std::fill(words.begin(), words.end(), 0);
  if (!Ok(VC_TST_ReadMem(port, mode, kTestBufferAddress, words, kTestBufferSectors))) return 0;
  for (size_t i = 0; i < kTestBufferBytes / 2; ++i)
    if (WordAt(words, i) != static_cast<uint16_t>(seed + i)) return 0;
  return 1;
}

bool VA_TST_BusTest(int port, std::span<uint8_t> buffer, uint8_t mode) {
  for (int round = 0; round < kBusTestRounds; ++round) {
    const auto seed = static_cast<uint16_t>(kBusTestFirstSeed + kBusTestSeedStep * round);
    if (!VC_TST_WriteBuffer(port, buffer, mode, seed)) return false;
    if (VC_TST_VerifyBuffer(port, buffer, mode, seed) != 1) return false;
  }
  return true;
}

bool VA_TST_ReadResult(int port, std::span<uint8_t> buffer) {
  return Ok(VC_TST_ReadResult(port, buffer, 1));
}

// --- Flash page transfers ---

int VA_ReadFlashPages(int port, uint8_t channel, uint8_t ce, uint16_t block, uint16_t page,
                      uint8_t option9, uint8_t option10, std::span<uint8_t> buffer,
                      uint8_t option11, bool useDiagnosticProgram) {
  const FlashParamRecord& flash = PortFlash(port);
  const size_t slot = SlotBytes(flash);
  const bool all = channel == flash.Channels;
  const uint8_t first = all ? 0 : channel;
  const uint8_t end = all ? flash.Channels : static_cast<uint8_t>(channel + 1);
  // Without a page size or a channel there is nothing to read: never report that as a read.
  if (slot == 0 || first >= end || buffer.size() < end * slot) return 0;
  for (uint8_t t = first; t < end; ++t) {
    const FlashAddress address{
        t,       ce,       block,    page,
        option9, option10, option11, static_cast<uint32_t>(PlaneOffset(flash, block) + t * slot)};
    const auto data = buffer.subspan(t * slot, slot);
    const VcResult result = useDiagnosticProgram
                                ? VC_GDP_ReadFlashPage(port, address, data, flash.SectorsPerPage)
                                : VC_SYS_ReadFlashPage(port, address, data, flash.SectorsPerPage);
    if (!Ok(result)) return 0;
  }
  return 1;
}

int VA_ReadFlashPagesRaw(int port, uint8_t channel, uint8_t ce, uint16_t block, uint16_t page,
                         uint8_t option9, uint8_t option10, std::span<uint8_t> buffer,
                         uint32_t sectors, uint8_t option11) {
  // Every caller reads one channel at a time; where each channel's raw data would go in an
  // all-channels read is not defined, so that form is refused.
  if (channel == PortFlash(port).Channels) {
    Failed("VA_ReadFlashPagesRaw");
    return 0;
  }
  const FlashAddress address{channel, ce,       block,    page,
                             option9, option10, option11, uint32_t{channel} * kRawChannelStride};
  return Ok(VC_GDP_ReadFlashPagesRaw(port, address, buffer, sectors)) ? 1 : 0;
}

bool VA_WriteFlashPages(int port, uint8_t channel, uint8_t ce, uint16_t block, uint16_t page,
                        uint8_t option9, uint8_t option10, std::span<const uint8_t> buffer,
                        uint32_t sectors, uint8_t option11) {
  const FlashParamRecord& flash = PortFlash(port);
  const uint32_t spp = flash.SectorsPerPage;
  if (spp == 0 || buffer.size() < SectorBytes(sectors)) return false;
  // A USB-command-path drive receives only the first 12 packet bytes: every chunk after the
  // first would lose its buffer offset and page mask and program the first channels again.
  if (sectors > kMaxChunkSectors && IsUsbCommandPath(port)) return Failed("VA_WriteFlashPages");
  for (uint32_t sent = 0; sent < sectors;) {
    const uint32_t count = std::min(kMaxChunkSectors, sectors - sent);
    const FlashAddress address{
        channel,  ce,
        block,    page,
        option9,  option10,
        option11, static_cast<uint32_t>(PlaneOffset(flash, block) + SectorBytes(sent))};
    const uint8_t mask = PageMask(sent / spp, (sent + count - 1) / spp);
    if (!Ok(VC_SYS_WriteFlashPages(port, address, mask, buffer.subspan(SectorBytes(sent)), count)))
      return false;
    sent += count;
  }
  return true;
}

int VA_ReadLoaderBlockPages(int port, uint8_t ce, uint16_t block, uint16_t planeSelect,
                            uint16_t page, uint8_t option9, uint8_t option10,
                            std::span<uint8_t> buffer, uint32_t sectors) {
  const auto cleared = buffer.first(std::min(kLoaderReadClearBytes, buffer.size()));
  std::fill(cleared.begin(), cleared.end(), 0);
  sectors = static_cast<uint32_t>(std::min<size_t>(sectors, buffer.size() / kSectorSize));
  // As with the page-set write: a USB-command-path drive receives only the first 12 packet
  // bytes, so every chunk after the first would lose its buffer offset and answer the first
  // chunk's data again.
  if (sectors > kMaxChunkSectors && IsUsbCommandPath(port)) {
    Failed("VA_ReadLoaderBlockPages");
    return 0;
  }
  const FlashParamRecord& flash = PortFlash(port);
  for (uint32_t done = 0; done < sectors;) {
    const uint32_t count = std::min(kMaxChunkSectors, sectors - done);
    const FlashAddress address{
        0xFF,    ce,
        block,   page,
        option9, option10,
        0,       static_cast<uint32_t>(PlaneOffset(flash, planeSelect) + SectorBytes(done))};
    // The result is not looked at: the callers recognise a good page by its content.
    VC_ReadLoaderBlockPages(port, address, buffer.subspan(SectorBytes(done)), count);
    done += count;
  }
  return 1;
}

bool VA_EraseBlock(int port, uint8_t channel, uint8_t ce, uint16_t block) {
  return Ok(VC_SYS_EraseBlock(port, channel, ce, block));
}

// --- One-command wrappers ---

bool VA_GDP_WriteEraseCount(int port, std::span<const uint8_t> buffer, uint32_t sectors,
                            uint8_t channel, uint8_t ce) {
  return Ok(VC_GDP_WriteEraseCount(port, channel, ce, buffer, sectors));
}

bool VA_GDP_WriteSmartInfo(int port, std::span<const uint8_t> buffer, uint32_t sectors) {
  return Ok(VC_GDP_WriteSmartInfo(port, buffer, sectors));
}

bool VA_GDP_ReadOnfiParamPage(int port, std::span<uint8_t> buffer) {
  return Ok(VC_GDP_ReadOnfiParamPage(port, buffer));
}

bool VA_GDP_ReadFlashInfo(int port, std::span<uint8_t> buffer, uint32_t sectors) {
  return Ok(VC_GDP_ReadFlashInfo(port, buffer, sectors));
}

bool VA_ReadFlashId(int port, uint8_t channel, uint8_t ce, std::span<uint8_t> buffer,
                    uint32_t sectors) {
  return Ok(VC_SYS_ReadFlashId(port, channel, ce, buffer, sectors));
}

bool VA_GDP_ReadLoaderBlockList(int port, std::span<uint8_t> buffer, uint32_t sectors) {
  return Ok(VC_GDP_ReadLoaderBlockList(port, buffer, sectors));
}

bool VA_ReadRegister(int port, uint32_t address, uint8_t& value) {
  return Ok(VC_SYS_ReadRegister(port, address, value));
}

bool VA_WriteRegister(int port, uint32_t address, uint8_t value) {
  return Ok(VC_SYS_WriteRegister(port, address, value));
}

bool VA_GDP_ReadResult(int port, std::span<uint8_t> buffer) {
  if (!buffer.empty()) buffer[0] = 0;
  return Ok(VC_GDP_ReadResult(port, buffer, 4));
}

bool VA_GetControllerInfo(int port, std::span<uint8_t> out) {
  std::array<uint8_t, kSectorSize> sector{};
  if (!Ok(VC_SYS_GetControllerInfo(port, sector, 1))) return false;
  const size_t n = std::min(kControllerInfoBytes, out.size());
  std::copy_n(sector.begin(), n, out.begin());
  return true;
}

}  // namespace kx
