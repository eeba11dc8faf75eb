// The flash page and disk sector reader's core: the parameter checks, the ECC-corrected page
// read of every channel and the raw read of one channel's codewords through the diagnostic
// program, the host sector read, their hex dumps (console/hex_dump.h) and the dump files.
//
// Option bytes of the page reads: byte 9 is the flash parameters' ECC mode, byte 10 the page
// read option the station's other page reads pass (2 x PageModeHigh; bit 0 stays clear), byte 11
// the page size in sectors. The raw read passes the same bytes; the drive answers with each 1 KB
// codeword followed by its 4 spare bytes and its BCH parity bytes (14, 28, 42 or 70 for the ECC
// modes 0..3; another mode is refused before anything is sent).
//
// The reads run on a window's job thread (console/port_job.h) with the port's run context; the
// checks and the texts are made on the main thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kxlib/flash_param.h"

namespace kx::console {

inline constexpr size_t kReadFlashChannels = 8;
inline constexpr uint32_t kMemoPageLimit = 10;  // longer reads go to files
inline constexpr size_t kReadFlashBufferBytes = 131'072;
inline constexpr uint32_t kMaxSectorCount = 128;  // the 64 KB read buffer
inline constexpr size_t kRawSeparatorWidth = 61;

struct ReadFlashParams {
  uint8_t bank = 0;
  uint16_t block = 0;
  uint16_t page = 0;
  uint16_t count = 0;
};

// Every test is made and the last failing one sets the code: 2 block, 1 bank, 3 page or 4 page
// count, then 2 for blocks 0..5 of bank 0 outside the engineering mode. A value too wide for its
// field (bank 8 bits, the others 16) fails its own test, never a truncated copy of it.
struct ParamCheck {
  bool valid = false;
  uint32_t code = 0;
};
ParamCheck CheckReadFlashParams(const FlashParamRecord& flash, bool godMode, int64_t bank,
                                int64_t block, int64_t page, int64_t count);
// "Invalid Read Flash Bank!" .. "Invalid Read Flash Page Count!", else "Invalid Read Flash
// Parameters".
std::string ParamErrorText(uint32_t code);
std::string PageCountNotice();  // the "For performance issue ..." notice

enum class EccScramble : uint8_t { KxSsd, Custom };

// BCH parity bytes of one 1 KB codeword by ECC mode; nullopt for a mode without a layout.
std::optional<uint32_t> CodewordParityBytes(uint8_t eccMode);
// The raw page: SectorsPerPage / 2 codewords of 1,028 + parity bytes, in whole sectors.
std::optional<uint32_t> RawPageSectors(const FlashParamRecord& flash);
uint8_t PageReadOption(const FlashParamRecord& flash);

// A page the read did not get: of every channel (the ECC-corrected read, which ends there) or of
// one channel (the raw read, which goes on with the others).
struct UnreadPage {
  uint16_t page = 0;
  std::optional<uint32_t> channel;
};

struct FlashReadResult {
  // Each channel's dump text, one line per 16 bytes, each ended by "\n".
  std::array<std::string, kReadFlashChannels> texts;
  std::vector<std::string> messages;  // the failures shown to the operator, in order
  std::vector<UnreadPage> unread;
  uint32_t pagesRead = 0;
  bool cancelled = false;
};

// Job thread: reads the pages of the request on the port (its run context's flash parameters),
// loading the diagnostic program first. `progress` gets the pages done after each page; the
// read ends before the next page once the thread's stop token (or `cancel`) is set.
FlashReadResult ReadFlashData(int port, const ReadFlashParams& params, EccScramble mode,
                              const std::function<void(uint32_t)>& progress,
                              const std::atomic<bool>* cancel = nullptr);

// What a read that went to files left out, for the operator: the pages not read and, when the
// read ended at a failed page, which pages the files hold. Empty when nothing was left out.
std::string UnreadPagesNotice(const FlashReadResult& result, const ReadFlashParams& params);

// "FlashData_Ch%d_Bank%d_Block%d_Page%d.txt"
std::string FlashDataFileName(uint32_t channel, const ReadFlashParams& params);
// The save dialog's name split at the last "." of its file name (not of a folder): base and
// extension (".txt" when the file name has none).
std::pair<std::string, std::string> SplitSaveName(const std::string& chosen);
// "%s_Ch%d_Bank%d_Block%d_Page%d%s"
std::string SavedChannelFileName(const std::string& base, uint32_t channel,
                                 const ReadFlashParams& params, const std::string& extension);

// Writes `texts` of channels 0..channels-1 whole, each under name(channel); the messages of the
// files that could not be written (empty: all written).
std::vector<std::string> WriteChannelFiles(const std::array<std::string, kReadFlashChannels>& texts,
                                           uint32_t channels,
                                           const std::function<std::string(uint32_t)>& name);
// Writes the file whole with the lines' "\n" as CR LF; the failure's message, else nullopt.
std::optional<std::string> WriteDumpFile(const std::string& path, const std::string& text);

// --- Disk sectors ---

// "DiskData_LBA_%X", or "DiskData_LBA_%X%08X" with a high half.
std::string DiskDataName(uint64_t lba);

struct SectorReadResult {
  std::string text;  // the dump, offsets from 0
  std::optional<std::string> message;
};
// Job thread: the drive out of loader mode, then the check of LBA and count against the capacity
// (the count 1..128, LBA + count at most the sector count) and the READ(10).
SectorReadResult ReadDiskSectors(int port, int64_t lba, int64_t count);

}  // namespace kx::console
