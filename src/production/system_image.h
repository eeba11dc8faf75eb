// The system firmware image files that the download writes into a drive's loader blocks: the
// SATA image ("SYS_####.bin", the flash code of the flash parameters over the template) and its
// USB variant (the fifth character of the name replaced by "U"), "SYS_S.bin" / "SYS_U.bin" in
// default-firmware mode; and the list of files a download takes.
//
// A file is a sequence of flash pages (sectors per page x 512 bytes each); a short last page is
// completed with 0x11 bytes. The byte at size - 2 is 0xA5 and all other bytes add up to 0 modulo
// 256. The header page is the page whose bytes 768..771 are "KXSS"; its fields are below (the
// configuration block from 1280 and the identity block are filled in by the download).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kxlib/flash_param.h"

namespace kx {

enum class FirmwareImageKind : uint8_t { Sata, Usb };

namespace system_image {
inline constexpr size_t kFwRevisionAt = 126;  // 8 characters, ATA string order
inline constexpr size_t kFwRevisionBytes = 8;
inline constexpr size_t kMagicAt = 768;
inline constexpr std::string_view kMagic = "KXSS";
inline constexpr size_t kFwVersionAt = 774;  // 17 characters
inline constexpr size_t kFwVersionBytes = 17;
inline constexpr size_t kSataVersionNumberAt = 774;  // 3 decimal digits
inline constexpr size_t kUsbVersionNumberAt = 777;
inline constexpr size_t kControllerIdAt = 812;  // 3 characters and a zero byte
inline constexpr size_t kControllerIdBytes = 4;
inline constexpr size_t kUsbTagAt = 816;  // 4 characters, USB image
inline constexpr size_t kUsbTagBytes = 4;
inline constexpr size_t kImageCodeAt = 1308;  // 2 bytes, SATA image
inline constexpr uint8_t kShortPageFill = 0x11;
inline constexpr std::array<uint8_t, 4> kLastPageMark = {0x55, 0xAA, 0xEC, 0x31};
}  // namespace system_image

// True when bytes 768..771 of the page are "KXSS".
bool IsSystemImageHeaderPage(std::span<const uint8_t> page);

// The header fields as texts (each up to its first zero byte; the revision with its byte pairs
// swapped back); a field that does not lie inside the page is empty.
struct SystemImageHeader {
  std::string FwRevision;
  std::string FwVersion;
  std::string ControllerId;
  std::string UsbTag;
  std::array<uint8_t, 2> ImageCode{};
  std::optional<int> VersionNumber;  // the three digits of the kind's version number
};

// The header of a header page; nullopt for a page that is not one.
std::optional<SystemImageHeader> ParseSystemImageHeader(std::span<const uint8_t> page,
                                                        FirmwareImageKind kind);

// The firmware version number: three decimal digits, nullopt when the text holds fewer.
std::optional<int> ParseFirmwareVersionNumber(std::string_view digits);

// --- File names ---
inline constexpr std::string_view kFirmwareNameTemplate = "SYS_####.bin";
inline constexpr std::string_view kDefaultFirmwareName = "SYS_S.bin";

// The SATA image's name: the eight-letter flash code of `flash` written over the template (a
// position without a letter keeps the template's character), or "SYS_S.bin" in default-firmware
// mode.
std::string SataFirmwareFileName(const FlashParamRecord& flash, bool defaultFirmwareMode);
// The USB image's name: the SATA name with its fifth character replaced by "U".
std::string UsbFirmwareFileName(std::string_view sataName);

// --- The files of a download ---
// Page fields are indexes into FlashParam.PageMap: the first file starts at entry 20 and every
// file takes ceil(size in KB / (sectors per page / 2)) + 1 pages, the next file following on.
inline constexpr size_t kPageMapEntries = 48;
inline constexpr uint16_t kFirstFilePageIndex = 20;
inline constexpr uint16_t kLowPagePadPages = 3;  // 0xFF pages after the files (EnCodeBlockLowPage)

struct FirmwareFileList {
  static constexpr size_t kMaxFiles = 2;
  uint8_t FileCount = 0;  // 1 or 2: the SATA image first, then the USB image
  std::array<std::string, kMaxFiles> FilePath;
  std::array<FirmwareImageKind, kMaxFiles> Kind{FirmwareImageKind::Sata, FirmwareImageKind::Usb};
  std::array<uint32_t, kMaxFiles> FileSizeKB{};  // rounded up
  std::array<uint16_t, kMaxFiles> FirstPage{};
  std::array<uint16_t, kMaxFiles> PageCount{};
};

// Fills FirstPage and PageCount. False, with the page fields left as they were, when the list
// holds no file or more than two, the page size is below 1 KB, or the files (and, with
// `lowPagePad`, the three 0xFF pages after them) do not fit the 48 entries of the page map.
bool LayoutFirmwareFiles(FirmwareFileList& files, uint8_t sectorsPerPage, bool lowPagePad);

}  // namespace kx
