/*
 * Walks one drive's RDT record from flash to a folder tree. DumpRDTResult copies the port's
 * geometry into an RdtDump made for that one call. Its Run checks the geometry, loads the
 * diagnostic program, finds the mark block and then follows the page index stored there. Page
 * reads land in one shared buffer, so each stage must parse or dump its pages before the next
 * stage reads over them. Each exit of Run has its outcome set through End, and files written
 * before a failure stay on disk.
 */
#include "production/rdt_log.h"

#include <mutex>
#include <optional>
#include <vector>

#include "kxlib/debug_print.h"
#include "kxlib/raw_dump.h"
#include "kxlib/station.h"
#include "kxlib/text_format.h"
#include "kxlib/vendor_ops.h"
#include "platform/file_replace.h"
#include "platform/platform.h"
#include "platform/stop.h"
#include "production/program_image.h"

namespace kx {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMaxAddressableBlocks = 65'536;  // a page read carries a 16-bit block

// One lock for "MaxEccPage.csv" of every dump.
std::mutex maxEccMutex;

// A folder that exists afterwards counts as created, also when another dump made it first.
bool EnsureFolder(const fs::path& folder) {
  // create_directory also returns false for a folder that is already there, so its return value is
  // ignored. The is_directory test below alone decides; a plain file of that name gives false.
  std::error_code error;
  fs::create_directory(folder, error);
  return fs::is_directory(folder, error);
}

// The file is replaced whole (a temporary file of its own, flushed and renamed), so concurrent
// dumps never leave a mixed file; one that cannot be written is skipped.
bool WriteWholeFile(const fs::path& path, std::string_view bytes) {
  return platform::ReplaceFileWhole(path.string(), bytes).ok;
}

std::string PageFailure(const char* what, uint32_t block, uint32_t page) {
  std::string text;
  AppendFormat(text, "%s Page read: fail. Block:%u  Page:%u", what, block, page);
  return text;
}

// The category folder of a failing drive: the first of flag bits 0, 1, 2 that is set.
std::optional<const char*> Category(uint8_t flags) {
  // The lowest set bit wins: 0x06 gives P05. Flags of 0x20 match none of these, and Run then adds
  // no category folder.
  if (flags & 0x01) return "P07";
  if (flags & 0x02) return "P05";
  if (flags & 0x04) return "P06";
  return std::nullopt;
}

// Serves a single call of Run: result_ and positions_ are filled along the way and never reset.
class RdtDump {
 public:
  RdtDump(int port, const RdtLogGeometry& g) : port_(port), g_(g), buffer_(kRdtPageBufferBytes) {}

  RdtDumpResult Run(const fs::path& programFolder);

 private:
  size_t PageBytes() const { return g_.PageBytes(); }
  // The caller keeps index below the number of whole pages in the buffer, since subspan does not
  // check it. Pages of 16,384 bytes give slots 0 to 7.
  std::span<uint8_t> Page(size_t index = 0) {
    return std::span(buffer_).subspan(index * PageBytes(), PageBytes());
  }
  // One page of channel 0, chip enable 0 through the diagnostic program into page slot `slot`.
  bool Read(uint32_t block, uint32_t page, size_t slot = 0) {
    // The casts to 16 bits lose nothing because GeometryProblem has limited both counts to 65,536,
    // which makes 65,535 the highest block or page number.
    return VA_ReadFlashPages(port_, 0, 0, static_cast<uint16_t>(block), static_cast<uint16_t>(page),
                             g_.eccMode, g_.readOption, Page(slot),
                             static_cast<uint8_t>(g_.sectorsPerPage), true) == 1;
  }

  // A failure while the port's stop request is set is the stop's doing.
  RdtDumpResult& End(RdtDumpOutcome outcome, std::string message = {}) {
    // Only Failed is turned into Stopped. Refused, NoRecord and NotLoaded keep their outcome even
    // when a stop request is set.
    if (outcome == RdtDumpOutcome::Failed && platform::StopRequested()) {
      outcome = RdtDumpOutcome::Stopped;
      message.clear();
    }
    result_.outcome = outcome;
    result_.message = std::move(message);
    return result_;
  }
  RdtDumpResult& Refuse(const std::string& why) {
    DebugPrint("RDT record refused: %s\r\n", why.c_str());
    return End(RdtDumpOutcome::Refused, "RDT record refused: " + why);
  }
  std::optional<std::string> GeometryProblem() const;
  std::optional<std::string> IndexProblem(const RdtPageIndex& index) const;
  // The mark block: the first block from the top, above block 10, whose first and last pages
  // begin "RDTM"; nullopt, with the result set, when there is none, a read fails or a stop ends
  // a wait.
  std::optional<uint32_t> FindMarkBlock(RdtPageIndex& index);
  // Needs positions_ and result_.driveName, so it can run only after the information page and the
  // die page have been read.
  void WritePositionFiles(const fs::path& folder, const char* extension,
                          const RdtPositionTexts& texts);

