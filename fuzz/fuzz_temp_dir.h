// A folder of this fuzz process for the files a target reads, removed when the process ends: in
// memory (/dev/shm) where the machine has it, since a disk file system flushes every rewritten
// file and slows a run down.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

class FuzzTempFolder {
 public:
  explicit FuzzTempFolder(const char* name) {
    std::error_code error;
    const std::filesystem::path shm = "/dev/shm";
    const auto base =
        std::filesystem::is_directory(shm, error) ? shm : std::filesystem::temp_directory_path();
    path_ = base / (std::string(name) + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(path_);
  }
  ~FuzzTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline const std::filesystem::path& FuzzTempDir(const char* name) {
  static const FuzzTempFolder folder(name);
  return folder.Path();
}
