/*
 * Moves a drive's defect table and later-bad tables between flash and text files, and starts the
 * bad-block rebuild. Each get or put first looks up the port's records and loads the diagnostic
 * program, through which the page reads go; then it transfers page sets and leaves the text format
 * to the table-text functions. The puts check their input file before the first erase or page
 * write, so a refused file leaves the flash as it was. Raw copies of the transferred sets are
 * dumped along the way.
 */
#include "production/drive_tables.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "kxlib/debug_print.h"
#include "kxlib/flash_geometry.h"
#include "kxlib/raw_dump.h"
#include "kxlib/station.h"
#include "kxlib/vendor_ops.h"
#include "platform/file_replace.h"
#include "platform/regular_file.h"
#include "production/code_pages.h"
#include "production/firmware_download.h"
#include "production/preformat.h"
#include "production/program_image.h"
#include "production/table_text.h"

namespace kx {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kTableBufferBytes = 131'072;
constexpr size_t kBlockTableBanks = 8;  // BlockTableBuf: 8 banks of 2 dies
constexpr size_t kBlockTableDies = 2;
constexpr unsigned kDefectEntry = 1;
constexpr unsigned kSystemEntry = 4;
constexpr uint16_t kLaterTablePage = 1;
constexpr size_t kFirstWordAt = 16;
constexpr size_t kSecondWordAt = 20;
constexpr int kRebuildTask = 4;

// The page set of a port, at least the 128 KB the table steps clear.
Bytes TableBuffer(const FlashParamRecord& flash) {
  // GetLaterTable copies a full 128 KB out of such a buffer even when the page set is smaller,
  // hence the lower limit. Four channels of 32 sectors need 65,536 bytes, and the buffer is still
  // 131,072.
  return Bytes(std::max(kTableBufferBytes, PageSetBytes(flash)), 0);
}

struct Port {
  PortDeviceRecord* record;
  PortRunContext* context;
  // True only when both records exist, the geometry gives a page set that is not empty, and at
  // least one loader block is known. The gets rely on the last point when they read
  // LoaderBlock[0].
  explicit operator bool() const {
    return record != nullptr && context != nullptr && PageSetBytes(context->Flash) != 0 &&
           record->LoaderBlockCount > 0;
  }
};

Port Find(int port) {
  return {FindPort(port), FindRunContext(port)};
}

std::span<const uint16_t> LoaderBlocks(const PortDeviceRecord& record) {
  // The count is held to the array's size, so a larger recorded count cannot run past the end.
  return std::span(record.LoaderBlock)
      .first(std::min<size_t>(record.LoaderBlockCount, record.LoaderBlock.size()));
}

// The options a page of a loader block was written with: the information page's, a firmware
// file page's, or (code pages, filler and blank pages) the code pages'.
PageOptions LoaderPageOptions(const FlashParamRecord& flash, uint32_t page) {
  // PutSystemTablePages reads and rewrites a page with the options chosen here, so both directions
  // must get the same answer for a page number.
  if (page == flash.PageMap[0]) return InfoPageOptions(flash);
  const auto files = std::span(flash.PageMap).subspan(kFirstFilePageIndex);
  if (std::find(files.begin(), files.end(), page) != files.end()) return FilePageOptions(flash);
  return CodePageOptions(flash);
}

// Erased flash reads as 0xFF, so a set of nothing else needs no writing after an erase.
bool Blank(std::span<const uint8_t> set) {
  return std::all_of(set.begin(), set.end(), [](uint8_t b) { return b == 0xFF; });
}

// Pass 1 of a later-bad put: the system table page of every loader block. A page cannot be
// programmed twice, so the block is read whole, erased, and written again with the new system
// page: every other page (information, code and firmware pages) comes back as it was, and the
// drive keeps the firmware it boots from.
bool PutSystemTablePages(int port, const FlashParamRecord& flash, const PortDeviceRecord& record,
                         const LaterTableFile& file) {
  Bytes system(PageSetBytes(flash));
  BuildSystemTablePageSet(file, system, flash);
  const uint16_t systemPage = flash.PageMap[kSystemEntry];
  // One block is finished before the next is touched, so the blocks not yet reached keep their old
  // contents if a step fails.
  for (const uint16_t block : LoaderBlocks(record)) {
    std::vector<std::pair<uint16_t, Bytes>> pages;
    for (uint32_t page = 0; page < flash.PagesPerBlock; ++page) {
      const auto p16 = static_cast<uint16_t>(page);
      // The old system page is not read. Its replacement takes the same place in the list, which
      // keeps the later writes in ascending page order.
      if (p16 == systemPage) {
        pages.emplace_back(p16, system);
        continue;
      }
      Bytes set(PageSetBytes(flash));
      // A failed read returns before the erase, with this block still intact.
      if (!ReadPageSet(port, 0, block, p16, LoaderPageOptions(flash, page), set)) return false;
      if (!Blank(set)) pages.emplace_back(p16, std::move(set));
    }
    // From here until the writes are done, the block's contents exist only in the list in memory.
    if (!VA_EraseBlock(port, flash.Channels, 0, block)) return false;
    for (const auto& [page, set] : pages)
      if (!WritePageSet(port, 0, block, page, LoaderPageOptions(flash, page), set)) return false;
  }
  return true;
}

// A unit's block erased and its later-bad page set written to page 1, chip enable = the bank.
bool PutUnit(int port, const FlashParamRecord& flash, const LaterTableFile& file,
             const LaterTableUnit& unit, const char* dump) {
  Bytes set(PageSetBytes(flash));
  BuildLaterTablePageSet(unit, set, flash);
  // The file's block table must hold an entry for the unit's bank and die, since it is
  // dereferenced without a test.
  const auto block =
      static_cast<uint16_t>(DoubleBlockAddress(flash, *file.BlockTable[unit.Bank][unit.Die]));
  // A failed erase skips the write. The dump is made in either case, so it shows what was meant
  // for the unit and does not prove that it was written.
  const bool written =
      VA_EraseBlock(port, flash.Channels, unit.Bank, block) &&
      WritePageSet(port, unit.Bank, block, kLaterTablePage, CodePageOptions(flash), set);
  DumpRawFile(port, dump, set);
  return written;
}

}  // namespace

