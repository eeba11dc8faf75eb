/*
 * Writes a drive's firmware into its loader blocks: an information page at page 0, the code pages
 * read from the drive beforehand, then the firmware files with their header pages adapted to the
 * port. Download::Run fixes the order of the steps, and its helpers share the port's record, the
 * run context and the caller's buffer, which also carries a failure status back. Pages go out
 * through WriteLoaderPage, which repeats each one in the loader blocks, and the flash record's
 * page map decides where they land. BuildInfoPage, WriteLoaderPage and ReadBackImagePages need
 * only a registered port and can be called without a Download.
 */
#include "production/firmware_download.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kxlib/config_page.h"
#include "kxlib/debug_print.h"
#include "kxlib/drive_data.h"
#include "kxlib/raw_dump.h"
#include "kxlib/station.h"
#include "kxlib/text_and_bytes.h"
#include "kxlib/vendor_commands.h"
#include "kxlib/vendor_ops.h"
#include "platform/file_replace.h"
#include "platform/regular_file.h"
#include "production/flash_tests.h"
#include "production/program_image.h"
#include "production/table_text.h"

namespace kx {

namespace {

using Bytes = std::vector<uint8_t>;

// --- The loader information page ---
constexpr size_t kInfoChannelAt = 24;
constexpr size_t kInfoSectorsAt = 25;
constexpr size_t kInfoPagesPerBlockAt = 26;
constexpr size_t kInfoEccAt = 28;
constexpr size_t kInfoBlockAt = 29;
constexpr size_t kInfoBlockListAt = 32;
constexpr size_t kInfoBlockEntryBytes = 4;
constexpr uint16_t kInfoBlockFlags = 7;
constexpr size_t kInfoConfigSignatureAt = 512;
constexpr size_t kInfoSequenceAt = 528;
constexpr size_t kFileTableAt = 560;
constexpr size_t kPageMapAt = 640;
constexpr size_t kRegisterTableAt = 832;
constexpr std::string_view kInfoVersionText = "30X V2 ";

// Four register addresses and one byte for each. The information page stores a group in the same
// order, 16 bytes of addresses and then the 4 values, so a group takes 20 bytes there.
struct RegisterGroup {
  std::array<uint32_t, 4> address;
  std::array<uint8_t, 4> value;
};

// Used unless EnRegMap is 1 and the cell type is 1 or 3. The last group repeats the first three
// registers of the first group with the same values and differs only in its fourth.
constexpr RegisterGroup kDefaultRegisters[] = {
    {{0xB0004920, 0xB0004921, 0xB0004922, 0xB0004923}, {0x01, 0x02, 0x03, 0x04}},
    {{0xB0004924, 0xB0004925, 0xB0004926, 0xB0004927}, {0x05, 0x06, 0x07, 0x08}},
    {{0xB0004928, 0xB0004929, 0xB000492A, 0xB000492B}, {0x09, 0x0A, 0x0B, 0x0C}},
    {{0xB0004920, 0xB0004921, 0xB0004922, 0xB001002B}, {0x01, 0x02, 0x03, 0x91}},
};

constexpr std::array<uint32_t, 4> Run(uint32_t first) {
  return {first, first + 1, first + 2, first + 3};
}
constexpr std::array<uint8_t, 4> Same(uint8_t v) {
  return {v, v, v, v};
}

// The register map of cell types 1 and 3 with EnRegMap; the last group depends on the type.
constexpr RegisterGroup kMappedRegisters[] = {
    {Run(0xB0010020), {0x0F, 0xD0, 0x0F, 0x0C}},
    {Run(0xB00102A0), {0x00, 0x04, 0x00, 0x00}},
    {Run(0xB00102A4), {0x01, 0x07, 0x00, 0x00}},
    {Run(0xB00102C0), Same(0x04)},
    {Run(0xB00102C4), Same(0x7C)},
    {Run(0xB00102C8), Same(0x78)},
    {Run(0xB00102CC), Same(0x74)},
    {Run(0xB00102D0), Same(0x08)},
    {Run(0xB00102D4), Same(0x0C)},
    {Run(0xB00102D8), Same(0x70)},
    {Run(0xB00102DC), Same(0x6C)},
};
constexpr RegisterGroup kMappedLastType1 = {Run(0xB001007C), {0x01, 0x05, 0x46, 0x00}};
constexpr RegisterGroup kMappedLastType3 = {Run(0xB001007C), {0x00, 0x25, 0x46, 0x00}};

// --- Code pages ---
constexpr unsigned kSystemPageEntry = 4;
constexpr unsigned kKeptSmartEntry = 5;
constexpr unsigned kCodePage3Entry = 3;
constexpr unsigned kFirstEraseCountEntry = 6;
constexpr unsigned kLastCodeEntry = 9;
constexpr unsigned kFirstFillerEntry = 10;
constexpr size_t kSetFeatureAt = 56;
constexpr size_t kSystemInfoAt = 16;
// Counted from the information words at byte 16, as is the tally marker's offset below: byte 20 of
// the system page here, byte 1024 for the marker.
constexpr size_t kSecondInfoWordAt = 4;
constexpr size_t kTallyMarkerAt = 1008;
constexpr uint16_t kTallyMarker = 0x5451;  // "QT"
constexpr size_t kEarlyListAt = 16;
constexpr uint8_t kEarlyListEnd = 0xFE;
constexpr uint8_t kEarlyListSeparator = 0xFB;
// The kept erase counts lie in EraseCountBuf as one slot after another, one for each of entries 6
// to 9; entry 8, for instance, starts at 262,144.
constexpr size_t kEraseCountSlotBytes = 131'072;
// An index into LoaderBlock, not a block number: the code pages are read from the third loader
// block alone, so at least three must be known.
constexpr size_t kLoaderBlockOfCodePages = 2;

// --- SPI ---
constexpr uint32_t kSpiConfigAddress = 0x2000;
constexpr uint8_t kSpiEraseTask = 5;
constexpr size_t kSpiHeaderBytes = 64;

// Pages per block by bits 3..5 of the descriptor word: 64, 128, 256, 512, else 0.
uint16_t InfoPagesPerBlock(uint16_t infoWord) {
  // A word of 0x0010 has code 2 in these bits and gives 64 << 2 = 256 pages. Codes 4 to 7 give 0.
  const unsigned code = (infoWord >> 3) & 7;
  return code < 4 ? static_cast<uint16_t>(64u << code) : 0;
}

// Copies channel 0's page to every other channel.
void ReplicatePage(std::span<uint8_t> pageSet, const FlashParamRecord& flash) {
  const auto first = ChannelPage(pageSet, flash, 0);
  for (unsigned c = 1; c < flash.Channels; ++c) {
    const auto page = ChannelPage(pageSet, flash, c);
    std::copy(first.begin(), first.end(), page.begin());
  }
}

// The information page on every channel, byte 24 of each copy its channel (only this page
// carries the channel: a firmware page is copied unchanged).
void ReplicateInfoPage(std::span<uint8_t> pageSet, const FlashParamRecord& flash) {
  ReplicatePage(pageSet, flash);
  for (unsigned c = 0; c < flash.Channels; ++c) {
    const auto page = ChannelPage(pageSet, flash, c);
    if (page.size() > kInfoChannelAt) page[kInfoChannelAt] = static_cast<uint8_t>(c);
  }
}

std::string NumberedName(const char* format, unsigned a) {
  char name[40];
  std::snprintf(name, sizeof name, format, a);
  return name;
}

// The page-map entries of the code-page groups, in group order: 1, 2, (3), 4, (5), 6..9.
std::vector<unsigned> CodePageEntries(const FlashParamRecord& flash,
                                      const SettingBlockRecord& settings) {
  // The position in this list is the group number in the code-page buffer. With both optional
  // entries left out it is 1, 2, 4, 6, 7, 8, 9, so entry 4 is group 2; with both present it is
  // group 3. Entries 1 and 2 are never left out and stay groups 0 and 1.
  std::vector<unsigned> entries;
  for (unsigned k = 1; k <= kLastCodeEntry; ++k) {
    if (k == kCodePage3Entry && !flash.ConfigFlags[0]) continue;
    if (k == kKeptSmartEntry && !settings.EnKeepSmartInfo) continue;
    entries.push_back(k);
  }
  return entries;
}

// The number of counted entries of an early-bad list page.
uint32_t CountEarlyBad(std::span<const uint8_t> page) {
  uint32_t count = 0;
  // The list is made of two-byte entries from byte 16, judged by their second byte. Second bytes
  // 00, 01, FB, 02, FE count as 3: the separator is passed over and FE ends the list. Without an
  // end mark the count runs to the end of the page.
  for (size_t at = kEarlyListAt; at + 2 <= page.size(); at += 2) {
    if (page[at + 1] == kEarlyListEnd) break;
    if (page[at + 1] != kEarlyListSeparator) ++count;
  }
  return count;
}

// True when the page map places the information page at 0 and every other page the download
// writes (entries 1 .. lastEntry) after the one before, inside the block.
bool PageMapFits(const FlashParamRecord& flash, size_t lastEntry) {
  // The size test comes first because the loop indexes the map up to lastEntry. A map 0, 1, 2, 4
  // fits, with its gap, while 0, 1, 1 is refused because two entries would share a flash page.
  if (flash.PageMap[0] != 0 || lastEntry >= flash.PageMap.size()) return false;
  for (size_t k = 1; k <= lastEntry; ++k)
    if (flash.PageMap[k] <= flash.PageMap[k - 1] || flash.PageMap[k] >= flash.PagesPerBlock)
      return false;
  return true;
}

// Everything one download works with.
class Download {
 public:
  // Keeps references into the port's record and run context, so both must outlive the object. A
  // setBytes_ of 0 is not refused here but at the start of Run.
  Download(int port, PortDeviceRecord& record, PortRunContext& context, std::span<uint8_t> buffer)
      : port_(port),
        record_(record),
        context_(context),
        flash_(context.Flash),
        settings_(context.Settings),
        options_(TheStation().DeviceOptions),
        buffer_(buffer),
        setBytes_(PageSetBytes(flash_)) {}

