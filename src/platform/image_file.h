// The files of the disk image copy and dump: an image read at 64-bit offsets, and a dump written
// whole. A dump goes into a temporary file in the target's folder and is renamed over the target
// only once every chunk is in it and flushed, so a failed dump never leaves a cut-short image
// where a good one was. Chunks of zeros are left as holes: the file reads the same and a dump of
// a mostly empty drive takes little disk space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace kx::platform {

// A regular file opened for reading.
class ImageFileReader {
 public:
  // nullopt when the path names no regular file or it cannot be opened.
  static std::optional<ImageFileReader> Open(const std::filesystem::path& path);
  ImageFileReader(ImageFileReader&& other) noexcept;
  ImageFileReader& operator=(ImageFileReader&&) = delete;
  ~ImageFileReader();

  uint64_t Length() const { return length_; }
  // Reads up to data.size() bytes at the offset (fewer at the end of the file); the byte count,
  // or nullopt when the read fails.
  std::optional<size_t> ReadAt(uint64_t offset, std::span<uint8_t> data);

 private:
  ImageFileReader(int fd, uint64_t length) : fd_(fd), length_(length) {}
  int fd_ = -1;
  uint64_t length_ = 0;
};

class ImageFileWriter {
 public:
  // A temporary file beside `target`; nullopt (with a debug line) when it cannot be made.
  static std::optional<ImageFileWriter> Create(const std::filesystem::path& target);
  ImageFileWriter(ImageFileWriter&& other) noexcept;
  ImageFileWriter& operator=(ImageFileWriter&&) = delete;
  // Removes the temporary file unless it was committed.
  ~ImageFileWriter();

  // Writes the bytes at the offset (a hole when they are all zero).
  bool WriteAt(uint64_t offset, std::span<const uint8_t> data);
  // Sets the file's length, flushes it and renames it over the target.
  bool Commit(uint64_t length);

 private:
  ImageFileWriter(int fd, std::string temp, std::string target)
      : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
  bool Fail(const char* step);
  int fd_ = -1;
  std::string temp_;
  std::string target_;
};

}  // namespace kx::platform
