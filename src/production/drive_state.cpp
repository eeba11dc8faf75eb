#include "production/drive_state.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "kxlib/debug_print.h"
#include "kxlib/drive_data.h"
#include "kxlib/station.h"
#include "kxlib/text_and_bytes.h"
#include "kxlib/vendor_commands.h"
#include "kxlib/vendor_ops.h"
#include "kxlib/vendor_packet.h"
#include "platform/platform.h"

namespace kx {

namespace {

// --- loader mode ---

constexpr size_t kSataLoaderCompared = 36;
constexpr size_t kInquiryIdentification = 8;  // vendor and product identification, 24 bytes
constexpr uint8_t kLeaveLoaderMode = 1;       // VC_SYS_EnableVendorCmd mode
constexpr int kLoaderChecks = 3;
constexpr uint32_t kLoaderCheckWaitMs = 3'000;
constexpr int kExitReads = 11;
constexpr uint32_t kExitReadWaitMs = 1'000;
constexpr uint8_t kExitReadLbaLow = 0xFF;

bool StartsWith36(std::string_view model, std::string_view loaderText) {
  return model.substr(0, kSataLoaderCompared) == loaderText.substr(0, kSataLoaderCompared);
}

// The IDENTIFY model text (words 27..46 as text), or nullopt when IDENTIFY fails.
std::optional<std::string> IdentifyModel(int port) {
  std::array<uint8_t, kSectorSize> identify{};
  if (!GetIdentifyData(port, identify, 1)) return std::nullopt;
  const auto model = std::span(identify).subspan(54, 40);
  SwapBytePairs(model);
  return std::string(model.begin(), model.end());
}

// The drive's answer to the loader-exit read: E5 'K' 'X'.
bool IsLoaderExitReply(std::span<const uint8_t> reply) {
  return reply.size() >= 3 && reply[0] == kEchoByte && reply[1] == 'K' && reply[2] == 'X';
}

// --- erase-count tables ---

constexpr size_t kEraseCountSlots = kEraseCountBufSize / kEraseCountSlotBytes;  // 64
constexpr unsigned kSlotsPerChannel = 16;
constexpr uint8_t kFeatureDoubleTable = 0x04;  // FlashParam.FeatureFlags bit 2
// The largest table read: 64 KB stays below every device's transfer limit (120 KB through
// usb-storage, 128 KB through AHCI). The largest table a flash descriptor gives is 66 sectors;
// the firmware moves its channel turn on with every read, so a table cannot be read in pieces.
constexpr uint32_t kMaxEraseCountSectors = 128;

void SkipEraseCountSlot(size_t slot) {
  DebugPrint("ReadEraseCountTables: slot %zu does not fit the erase-count buffer, skipped\r\n",
             slot);
}

// Copies the buffer's first 128 KB into slot channel x 16 + CE index. A CE index of 16 and up
// has no slot (its slot would be the next channel's), nor has a slot beyond the port's buffer (a
// channel count the 64 slots do not cover): both are skipped with a debug line.
void StoreEraseCountSlot(int port, unsigned channel, unsigned ceIndex,
                         std::span<const uint8_t> buffer) {
  const size_t slot = size_t{channel} * kSlotsPerChannel + ceIndex;
  PortDeviceRecord* record = FindPort(port);
  const std::span<uint8_t> all =
      record != nullptr ? record->EraseCountBuf.Span() : std::span<uint8_t>{};
  if (ceIndex >= kSlotsPerChannel || slot >= kEraseCountSlots ||
      (slot + 1) * kEraseCountSlotBytes > all.size()) {
    SkipEraseCountSlot(slot);
    return;
  }
  const size_t n = std::min(buffer.size(), kEraseCountSlotBytes);
  std::memcpy(all.data() + slot * kEraseCountSlotBytes, buffer.data(), n);
}

// The per-bank form of a table: byte 0 names the bank half, and the second plane's counts
// (BlocksPerPlane x 4 bytes from byte 8 + BlocksPerPlane x 4) move down to byte 8. Only what
// lies inside the buffer is moved.
void MakeBankHalfTable(std::span<uint8_t> buffer, uint8_t bankHalf, uint16_t blocksPerPlane) {
  constexpr size_t kCountsStart = 8;
  if (buffer.empty()) return;
  buffer[0] = bankHalf;
  const size_t length = size_t{blocksPerPlane} * 4;
  const size_t from = kCountsStart + length;
  if (from >= buffer.size()) return;
  std::memmove(buffer.data() + kCountsStart, buffer.data() + from,
               std::min(length, buffer.size() - from));
}

// --- R/W test ---

constexpr uint32_t kSectorsPerGiB = 2'097'152;
constexpr uint32_t kTooSmallCapacity = 8'192;  // a drive reporting exactly this fails

struct RwCall {
  bool verify;  // WriteReadVerifyPattern, else WriteZeroSectors
  uint16_t sectors;
  uint32_t offset;  // from the GiB's first sector
};
constexpr bool WRV = true;
constexpr bool WZ = false;

// The calls made in every tested GiB, in order.
constexpr RwCall kGiBCalls[] = {
    {WRV, 128, 0},      {WRV, 128, 0},     {WZ, 128, 0},    //
    {WRV, 128, 128},    {WRV, 128, 128},   {WZ, 128, 128},  //
    {WRV, 128, 256},    {WRV, 128, 256},   {WZ, 128, 256},  //
    {WRV, 1, 150},      {WRV, 1, 150},     {WZ, 1, 150},    //
    {WRV, 1, 180'000},  {WZ, 1, 180'000},                   //
    {WRV, 5, 100'033},  {WZ, 5, 100'033},                   //
    {WRV, 4, 80'058},   {WZ, 4, 80'058},                    //
    {WRV, 26, 5'000},   {WZ, 26, 5'000},                    //
    {WRV, 5, 100'033},  {WZ, 5, 100'033},                   //
    {WRV, 1, 180'000},  {WZ, 1, 180'000},                   //
    {WRV, 26, 5'000},   {WZ, 26, 5'000},                    //
    {WRV, 126, 15'000}, {WZ, 126, 15'000},                  //
    {WRV, 33, 154'900}, {WZ, 33, 154'900},                  //
    {WRV, 4, 80'058},   {WZ, 4, 80'058},                    //
    {WRV, 126, 15'000}, {WZ, 126, 15'000},                  //
    {WRV, 33, 154'900}, {WZ, 33, 154'900},                  //
};

bool RunRwCall(int port, std::span<uint8_t> buffer, const RwCall& call, uint32_t base) {
  const uint32_t lba = base + call.offset;
  return call.verify ? WriteReadVerifyPattern(port, buffer, call.sectors, lba)
                     : WriteZeroSectors(port, buffer, call.sectors, lba);
}

}  // namespace

// --- State reads ---

bool ReadEraseCountTables(int port, std::span<uint8_t> buffer, bool perBank) {
  const PortRunContext* context = FindRunContext(port);
  if (context == nullptr) return true;  // no port, no tables: nothing to keep
  const FlashParamRecord& flash = context->Flash;
  WaitLeaveLoaderMode(port, buffer);
  const unsigned ceCount = perBank ? flash.Banks : unsigned{flash.Banks} * flash.Dies;
  VA_ReadEraseCount(port, buffer, 1, 0, 0);  // primes the drive's table reader
  uint32_t sectors = ((flash.TotalBlocks & ~1u) + 515) / 512;
  if (flash.FeatureFlags & kFeatureDoubleTable) sectors *= 2;
  sectors = std::min(sectors, kMaxEraseCountSectors);

  // Each read of one CE index answers the next channel's table (the drive keeps the order), so
  // the n-th answer goes into channel n's slot. A CE index without a slot is not read.
  for (unsigned ce = 0; ce < ceCount; ++ce) {
    for (unsigned channel = 0; channel < flash.Channels; ++channel) {
      if (ce >= kSlotsPerChannel) {
        SkipEraseCountSlot(size_t{channel} * kSlotsPerChannel + ce);
        continue;
      }
      VA_ReadEraseCount(port, buffer, sectors, 0, static_cast<uint8_t>(ce));
      StoreEraseCountSlot(port, channel, ce, buffer);
      if (perBank) {
        MakeBankHalfTable(buffer, static_cast<uint8_t>(flash.Banks + ce), flash.BlocksPerPlane);
        StoreEraseCountSlot(port, channel, flash.Banks + ce, buffer);
      }
    }
  }
  return true;
}

bool GetSmartInfo(int port, std::span<uint8_t> buffer) {
  WaitLeaveLoaderMode(port, buffer);
  if (IsUsbCommandPath(port)) {
    if (VC_SYS_USB_GetSMARTInfo(port, buffer, 1) != VcResult::Success) {
      platform::TheConsole().Write("VC_SYS_USB_GetSMARTInfo Fail!\n");
      return false;
    }
  } else if (VC_STD_SmartReadData(port, 1, buffer) != VcResult::Success) {
    platform::TheConsole().Write("Please make sure that BIOS enable the S.M.A.R.T function!\n");
    return false;
  }
  if (PortDeviceRecord* record = FindPort(port)) {
    const std::span<uint8_t> kept =
        record->SmartBuf.Span().first(std::min(record->SmartBuf.size(), kSmartBufSize));
    std::ranges::fill(kept, 0);
    std::memcpy(kept.data(), buffer.data(), std::min(kept.size(), buffer.size()));
  }
  return true;
}

bool GetIdentifyData(int port, std::span<uint8_t> buffer, uint8_t sectorCount) {
  return VA_IdentifyDevice(port, buffer, sectorCount);
}

uint32_t GetCapacitySectors(int port) {
  return GetDriveCapacity(port);
}

uint32_t GetCapacityMB(int port) {
  return GetCapacitySectors(port) >> 11;
}

uint64_t GetCapacityBytes(int port) {
  return uint64_t{GetCapacitySectors(port)} * kSectorSize;
}

// --- R/W test ---

bool RWTest(int port, std::span<uint8_t> buffer) {
  WaitLeaveLoaderMode(port, buffer);
  // Whole GiB and the stride between tested ones. A 32-bit sector count gives at most 2,047 GiB,
  // so the stride stays within 1..128.
  const uint32_t gib = GetCapacityMB(port) / 1024;
  const uint32_t stride = gib / 16 + 1;
  for (uint32_t k = 0; k < gib; k += stride) {
    const uint32_t base = k * kSectorsPerGiB;
    for (const RwCall& call : kGiBCalls)
      if (!RunRwCall(port, buffer, call, base)) return false;
  }

  const uint32_t sectors = GetCapacitySectors(port);
  if (sectors == kTooSmallCapacity) return false;
  const uint32_t last = sectors - 1;
  return WriteZeroSectors(port, buffer, 1, 0) && WriteReadVerifyPattern(port, buffer, 1, last) &&
         WriteZeroSectors(port, buffer, 1, last) && VC_STD_FlushCache(port) == VcResult::Success;
}

// --- Vendor switches ---

bool SetVendorMode(int port, bool on) {
  return VA_SetVendorMode(port, on);
}

bool EnableVendorCmd(int port, uint8_t mode, int /*flag*/) {
  return VA_EnableVendorCmd(port, mode);
}

// --- Loader mode ---

bool IsLoaderDevice(int port) {
  if (IsUsbCommandPath(port)) {
    std::array<uint8_t, kInquiryLength> inquiry{};
    if (VC_STD_Inquiry(port, inquiry) != VcResult::Success) return false;
    const std::string_view identification(
        reinterpret_cast<const char*>(inquiry.data()) + kInquiryIdentification,
        kUsbLoaderModel.size());
    return identification == kUsbLoaderModel;
  }
  const auto model = IdentifyModel(port);
  return model && (StartsWith36(*model, kGenericSataLoaderModel) ||
                   StartsWith36(*model, kKestrixSataLoaderModel));
}

bool IsSataLoaderDevice(int port) {
  if (IsUsbCommandPath(port)) {
    DebugPrint("######### - USB Command Path!");
    return false;
  }
  const auto model = IdentifyModel(port);
  return model && StartsWith36(*model, kKestrixSataLoaderModel);
}

bool WaitLeaveLoaderMode(int port, std::span<uint8_t> buffer) {
  if (!IsLoaderDevice(port)) return true;
  VA_EnableVendorCmd(port, kLeaveLoaderMode);  // a drive that refuses it may still come out

  platform::Sleeper& sleeper = platform::TheSleeper();
  for (int check = 0; check < kLoaderChecks; ++check) {
    if (!IsLoaderDevice(port)) break;
    if (!sleeper.SleepMs(kLoaderCheckWaitMs)) return false;  // the port was stopped
  }
  for (int read = 0; read < kExitReads; ++read) {
    SetVendorMode(port, true);
    // A refused vendor read can still be reported as done (vendor transfers are judged by
    // their reply), so the reply sector is cleared first: an old answer must not count.
    std::fill_n(buffer.begin(), std::min(buffer.size(), kSectorSize), 0);
    if (VA_SATA_ReadCmd(port, buffer, 1, false, kExitReadLbaLow) && IsLoaderExitReply(buffer))
      return true;
    if (!sleeper.SleepMs(kExitReadWaitMs)) return false;
  }
  return false;
}

}  // namespace kx
