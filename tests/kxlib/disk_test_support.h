// A simulated station with its host disks installed, drives plugged on ports the station's
// records know, and what the file-system tests need from outside: the partition of a sparse
// disk file copied into a file of its own, and the output of a checking tool.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kxlib/station.h"
#include "platform/platform.h"
#include "platform/testing/capture_console.h"
#include "platform/testing/capture_debug_sink.h"
#include "platform/testing/fake_clock.h"
#include "sim/host_disk.h"
#include "sim/sim_station.h"
#include "support/run_tool.h"

namespace kx::testing {

class SimDiskStation {
 public:
  // Plugs a drive of `sectors` user sectors on hub port port + 1 and gives the port its route.
  std::string Plug(int port, uint64_t sectors,
                   sim::FrontEndKind frontEnd = sim::FrontEndKind::SataBridge) {
    sim::SimDriveConfig config;
    config.frontEnd = frontEnd;
    config.userSectors = sectors;
    drives_.push_back(station.Plug(root_, port + 1, config));
    const std::string path = station.DevicePath(root_, port + 1);
    stationState->SetRoute(port, {path, uint8_t(frontEnd == sim::FrontEndKind::MakerUsb ? 1 : 0)});
    return path;
  }
  sim::SimDrive& Drive(int port) { return *station.DriveAt(root_, port + 1); }

  ScopedStation stationState;
  sim::SimStation station;
  sim::HostDisks disks{station};
  platform::FakeClock clock;
  platform::CaptureDebugSink debug;
  platform::CaptureConsole console;

 private:
  platform::ScopedPlatform scope_{platform::Backends{.io = &station,
                                                     .clock = &clock,
                                                     .sleeper = &clock,
                                                     .debug = &debug,
                                                     .console = &console,
                                                     .usb = &station,
                                                     .disks = &disks}};
  sim::HubId root_ = station.AddRootHub(16);
  std::vector<std::shared_ptr<sim::SimDrive>> drives_;
};

// A file in the test's temporary folder, removed when it goes.
class TempFile {
 public:
  explicit TempFile(const std::string& name)
      : path_(std::filesystem::path(::testing::TempDir()) /
              (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove(path_);
  }
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::string String() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Copies `length` bytes from `offset` of a sparse file into a new sparse file, data extents
// only.
inline bool CopySparseRange(const std::filesystem::path& from, uint64_t offset, uint64_t length,
                            const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = in >= 0 && out >= 0 && ::ftruncate(out, static_cast<off_t>(length)) == 0;
  std::vector<char> buffer(1 << 20);
  const auto end = static_cast<off_t>(offset + length);
  for (off_t at = static_cast<off_t>(offset); ok && at < end;) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0 || data >= end) break;
    const off_t hole = std::min<off_t>(::lseek(in, data, SEEK_HOLE), end);
    for (off_t p = data; ok && p < hole;) {
      const auto n =
          static_cast<size_t>(std::min<off_t>(hole - p, static_cast<off_t>(buffer.size())));
      ok = ::pread(in, buffer.data(), n, p) == static_cast<ssize_t>(n) &&
           ::pwrite(out, buffer.data(), n, p - static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(n);
      p += static_cast<off_t>(n);
    }
    at = hole;
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

// Runs a checking tool from the system's program folders (no shell; the real exit status);
// nullopt when it is not installed.
inline std::optional<ToolRun> RunTool(const std::string& tool, const std::string& arguments) {
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    const std::string path = folder + tool;
    if (::access(path.c_str(), X_OK) != 0) continue;
    ToolRun run = RunToolLine(path + " " + arguments);
    if (!run.started) return std::nullopt;
    return run;
  }
  return std::nullopt;
}

}  // namespace kx::testing