  int Run(std::string_view serial, uint32_t address, std::string_view wwn,
          const std::string& defectPath, int version, FirmwareFileList files);

  bool ReadCodePages(std::span<uint8_t> codePages);
  bool WriteCodePages(std::span<const uint8_t> codePages);
  bool WriteFirmwareFiles(const FirmwareFileList& files, std::string_view serial,
                          std::string_view wwn);

 private:
  // The number g is a position in entries_, not a page-map entry; the two differ as soon as an
  // optional entry is left out.
  std::span<const uint8_t> Group(std::span<const uint8_t> codePages, size_t g) const {
    return codePages.subspan(g * setBytes_, setBytes_);
  }
  // Byte 0 the status, byte 1 the channel, from byte 2 that channel's page.
  int FailWithStatus(uint8_t status, unsigned channel, std::span<const uint8_t> page) {
    buffer_[0] = status;
    buffer_[1] = static_cast<uint8_t>(channel);
    const size_t n = std::min(page.size(), buffer_.size() - 2);
    std::copy_n(page.begin(), n, buffer_.begin() + 2);
    return 0;
  }
  int CheckCodePages(std::span<uint8_t> codePages, const std::string& defectPath, int version);
  void TakeSystemPage(std::span<uint8_t> page);
  void CountBadBlocks(std::span<const uint8_t> codePages);
  bool PrepareDownloadTask(uint32_t address);
  int ProgramSpi(uint32_t address);
  bool WriteSystemImagePage(std::string_view file, size_t filePage, uint16_t flashPage, bool last,
                            bool padBlock, FirmwareImageKind kind, std::string_view serial,
                            std::string_view wwn);
  bool WriteBlankPages(uint32_t firstPage, uint32_t endPage);

