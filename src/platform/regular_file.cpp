#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/platform.h"

namespace kx::platform {

namespace {

FileReadResult Report(FileReadStatus status, std::string_view action, const std::string& path,
                      const std::string& why) {
  FileReadResult result;
  result.status = status;
  result.message = (status == FileReadStatus::Refused ? "Refused to " : "Cannot ") +
                   std::string(action) + " " + path + ": " + why;
  Debug().Write(result.message + "\r\n");
  return result;
}

// What is wrong with a file of this kind and size; nothing for a regular file within `max`.
std::optional<std::string> Refusal(const struct stat& st, uint64_t max) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device";
  if (S_ISFIFO(st.st_mode)) return "it is a FIFO";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (static_cast<uint64_t>(st.st_size) > max)
    return "it is bigger than " + std::to_string(max) + " bytes";
  return std::nullopt;
}

// Looks at the file again through its descriptor, in case the path changed since it was
// checked, and reads it.
FileReadResult ReadOpened(int fd, const std::string& path, uint64_t max) {
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return Report(FileReadStatus::Failed, "read", path, std::strerror(errno));
  if (const auto why = Refusal(st, max)) return Report(FileReadStatus::Refused, "read", path, *why);
  FileReadResult result;
  result.content.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Report(FileReadStatus::Failed, "read", path, std::strerror(errno));
    if (n == 0) break;
    // The file may have grown since it was looked at.
    if (result.content.size() + static_cast<size_t>(n) > max)
      return Report(FileReadStatus::Refused, "read", path,
                    "it is bigger than " + std::to_string(max) + " bytes");
    result.content.append(buffer, static_cast<size_t>(n));
  }
  result.status = FileReadStatus::Read;
  return result;
}

}  // namespace

FileReadResult CheckRegularFile(const std::string& path, uint64_t max, std::string_view action) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Report(FileReadStatus::Failed, action, path, std::strerror(errno));
  }
  if (const auto why = Refusal(st, max)) return Report(FileReadStatus::Refused, action, path, *why);
  if (::access(path.c_str(), R_OK) != 0)
    return Report(FileReadStatus::Failed, action, path, std::strerror(errno));
  FileReadResult result;
  result.status = FileReadStatus::Read;
  return result;
}

FileReadResult ReadRegularFile(const std::string& path, uint64_t max) {
  // Looked at before it is opened, so a device is never opened at all.
  FileReadResult checked = CheckRegularFile(path, max, "read");
  if (!checked.Read()) return checked;
  // O_NONBLOCK: the open of a FIFO put there meanwhile returns at once instead of waiting for a
  // writer, and ReadOpened refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return Report(FileReadStatus::Failed, "read", path, std::strerror(errno));
  }
  FileReadResult result = ReadOpened(fd, path, max);
  ::close(fd);
  return result;
}

FileReadResult ReadRegularFileUntil(const std::string& path,
                                    const std::function<bool(std::string_view)>& take,
                                    uint64_t max) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Report(FileReadStatus::Failed, "read", path, std::strerror(errno));
  }
  // The size is not the limit here: only what is read counts.
  if (const auto why = Refusal(st, std::numeric_limits<uint64_t>::max()))
    return Report(FileReadStatus::Refused, "read", path, *why);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP)
      return Report(FileReadStatus::Refused, "read", path, "it is a symbolic link");
    return Report(FileReadStatus::Failed, "read", path, std::strerror(errno));
  }
  FileReadResult result;
  result.status = FileReadStatus::Read;
  if (::fstat(fd, &st) != 0) {
    result = Report(FileReadStatus::Failed, "read", path, std::strerror(errno));
  } else if (const auto why = Refusal(st, std::numeric_limits<uint64_t>::max())) {
    result = Report(FileReadStatus::Refused, "read", path, *why);
  } else {
    char buffer[65536];
    uint64_t total = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = Report(FileReadStatus::Failed, "read", path, std::strerror(errno));
        break;
      }
      if (n == 0) break;
      total += static_cast<uint64_t>(n);
      if (!take(std::string_view(buffer, static_cast<size_t>(n)))) break;
      if (total > max) {
        result = Report(FileReadStatus::Refused, "read", path,
                        "it is bigger than " + std::to_string(max) + " bytes");
        break;
      }
    }
  }
  ::close(fd);
  return result;
}

}  // namespace kx::platform
