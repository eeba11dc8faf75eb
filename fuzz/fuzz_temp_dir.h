// A folder of this fuzz process for the files a target reads: in memory (/dev/shm) where the
// machine has it, since a disk file system flushes every rewritten file and slows a run down.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

inline const std::filesystem::path& FuzzTempDir(const char* name) {
  static const std::filesystem::path dir = [name] {
    std::error_code error;
    const std::filesystem::path shm = "/dev/shm";
    const auto base =
        std::filesystem::is_directory(shm, error) ? shm : std::filesystem::temp_directory_path();
    auto d = base / (std::string(name) + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}
