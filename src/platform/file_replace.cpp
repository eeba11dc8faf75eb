#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/platform.h"

namespace kx::platform {

namespace fs = std::filesystem;

ssize_t FileOps::Write(int fd, const void* data, size_t size) {
  return ::write(fd, data, size);
}
int FileOps::Sync(int fd) {
  return ::fsync(fd);
}
int FileOps::Rename(const char* from, const char* to) {
  return ::rename(from, to);
}
int FileOps::Link(const char* from, const char* to) {
  return ::link(from, to);
}

namespace {

std::atomic<FileOps*> g_ops{nullptr};

FileWriteResult Failure(const std::string& path, const char* step, int error) {
  FileWriteResult result;
  result.error = error;
  result.message = "Cannot write " + path + ": " + step + " (" + std::strerror(error) + ")";
  Debug().Write(result.message + "\r\n");
  return result;
}

// A temporary file of our own in `folder`, opened for writing with `mode` (less the umask).
struct TempFile {
  int fd = -1;
  std::string path;
};

TempFile OpenTemp(const fs::path& target, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  TempFile temp;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Hidden, and named after the file it stands in for, so a leftover is easy to place.
    temp.path = (folder / ("." + target.filename().string() + "." + std::to_string(::getpid()) +
                           "-" + std::to_string(counter++) + ".tmp"))
                    .string();
    temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (temp.fd >= 0 || errno != EEXIST) break;
  }
  return temp;
}

// Writes all of `content`, flushes it to the disk and closes the file; errno tells a failure.
const char* WriteAll(int fd, std::string_view content) {
  FileOps& ops = TheFileOps();
  while (!content.empty()) {
    const ssize_t n = ops.Write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return "writing the temporary file";
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  if (ops.Sync(fd) != 0) return "flushing the temporary file";
  return nullptr;
}

// After a rename or link the folder holds the new name; flushing it makes that survive a power
// cut. Some file systems cannot flush a folder: the file itself is whole either way.
void SyncFolder(const fs::path& target) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  TheFileOps().Sync(fd);
  ::close(fd);
}

// Writes the content into a new temporary file beside `target`, then `publish` puts it in
// place; on any failure the temporary file goes.
template <typename Publish>
FileWriteResult WriteThrough(const std::string& shown, const fs::path& target,
                             std::string_view content, mode_t mode, bool keep_mode,
                             Publish publish) {
  TempFile temp = OpenTemp(target, mode);
  if (temp.fd < 0) return Failure(shown, "creating the temporary file", errno);
  const char* step = nullptr;
  // Set before the first byte is written, so the content is never readable by more users than
  // the old file was.
  if (keep_mode && ::fchmod(temp.fd, mode) != 0) step = "setting the permissions";
  if (!step) step = WriteAll(temp.fd, content);
  int error = errno;
  if (::close(temp.fd) != 0 && !step) {
    step = "closing the temporary file";
    error = errno;
  }
  if (!step) {
    step = publish(temp.path.c_str());
    error = errno;
  }
  if (step) {
    ::unlink(temp.path.c_str());
    return Failure(shown, step, error);
  }
  SyncFolder(target);
  FileWriteResult ok;
  ok.ok = true;
  return ok;
}

}  // namespace

FileOps& TheFileOps() {
  static FileOps system;
  FileOps* ops = g_ops.load();
  return ops ? *ops : system;
}

ScopedFileOps::ScopedFileOps(FileOps& ops) : previous_(g_ops.exchange(&ops)) {}
ScopedFileOps::~ScopedFileOps() {
  g_ops.store(previous_);
}

namespace {

// forced: the mode the file gets whatever the old one had; none: the old file's mode.
FileWriteResult Replace(const std::string& path, std::string_view content,
                        std::optional<mode_t> forced) {
  fs::path target(path);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // The link stays a link: the file it names is the one replaced.
    std::error_code error;
    target = fs::weakly_canonical(target, error);
    if (error) return Failure(path, "following the link", error.value());
  }
  bool exists = false;
  mode_t mode = 0666;
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      return Failure(path, "not a regular file", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    exists = true;
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return Failure(path, "looking at the old file", errno);
  }
  if (forced) mode = *forced;
  return WriteThrough(path, target, content, mode, exists || forced.has_value(),
                      [&](const char* temp) -> const char* {
                        return TheFileOps().Rename(temp, target.c_str()) == 0
                                   ? nullptr
                                   : "renaming the temporary file";
                      });
}

}  // namespace

FileWriteResult ReplaceFileWhole(const std::string& path, std::string_view content) {
  return Replace(path, content, std::nullopt);
}

FileWriteResult ReplaceFileWhole(const std::string& path, std::string_view content, mode_t mode) {
  return Replace(path, content, mode);
}

FileWriteResult CreateFileWhole(const std::string& path, std::string_view content, mode_t mode) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    FileWriteResult exists;
    exists.error = EEXIST;
    exists.message = "Cannot create " + path + ": it exists";
    return exists;
  }
  return WriteThrough(path, fs::path(path), content, mode, false,
                      [&](const char* temp) -> const char* {
                        // link() never replaces: a file another process made meanwhile stays.
                        const bool linked = TheFileOps().Link(temp, path.c_str()) == 0;
                        const int error = errno;
                        ::unlink(temp);
                        errno = error;
                        return linked ? nullptr : "linking the new file";
                      });
}

}  // namespace kx::platform
