// The firmware upload ("Upload", item 9): reads back what the download wrote into the loader
// blocks and keeps it in files in the raw-dump folder: the first ten pages of every loader block
// as raw dumps ("10_TPR_%2.2d_%2.2d.raw", loader block index and page number) and the firmware
// file pages per file, loader block and channel ("UP%2.2X%2.2X%2.2X.raw"). It passes when every
// read succeeds; the contents are compared with nothing. It switches raw dumping on for the
// station (until the settings are loaded again).
#pragma once

#include <cstdint>
#include <span>

#include "production/system_image.h"

namespace kx {

// True when the program loads and every read succeeds; `files` is the list the download took
// (its pages are laid out afresh for this call).
bool UploadFirmware(int port, std::span<uint8_t> buffer, const FirmwareFileList& files);

// Pages 0..9 of every loader block (3 only with the first configuration flag, 5 only when SMART
// data is kept) as raw dumps, page numbers as they stand.
bool ReadBackLoaderPages(int port, std::span<uint8_t> buffer);

}  // namespace kx
