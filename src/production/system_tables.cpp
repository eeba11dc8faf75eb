/*
 * Reads a drive's own tables back into the port's records and judges or counts what they hold.
 * ReadSystemConfigPage comes first: it sets the loader blocks, page map and geometry with which
 * the other steps address pages. CheckTables and ReportLaterBad call it themselves, while
 * ReadSystemTables relies on an earlier call. Firmware page reads go through ReadFirmwarePage,
 * with block numbers converted by FirmwareBlock. The caller's buffer is scratch space, overwritten
 * from one read to the next, so values are parsed out of it before another read.
 */
#include "production/system_tables.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "kxlib/debug_print.h"
#include "kxlib/drive_data.h"
#include "kxlib/flash_geometry.h"
#include "kxlib/raw_dump.h"
#include "kxlib/station.h"
#include "kxlib/vendor_commands.h"
#include "kxlib/vendor_ops.h"
#include "production/code_pages.h"
#include "production/drive_state.h"

namespace kx {

namespace {

constexpr size_t kConfigPageClearBytes = 65'536;
constexpr uint32_t kInfoPageReadSectors = 8;
constexpr size_t kLoaderBlocksLooked = 4;
constexpr size_t kSystemEntriesAt = 16;
constexpr size_t kUnitEntryBytes = 8;
constexpr size_t kDies = 2;  // block numbers per unit on the system table page
constexpr size_t kLaterBadEntriesAt = 4;
constexpr size_t kLaterBadEntryBytes = 4;
constexpr size_t kControllerIdInHeader = config_offset::kControllerId - config_offset::kImageHeader;

// The block number the firmware's loader page reads take: as the station counts blocks in loader
// mode, else as the firmware counts them.
uint16_t FirmwareBlock(const FlashParamRecord& flash, uint32_t block, bool loaderMode) {
  return static_cast<uint16_t>(loaderMode ? block : HalveBlockAddress(flash, block));
}

// One page of every channel through the firmware, `sectors` sectors into the buffer (cleared
// first, so a page that cannot be read reads as zeros).
void ReadFirmwarePage(int port, uint8_t ce, uint16_t block, uint16_t page,
                      const PageOptions& options, std::span<uint8_t> buffer, uint32_t sectors) {
  VA_ReadLoaderBlockPages(port, ce, block, block, page, options.Ecc, options.Flags, buffer,
                          sectors);
}

// The index of the first loader block whose page 0 is the information page, read into buffer.
std::optional<size_t> FindInfoPage(int port, const PortDeviceRecord& record,
                                   const FlashParamRecord& flash, std::span<uint8_t> buffer) {
  // Blocks are tried in list order and the first match wins. The matching page stays in the
  // buffer, where ReadSystemConfigPage parses it; with no match the buffer is left with the last
  // block tried.
  for (size_t i = 0; i < kLoaderBlocksLooked; ++i) {
    const uint16_t block = FirmwareBlock(flash, record.LoaderBlock[i], false);
    ReadFirmwarePage(port, 0, block, 0, InfoPageOptions(flash), buffer, kInfoPageReadSectors);
    DumpRawFile(port, "sysread.raw", buffer.first(std::min(buffer.size(), kConfigPageClearBytes)));
    if (IsLdbkBlocksPage(buffer, flash)) return i;
  }
  return std::nullopt;
}

// Counter index of a later-bad kind: 1 ECC over, 2 early bad, 3 program fail, 4 erase fail,
// 5 ECC fail.
unsigned KindCounter(uint8_t kind) {
  // Counters do not follow the kind numbers: kind 1 gives 4 and kind 4 gives 1. Kind 2 shares
  // counter 0 with unknown kinds.
  switch (kind) {
    case 1:
      return 4;
    case 3:
      return 2;
    case 4:
      return 1;
    case 5:
      return 3;
  }
  return 0;
}

}  // namespace

std::optional<UsbIdentityText> ReadConfigUsbIdentity(int port, std::span<uint8_t> buffer) {
  if (buffer.size() < kConfigPageSize ||
      VC_SYS_ReadCodeFromMem(port, kCodeMemoryKind, 0, buffer, kConfigReadSectors) !=
          VcResult::Success)
    return std::nullopt;
  return ReadUsbIdentity(buffer.first(kConfigPageSize));
}

bool ReadSystemConfigPage(int port, std::span<uint8_t> buffer) {
  LoaderFileTableRecord table;
  return ReadSystemConfigPage(port, buffer, table);
}

bool ReadSystemConfigPage(int port, std::span<uint8_t> buffer, LoaderFileTableRecord& table) {
  // Cleared before the first exit, so a failed call leaves a count of 0 and not the caller's
  // earlier table.
  table = {};
  PortDeviceRecord* record = FindPort(port);
  PortRunContext* context = FindRunContext(port);
  if (record == nullptr || context == nullptr || buffer.size() < kConfigPageSize) return false;
  FlashParamRecord& flash = context->Flash;
  if (VC_SYS_ReadCodeFromMem(port, kCodeMemoryKind, 0, buffer, kConfigReadSectors) !=
      VcResult::Success)
    return false;
  const auto page = std::span<const uint8_t>(buffer).first(kConfigPageSize);
  // `page` is a view into the buffer, and FindInfoPage below reads over it, so loader blocks,
  // parameters and bank map have to be taken out before the search. The geometry must be decoded
  // by then too, since the search converts block numbers and picks its read options from `flash`.
  ParseConfigLoaderBlocks(page, record->LoaderBlock);
  ParseConfigPage(page, flash);
  std::array<uint8_t, 8> bankMap{};
  std::copy_n(page.begin() + config_offset::kBankMap, bankMap.size(), bankMap.begin());
  DecodeFlashGeometry(flash, bankMap);

  // A drive without an information page is no failure here: the call still returns true, with the
  // configuration page's values in place and the table empty.
  if (FindInfoPage(port, *record, flash, buffer)) {
    ParseConfigFlashParams(buffer, flash);
    ParseConfigTiming(buffer, flash);
    ParseConfigTableList(buffer, table);
  }
  return true;
}

bool CheckTables(int port, std::span<uint8_t> buffer) {
  if (buffer.empty()) return false;
  WaitLeaveLoaderMode(port, buffer);
  LoaderFileTableRecord table;
  ReadSystemConfigPage(port, buffer, table);
  const PortDeviceRecord* record = FindPort(port);
  const PortRunContext* context = FindRunContext(port);
  if (record == nullptr || context == nullptr) return false;
  const FlashParamRecord& flash = context->Flash;
  const uint16_t block = FirmwareBlock(flash, record->LoaderBlock[0], IsLoaderDevice(port));

  struct Group {
    uint8_t number;
    unsigned entry;
    const CodePageSignature& signature;
  };
  // `number` is what the caller finds in byte 0, `entry` the index into PageMap. Groups are tried
  // in this order, so when several pages differ the lowest number is reported.
  std::vector<Group> groups = {{1, 1, kDefectTableSignature}, {2, 2, kEarlyBadSignature}};
  if (flash.ConfigFlags[0]) groups.push_back({3, 3, kCodePage3Signature});
  // Once per file of the information page, and at least once: a drive whose information page
  // cannot be found has its code pages judged all the same.
  const unsigned rounds = std::max<unsigned>(1, table.Count);
  for (unsigned r = 0; r < rounds; ++r) {
    for (const Group& g : groups) {
      ReadFirmwarePage(port, 0, block, flash.PageMap[g.entry], CodePageOptions(flash), buffer,
                       PageSetSectors(flash));
      if (!HasSignature(buffer, g.signature)) {
        // Overwrites the first byte of the page just read, so the buffer no longer shows that page
        // as it came.
        buffer[0] = g.number;
        return false;
      }
    }
  }
  return true;
}

bool ReadSystemTables(int port, std::span<uint8_t> buffer) {
  PortDeviceRecord* record = FindPort(port);
  const PortRunContext* context = FindRunContext(port);
  if (record == nullptr || context == nullptr) return false;
  const FlashParamRecord& flash = context->Flash;
  const auto found = FindInfoPage(port, *record, flash, buffer);
  if (!found) return false;
  const bool loaderMode = IsLoaderDevice(port);
  const uint16_t block = FirmwareBlock(flash, record->LoaderBlock[*found], loaderMode);
  std::vector<uint8_t> work(kBlockTableBytes);
  const uint32_t sectors = PageSetSectors(flash);
  const PageOptions options = CodePageOptions(flash);

  auto keep = [&](unsigned entry, const char* dump, HeapArray<uint8_t>& into) {
    ReadFirmwarePage(port, 0, block, flash.PageMap[entry], options, work, sectors);
    DumpRawFile(port, dump, work);
    std::copy_n(work.begin(), std::min(work.size(), into.size()), into.data());
  };
  keep(1, "DefectTable.raw", record->DefectTableBuf);
  keep(2, "EarlyTable.raw", record->EarlyTableBuf);

  ReadFirmwarePage(port, 0, block, flash.PageMap[4], options, work, sectors);
  // Without that signature the entries below cannot be taken as block numbers. The defect and
  // early-bad tables are already kept, so the call succeeds and leaves BlockTableBuf as it was.
  if (!HasSignature(work, kSystemPageSignature)) return true;
  const std::vector<uint8_t> system(work.begin(), work.begin() + PageBytes(flash));
  const size_t slots = record->BlockTableBuf.size() / kBlockTableBytes;
  const size_t units = size_t{flash.Banks} * flash.Dies;
  std::vector<uint8_t> accumulated(kBlockTableBytes);
  for (size_t u = 0; u < units; ++u) {
    for (size_t d = 0; d < kDies; ++d) {
      const size_t slot = 2 * u + d;
      if (slot >= slots) {
        DebugPrint("ReadSystemTables: unit %zu die %zu has no block-table slot, left out\r\n", u,
                   d);
        continue;
      }
      // Unit 1 die 1 has its number at 16 + 8 + 4 = 28 and its table in slot 3. The number is
      // doubled because FirmwareBlock expects the station's count and halves it again outside
      // loader mode.
      const uint16_t n = Le16At(system, kSystemEntriesAt + kUnitEntryBytes * u + 4 * d);
      const uint16_t unitBlock = FirmwareBlock(flash, DoubleBlockAddress(flash, n), loaderMode);
      // Cleared for each die, or slots this die never wrote would show the tables of the die
      // before it.
      std::fill(accumulated.begin(), accumulated.end(), 0);
      // Pages are read in ascending order and a slot with the signature replaces the earlier copy
      // at the same offset, so the highest page read wins slot by slot. A slot without the
      // signature keeps what an earlier page gave. The first page with no such slot ends the walk.
      for (uint32_t p = 0; p < flash.PagesPerBlock; ++p) {
        ReadFirmwarePage(port, static_cast<uint8_t>(u), unitBlock, static_cast<uint16_t>(p),
                         options, work, sectors);
        char name[40];
        std::snprintf(name, sizeof name, "LB_%2.2zu%2.2zu%3.3u.raw", u, d, p);
        DumpRawFile(port, name, work);
        bool carried = false;
        const size_t read = std::min(work.size(), size_t{sectors} * kSectorSize);
        for (size_t at = 0; at + kBlockTableSlotBytes <= read; at += kBlockTableSlotBytes) {
          const auto slotBytes = std::span(work).subspan(at, kBlockTableSlotBytes);
          if (!HasSignature(slotBytes, kLaterBadSignature)) continue;
          std::copy(slotBytes.begin(), slotBytes.end(), accumulated.begin() + at);
          carried = true;
        }
        if (!carried || p + 1 == flash.PagesPerBlock) break;
      }
      std::copy(accumulated.begin(), accumulated.end(),
                record->BlockTableBuf.data() + slot * kBlockTableBytes);
    }
  }
  return true;
}

void ReportLaterBad(int port, std::span<uint8_t> buffer, std::span<int32_t> counters,
                    std::span<int32_t, kLaterBadCounters> totals, std::string* heading) {
  // The order matters: ReadSystemTables addresses its pages with the loader blocks and page map
  // the first call sets, and the counting below uses the bank and channel counts from it.
  ReadSystemConfigPage(port, buffer);
  ReadSystemTables(port, buffer);
  if (heading != nullptr) {
    *heading +=
        "ErrType 1 (Ecc Over)\r\nErrType 2 (Early Bad)\r\nErrType 3 (Prog Fail)\r\n"
        "ErrType 4 (Erase Fail)\r\nErrType 5 (Ecc Fail)\r\n";
  }
  std::fill(totals.begin(), totals.end(), 0);
  const PortRunContext* context = FindRunContext(port);
  if (context == nullptr) return;
  const FlashParamRecord& flash = context->Flash;
  const std::string_view id(
      reinterpret_cast<const char*>(flash.HeaderCopy.data()) + kControllerIdInHeader, 3);
  const size_t listBytes = size_t{kLaterBadListSectors} * kSectorSize;
  // Each channel takes 8 x 7 = 56 counters, so a span of 224 values admits 4 channels even if the
  // flash has more.
  const size_t channels =
      std::min<size_t>(flash.Channels, counters.size() / (kLaterBadBanks * kLaterBadCounters));
  if (id == "T72" && buffer.size() >= listBytes) {
    const auto list = buffer.first(listBytes);
    for (unsigned k = 0; k < flash.Banks && k < kLaterBadBanks; ++k) {
      std::fill(list.begin(), list.end(), 0);
      VA_ReadLaterBadList(port, list, kLaterBadListSectors, 0, static_cast<uint8_t>(k));
      char name[16];
      std::snprintf(name, sizeof name, "SB_%2.2u.raw", k);
      DumpRawFile(port, name, list);
      // The count is the drive's: only the entries the list holds are taken.
      const size_t held = (list.size() - kLaterBadEntriesAt) / kLaterBadEntryBytes;
      const size_t count = std::min<size_t>(Le16At(list, 0), held);
      for (size_t e = 0; e < count; ++e) {
        const size_t at = kLaterBadEntriesAt + e * kLaterBadEntryBytes;
        const uint8_t mask = list[at + 3];
        if (mask == 0) continue;
        const unsigned index = KindCounter(list[at + 2]);
        for (unsigned c = 0; c < channels; ++c) {
          // An entry raises its kind's counter on every counted channel, whatever its mask; the
          // mask decides counter 6 alone, and not for kinds that map to counter 0. Kind 4 with
          // mask 0x05 on 4 channels adds 1 to counter 1 of channels 0 to 3, and to counter 6 of
          // channels 0 and 2.
          ++counters[LaterBadCounterIndex(c, k, index)];
          if (index != 0 && c < 8 && (mask >> c) & 1) ++counters[LaterBadCounterIndex(c, k, 6)];
        }
      }
    }
  }
  // Runs for other controller ids too, and then sums just what the caller left in `counters`.
  for (size_t c = 0; c < channels; ++c)
    for (unsigned k = 0; k < kLaterBadBanks; ++k)
      for (unsigned i = 0; i < kLaterBadCounters; ++i)
        totals[i] += counters[LaterBadCounterIndex(static_cast<unsigned>(c), k, i)];
}

}  // namespace kx