bool GetDefectTable(int port, std::span<uint8_t> buffer, const std::string& path, int version) {
  const Port p = Find(port);
  if (!p) return false;
  const FlashParamRecord& flash = p.context->Flash;
  uint8_t flags = 0;
  if (!LoadGDPToPRAM(port, buffer, flags, 0)) return false;
  Bytes set(PageSetBytes(flash));
  // The first loader block is enough, because PutDefectTable writes the same set to all of them.
  if (!ReadPageSet(port, 0, p.record->LoaderBlock[0], flash.PageMap[kDefectEntry],
                   CodePageOptions(flash), set))
    return false;
  DumpRawFile(port, "02_DTG.raw", set);
  return WriteDefectTableText(set, flash, path, version);
}

bool PutDefectTable(int port, std::span<uint8_t> buffer, const std::string& path, int version,
                    const FirmwareFileList& fileList) {
  const Port p = Find(port);
  if (!p) return false;
  const FlashParamRecord& flash = p.context->Flash;
  // The whole file first: a file that is refused sends nothing.
  Bytes set(PageSetBytes(flash));
  if (!ReadDefectTableText(set, flash, path, version)) return false;
  if (LoadAndRunGDP(port, buffer, kDefectPutTaskOption, 0) != 1) return false;
  // BuildInfoPage works on a copy, so the caller's list stays unchanged.
  FirmwareFileList files = fileList;
  Bytes info(PageSetBytes(flash));
  if (!BuildInfoPage(port, info, kTablePutSequence, files)) return false;
  // The information page goes out before the defect pages, and a failure here leaves the defect
  // pages unwritten.
  if (!WriteLoaderPage(port, flash.PageMap[0], InfoPageOptions(flash), info)) return false;
  DumpRawFile(port, "05_DTP.raw", set);
  for (const uint16_t block : LoaderBlocks(*p.record))
    if (!WritePageSet(port, 0, block, flash.PageMap[kDefectEntry], CodePageOptions(flash), set))
      return false;
  return true;
}

