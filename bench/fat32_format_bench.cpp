// The FAT32 format of a 64 GiB simulated drive kept in a sparse file, beside `mkfs.fat -F 32`
// formatting a sparse file of the same size in the same run. Ours must take no longer: the
// program fails when its throughput (the volume's bytes per second of formatting, in wall-clock
// time: the tool works in a process of its own) is below the tool's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "kxlib/disk_layout.h"
#include "kxlib/fat32_format.h"
#include "kxlib/station.h"
#include "platform/platform.h"
#include "platform/testing/capture_console.h"
#include "platform/testing/capture_debug_sink.h"
#include "platform/testing/fake_clock.h"
#include "sim/host_disk.h"
#include "sim/sim_station.h"
#include "throughput_check.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kDiskBytes = uint64_t{64} << 30;
constexpr int kPort = 0;

fs::path SparseFile(const char* name) {
  return fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()));
}

struct SimRig {
  kx::sim::SimStation station;
  kx::sim::HostDisks disks{station};
  kx::platform::FakeClock clock;
  kx::platform::CaptureDebugSink debug;
  kx::platform::CaptureConsole console;
  kx::platform::ScopedPlatform scope{kx::platform::Backends{.io = &station,
                                                            .clock = &clock,
                                                            .sleeper = &clock,
                                                            .debug = &debug,
                                                            .console = &console,
                                                            .disks = &disks}};
  kx::ScopedStation stationState;
  fs::path file = SparseFile("fat32_bench_sim");
  std::string path;

  SimRig() {
    const auto root = station.AddRootHub(1);
    kx::sim::SimDriveConfig config;
    config.userSectors = kDiskBytes / 512;
    station.Plug(root, 1, config)->SetLogEnabled(false);  // measure the format, not the log
    path = station.DevicePath(root, 1);
    stationState->SetRoute(kPort, {path});
    kx::FormatRetryLimit = 1;
  }
  ~SimRig() {
    kx::FormatRetryLimit = 0;
    fs::remove(file);
  }
};

void BM_Fat32FormatSimulatedDrive(benchmark::State& state) {
  SimRig rig;
  if (!rig.disks.BackWithFile(rig.path, rig.file) || !kx::CreateSinglePartition(rig.path, kPort)) {
    state.SkipWithError("no partitioned drive");
    return;
  }
  for (auto _ : state) {
    if (!kx::FormatDiskFAT32(rig.path, "KXSSD", kPort)) state.SkipWithError("format failed");
    rig.console.Clear();
    rig.debug.Clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDiskBytes));
}

// mkfs.fat -F 32 on a sparse file, as a program of the system.
void BM_MkfsFat32(benchmark::State& state) {
  const fs::path file = SparseFile("fat32_bench_mkfs");
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (f) std::fclose(f);
  }
  fs::resize_file(file, kDiskBytes);
  const std::string image = file.string();
  char* argv[] = {const_cast<char*>("mkfs.fat"), const_cast<char*>("-F"), const_cast<char*>("32"),
                  const_cast<char*>(image.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    const char* tool = fs::exists("/usr/sbin/mkfs.fat") ? "/usr/sbin/mkfs.fat" : "/sbin/mkfs.fat";
    if (posix_spawn(&pid, tool, &actions, nullptr, argv, environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("mkfs.fat did not run (scripts/deps.sh installs it)");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  fs::remove(file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDiskBytes));
}

BENCHMARK(BM_Fat32FormatSimulatedDrive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MkfsFat32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kx::bench::RunAndCheckThroughput(
      argc, argv, {{"BM_Fat32FormatSimulatedDrive/real_time", "BM_MkfsFat32/real_time"}}, 1.0,
      "the FAT32 format");
}
