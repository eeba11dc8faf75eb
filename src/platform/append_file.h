// A file that gains whole records at its end (the day's result log): each record is appended in
// one write and flushed; a failed or short write is cut off again, so the file holds whole
// records only and never loses one written before. The writes and flushes go through FileOps
// (file_replace.h), so a test can make them fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx::platform {

class AppendFile {
 public:
  // Opens an existing file for appending; check IsOpen(), and NoSuchFile() for why not.
  explicit AppendFile(const std::string& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The open failed because the file does not exist.
  bool NoSuchFile() const { return noSuchFile_; }
  std::optional<uint64_t> Size() const;
  // Appends the text whole, or nothing; false with the reason in `message`.
  bool AppendWhole(std::string_view text, std::string& message);

 private:
  std::string path_;
  int fd_ = -1;
  bool noSuchFile_ = false;
};

// Whether anything exists at the path.
bool PathExists(const std::string& path);
// The size of a file that opens for reading (without waiting: O_NONBLOCK); nullopt when it
// does not.
std::optional<uint64_t> ReadableSize(const std::string& path);
// Creates an empty file (or empties one); false with the reason in `message`.
bool CreateEmptyFile(const std::string& path, std::string& message);

}  // namespace kx::platform