bool GetLaterTable(int port, std::span<uint8_t> buffer, const std::string& path, int version) {
  const Port p = Find(port);
  if (!p) return false;
  const FlashParamRecord& flash = p.context->Flash;
  uint8_t flags = 0;
  if (!LoadGDPToPRAM(port, buffer, flags, 0)) return false;
  Bytes system(PageSetBytes(flash));
  // Without the signature the two words below would be arbitrary bytes, and the unit blocks worked
  // out from them would be wrong.
  if (!ReadPageSet(port, 0, p.record->LoaderBlock[0], flash.PageMap[kSystemEntry],
                   CodePageOptions(flash), system) ||
      !HasSignature(system, kSystemPageSignature))
    return false;
  const uint16_t firstWord = Le16At(system, kFirstWordAt);
  const uint16_t secondWord = Le16At(system, kSecondWordAt);
  // The version line alone is written first to prove that the path can be written. The complete
  // text replaces it at the end, so a read that fails in between leaves a file with just this
  // line.
  std::string text = LaterTableVersionLine(version);
  // A file that cannot be written ends the get here, the drive's units unread: nothing was got.
  if (path.empty() || !platform::ReplaceFileWhole(path, text)) return false;

  Bytes table = TableBuffer(flash);
  Bytes read = TableBuffer(flash);
  const auto tableBuf = p.record->BlockTableBuf.Span();
  for (unsigned i = 0; i < flash.Banks && i < flash.BankMap.size(); ++i) {
    for (unsigned j = 0; j < flash.Dies; ++j) {
      std::fill(table.begin(), table.end(), 0);
      // Bank 0, die 0 has a block number of its own; the other units count from the second word,
      // one PlaneBlocks per die. With a second word of 100 and 2,048 PlaneBlocks, die 1 is at
      // 2,148 in each bank, and die 0 of bank 1 is at 100.
      const uint16_t unitBlock = (i == 0 && j == 0)
                                     ? firstWord
                                     : static_cast<uint16_t>(secondWord + j * flash.PlaneBlocks);
      const auto block = static_cast<uint16_t>(DoubleBlockAddress(flash, unitBlock));
      // The firmware appends newer copies in the following pages: the newest is the last one
      // carrying the signature.
      unsigned k = 0;
      // The search begins at page 1, where PutUnit writes. With copies on pages 1 to 3, k = 3
      // reads page 4, finds no signature and stops, so the table holds page 3 and the dump name
      // carries 003.
      for (; k + 1 < flash.PagesPerBlock; ++k) {
        std::fill(read.begin(), read.end(), 0);
        if (!ReadPageSet(port, flash.BankMap[i], block, static_cast<uint16_t>(k + 1),
                         CodePageOptions(flash), read))
          return false;
        bool carried = false;
        for (unsigned c = 0; c < flash.Channels; ++c) {
          const auto page = ChannelPage(std::span<const uint8_t>(read), flash, c);
          // A channel without the signature keeps the page found for it in an earlier copy, and
          // the search goes on as long as at least one channel carries it.
          if (!HasSignature(page, kLaterBadSignature)) continue;
          std::copy(page.begin(), page.end(), ChannelPage(std::span(table), flash, c).begin());
          carried = true;
        }
        if (!carried || k + 2 >= flash.PagesPerBlock) break;
      }
      AppendLaterTableUnit(text, i, j, unitBlock, table, flash);
      char name[32];
      std::snprintf(name, sizeof name, "03_%2.2u%2.2u%3.3u.raw", i, j, k);
      DumpRawFile(port, name, std::span(table).first(PageSetBytes(flash)));
      // Bank 3, die 1 goes to slot 7, at byte 917,504. A unit outside the 8 x 2 slots, or beyond
      // the buffer's end, still appears in the text but is not kept here.
      const size_t slot = i * kBlockTableDies + j;
      if (i < kBlockTableBanks && j < kBlockTableDies &&
          tableBuf.size() >= (slot + 1) * kTableBufferBytes)
        std::copy_n(table.begin(), kTableBufferBytes, tableBuf.begin() + slot * kTableBufferBytes);
    }
    text += "\r\n";
  }
  if (!platform::ReplaceFileWhole(path, text)) {
    DebugPrint("GetLaterTable: %s not written\r\n", path.c_str());
    return false;
  }
  return true;
}

bool PutLaterTable(int port, std::span<uint8_t> buffer, const std::string& path) {
  const Port p = Find(port);
  if (!p) return false;
  const FlashParamRecord& flash = p.context->Flash;
  uint8_t flags = 0;
  if (!LoadGDPToPRAM(port, buffer, flags, 0)) return false;
  // A file that cannot be read puts nothing: the put has failed.
  if (path.empty()) return false;
  const platform::FileReadResult read = platform::ReadRegularFile(path);
  if (!read.Read()) return false;
  std::string error;
  // Parsing against this drive's geometry comes before the first erase, so a refused text changes
  // no block.
  const auto file = ParseLaterTableText(read.content, flash, error);
  if (!file) {
    DebugPrint("Later-bad table text %s refused: %s\r\n", path.c_str(), error.c_str());
    return false;
  }
  // The system pages go first, and a failure there leaves the units' own blocks untouched.
  if (!PutSystemTablePages(port, flash, *p.record, *file)) return false;
  for (size_t u = 0; u < file->Units.size(); ++u) {
    const bool last = u + 1 == file->Units.size();
    if (!PutUnit(port, flash, *file, file->Units[u], last ? "07_LTP.raw" : "06_LTP.raw"))
      return false;
  }
  return true;
}

bool RebuildBadBlock(int port, std::span<uint8_t> buffer, uint32_t address, bool useOldProgram) {
  if (!CheckLoaderBlock(port, buffer, address)) return false;
  uint8_t flags = 0;
  // The load receives the flags variable that the program start below uses, so it has to come
  // first.
  const bool loaded = useOldProgram ? LoadOldGDPToPRAM(port, buffer, flags, address)
                                    : LoadGDPToPRAM(port, buffer, flags, address);
  if (!loaded) return false;
  uint8_t status = 0;
  // Success takes both an accepted command and the status kGdpDoneKind4; a program that ends with
  // another status counts as failed.
  return VA_GDP_ExecProg(port, kRebuildTask, flags, status, true) && status == kGdpDoneKind4;
}

}  // namespace kx
