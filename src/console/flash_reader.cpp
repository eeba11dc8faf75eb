/*
 * Reads raw flash pages or disk sectors from a drive and turns them into hex dump text, and writes
 * the page dumps into one file per channel. A flash read starts with CheckReadFlashParams(), whose
 * limits ReadFlashData() relies on when it narrows page numbers. ReadFlashData() needs an existing
 * run context for the port, loads the diagnostic program and then collects text per channel,
 * noting pages it couldn't read. UnreadPagesNotice() words those gaps, and WriteChannelFiles()
 * stores the texts. ReadDiskSectors() is a separate path that needs the system firmware running
 * rather than the loader.
 */
#include "console/flash_reader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "console/hex_dump.h"
#include "kxlib/debug_print.h"
#include "kxlib/drive_data.h"
#include "kxlib/station.h"
#include "kxlib/vendor_commands.h"
#include "kxlib/vendor_ops.h"
#include "platform/file_replace.h"
#include "platform/stop.h"
#include "production/drive_state.h"
#include "production/program_image.h"

namespace kx::console {
namespace {

constexpr uint32_t kDiagnosticAddress = 0;
constexpr uint32_t kCodewordData = 1'028;  // 1,024 data bytes and 4 spare bytes

std::string Printf(const char* format, auto... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// The offset is the address printed for the first byte, which lets a caller continue the addresses
// from one page to the next. Each call passes the whole remainder, so HexDumpLine() is relied on
// to take just one line of it.
void AppendDump(std::string& text, std::span<const uint8_t> bytes, uint64_t offset) {
  for (size_t at = 0; at < bytes.size(); at += kHexDumpLineBytes) {
    text += HexDumpLine(offset + at, bytes.subspan(at));
    text += '\n';
  }
}

// Either source is enough: the stop request of the current thread's scope or the caller's own
// flag, which may be null.
bool Stopped(const std::atomic<bool>* cancel) {
  return platform::StopRequested() || (cancel != nullptr && cancel->load());
}

}  // namespace

// The arguments are 64-bit so that an oversized or negative entry is judged before it is narrowed.
// Each failed check overwrites the code, so the last failure is the one reported: a bad bank
// together with a bad page gives 3.
ParamCheck CheckReadFlashParams(const FlashParamRecord& flash, bool godMode, int64_t bank,
                                int64_t block, int64_t page, int64_t count) {
  ParamCheck check{true, 0};
  auto fail = [&check](uint32_t code) {
    check.valid = false;
    check.code = code;
  };
  const int64_t stride = flash.PlaneBlocks;
  const int64_t perDie = flash.BlocksPerPlane;
  if (block < 0 || block > UINT16_MAX) {
    fail(2);
  } else if (stride != 0) {
    // With a stride the block numbers have a gap between the dies. For PlaneBlocks 2048 and
    // BlocksPerPlane 1000, blocks 0 to 1999 and 4096 to 6095 are accepted, and 2000 to 4095 are
    // refused.
    const bool firstDie = block < 2 * perDie;
    const bool secondDie = block >= 2 * stride && block < 2 * (stride + perDie);
    if (!firstDie && !secondDie) fail(2);
  } else if (block >= int64_t{flash.TotalBlocks} + flash.DoubleBlocks) {
    fail(2);
  }
  if (bank < 0 || bank > UINT8_MAX || bank >= flash.Banks) fail(1);
  if (page < 0 || page >= flash.PagesPerBlock) {
    // The range may end exactly at the block's last page: with 256 pages, page 250 accepts a count
    // of 6 but not 7. A count of 0 passes. The count is judged only when the page itself is valid.
    fail(3);
  } else if (count < 0 || count > UINT16_MAX || count > flash.PagesPerBlock ||
             page + count > flash.PagesPerBlock) {
    fail(4);
  }
  // Blocks 0 to 5 of bank 0 can be read in god mode only. This check comes last, so its code
  // replaces an earlier one.
  if (bank == 0 && block >= 0 && block <= 5 && !godMode) fail(2);
  return check;
}

std::string ParamErrorText(uint32_t code) {
  switch (code) {
    case 1:
      return "Invalid Read Flash Bank!";
    case 2:
      return "Invalid Read Flash Block!";
    case 3:
      return "Invalid Read Flash Page!";
    case 4:
      return "Invalid Read Flash Page Count!";
    default:
      return "Invalid Read Flash Parameters";
  }
}

std::string PageCountNotice() {
  return Printf(
      "For performance issue, Read Flash Tool only support saving result to file when page count "
      "is biger than %d",
      static_cast<int>(kMemoPageLimit));
}

// Parity bytes per codeword, indexed by ECC mode 0 to 3. Any other mode has no known layout and
// gives nullopt, which callers must handle.
std::optional<uint32_t> CodewordParityBytes(uint8_t eccMode) {
  static constexpr uint32_t kParity[] = {14, 28, 42, 70};
  if (eccMode >= std::size(kParity)) return std::nullopt;
  return kParity[eccMode];
}

// One codeword covers two sectors, and the sum is rounded up to whole sectors. With 16 sectors per
// page and ECC mode 1 that is 8 * (1028 + 28) = 8448 bytes, or 16.5 sectors, so 17 are read.
std::optional<uint32_t> RawPageSectors(const FlashParamRecord& flash) {
  const auto parity = CodewordParityBytes(flash.EccMode);
  if (!parity) return std::nullopt;
  const uint32_t bytes = (uint32_t{flash.SectorsPerPage} / 2) * (kCodewordData + *parity);
  return (bytes + 511) / 512;
}

uint8_t PageReadOption(const FlashParamRecord& flash) {
  return static_cast<uint8_t>(2 * flash.PageModeHigh);
}

FlashReadResult ReadFlashData(int port, const ReadFlashParams& params, EccScramble mode,
                              const std::function<void(uint32_t)>& progress,
                              const std::atomic<bool>* cancel) {
  FlashReadResult result;
  const PortRunContext* context = FindRunContext(port);
  if (context == nullptr) {
    result.messages.push_back("Load GDP fail");
    return result;
  }
  // A copy, so the geometry checked below is the same one the whole loop works with.
  const FlashParamRecord flash = context->Flash;
  const size_t pageBytes = size_t{flash.SectorsPerPage} * 512;
  const uint32_t channels = flash.Channels;
  // What the flash parameters say is bounded before a read uses it.
  if (channels == 0 || channels > kReadFlashChannels || pageBytes == 0 ||
      channels * pageBytes > kReadFlashBufferBytes) {
    DebugPrint("ReadFlash: %u channels of %zu-byte pages do not fit the read buffer\r\n", channels,
               pageBytes);
    result.messages.push_back("Read Page fail!");
    return result;
  }
  // The raw layout is settled before the program is loaded, so an unsupported ECC mode ends the
  // read without a command to the drive. Raw pages are read one channel at a time, so only a
  // single page has to fit the buffer.
  std::optional<uint32_t> rawSectors;
  if (mode == EccScramble::Custom) {
    rawSectors = RawPageSectors(flash);
    if (!rawSectors || size_t{*rawSectors} * 512 > kReadFlashBufferBytes) {
      DebugPrint("ReadFlash: ECC mode %u has no raw page layout\r\n", flash.EccMode);
      result.messages.push_back("Read Page fail!");
      return result;
    }
  }
  std::vector<uint8_t> buffer(kReadFlashBufferBytes);
  uint8_t loadFlags = 0;
  if (!LoadGDPToPRAM(port, buffer, loadFlags, kDiagnosticAddress)) {
    result.messages.push_back("Load GDP fail");
    return result;
  }
  const uint8_t option10 = PageReadOption(flash);
  uint64_t offset = 0;
  for (uint32_t i = 0; i < params.count; ++i) {
    // Cancelling takes effect between pages; the text of the pages read so far stays in the
    // result.
    if (Stopped(cancel)) {
      result.cancelled = true;
      break;
    }
    const auto page = static_cast<uint16_t>(params.page + i);
    if (mode == EccScramble::KxSsd) {
      std::fill(buffer.begin(), buffer.end(), 0);
      // One command reads the page of every channel, and the data lies channel after channel in
      // the buffer. With 16 sectors per page, channel 2 starts at byte 16384. A failure can't be
      // tied to one channel, so it is noted without one and ends the read.
      if (VA_ReadFlashPages(port, static_cast<uint8_t>(channels), params.bank, params.block, page,
                            flash.EccMode, option10, buffer, flash.SectorsPerPage, false) != 1) {
        result.messages.push_back("Read Page fail!");
        result.unread.push_back({page, std::nullopt});
        break;
      }
      for (uint32_t t = 0; t < channels; ++t)
        AppendDump(result.texts[t], std::span(buffer).subspan(t * pageBytes, pageBytes), offset);
      offset += pageBytes;
    } else {
      const size_t rawBytes = size_t{*rawSectors} * 512;
      for (uint32_t t = 0; t < channels; ++t) {
        std::fill(buffer.begin(), buffer.end(), 0);
        // Here a failure costs only this channel's page: the others are still read, and the page
        // counts in pagesRead.
        if (VA_ReadFlashPagesRaw(port, static_cast<uint8_t>(t), params.bank, params.block, page,
                                 flash.EccMode, option10, std::span(buffer).first(rawBytes),
                                 *rawSectors, flash.SectorsPerPage) != 1) {
          result.unread.push_back({page, t});  // that channel's page is left out
          continue;
        }
        result.texts[t] += std::string(kRawSeparatorWidth, '-');
        result.texts[t] += '\n';
        AppendDump(result.texts[t], std::span(buffer).first(rawBytes), offset);
      }
      // Advances even when a channel failed, so equal addresses mean the same page in each
      // channel's text.
      offset += rawBytes;
    }
    ++result.pagesRead;
    if (progress) progress(result.pagesRead);
  }
  return result;
}

std::string UnreadPagesNotice(const FlashReadResult& result, const ReadFlashParams& params) {
  if (result.unread.empty()) return {};
  constexpr size_t kNamed = 16;  // a long list is cut: the files show the rest
  std::string text = "Not read:";
  for (size_t k = 0; k < std::min(result.unread.size(), kNamed); ++k) {
    const UnreadPage& u = result.unread[k];
    text += k == 0 ? " " : ", ";
    text += u.channel ? Printf("page %u of channel %u", unsigned{u.page}, *u.channel)
                      : Printf("page %u", unsigned{u.page});
  }
  // With 20 unread pages, 16 are named and the text goes on with "and 4 more".
  if (result.unread.size() > kNamed) text += Printf(" and %zu more", result.unread.size() - kNamed);
  text += ".";
  // An entry without a channel comes only from the corrected read, which stops at its first
  // failure. Starting at page 10 with 3 pages read, the files hold pages 10 to 12.
  if (!result.unread.back().channel) {
    // The ECC-corrected read ended at its failed page: the pages before it were saved.
    if (result.pagesRead == 0)
      text += " Nothing was saved.";
    else
      text += Printf(" The read ended there; the files hold pages %u to %u.", unsigned{params.page},
                     unsigned{params.page} + result.pagesRead - 1);
  }
  return text;
}

std::string FlashDataFileName(uint32_t channel, const ReadFlashParams& p) {
  return Printf("FlashData_Ch%d_Bank%d_Block%d_Page%d.txt", static_cast<int>(channel),
                static_cast<int>(p.bank), static_cast<int>(p.block), static_cast<int>(p.page));
}

// Only a dot in the file name itself starts an extension. "/a.b/dump" keeps its full path and gets
// ".txt", while "/a/dump.log" splits into "/a/dump" and ".log".
std::pair<std::string, std::string> SplitSaveName(const std::string& chosen) {
  const size_t slash = chosen.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = chosen.find_last_of('.');
  if (dot == std::string::npos || dot < nameStart) return {chosen, ".txt"};
  return {chosen.substr(0, dot), chosen.substr(dot)};
}

std::string SavedChannelFileName(const std::string& base, uint32_t channel,
                                 const ReadFlashParams& p, const std::string& extension) {
  return base +
         Printf("_Ch%d_Bank%d_Block%d_Page%d", static_cast<int>(channel), static_cast<int>(p.bank),
                static_cast<int>(p.block), static_cast<int>(p.page)) +
         extension;
}

std::optional<std::string> WriteDumpFile(const std::string& path, const std::string& text) {
  std::string content;
  // The extra room is an estimate for the added carriage returns; a text with shorter lines merely
  // makes the string grow.
  content.reserve(text.size() + text.size() / 60);
  for (char c : text) {
    if (c == '\n') content += '\r';
    content += c;
  }
  const platform::FileWriteResult written = platform::ReplaceFileWhole(path, content);
  if (written) return std::nullopt;
  return "Cannot write " + path;
}

std::vector<std::string> WriteChannelFiles(const std::array<std::string, kReadFlashChannels>& texts,
                                           uint32_t channels,
                                           const std::function<std::string(uint32_t)>& name) {
  std::vector<std::string> failures;
  // The limit keeps the index inside the texts array. A file that fails doesn't stop the rest; its
  // message is collected and the next channel is written.
  for (uint32_t t = 0; t < std::min<uint32_t>(channels, kReadFlashChannels); ++t)
    if (auto failure = WriteDumpFile(name(t), texts[t])) failures.push_back(std::move(*failure));
  return failures;
}

std::string DiskDataName(uint64_t lba) {
  const auto high = static_cast<uint32_t>(lba >> 32);
  const auto low = static_cast<uint32_t>(lba);
  // The low half is padded to eight digits once there is a high half. LBA 0x100000010 gives
  // "100000010"; unpadded, it would read "110" and clash with another sector's name.
  return high != 0 ? Printf("DiskData_LBA_%X%08X", high, low) : Printf("DiskData_LBA_%X", low);
}

SectorReadResult ReadDiskSectors(int port, int64_t lba, int64_t count) {
  SectorReadResult result;
  std::vector<uint8_t> buffer(size_t{kMaxSectorCount} * 512);
  if (IsLoaderDevice(port)) {
    if (!WaitLeaveLoaderMode(port, buffer)) {
      result.message = "Reload system firmware fail";
      return result;
    }
    // Asked again because a successful wait alone doesn't prove that the device has left loader
    // mode.
    if (IsLoaderDevice(port)) {
      result.message = "No system firmware";
      return result;
    }
  }
  const uint64_t capacity = GetDriveCapacity(port);
  // The last sector (LBA = capacity - 1) is readable; an empty read is not a read.
  if (lba < 0 || count < 1 || count > kMaxSectorCount ||
      static_cast<uint64_t>(lba) + static_cast<uint64_t>(count) > capacity) {
    result.message = "Invalid Read Disk Parameters";
    return result;
  }
  const auto sectors = static_cast<uint16_t>(count);
  const std::span<uint8_t> data = std::span(buffer).first(size_t{sectors} * 512);
  if (VC_STD_ReadSectors(port, sectors, static_cast<uint32_t>(lba), data) != VcResult::Success) {
    result.message = "Read Disk Sector fail";
    return result;
  }
  AppendDump(result.text, data, 0);
  return result;
}

}  // namespace kx::console