  int port_;
  RdtLogGeometry g_;
  std::vector<uint8_t> buffer_;
  RdtDumpResult result_;
  // Empty until the die information page has been read and accepted.
  std::optional<RdtPositions> positions_;
};

}  // namespace

RdtLogGeometry RdtLogGeometryOf(const FlashParamRecord& flash) {
  RdtLogGeometry g;
  g.blocks = uint32_t{flash.TotalBlocks} + flash.DoubleBlocks;
  g.pagesPerBlock = flash.PagesPerBlock;
  g.sectorsPerPage = flash.SectorsPerPage;
  g.banks = flash.Banks;
  g.chipEnables = flash.CeCount;
  g.eccMode = flash.EccMode;
  g.readOption = static_cast<uint8_t>(2 * flash.PageModeHigh);
  return g;
}

namespace {

// Must pass before anything else runs: IndexProblem divides by PageBytes(), FindMarkBlock
// subtracts 1 from pagesPerBlock, and RdtPositions::Build divides by the chip enables.
std::optional<std::string> RdtDump::GeometryProblem() const {
  if (g_.chipEnables == 0) return "the flash part has no chip enables";
  if (g_.sectorsPerPage == 0 || g_.pagesPerBlock == 0) return "the flash part has no pages";
  if (PageBytes() > kRdtPageBufferBytes) return "the pages do not fit the page buffer";
  if (g_.blocks > kMaxAddressableBlocks || g_.pagesPerBlock > kMaxAddressableBlocks)
    return "the block count cannot be addressed";
  return std::nullopt;
}

std::optional<std::string> RdtDump::IndexProblem(const RdtPageIndex& index) const {
  // Whole pages that fit the buffer at once. The factory-bad and error pages are held there
  // together, one per slot, so neither count may exceed this.
  const size_t slots = kRdtPageBufferBytes / PageBytes();
  // Only the start is checked for these entries. The first two are read as one page, and the
  // maximum-ECC loop in Run sets its own end.
  for (size_t e : {kRdtWholeInfoPage, kRdtDieInfoPage, kRdtMaxEccPages})
    if (index[e].start >= g_.pagesPerBlock) {
      std::string why;
      AppendFormat(why, "page index entry %zu names page %u outside the block", e, index[e].start);
      return why;
    }
  for (size_t e : {kRdtErrorPages, kRdtFactoryBadPages}) {
    const RdtPageRange r = index[e];
    // A range may end exactly at the block's end: with 256 pages per block, 6 pages from page 250
    // pass and 7 are refused. A count of 0 passes with any start, because nothing is read for it.
    if (r.count > 0 && (uint32_t{r.start} + r.count > g_.pagesPerBlock || r.count > slots)) {
      std::string why;
      AppendFormat(why, "page index entry %zu names %u pages from page %u", e, r.count, r.start);
      return why;
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> RdtDump::FindMarkBlock(RdtPageIndex& index) {
  const uint32_t last = g_.pagesPerBlock - 1;
  // The test uses the value before the decrement, so with 1,024 blocks the body sees 1023 down to
  // 11. With 11 blocks or fewer it never runs and the outcome is NoRecord.
  for (uint32_t block = g_.blocks; block-- > kRdtLowestProbedBlock;) {
    if (!platform::TheSleeper().SleepMs(kRdtProbeWaitMs)) {
      End(RdtDumpOutcome::Stopped);
      return std::nullopt;
    }
    DebugPrint("Block:%u\n", block);
    if (!Read(block, 0)) {
      End(RdtDumpOutcome::Failed, PageFailure("RDT", block, 0));
      return std::nullopt;
    }
    if (!BeginsWith(Page(), kRdtMark)) continue;
    DebugPrint("######### - mark - Block:%u\n", block);
    // The index has to be taken now, because reading the last page overwrites the first page in
    // slot 0.
    index = ParseRdtPageIndex(Page());
    if (!Read(block, last)) {
      End(RdtDumpOutcome::Failed, PageFailure("RDT", block, last));
      return std::nullopt;
    }
    // A block without the mark on its last page is passed over. The search goes on downwards, and
    // the next marked block replaces the index.
    if (BeginsWith(Page(), kRdtMark)) {
      DebugPrint("######### - end - Block:%u\n", block);
      return block;
    }
  }
  End(RdtDumpOutcome::NoRecord);
  return std::nullopt;
}

void RdtDump::WritePositionFiles(const fs::path& folder, const char* extension,
                                 const RdtPositionTexts& texts) {
  for (size_t p = 0; p < kRdtPositionCount; ++p) {
    if (!positions_->Used(p)) continue;
    // For position 6 of drive "X" and extension ".ms0" this gives "X_F12.ms0".
    const fs::path file = folder / (result_.driveName + "_" + RdtPositionName(p) + extension);
    WriteWholeFile(file, texts[p]);  // a file that cannot be written is skipped
  }
}

RdtDumpResult RdtDump::Run(const fs::path& programFolder) {
  if (auto why = GeometryProblem()) return Refuse(*why);
  uint8_t loadFlags = 0;
  // The page buffer doubles as the loader's work buffer, which is harmless here as no page has
  // been read yet.
  if (!LoadGDPToPRAM(port_, buffer_, loadFlags, 0)) return End(RdtDumpOutcome::NotLoaded);

  const fs::path root = programFolder / "RDT_Log";
  if (!EnsureFolder(root)) return End(RdtDumpOutcome::Failed, "Cannot create root directory.");

  RdtPageIndex index;
  const auto block = FindMarkBlock(index);
  // FindMarkBlock has already set the outcome and message.
  if (!block) return result_;
  result_.block = *block;
  DebugPrint("######### - Block:%u\n", *block);
  DebugPrint("######### - RDTBlock %d", static_cast<int>(*block));
  for (size_t e : {kRdtWholeInfoPage, kRdtErrorPages, kRdtFactoryBadPages, kRdtIndexEntry2})
    DebugPrint("######### - RdtPageIndex[RDT_WHOLE_INFO_PAGE_INDEX].wStartPageNo %d",
               index[e].start);
  // Has to come before the first read that uses an index entry; the reads and buffer slices below
  // rely on these limits without testing again.
  if (auto why = IndexProblem(index)) return Refuse(*why);

  // The information page and the drive's folders.
  const uint16_t infoPage = index[kRdtWholeInfoPage].start;
  if (!Read(*block, infoPage))
    return End(RdtDumpOutcome::Failed, PageFailure("RDT", *block, infoPage));
  // RdtInfoPage copies what it needs, so it stays valid while later reads reuse slot 0.
  const RdtInfoPage info(Page());
  result_.flags = info.Flags();
  fs::path parent = root / (info.Flags() == 0 ? "RDT_OK" : "RDT_NG");
  if (!EnsureFolder(parent)) return End(RdtDumpOutcome::Failed, "Cannot create result directory.");
  if (const auto category = Category(info.Flags())) {
    parent /= *category;
    if (!EnsureFolder(parent))
      return End(RdtDumpOutcome::Failed, "Cannot create category directory.");
  }
  // The name becomes a folder and the start of each file name. DriveName gives nullopt for one
  // that cannot serve as a single path component, and that ends the dump like a folder that cannot
  // be created.
  const auto name = info.DriveName();
  if (!name || !EnsureFolder(parent / *name))
    return End(RdtDumpOutcome::Failed, "Cannot create ssd directory.");
  result_.driveName = *name;
  const fs::path driveFolder = parent / *name;

  // The die information page and the flash positions.
  const uint16_t diePage = index[kRdtDieInfoPage].start;
  if (!Read(*block, diePage))
    return End(RdtDumpOutcome::Failed, PageFailure("RDT", *block, diePage));
  DumpRawFile(port_, "DieInfo.raw", Page());
  const std::vector<RdtDieEntry> dies = ParseRdtDieEntries(Page());
  // Writes the parsed entries as raw bytes, which relies on RdtDieEntry holding its
  // kRdtDieEntryBytes bytes and nothing else.
  DumpRawFile(port_, "DieInfo2.raw",
              {reinterpret_cast<const uint8_t*>(dies.data()), dies.size() * kRdtDieEntryBytes});
  std::string why;
  positions_ = RdtPositions::Build(dies, g_.chipEnables, why);
  if (!positions_) return Refuse(why);

  // Factory-bad pages.
  const fs::path factory = driveFolder / "Factory";
  if (!EnsureFolder(factory))
    return End(RdtDumpOutcome::Failed, "Cannot create factory directory.");
  RdtPositionTexts factoryTexts;
  StartFactoryBadTexts(*positions_, factoryTexts);
  const RdtPageRange bad = index[kRdtFactoryBadPages];
  // Covers slots 0 to count - 1, so page i of the range starts at byte i * PageBytes().
  const auto area = std::span(buffer_).first(bad.count * PageBytes());
  for (uint16_t i = 0; i < bad.count; ++i) {
    const uint32_t page = uint32_t{bad.start} + i;
    if (!Read(*block, page, i)) {
      // No bad-block line has been added at this point, so these files hold the heading alone.
      WritePositionFiles(factory, ".ms0", factoryTexts);
      return End(RdtDumpOutcome::Failed, PageFailure("Factory", *block, page));
    }
    std::string dumpName;
    AppendFormat(dumpName, "RDT_FACTORY_BB%2.2d.raw", static_cast<int>(page));
    DumpRawFile(port_, dumpName, area);
  }
  // Decoding waits until all the pages are in, because a byte's offset in the joined area tells
  // its channel and bank. It must also precede the error pages, which reuse the same slots.
  AppendFactoryBadLines(area, dies, g_.banks, *positions_, factoryTexts);
  WritePositionFiles(factory, ".ms0", factoryTexts);

  // Error pages.
  const RdtPageRange errorPages = index[kRdtErrorPages];
  for (uint16_t i = 0; i < errorPages.count; ++i) {
    const uint32_t page = uint32_t{errorPages.start} + i;
    if (!Read(*block, page, i))
      return End(RdtDumpOutcome::Failed, PageFailure("Error", *block, page));
  }
  const auto errorArea = std::span(buffer_).first(errorPages.count * PageBytes());
  DumpRawFile(port_, "ErrorPage.raw", errorArea);
  const std::vector<RdtErrorRecord> errors = ParseRdtErrorRecords(errorArea);
  DumpRawFile(
      port_, "ErrorPage2.raw",
      {reinterpret_cast<const uint8_t*>(errors.data()), errors.size() * kRdtErrorRecordBytes});

  // Maximum-ECC pages, up to 32 and never past the block's last page.
  RdtMaxEccTable table(g_.blocks);
  const uint32_t eccStart = index[kRdtMaxEccPages].start;
  // Starting at page 250 of a 256-page block, at most 6 pages are read.
  for (uint32_t m = 0; m < kRdtMaxEccPageLimit && eccStart + m < g_.pagesPerBlock; ++m) {
    if (!Read(*block, eccStart + m))
      return End(RdtDumpOutcome::Failed, PageFailure("RDT", *block, eccStart + m));
    // The first page without the mark ends the list normally. The table keeps the columns gathered
    // so far, possibly none.
    if (!BeginsWith(Page(), kRdtMaxEccMark)) break;
    std::string dumpName;
    AppendFormat(dumpName, "MaxEccPage_%2.2d_%2.2d.raw", Page()[8], Page()[9]);
    DumpRawFile(port_, dumpName, Page());
    table.AddPage(Page());
  }
  {
    // The table was built before taking the lock, so other dumps wait only for the file write.
    std::lock_guard lock(maxEccMutex);
    WriteWholeFile(root / "MaxEccPage.csv", table.Text());
  }

  // The report of each flash position.
  result_.reports = BuildRdtReports(info, dies, errors, *positions_);
  const fs::path reportFolder = driveFolder / "RDT";
  if (!EnsureFolder(reportFolder))
    return End(RdtDumpOutcome::Failed, "Cannot create log directory.");
  WritePositionFiles(reportFolder, ".ms1", result_.reports.texts);
  return End(RdtDumpOutcome::Written);
}

}  // namespace

RdtDumpResult DumpRDTResult(int port, const fs::path& programFolder) {
  const PortRunContext* context = FindRunContext(port);
  if (context == nullptr) {
    RdtDumpResult result;
    result.outcome = RdtDumpOutcome::Refused;
    result.message = "RDT record refused: no such port";
    return result;
  }
  // The geometry is passed by value, so a later change to the port's run context does not reach a
  // running dump.
  return RdtDump(port, RdtLogGeometryOf(context->Flash)).Run(programFolder);
}

}  // namespace kx
