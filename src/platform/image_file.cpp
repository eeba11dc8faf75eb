/*
 * Reads and writes image files through raw descriptors. A writer starts with a newly made
 * temporary file, takes chunks at offsets and ends with Commit, which sets the length and renames
 * the file over the target. In both classes an fd_ of -1 means moved from or, for a writer,
 * committed, and the destructor then does nothing. When a write or commit step fails, fd_ stays
 * open, so the destructor still removes the temporary file.
 */
#include "platform/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/file_replace.h"
#include "platform/platform.h"

namespace kx::platform {

namespace {

void DebugLine(const std::string& text) {
  Debug().Write(text + "\r\n");
}

// A zero first byte and every byte equal to the one after it means all zero: for 0 0 5 the
// comparison is 0 0 against 0 5, which fails. A single byte leaves nothing to compare.
bool AllZero(std::span<const uint8_t> data) {
  return data.empty() ||
         (data[0] == 0 && std::memcmp(data.data(), data.data() + 1, data.size() - 1) == 0);
}

}  // namespace

std::optional<ImageFileReader> ImageFileReader::Open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return ImageFileReader(fd, static_cast<uint64_t>(st.st_size));
}

ImageFileReader::ImageFileReader(ImageFileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), length_(other.length_) {}

ImageFileReader::~ImageFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

// pread may return less than asked, so the loop goes on until the span is full or the file ends:
// 100 bytes asked at offset 950 of a 1000-byte file gives 50.
std::optional<size_t> ImageFileReader::ReadAt(uint64_t offset, std::span<uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n =
        ::pread(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // the end of the file
    done += static_cast<size_t>(n);
  }
  return done;
}

std::optional<ImageFileWriter> ImageFileWriter::Create(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Hidden and named after the image it stands in for, so a leftover is easy to place.
    const std::string temp =
        (folder / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "-" +
                   std::to_string(counter++) + ".tmp"))
            .string();
    // O_EXCL makes a name already taken fail with EEXIST, and the next attempt uses a new counter
    // value; another error ends the loop at once.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return ImageFileWriter(fd, temp, target.string());
    if (errno != EEXIST) break;
  }
  DebugLine("Cannot write " + target.string() + ": creating the temporary file (" +
            std::strerror(errno) + ")");
  return std::nullopt;
}

ImageFileWriter::ImageFileWriter(ImageFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)) {}

ImageFileWriter::~ImageFileWriter() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_.c_str());
}

bool ImageFileWriter::Fail(const char* step) {
  DebugLine("Cannot write " + target_ + ": " + step + " (" + std::strerror(errno) + ")");
  return false;
}

bool ImageFileWriter::WriteAt(uint64_t offset, std::span<const uint8_t> data) {
  if (fd_ < 0) return false;
  if (AllZero(data)) return true;  // a hole; Commit gives the file its length
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return Fail("seeking");
  FileOps& ops = TheFileOps();
  while (!data.empty()) {
    const ssize_t n = ops.Write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of zero sets no errno, so one is supplied for Fail to print.
      if (n == 0) errno = EIO;
      return Fail("writing the temporary file");
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return true;
}

bool ImageFileWriter::Commit(uint64_t length) {
  if (fd_ < 0) return false;
  FileOps& ops = TheFileOps();
  // Skipped zeros at the end leave the file short: with data in the first 4096 bytes and zeros up
  // to 8192, it is 4096 bytes long until this extends it.
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return Fail("setting its length");
  if (ops.Sync(fd_) != 0) return Fail("flushing the temporary file");
  if (ops.Rename(temp_.c_str(), target_.c_str()) != 0) return Fail("renaming it over the image");
  ::close(fd_);
  fd_ = -1;
  return true;
}

}  // namespace kx::platform
