// The main window on a simulated station of 50 drives (offscreen), side by side in one run:
// - start to window shown: the window built (hub walk, 50 panels, layout, log file) and shown,
//   below 0.5 s;
// - the idle station's resident memory with 50 panels drawn and the 50 ports' work buffers
//   allocated (as the window's creation does), below 150 MB;
// - a 50-drive round with 1 ms per command (real time): the main thread's longest stall (a 5 ms
//   timer probe) below 50 ms, and the GUI thread's share of the process's CPU time reported
//   beside the workers'.
// The program fails when a bound is missed (the median of the repetitions is checked).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/flash_choice.h"
#include "console/program_files.h"
#include "console/station_session.h"
#include "kxlib/station.h"
#include "main/main_window.h"
#include "run/job_support.h"
#include "run/run_records.h"
#include "run/testing/station_rig.h"
#include "sim/stand_in_images.h"

namespace {

// Serves the event loop until the window's action (a job of its model) has ended.
void Settle(kx::gui::MainWindow& window) {
  kx::ServeEventsUntil([&window] { return !window.Model().Busy(); });
}

constexpr int kDrives = 50;

std::string BenchFolder(const char* name) {
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? "/dev/shm"
                                         : std::filesystem::temp_directory_path();
  return (base / ("kx_gui_bench_" + std::string(name) + "_" + std::to_string(::getpid()))).string();
}

// The station's session on the rig, as the program makes it: a new folder with the station's
// sample files and the stand-in program images.
std::unique_ptr<kx::console::StationSession> Session(kx::testing::StationRig& rig,
                                                     const std::string& folder) {
  kx::console::SessionOptions o;
  o.programFolder = folder;
  o.samplesFolder = QCoreApplication::applicationDirPath().toStdString() + "/station";
  o.ui = &rig.Window();
  o.steps = &rig.StepsInUse();
  o.folderReady = [](kx::console::StationSession& s) {
    std::string error;
    kx::sim::WriteStandInProgramImages(s.ProgramFolder(), error);
    return error;
  };
  // As the program's simulated station: the drives' size and the stand-in firmware images
  // under the names of the loaded part.
  o.settingsLoaded = [&rig](kx::console::StationSession& s) {
    kx::console::ChangeGlobalParameter(s.Pages()->Pages());
    if (rig.Drives() > 0)
      kx::TheStation().SettingBlock.LBACapacity =
          static_cast<uint32_t>(rig.Drive(0).Config().userSectors);
    const std::string sata = kx::console::SataFirmwareName(kx::TheStation().FlashParam, false);
    std::string error;
    kx::sim::WriteStandInImages(
        s.ProgramFolder(), kx::sim::StandInFirmwareImages(sata, kx::console::UsbFirmwareName(sata)),
        error);
    return error;
  };
  auto session = std::make_unique<kx::console::StationSession>(std::move(o));
  if (!session->PrepareFolder()) std::fprintf(stderr, "%s\n", session->Failure().c_str());
  return session;
}

kx::gui::MainWindowSetup Setup(kx::console::StationSession& session) {
  kx::gui::MainWindowSetup s;
  s.session = &session;
  s.deviceEvents = false;
  s.commandLine = {"kxstation"};
  return s;
}

double ResidentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::map<std::string, std::vector<double>> g_samples;

void BM_StartToShown(benchmark::State& state) {
  const std::string folder = BenchFolder("start");
  {
    kx::testing::StationRig::Options o;
    o.drives = kDrives;
    o.folder = folder;
    o.console = false;
    kx::testing::StationRig rig(o);
    for (auto _ : state) {
      QElapsedTimer timer;
      timer.start();
      auto session = Session(rig, folder);
      auto window = std::make_unique<kx::gui::MainWindow>(Setup(*session));
      window->show();
      QApplication::processEvents();
      const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
      state.SetIterationTime(seconds);
      g_samples["start_s"].push_back(seconds);
      state.PauseTiming();
      window->close();
      window.reset();
      state.ResumeTiming();
    }
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_StartToShown)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

void BM_IdleResident(benchmark::State& state) {
  const std::string folder = BenchFolder("idle");
  {
    kx::testing::StationRig::Options o;
    o.drives = kDrives;
    o.folder = folder;
    o.console = false;
    kx::testing::StationRig rig(o);
    auto session = Session(rig, folder);
    kx::gui::MainWindow window(Setup(*session));
    window.show();
    window.RefreshBtnClick();
    Settle(window);
    for (auto _ : state) {
      QApplication::processEvents();
      // The station's own memory, not the pages the allocator kept from the windows before.
      malloc_trim(0);
      const double mb = ResidentMb();
      state.counters["resident_mb"] = mb;
      g_samples["resident_mb"].push_back(mb);
    }
    window.close();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_IdleResident)->Iterations(1)->Repetitions(3);

void BM_RoundGuiShare(benchmark::State& state) {
  const std::string folder = BenchFolder("round");
  {
    kx::testing::StationRig::Options o;
    o.drives = kDrives;
    o.folder = folder;
    o.console = false;
    o.realTime = true;
    o.commandLatencyUs = 1000;
    o.userSectors = 16'384;
    kx::testing::StationRig rig(o);
    auto session = Session(rig, folder);
    kx::gui::MainWindow window(Setup(*session));
    window.show();
    window.RefreshBtnClick();
    Settle(window);
    // Every item the drives pass, shown on the pages: START takes the items from them.
    rig.EnableAllItems();
    window.ShowForm();
    for (auto _ : state) {
      QElapsedTimer sinceLast;
      qint64 longest = 0;
      QTimer probe;
      probe.setInterval(5);
      QObject::connect(&probe, &QTimer::timeout,
                       [&] { longest = std::max(longest, sinceLast.restart()); });
      const double mainCpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      const double allCpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
      sinceLast.start();
      probe.start();
      window.ExecuteBtnClick();
      Settle(window);
      probe.stop();
      const double mainCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainCpu0;
      const double allCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - allCpu0;
      for (int port = 0; port < kDrives; ++port)
        if (rig.Record(port).FinalResult != kx::RunPass) state.SkipWithError("a drive failed");
      const double share = allCpu > 0 ? mainCpu / allCpu : 0;
      state.counters["gui_cpu_s"] = mainCpu;
      state.counters["workers_cpu_s"] = allCpu - mainCpu;
      state.counters["gui_cpu_share"] = share;
      state.counters["main_stall_ms"] = static_cast<double>(longest);
      g_samples["stall_ms"].push_back(static_cast<double>(longest));
      g_samples["gui_share"].push_back(share);
    }
    window.close();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_RoundGuiShare)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double start = Median(g_samples["start_s"]);
  const double resident = Median(g_samples["resident_mb"]);
  const double stall = Median(g_samples["stall_ms"]);
  const double share = Median(g_samples["gui_share"]);
  std::printf("start to window shown, 50 ports: %.3f s (below 0.5)\n", start);
  std::printf("idle station with 50 panels: %.1f MB resident (below 150)\n", resident);
  std::printf(
      "50-drive round, 1 ms a command: main thread's longest stall %.0f ms (below 50), "
      "GUI share of the CPU time %.1f %%\n",
      stall, share * 100);
  const bool ok =
      start >= 0 && start < 0.5 && resident >= 0 && resident < 150 && stall >= 0 && stall < 50;
  if (!ok) std::printf("the main window misses a bound\n");
  return ok ? 0 : 1;
}