  int port_;
  PortDeviceRecord& record_;
  PortRunContext& context_;
  const FlashParamRecord& flash_;
  const SettingBlockRecord& settings_;
  DeviceOptionsRecord& options_;
  std::span<uint8_t> buffer_;
  // Computed from flash_, which must therefore stay declared before it: members are initialized in
  // the order of their declaration.
  size_t setBytes_;
  // Filled by Run before ReadCodePages and CheckCodePages, which both take their group numbers
  // from it.
  std::vector<unsigned> entries_;
};

// Reads one page set per item of entries_ into the matching group of the buffer, which must hold
// entries_.size() sets. The first failed read ends it, leaving the later groups as they were.
bool Download::ReadCodePages(std::span<uint8_t> codePages) {
  if (record_.LoaderBlockCount <= kLoaderBlockOfCodePages) return false;
  const uint16_t block = record_.LoaderBlock[kLoaderBlockOfCodePages];
  for (size_t g = 0; g < entries_.size(); ++g) {
    const uint16_t page = flash_.PageMap[entries_[g]];
    const auto group = codePages.subspan(g * setBytes_, setBytes_);
    if (!ReadPageSet(port_, 0, block, page, CodePageOptions(flash_), group)) return false;
    DumpRawFile(port_, NumberedName("10_TP%2.2d.raw", page), group);
  }
  return true;
}

// Returns 1 when the required signatures are present on every channel, or 0 with the status,
// channel and page left in the buffer. Besides checking, it changes the system page in the buffer
// and the port's record through TakeSystemPage, so WriteCodePages later writes the changed page.
int Download::CheckCodePages(std::span<uint8_t> codePages, const std::string& defectPath,
                             int version) {
  // Gives no group for an entry that the settings left out, and the loop below then skips its
  // check instead of failing it.
  auto find = [&](unsigned entry) -> std::optional<size_t> {
    const auto it = std::find(entries_.begin(), entries_.end(), entry);
    if (it == entries_.end()) return std::nullopt;
    return static_cast<size_t>(it - entries_.begin());
  };
  struct Check {
    std::optional<size_t> group;
    const CodePageSignature& signature;
    uint8_t status;
  };
  const Check checks[] = {
      {find(1), kDefectTableSignature, download_status::kDefectSignature},
      {find(2), kEarlyBadSignature, download_status::kEarlyBadSignature},
      {find(kCodePage3Entry), kCodePage3Signature, download_status::kCodePage3Signature},
      {find(kKeptSmartEntry), kKeptSmartSignature, download_status::kKeptSmartSignature},
  };
  const auto systemGroup = find(kSystemPageEntry);
  for (unsigned c = 0; c < flash_.Channels; ++c) {
    for (const Check& check : checks) {
      if (!check.group) continue;
      const auto page = ChannelPage(Group(codePages, *check.group), flash_, c);
      // The signature is tested before the table text is written, so a page set whose first
      // channel lacks it produces no text file.
      if (!HasSignature(page, check.signature)) return FailWithStatus(check.status, c, page);
      // The defect table text is written from the whole defect page set, once.
      if (check.status == download_status::kDefectSignature && c == 0 &&
          options_.EnSaveDefectTable.load() &&
          !WriteDefectTableText(Group(codePages, *check.group), flash_, defectPath, version))
        DebugPrint("Defect table text %s not written\r\n", defectPath.c_str());
    }
    const auto system =
        ChannelPage(codePages.subspan(*systemGroup * setBytes_, setBytes_), flash_, c);
    // A system page without its signature is no failure: its values are just not taken. Where
    // several channels have one, each call starts the record's words and counts afresh, so the
    // last such channel decides them.
    if (HasSignature(system, kSystemPageSignature)) TakeSystemPage(system);
  }
  return 1;
}

// The system page: the timing profile's SET FEATURE values go into it, its information words into
// the port's record, and its per-unit tallies (marker "QT") into the port's bad-block counts.
void Download::TakeSystemPage(std::span<uint8_t> page) {
  if (page.size() >= kSetFeatureAt + flash_.SetFeature.size())
    std::copy(flash_.SetFeature.begin(), flash_.SetFeature.end(), page.begin() + kSetFeatureAt);
  record_.PageInfoWords = {0, 0};
  // Every unit starts at 1. These values stand when the marker is present but the controller
  // matches neither group below.
  record_.UnitBadBlocks.fill(1);
  const auto info = page.subspan(kSystemInfoAt);
  const uint16_t first = Le16At(info, 0);
  // The same word serves two purposes: it is kept as the first information word and, when there is
  // no tally marker, gives unit 0 its count. A word of 12 then gives 13, and the other units stay
  // at 1.
  record_.PageInfoWords[0] = first;
  if (Le16At(info, kTallyMarkerAt) == kTallyMarker) {
    const std::string& id = context_.BinHeader.ControllerId;
    const std::string series = context_.BinHeader.SysFwVersion.substr(0, 2);
    // The controller identifier and the first two characters of the system firmware version choose
    // how the tallies are read. A T76 with version 42 goes with T72 and T74; versions 43 to 45
    // take the longer form. The two conditions cannot both hold.
    const bool sevenWords =
        id.starts_with("T72") || id.starts_with("T74") || (id.starts_with("T76") && series == "42");
    const bool thirteenWords =
        id.starts_with("T76") && (series == "43" || series == "44" || series == "45");
    if (sevenWords) TakeBadBlockCounts6(port_, info);
    if (thirteenWords) TakeBadBlockCounts12(port_, info);
  } else {
    record_.UnitBadBlocks[0] = static_cast<uint16_t>(first + 1);
  }
  // With a single bank and die the second word keeps the 0 set above.
  if (unsigned{flash_.Banks} * flash_.Dies > 1)
    record_.PageInfoWords[1] = Le16At(info, kSecondInfoWordAt);
}

// Adds up the early-bad entries of all channels. Group 1 is entry 2 in every layout, since entries
// 1 and 2 are never left out. A download without pre-format leaves the total at 0, because its
// code pages were not checked.
void Download::CountBadBlocks(std::span<const uint8_t> codePages) {
  record_.BadBlockTotal = 0;
  if (options_.DownloadWithoutPreformat.load()) return;
  for (unsigned c = 0; c < flash_.Channels; ++c) {
    const auto page = ChannelPage(Group(codePages, 1), flash_, c);
    if (HasSignature(page, kEarlyBadSignature)) record_.BadBlockTotal += CountEarlyBad(page);
  }
}

// Loads the program again and runs task 1 with the prepare option added to the flags that the load
// returned. Both the call and the task's own end status must be good, since the call can succeed
// while the task ends with another status.
bool Download::PrepareDownloadTask(uint32_t address) {
  uint8_t flags = 0;
  if (!LoadGDPToPRAM(port_, buffer_, flags, address)) return false;
  uint8_t status = 0;
  return VA_GDP_ExecProg(port_, 1, static_cast<uint8_t>(flags | kPrepareDownloadOption), status,
                         false) &&
         status == kGdpDoneKind1;
}

// Erases the SPI flash with a program task, then writes a 64-byte header at address 0 and one
// configuration byte at 0x2000. The erase has to come first because programming such a flash can
// only clear bits. Both write failures leave the same status in the buffer; only the debug text
// tells them apart.
int Download::ProgramSpi(uint32_t address) {
  DebugPrint("######### - Enable SPI");
  uint8_t flags = 0;
  uint8_t status = 0;
  if (!LoadGDPToPRAM(port_, buffer_, flags, address) ||
      !VA_GDP_ExecProg(port_, kSpiEraseTask, 0, status, false) || status != kGdpDoneKind5) {
    DebugPrint("######### - Error - Erase SPI!");
    buffer_[0] = download_status::kSpiErase;
    return 0;
  }
  std::array<uint8_t, kSectorSize> sector{};
  const char* text = "KXT72V00-004";
  std::copy_n(text, 12, sector.begin());
  // The eight words follow the 12 text bytes and fill bytes 12 to 27; the rest up to the checksum
  // stays 0.
  const uint16_t words[] = {16, 1, 32, 1, 96, 2, 128, 0x8000};
  for (size_t i = 0; i < std::size(words); ++i) StoreLe16(sector, 12 + 2 * i, words[i]);
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < kSpiHeaderBytes; ++i) sum = static_cast<uint8_t>(sum + sector[i]);
  // Makes the 64 header bytes add up to 0 modulo 256. The first 63 add up to 1131, which is 107
  // modulo 256, so 149 is stored. A change to the text or the words is picked up by itself.
  sector[kSpiHeaderBytes - 1] = static_cast<uint8_t>(0x100 - sum);
  if (VC_GDP_WriteSpi(port_, 0, kSpiHeaderBytes, sector, 1) != VcResult::Success) {
    DebugPrint("######### - Error - Write SPI!");
    buffer_[0] = download_status::kSpiWrite;
    return 0;
  }
  sector.fill(0);
  sector[0] = flash_.SPI_IPC_Config;
  if (VC_GDP_WriteSpi(port_, kSpiConfigAddress, 1, sector, 1) != VcResult::Success) {
    DebugPrint("######### - Error - Write SPI SPI_IPC_CONFIG!");
    buffer_[0] = download_status::kSpiWrite;
    return 0;
  }
  return 1;
}

// Walks the page-map entries in the same order as CodePageEntries, and g moves on only when a
// group is used. The skip conditions here and there must agree, or every later page would get its
// neighbour's content.
bool Download::WriteCodePages(std::span<const uint8_t> codePages) {
  Bytes set(setBytes_);
  size_t g = 0;
  for (unsigned k = 1; k <= kLastCodeEntry; ++k) {
    if (k == kCodePage3Entry && !flash_.ConfigFlags[0]) continue;
    const uint16_t page = flash_.PageMap[k];
    if (k == kKeptSmartEntry && !settings_.EnKeepSmartInfo) {
      // Entry 5 still gets a page when the SMART data is not kept, but a blank one. No group was
      // read for it, so g must stay where it is.
      std::fill(set.begin(), set.end(), 0xFF);
    } else {
      const auto group = Group(codePages, g++);
      std::copy(group.begin(), group.end(), set.begin());
      if (k >= kFirstEraseCountEntry) {
        const size_t n = std::min(set.size(), kEraseCountSlotBytes);
        const auto kept = record_.EraseCountBuf.Span();
        const size_t from = (k - kFirstEraseCountEntry) * kEraseCountSlotBytes;
        // The kept counts are used only when the buffer holds the whole slot for this entry. For
        // entry 7 that means 131,072 + n bytes, so a shorter buffer may serve the first entries
        // and leave the later ones to the default.
        if (settings_.EnKeepEraseCount && kept.size() >= from + n) {
          std::copy_n(kept.begin() + static_cast<ptrdiff_t>(from), n, set.begin());
        } else {
          // Gives the bytes 01 00 repeated, a count of 1 in each little-endian 16-bit word. Bytes
          // of the set beyond the slot keep what was read from the drive.
          for (size_t i = 0; i < n; ++i) set[i] = (i % 2 == 0) ? 1 : 0;
        }
      }
      DumpRawFile(port_, NumberedName("10_WT%2.2d.raw", page), set);
    }
    if (!WriteLoaderPage(port_, page, CodePageOptions(flash_), set)) return false;
  }
  // The filler pages carry the last code page (entry 9).
  for (unsigned k = kFirstFillerEntry; k < kFirstFilePageIndex; ++k)
    if (!WriteLoaderPage(port_, flash_.PageMap[k], CodePageOptions(flash_), set)) return false;
  return true;
}

// Fills the flash pages from firstPage up to, but not including, endPage. An empty range writes
// nothing and succeeds, which covers a last firmware page that is also the block's last page.
bool Download::WriteBlankPages(uint32_t firstPage, uint32_t endPage) {
  Bytes blank(setBytes_, 0xFF);
  for (uint32_t p = firstPage; p < endPage; ++p)
    if (!WriteLoaderPage(port_, static_cast<uint16_t>(p), FilePageOptions(flash_), blank))
      return false;
  return true;
}

// Builds one page of a firmware file on channel 0, adapts it if it is a header page, marks it if
// it is the file's last, copies it to the other channels and writes it. The edits touch channel 0
// alone, so they must all come before ReplicatePage.
bool Download::WriteSystemImagePage(std::string_view file, size_t filePage, uint16_t flashPage,
                                    bool last, bool padBlock, FirmwareImageKind kind,
                                    std::string_view serial, std::string_view wwn) {
  const size_t pageBytes = PageBytes(flash_);
  Bytes set(setBytes_, system_image::kShortPageFill);
  const auto page = std::span(set).first(pageBytes);
  const size_t from = filePage * pageBytes;
  // A page that reaches past the end of the file keeps the fill in its remainder. With 16,384-byte
  // pages, page 2 of a 40,000-byte file takes 7,232 bytes from offset 32,768.
  if (from < file.size())
    std::copy_n(file.begin() + static_cast<ptrdiff_t>(from),
                std::min(pageBytes, file.size() - from), page.begin());
  const bool header = IsSystemImageHeaderPage(page);
  if (header) {
    record_.HeaderFlashByte = flash_.HeaderFlashByte;
    BuildSysConfigBlock(flash_, PortConfigValues(port_), settings_.IdleFlushTime, page);
    BuildSysHeaderTables(flash_, PortConfigValues(port_), page);
    CustomizeIdentifyData(port_, page, kind == FirmwareImageKind::Sata, serial, wwn);
    if (settings_.EnDumpRawForBINTool) {
      // Clearing the buffer first gives the dump a fixed length with zeros after the page set. At
      // this point the other channels still hold only the fill.
      std::fill(buffer_.begin(), buffer_.end(), 0);
      std::copy_n(set.begin(), std::min(set.size(), buffer_.size()), buffer_.begin());
      DumpRawFileForced(port_, "Import.raw", buffer_.first(kDownloadBufferBytes));
    }
  }
  if (last) {
    // The mark replaces the last bytes of the page, whether they came from the file or from the
    // fill.
    std::copy(system_image::kLastPageMark.begin(), system_image::kLastPageMark.end(),
              page.end() - system_image::kLastPageMark.size());
  }
  ReplicatePage(set, flash_);
  if (header) DumpRawFile(port_, "SysBinHead.raw", page);
  if (!WriteLoaderPage(port_, flashPage, FilePageOptions(flash_), set)) return false;
  // With 256 pages per block and a last firmware page at 100, pages 101 to 255 are written blank.
  return !padBlock || WriteBlankPages(flashPage + 1u, flash_.PagesPerBlock);
}

// Writes the files in list order, each read whole into memory before its first page goes out. A
// file that cannot be read ends the download there, with the pages of the earlier files already
// written.
bool Download::WriteFirmwareFiles(const FirmwareFileList& files, std::string_view serial,
                                  std::string_view wwn) {
  for (size_t f = 0; f < files.FileCount; ++f) {
    const platform::FileReadResult file = platform::ReadRegularFile(files.FilePath[f]);
    if (!file.Read()) {
      DebugPrint("Firmware file %s not read: %s\r\n", files.FilePath[f].c_str(),
                 file.message.c_str());
      return false;
    }
    const bool lastFile = f + 1 == files.FileCount;
    for (uint16_t n = 0; n < files.PageCount[f]; ++n) {
      const bool lastPage = n + 1 == files.PageCount[f];
      // The file's pages are consecutive in the page map, not necessarily in the flash: page n
      // takes the map entry at FirstPage + n.
      const uint16_t flashPage = flash_.PageMap[files.FirstPage[f] + n];
      // The rest of the block is blank after the last file only: after an earlier file those
      // pages are the next file's.
      const bool pad = lastFile && lastPage && !flash_.EnCodeBlockLowPage;
      if (!WriteSystemImagePage(file.content, n, flashPage, lastPage, pad, files.Kind[f], serial,
                                wwn))
        return false;
    }
    if (lastFile && flash_.EnCodeBlockLowPage) {
      const size_t next = size_t{files.FirstPage[f]} + files.PageCount[f];
      // In low-page mode only the next kLowPagePadPages map entries are blanked, one by one,
      // because they need not be neighbours in the block. Run counted these entries in when it
      // checked the map.
      for (size_t k = next; k < next + kLowPagePadPages; ++k)
        if (!WriteBlankPages(flash_.PageMap[k], flash_.PageMap[k] + 1u)) return false;
    }
  }
  return true;
}

// Returns 1 only when every step succeeded and the program's result starts with 0. The layout and
// page-map checks come before the first drive command, so a refusal there sends nothing. The files
// parameter is a copy, so laying the files out does not touch the caller's list.
int Download::Run(std::string_view serial, uint32_t address, std::string_view wwn,
                  const std::string& defectPath, int version, FirmwareFileList files) {
  if (setBytes_ == 0 || buffer_.size() < kDownloadBufferBytes) return 0;
  if (!LayoutFirmwareFiles(files, flash_.SectorsPerPage, flash_.EnCodeBlockLowPage)) {
    DebugPrint("Download: the firmware files do not fit the page map\r\n");
    return 0;
  }
  // The highest map entry the download uses: a last file of 5 pages from entry 20 ends at 24, plus
  // the blank entries in low-page mode.
  const size_t lastFilePage = size_t{files.FirstPage[files.FileCount - 1]} +
                              files.PageCount[files.FileCount - 1] - 1 +
                              (flash_.EnCodeBlockLowPage ? kLowPagePadPages : 0);
  if (!PageMapFits(flash_, lastFilePage) || record_.LoaderBlockCount == 0) {
    DebugPrint("Download: the page map does not place the pages inside the loader blocks\r\n");
    return 0;
  }

  // 1. The code-page buffer: one page set per group.
  entries_ = CodePageEntries(flash_, settings_);
  Bytes codePages(entries_.size() * setBytes_, 0);
  // 2..4. Controller information, the program, the code pages the pre-format left.
  if (!VA_EnableVendorCmd(port_, kDownloadEnableMode)) return 0;
  if (!VA_GetControllerInfo(port_, buffer_)) return 0;
  // Taken out now because the same buffer is handed to the calls that follow. The new information
  // page gets this number plus 1.
  const uint16_t sequenceBase = Le16At(buffer_, kSequenceWordAt);
  uint8_t flags = 0;
  if (!LoadGDPToPRAM(port_, buffer_, flags, address)) return 0;
  if (!ReadCodePages(codePages)) return 0;
  // 5. Their signatures.
  if (!options_.DownloadWithoutPreformat.load()) {
    DumpRawFile(port_, "01_CP.raw", codePages);
    if (CheckCodePages(codePages, defectPath, version) == 0) return 0;
  }
  // 6..8. Bad blocks, the program's preparation, the SPI flash.
  CountBadBlocks(codePages);
  if (!PrepareDownloadTask(address)) return 0;
  if (flash_.EnSPI && ProgramSpi(address) == 0) return 0;
  // 9..10. The loader blocks.
  ChooseImageTransferMode(port_);
  Bytes info(setBytes_);
  if (!BuildInfoPage(port_, info, static_cast<uint16_t>(sequenceBase + 1), files)) return 0;
  if (!WriteLoaderPage(port_, 0, InfoPageOptions(flash_), info)) return 0;
  if (!WriteCodePages(codePages)) return 0;
  if (!WriteFirmwareFiles(files, serial, wwn)) return 0;
  // 11..12. The read-back for the engineers, the program's result.
  if (options_.DumpDebugFile.load() && !ReadBackImagePages(port_, buffer_, files)) return 0;
  if (!VA_GDP_ReadResult(port_, buffer_)) return 0;
  if (buffer_[0] == 0) return 1;
  DumpRawFile(port_, "16_" + std::string(serial) + ".txt", buffer_.first(kSectorSize));
  return 0;
}

}  // namespace

