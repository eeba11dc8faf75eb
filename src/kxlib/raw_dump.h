// Raw dumps of drive data into the station's raw-dump folder, for engineering analysis.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kx {

// Writes data to fileName in the station's RawDumpFolder when the device option DumpDebugFile
// is on; otherwise does nothing. An existing file is replaced whole (platform/file_replace.h).
// port is not used. A file that cannot be written is skipped: the caller never sees a failure.
void DumpRawFile(int port, std::string_view fileName, std::span<const uint8_t> data);

// The same, whatever DumpDebugFile says (the option is left as it is).
void DumpRawFileForced(int port, std::string_view fileName, std::span<const uint8_t> data);

// The name a dump is written under: path separators, ".." and control characters become '_',
// so a name built from drive data (a serial number) stays inside the folder.
std::string DumpFileName(std::string_view fileName);

}  // namespace kx
