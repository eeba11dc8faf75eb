/*
 * Runs the diagnostic program's loader-block, erase and pre-format work on one port. Each step
 * loads the program first, because the commands that follow are answered by it, then sends its
 * command and judges the reply. The caller's buffer is reused throughout, for the load, the data
 * written back and the result block, so nothing in it outlasts the next call. What must last goes
 * into the port's PortDevice record.
 */
#include "production/preformat.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kxlib/debug_print.h"
#include "kxlib/raw_dump.h"
#include "kxlib/station.h"
#include "kxlib/text_format.h"
#include "kxlib/vendor_ops.h"
#include "production/drive_state.h"
#include "production/program_image.h"

namespace kx {

namespace {

constexpr unsigned kEraseCountSlotsPerChannel = 16;

// Writes the kept erase-count table of each chip-enable index and channel back to the drive:
// slot channel x 16 + CE index of PortDevice.EraseCountBuf. A slot the buffer does not hold (a
// CE index of 16 or more, a channel beyond the buffer) is skipped with a debug line.
void WriteBackEraseCounts(int port, const FlashParamRecord& flash, PortDeviceRecord& record,
                          std::span<uint8_t> buffer) {
  const std::span<const uint8_t> kept = record.EraseCountBuf.Span();
  const unsigned chipEnables = unsigned{flash.Banks} * flash.Dies;
  for (unsigned ce = 0; ce < chipEnables; ++ce) {
    for (unsigned channel = 0; channel < flash.Channels; ++channel) {
      const size_t slot = size_t{channel} * kEraseCountSlotsPerChannel + ce;
      // Without the CE test an index of 16 would land in the next channel: channel 0, CE 16 is
      // slot 16, which belongs to channel 1, CE 0. The size test asks for the whole slot, not just
      // its start.
      if (ce >= kEraseCountSlotsPerChannel || (slot + 1) * kEraseCountSlotBytes > kept.size()) {
        DebugPrint("Preformat: erase-count slot %zu is outside the kept tables, skipped\r\n", slot);
        continue;
      }
      const size_t n = std::min(buffer.size(), kEraseCountSlotBytes);
      std::memcpy(buffer.data(), kept.data() + slot * kEraseCountSlotBytes, n);
      VA_GDP_WriteEraseCount(port, buffer, kEraseCountWriteSectors, static_cast<uint8_t>(channel),
                             static_cast<uint8_t>(ce));  // the answer is not looked at
      std::string name;
      AppendFormat(name, "EC_%2.2d_%2.2d.raw", channel, ce);
      DumpRawFile(port, name, buffer.first(n));
    }
  }
}

void WriteBackSmart(int port, PortDeviceRecord& record, std::span<uint8_t> buffer) {
  const size_t n = std::min({buffer.size(), kSmartBufSize, record.SmartBuf.size()});
  // Cleared first, so that a SmartBuf shorter than the block is followed by zeros and not by what
  // the buffer held before.
  std::fill_n(buffer.begin(), std::min(buffer.size(), kSmartBufSize), 0);
  std::copy_n(record.SmartBuf.data(), n, buffer.begin());
  VA_GDP_WriteSmartInfo(port, buffer, 1);  // the answer is not looked at
  DumpRawFile(port, "Smart.raw", buffer.first(std::min(buffer.size(), kSmartBufSize)));
}

}  // namespace

bool CheckLoaderBlock(int port, std::span<uint8_t> buffer, uint32_t address) {
  PortDeviceRecord* record = FindPort(port);
  const PortRunContext* context = FindRunContext(port);
  if (record == nullptr || context == nullptr || buffer.size() < 512) return false;
  uint8_t loadFlags = 0;
  if (!LoadGDPToPRAM(port, buffer, loadFlags, address)) return false;
  if (!VA_GDP_ReadLoaderBlockList(port, buffer, 1)) return false;

  // Up to four different block numbers; 0xFFFF ends the list, a repeated number keeps its entry
  // empty.
  std::array<uint16_t, 4> list{};
  // The numbers are little-endian: bytes 0x34 0x12 give 0x1234.
  for (size_t i = 0; i < list.size(); ++i)
    list[i] = static_cast<uint16_t>(buffer[2 * i] | buffer[2 * i + 1] << 8);
  record->LoaderBlock.fill(kNoLoaderBlock);
  record->LoaderBlockCount = 0;
  for (size_t i = 0; i < list.size() && list[i] != kNoLoaderBlock; ++i) {
    const auto seen = record->LoaderBlock.begin() + static_cast<ptrdiff_t>(i);
    // Only the entries before i are searched. A list of 5, 5, 9, 0xFFFF leaves 5, 0xFFFF, 9,
    // 0xFFFF with a count of 2, so a count of 4 means four different blocks and no gaps to sort.
    if (std::find(record->LoaderBlock.begin(), seen, list[i]) != seen) continue;
    record->LoaderBlock[i] = list[i];
    ++record->LoaderBlockCount;
  }
  if (record->LoaderBlockCount == 4) {
    std::sort(record->LoaderBlock.begin(), record->LoaderBlock.end());
    return true;
  }

  // Read before the Upload item is looked at, so the buffer is overwritten even when the default
  // blocks are then used.
  VA_GDP_ReadResult(port, buffer);
  if (!context->Settings.TestItemEnable[kUploadItem]) return false;
  record->LoaderBlock = {0, 1, 2, 3};
  record->LoaderBlockCount = 4;
  return true;
}

int EraseBlocks(int port, std::span<uint8_t> buffer, uint32_t address) {
  return LoadAndRunGDP(port, buffer, kPreformatErase, address);
}

bool Preformat(int port, std::span<uint8_t> buffer, bool erase, bool laterBad, bool repairUsed,
               uint32_t address) {
  PortDeviceRecord* record = FindPort(port);
  const PortRunContext* context = FindRunContext(port);
  if (record == nullptr || context == nullptr) return false;
  uint8_t loadFlags = 0;
  if (!LoadGDPToPRAM(port, buffer, loadFlags, address)) return false;
  uint8_t status = 0;
  // Only the call's own success counts here; the status it returns is not compared, and the task 3
  // run below reuses the variable.
  if (erase &&
      !VA_GDP_ExecProg(port, 1, static_cast<uint8_t>(loadFlags | kPreformatErase), status, false))
    return false;

  // The option byte is built up bit by bit: with load flags 0, an erase and a passed RDT it is
  // 0x08 | 0x01 | 0x20 = 0x29.
  uint8_t option = loadFlags | kPreformatAlways;
  if (erase) option |= kPreformatErase;
  if (laterBad) option |= kPreformatLaterBad;
  if (repairUsed) option |= kPreformatRepairUsed;
  if (record->RdtPassed) option |= kPreformatRdtPassed;

  const SettingBlockRecord& settings = context->Settings;
  // The write-backs come after the erase and before task 3, whose option byte tells the program
  // that erase counts were kept. The SMART block has no such bit.
  if (settings.EnKeepEraseCount) {
    WriteBackEraseCounts(port, context->Flash, *record, buffer);
    option |= kPreformatEraseCountsKept;
    // Cleared before the task runs, so a failed task does not leave the tables marked as kept.
    record->EraseCountKept = 0;
  }
  if (settings.EnKeepSmartInfo) {
    WriteBackSmart(port, *record, buffer);
    record->SmartKept = 0;
  }

  if (!VA_GDP_ExecProg(port, 3, option, status, true)) return false;
  if (status == kGdpDoneKind3) return true;
  // The task ended with another status: its result block goes into the buffer as the caller's
  // error detail.
  VA_GDP_ReadResult(port, buffer);
  return false;
}

}  // namespace kx
