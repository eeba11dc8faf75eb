// The flash part list on any file, and one part line on any text.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_temp_dir.h"
#include "production/flash_part_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kx::FlashPart part;
  // The limits bind only a line the parser accepts; an Option of 0xFFFFFF passes, 0x1000000
  // aborts.
  if (kx::ParseFlashPartLine(input, part) &&
      (part.UniName.size() > kx::kFlashPartNameMax || part.PartNo.size() > kx::kFlashPartNameMax ||
       part.Option > 0xFFFFFF))
    std::abort();

  const std::string path = (FuzzTempDir("kx_flashlist_fuzz") / "Flash.ini").string();
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the load opens it.
  std::ofstream(path, std::ios::binary).write(input.data(), static_cast<std::streamsize>(size));
  static auto list = std::make_unique<kx::FlashPartList>();
  // Starting at -1 makes the range check below fail unless the load sets both counts, even when it
  // returns false.
  int vendors = -1, parts = -1;
  const bool ok = kx::LoadFlashList(path, *list, vendors, parts);
  if (vendors < 0 || vendors > static_cast<int>(kx::kMaxFlashVendors) || parts < 0 ||
      parts > static_cast<int>(kx::kMaxFlashParts) || (ok && vendors == 0))
    std::abort();
  for (int v = 0; v < vendors; ++v)
    if (list->FlashVendorName[v].size() > kx::kFlashVendorNameMax) std::abort();
  if (ok) {
    // Equal neighbours pass; v + 1 reaches the closing entry at index vendors, which must equal
    // parts and so caps all earlier ones.
    for (int v = 0; v < vendors; ++v)
      if (list->FlashVendorPartCount[v] > list->FlashVendorPartCount[v + 1]) std::abort();
    if (list->FlashVendorPartCount[vendors] != static_cast<uint32_t>(parts)) std::abort();
  }
  return 0;
}
