#include "platform/program_folder.h"

#include <sys/vfs.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace kx::platform {
namespace {

constexpr long kNfsMagic = 0x6969;
constexpr long kSmbMagic = 0x517B;
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;

}  // namespace

bool OnNetworkFileSystem(const std::string& folder) {
  // A folder not made yet would be made on the file system of its nearest existing parent.
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(folder, error).lexically_normal();
  struct statfs info {};
  while (statfs(path.c_str(), &info) != 0) {
    if (errno != ENOENT || !path.has_relative_path()) return false;
    path = path.parent_path();
  }
  const long magic = static_cast<long>(static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFul);
  return magic == kNfsMagic || magic == kSmbMagic || magic == kCifsMagic || magic == kSmb2Magic;
}

std::string UserRuntimeFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
    return runtime;
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  return error ? std::string("/tmp") : temp.string();
}

}  // namespace kx::platform
