/*
 * Tells whether a folder lies on a network file system, and picks the folder for this user's
 * locks. The first answer comes from the file system type of the folder or of its nearest existing
 * parent. The second tries XDG_RUNTIME_DIR, then a per-user folder in the temporary folder; both
 * candidates go through NotPrivateFolder, whose reason is empty when the folder passes and
 * otherwise ends up in the choice's messages.
 */
#include "platform/program_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace kx::platform {
namespace {

constexpr long kNfsMagic = 0x6969;
constexpr long kSmbMagic = 0x517B;
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;

// Why the folder is not this user's alone; empty when it is.
std::string NotPrivateFolder(const std::string& path) {
  struct stat info {};
  // lstat looks at the link itself; stat would follow it, and the link test below could not match.
  if (::lstat(path.c_str(), &info) != 0)
    return errno == ENOENT ? "it does not exist" : std::strerror(errno);
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  if (info.st_uid != ::geteuid())
    return "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  // One group or other bit is enough: 0750 & 077 is 050 and is refused, 0700 gives 0 and passes.
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("others may use it (mode ") + mode + ")";
  }
  return "";
}

}  // namespace

bool OnNetworkFileSystem(const std::string& folder) {
  // A folder not made yet would be made on the file system of its nearest existing parent.
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(folder, error).lexically_normal();
  struct statfs info {};
  // Each ENOENT climbs one level, so /data/a/b ends at /data when a is not there yet. The path was
  // made absolute, so the climb stops at the root, where has_relative_path is false. Other errors
  // answer local at once.
  while (statfs(path.c_str(), &info) != 0) {
    if (errno != ENOENT || !path.has_relative_path()) return false;
    path = path.parent_path();
  }
  // f_type may be signed, and 0xFF534D42 has its top bit set; keeping the low 32 bits undoes a
  // sign extension, so the value still equals the constant.
  const long magic = static_cast<long>(static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFul);
  return magic == kNfsMagic || magic == kSmbMagic || magic == kCifsMagic || magic == kSmb2Magic;
}

UserRuntimeFolderChoice UserRuntimeFolder() {
  UserRuntimeFolderChoice choice;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0) {
    const std::string why = std::string_view(runtime).starts_with('/')
                                ? NotPrivateFolder(runtime)
                                : std::string("it is not an absolute path");
    if (why.empty()) {
      choice.path = runtime;
      return choice;
    }
    choice.passedOver = "XDG_RUNTIME_DIR " + std::string(runtime) + " is not used: " + why;
  }
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error || !temp.is_absolute()) temp = "/tmp";
  const std::string path = (temp / ("kxstation-" + std::to_string(::geteuid()))).string();
  // A folder made here is this user's own; one found here is checked before it is trusted.
  if (::mkdir(path.c_str(), 0700) == 0) {
    // The umask may have taken bits this user needs.
    if (const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        fd >= 0) {
      ::fchmod(fd, 0700);
      ::close(fd);
    }
  } else if (errno != EEXIST) {
    choice.error =
        "cannot make the folder " + path + " for this user's station lock: " + std::strerror(errno);
    return choice;
  }
  if (const std::string why = NotPrivateFolder(path); !why.empty()) {
    choice.error = "the folder " + path + " for this user's station lock is refused: " + why;
    return choice;
  }
  choice.path = path;
  return choice;
}

}  // namespace kx::platform