void ChooseImageTransferMode(int port) {
  PortRunContext* context = FindRunContext(port);
  if (context == nullptr) return;
  if (context->TransferMode == 1) context->TransferMode = 2;
  // Comes last so that the forced mode wins over the change from 1 to 2 just above. Modes other
  // than 1 are otherwise left alone.
  if (TheStation().DeviceOptions.ForcePioTransfer.load()) context->TransferMode = 1;
}

int DownloadFirmware(int port, std::span<uint8_t> buffer, std::string_view serialNumber,
                     uint32_t address, std::string_view wwn, const std::string& defectTablePath,
                     int fwVersionNumber, const FirmwareFileList& files) {
  PortDeviceRecord* record = FindPort(port);
  PortRunContext* context = FindRunContext(port);
  if (record == nullptr || context == nullptr) return 0;
  Download download(port, *record, *context, buffer);
  return download.Run(serialNumber, address, wwn, defectTablePath, fwVersionNumber, files);
}

// Builds the page on channel 0 from a zeroed set and copies it to the other channels at the end.
// The file list is laid out here as well, so the caller's list comes back with its page positions.
// False for an unknown port, too small a set, or files that do not fit.
bool BuildInfoPage(int port, std::span<uint8_t> pageSet, uint16_t sequence,
                   FirmwareFileList& files) {
  const PortDeviceRecord* record = FindPort(port);
  const PortRunContext* context = FindRunContext(port);
  if (record == nullptr || context == nullptr) return false;
  const FlashParamRecord& flash = context->Flash;
  if (pageSet.size() < PageSetBytes(flash) || PageSetBytes(flash) == 0) return false;
  if (!LayoutFirmwareFiles(files, flash.SectorsPerPage, flash.EnCodeBlockLowPage)) return false;
  const auto set = pageSet.first(PageSetBytes(flash));
  std::fill(set.begin(), set.end(), 0);
  const auto page = ChannelPage(set, flash, 0);
  PageWriter f(page);

  f.PutText(0, flash.LdbkBlocksSignature);
  f.PutText(16, std::span(kInfoVersionText.data(), kInfoVersionText.size()));
  f.Put8(kInfoSectorsAt, flash.SectorsPerPage);
  f.Put16(kInfoPagesPerBlockAt, InfoPagesPerBlock(flash.InfoWord));
  f.Put8(kInfoEccAt, flash.EccMode);
  const size_t blocks = std::min<size_t>(record->LoaderBlockCount, record->LoaderBlock.size());
  for (size_t j = 0; j < blocks; ++j) {
    // The list runs backwards: with four loader blocks, entry 0 names the fourth and entry 3 the
    // first. WriteLoaderPage counts on this order when it rotates the list.
    f.Put16(kInfoBlockListAt + kInfoBlockEntryBytes * j, record->LoaderBlock[3 - j]);
    f.Put16(kInfoBlockListAt + kInfoBlockEntryBytes * j + 2, kInfoBlockFlags);
  }
  f.PutText(kInfoConfigSignatureAt, std::span(kLdbkConfigV51.data(), kLdbkConfigV51.size()));
  f.Put16(kInfoSequenceAt, sequence);
  // These three words hold the page offsets of the file table, the page map and the register
  // table, so a table that moves must change its constant and not only its data.
  f.Put32(532, kFileTableAt);
  f.Put32(536, kPageMapAt);
  f.Put32(540, kRegisterTableAt);
  f.Put8(kFileTableAt, files.FileCount);
  f.Put16(564, kFirstFilePageIndex);
  const size_t last = files.FileCount - 1u;
  // The file table gives the first and last map entry used by files, then four bytes for each
  // file: file 0 at 568 and 570, file 1 at 572 and 574.
  f.Put16(566, static_cast<uint16_t>(files.FirstPage[last] + files.PageCount[last] - 1));
  for (size_t i = 0; i < files.FileCount; ++i) {
    f.Put16(568 + 4 * i, files.FirstPage[i]);
    f.Put16(570 + 4 * i, files.PageCount[i]);
  }
  f.PutText(config_offset::kPartNumber, flash.PartNumber);
  // The register table starts at 832, so 96 two-byte map entries have room before it.
  for (size_t k = 0; k < flash.PageMap.size(); ++k) f.Put16(kPageMapAt + 2 * k, flash.PageMap[k]);

  std::vector<RegisterGroup> registers(std::begin(kDefaultRegisters), std::end(kDefaultRegisters));
  if (flash.EnRegMap == 1 && (flash.CellType == 1 || flash.CellType == 3)) {
    registers.assign(std::begin(kMappedRegisters), std::end(kMappedRegisters));
    registers.push_back(flash.CellType == 1 ? kMappedLastType1 : kMappedLastType3);
  }
  // Counts registers, not groups: 16 for the default set and 48 for the mapped one. The groups
  // start four bytes after this word, and group k lies at 836 + 20 x k.
  f.Put16(kRegisterTableAt, static_cast<uint16_t>(registers.size() * 4));
  size_t at = kRegisterTableAt + 4;
  for (const RegisterGroup& group : registers) {
    for (uint32_t address : group.address) {
      f.Put32(at, address);
      at += 4;
    }
    f.PutBytes(at, group.value);
    at += 4;
  }
  // The flash descriptor the configuration readback takes from this page.
  BuildProgramConfig(flash, PortConfigValues(port), page);

  ReplicateInfoPage(set, flash);
  DumpRawFile(port, "InfoPage.raw", set);
  return true;
}

