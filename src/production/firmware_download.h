// The firmware download ("Download", item 8): writes a drive's firmware into its loader blocks.
// Every loader block receives the same pages: page 0 the loader information page, the code pages
// the pre-format left (carried over, with the port's erase counts), and the system firmware files
// page by page, the header page of each file merged with this drive's configuration block and
// identity. It runs inside the diagnostic program: it reads and checks the code pages, optionally
// programs the SPI flash, writes everything into every loader block and asks the program for its
// result.
//
// Page numbers come from the page map of the port's flash parameters (entry 0 the information
// page, 1..9 the code pages, 10..19 filler, from 20 the file pages). The geometry, settings and
// transfer mode are the port's run context; a step writes only its own port's records.
//
// Where this download differs from a plain reading of its steps:
// - The files must fit the page map (entries 20..47, with the three 0xFF pages after them when
//   EnCodeBlockLowPage is set) and the page map must place every page inside the block in
//   rising order: otherwise nothing is sent and the download fails.
// - The rest of the block (or the three low pages) is filled with 0xFF after the last file only:
//   after an earlier file those pages are the next file's.
// - The information page carries the flash descriptor of the configuration block at 1280 (the
//   program form) and the part number at 608, where the configuration readback parses them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "production/code_pages.h"
#include "production/system_image.h"

namespace kx {

// Statuses in byte 0 of the buffer when the download fails with one.
namespace download_status {
inline constexpr uint8_t kDefectSignature = 208;  // byte 1 the channel, from byte 2 its page
inline constexpr uint8_t kEarlyBadSignature = 209;
inline constexpr uint8_t kCodePage3Signature = 210;
inline constexpr uint8_t kKeptSmartSignature = 211;
inline constexpr uint8_t kSpiErase = 224;
inline constexpr uint8_t kSpiWrite = 225;
}  // namespace download_status

inline constexpr size_t kDownloadBufferBytes = 131'072;
inline constexpr uint8_t kDownloadEnableMode = 11;
inline constexpr uint8_t kPrepareDownloadOption = 0x10;
inline constexpr uint16_t kSequenceWordAt = 44;  // of the controller information

// The download. 1 success, 0 failure; on a failure with a status the status is in byte 0 of the
// buffer (the port's work buffer, at least 131,072 bytes). `files` is the list START built; its
// page fields are laid out afresh for this call (the list itself is not written).
int DownloadFirmware(int port, std::span<uint8_t> buffer, std::string_view serialNumber,
                     uint32_t address, std::string_view wwn, const std::string& defectTablePath,
                     int fwVersionNumber, const FirmwareFileList& files);

// The loader information page, channel 0's copy replicated to every channel with byte 24 the
// channel, into the page set (which must hold the port's page set); the files' pages are laid
// out into `files`. False when the files do not fit the page map.
bool BuildInfoPage(int port, std::span<uint8_t> pageSet, uint16_t sequence,
                   FirmwareFileList& files);

// Writes the page set as `page` of every loader block of the port, in turn. For the information
// page (page 0) channel 0's copy first gets the block number (byte 29) and, from the second
// block on, its first three loader-block entries rotated by one place; it is then replicated to
// every channel. False at the first failed write.
bool WriteLoaderPage(int port, uint16_t page, const PageOptions& options,
                     std::span<uint8_t> pageSet);

// The file pages as written, read back from every loader block into one file per file, loader
// block and channel, "UP%2.2X%2.2X%2.2X.raw" (file index, loader block, channel), in the raw-dump
// folder. False when the program cannot be loaded, a read fails or a file cannot be written.
bool ReadBackImagePages(int port, std::span<uint8_t> buffer, const FirmwareFileList& files);

// The transfer mode of a download or upload: DMA when it was vendor PIO, then PIO when the
// bridge forces it (ForcePioTransfer). The port's run context keeps it.
void ChooseImageTransferMode(int port);

}  // namespace kx
