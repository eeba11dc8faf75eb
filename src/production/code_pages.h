// What the loader blocks of a drive hold besides the firmware files, as the download, the upload,
// the table steps and the table checks see it: the signatures that mark the code pages and the
// tables, the page set (one page per channel, channel c's page at c x sectors per page x 512
// bytes), and the option bytes of the flash page commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kxlib/flash_param.h"

namespace kx {

// 16 bytes: four kind bytes, "KXR30X-V001", a zero byte.
inline constexpr size_t kCodePageSignatureBytes = 16;
using CodePageSignature = std::array<uint8_t, kCodePageSignatureBytes>;

constexpr CodePageSignature MakeCodePageSignature(uint8_t k0, uint8_t k1, uint8_t k2, uint8_t k3) {
  return {k0, k1, k2, k3, 'K', 'X', 'R', '3', '0', 'X', '-', 'V', '0', '0', '1', 0};
}

inline constexpr CodePageSignature kDefectTableSignature =
    MakeCodePageSignature(0xE9, 0x86, 0xAA, 0x55);  // code page 1
inline constexpr CodePageSignature kEarlyBadSignature =
    MakeCodePageSignature(0x45, 0x79, 0xAA, 0x55);  // code page 2, the early-bad table
inline constexpr CodePageSignature kCodePage3Signature =
    MakeCodePageSignature(0x9E, 0x68, 0x55, 0xAA);
inline constexpr CodePageSignature kKeptSmartSignature =
    MakeCodePageSignature(0x68, 0x12, 0x16, 0x50);
// A unit's later-bad table page and a block-table slot carry the same signature.
inline constexpr CodePageSignature kLaterBadSignature =
    MakeCodePageSignature(0xE8, 0xDC, 0x55, 0xAA);
inline constexpr CodePageSignature kSystemPageSignature = MakeCodePageSignature('S', 'Y', 'S', 'P');

// True when the bytes begin with the signature.
bool HasSignature(std::span<const uint8_t> bytes, const CodePageSignature& signature);
// Writes the signature at the start of the bytes (as much as fits).
void PutSignature(std::span<uint8_t> bytes, const CodePageSignature& signature);

// The 16-bit little-endian value at `at`; 0 when it does not lie inside the bytes.
uint16_t Le16At(std::span<const uint8_t> bytes, size_t at);

// The page of one channel and the page set of all channels, in bytes.
size_t PageBytes(const FlashParamRecord& flash);
size_t PageSetBytes(const FlashParamRecord& flash);
uint32_t PageSetSectors(const FlashParamRecord& flash);
// Channel c's page of a page set; empty when it does not lie inside the bytes given.
std::span<uint8_t> ChannelPage(std::span<uint8_t> pageSet, const FlashParamRecord& flash,
                               unsigned channel);
std::span<const uint8_t> ChannelPage(std::span<const uint8_t> pageSet,
                                     const FlashParamRecord& flash, unsigned channel);

// The option bytes 9, 10 and 11 of a flash page command.
struct PageOptions {
  uint8_t Ecc = 0;      // byte 9: the page's ECC mode
  uint8_t Flags = 0;    // byte 10: 2 x PageModeHigh, ORed with a loader version flag
  uint8_t Sectors = 0;  // byte 11: sectors per page
};
// The information page: ECC mode 3, 4 sectors per page, the first loader version flag.
PageOptions InfoPageOptions(const FlashParamRecord& flash);
// The code and table pages: the part's ECC mode and page size.
PageOptions CodePageOptions(const FlashParamRecord& flash);
// The firmware file pages: as the code pages, with the second loader version flag.
PageOptions FilePageOptions(const FlashParamRecord& flash);

// --- Page sets on a drive (the port's run-context geometry) ---

// Writes a page set to one page of a block on every channel. On the USB command path, where a
// transfer of more than one chunk would lose its chunk offset and page mask, every channel's
// page goes in a transfer of its own, so each lands on its channel.
bool WritePageSet(int port, uint8_t ce, uint16_t block, uint16_t page, const PageOptions& options,
                  std::span<const uint8_t> pageSet);
// Reads one page of a block on every channel into the page set, through the diagnostic
// program's page read (the steps that use it run the program).
bool ReadPageSet(int port, uint8_t ce, uint16_t block, uint16_t page, const PageOptions& options,
                 std::span<uint8_t> pageSet);

}  // namespace kx