// Writes one page set to the same page of every loader block and stops at the first failure, so
// earlier blocks may already hold the page. For page 0 it changes the caller's page set for each
// block; other pages pass through unchanged.
bool WriteLoaderPage(int port, uint16_t page, const PageOptions& options,
                     std::span<uint8_t> pageSet) {
  const PortDeviceRecord* record = FindPort(port);
  const PortRunContext* context = FindRunContext(port);
  if (record == nullptr || context == nullptr) return false;
  const FlashParamRecord& flash = context->Flash;
  const size_t blocks = std::min<size_t>(record->LoaderBlockCount, record->LoaderBlock.size());
  for (size_t i = 0; i < blocks; ++i) {
    if (page == 0) {
      const auto info = ChannelPage(pageSet, flash, 0);
      if (info.size() <= kInfoBlockListAt + 3 * kInfoBlockEntryBytes) return false;
      // Each copy of the information page carries the low byte of its own block number.
      info[kInfoBlockAt] = static_cast<uint8_t>(record->LoaderBlock[i]);
      if (i > 0) {
        // New entry 0 = old entry 2, new 1 = old 0, new 2 = old 1; the fourth stays.
        const auto entries = info.subspan(kInfoBlockListAt, 3 * kInfoBlockEntryBytes);
        // For blocks A, B, C, D the list starts as D, C, B, A. It becomes B, D, C, A for the
        // second block, C, B, D, A for the third and D, C, B, A for the fourth, so from the second
        // block on entry 0 names the block being written. This needs a freshly built page.
        std::rotate(entries.begin(), entries.begin() + 2 * kInfoBlockEntryBytes, entries.end());
      }
      // Must follow the changes above, which touch channel 0 only; it also stamps each channel's
      // number again.
      ReplicateInfoPage(pageSet, flash);
    }
    if (!WritePageSet(port, 0, record->LoaderBlock[i], page, options, pageSet)) return false;
  }
  return true;
}

