// Reading a file the operator picked (a settings file, the flash part list, a timing profile, a
// table file): only a regular file of at most 16 MB is read. A folder, a device node, a FIFO or
// a bigger file is refused with a debug line saying why. A file is looked at before it is opened
// (a device is never opened) and again through the opened descriptor (opened without waiting,
// O_NONBLOCK), so what is checked is what is read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kx::platform {

constexpr uint64_t kPickedFileMax = 16u * 1024 * 1024;

enum class FileReadStatus : uint8_t {
  Read,     // the whole content is in `content`
  Missing,  // no such file (no debug line: the caller decides whether that is worth one)
  Refused,  // not a regular file, or bigger than the limit
  Failed,   // exists but cannot be read (no permission, a read error)
};

struct FileReadResult {
  FileReadStatus status = FileReadStatus::Missing;
  std::string content;
  std::string message;  // why a file was refused or could not be read, with its path
  bool Read() const { return status == FileReadStatus::Read; }
};

// Reads the whole file when it is a regular file of at most `max` bytes.
FileReadResult ReadRegularFile(const std::string& path, uint64_t max = kPickedFileMax);

// Reads a regular file piece by piece until `take` returns false or the file ends; `content` stays
// empty. The file is opened without following a link and without waiting (a symbolic link, a
// FIFO, a folder or a device is refused). More than `max` bytes read without `take` having had
// enough refuses the file.
FileReadResult ReadRegularFileUntil(const std::string& path,
                                    const std::function<bool(std::string_view)>& take,
                                    uint64_t max = kPickedFileMax);

// The same check without reading: Read when the file is a readable regular file of at most
// `max` bytes, else why not (a debug line "Refused to <action> ..." or "Cannot <action> ...").
// A writer asks it before it replaces a file, so a file the station would not read is never
// written over with what a failed read left.
FileReadResult CheckRegularFile(const std::string& path, uint64_t max = kPickedFileMax,
                                std::string_view action = "read");

}  // namespace kx::platform