// Reads the firmware files' pages back from each loader block and saves them as one file per
// block, firmware file and channel. It works on its own copy of the list and loads the program
// again before reading. The first failed read or file write ends it.
bool ReadBackImagePages(int port, std::span<uint8_t> buffer, const FirmwareFileList& fileList) {
  const PortDeviceRecord* record = FindPort(port);
  const PortRunContext* context = FindRunContext(port);
  if (record == nullptr || context == nullptr) return false;
  const FlashParamRecord& flash = context->Flash;
  FirmwareFileList files = fileList;
  if (!LayoutFirmwareFiles(files, flash.SectorsPerPage, flash.EnCodeBlockLowPage)) return false;
  uint8_t flags = 0;
  if (!LoadGDPToPRAM(port, buffer, flags, 0)) return false;
  Bytes set(PageSetBytes(flash));
  const size_t blocks = std::min<size_t>(record->LoaderBlockCount, record->LoaderBlock.size());
  for (size_t i = 0; i < blocks; ++i) {
    const uint16_t block = record->LoaderBlock[i];
    for (size_t f = 0; f < files.FileCount; ++f) {
      // Collects each channel's pages across the whole firmware file, so each saved file holds one
      // channel's copy in page order.
      std::vector<std::string> channels(flash.Channels);
      for (uint16_t n = 0; n < files.PageCount[f]; ++n) {
        const uint16_t page = flash.PageMap[files.FirstPage[f] + n];
        if (!ReadPageSet(port, 0, block, page, FilePageOptions(flash), set)) return false;
        for (unsigned c = 0; c < flash.Channels; ++c) {
          const auto bytes = ChannelPage(std::span<const uint8_t>(set), flash, c);
          channels[c].append(bytes.begin(), bytes.end());
        }
      }
      for (unsigned c = 0; c < flash.Channels; ++c) {
        char name[40];
        // The z belongs to the number format, so no letter stands between the parts: file 0, block
        // 0x12, channel 1 gives UP001201.raw.
        std::snprintf(name, sizeof name, "UP%2.2zX%2.2X%2.2X.raw", f, unsigned{block}, c);
        const auto path = TheStation().RawDumpFolder / DumpFileName(name);
        if (!platform::ReplaceFileWhole(path.string(), channels[c])) return false;
      }
    }
  }
  return true;
}

}  // namespace kx
