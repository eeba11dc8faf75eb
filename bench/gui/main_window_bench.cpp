// The main window on a simulated station of 50 drives (offscreen), side by side in one run:
// - start to window shown: the window built (hub walk, 50 panels, layout, log file) and shown,
//   below 0.5 s;
// - the idle station's resident memory with 50 panels drawn and the 50 ports' work buffers
//   allocated (as the window's creation does), below 150 MB;
// - 50-drive rounds with 1 ms per command in real time, the station's own waits on the fake clock
//   (a round's every command and notice in under two seconds): the main thread's longest stall
//   (stall_probe.h: the time on a processor of the events served between two firings of a 5 ms
//   timer) below one frame (16 ms), the median of kRounds rounds after a first one that is not
//   measured; the GUI thread's share of the process's CPU time reported beside the workers';
// - the window drawing every port's progress (each port's caption, gauges and cycle counter
//   changed, as a round's host-side tests change them, and drawn over the window's frames): the
//   main thread's time on a processor in the events of the longest frame (those that give
//   panels their progress and paint them), at most kFrameToReference times that of a reference
//   frame of stock widgets in the same window, which the station's code has no part in,
//   measured just before (the median of many such ratios). Other processes on the machine slow
//   both alike, so the ratio holds where the milliseconds do not, and a window that does twice
//   the drawing a frame misses it;
// - the engineering password typed into the window's box behind the lock button: the main
//   thread's longest stall from OK until the pages are unlocked below one frame, while the check
//   (a salted hash of a few hundred milliseconds) runs; the check's time is reported beside.
// The program fails when a bound is missed (the median of the repetitions is checked).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFrame>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/engineering_password.h"
#include "console/flash_choice.h"
#include "console/program_files.h"
#include "console/station_session.h"
#include "kxlib/station.h"
#include "main/main_window.h"
#include "main/qt_ui_port.h"
#include "run/job_support.h"
#include "run/run_records.h"
#include "run/testing/station_rig.h"
#include "sim/stand_in_images.h"
#include "stall_probe.h"

namespace {

// Serves the event loop until the window's action (a job of its model) has ended.
void Settle(kx::gui::MainWindow& window) {
  kx::ServeEventsUntil([&window] { return !window.Model().Busy(); });
}

constexpr int kDrives = 50;
constexpr double kFrameMs = 16;
// The longest frame of the window drawing every port's progress costs the main thread at most
// this many times a reference frame of stock widgets (0.39 to 0.46 on the machines these
// benchmarks run on, quiet or with every core busy; 0.63 to 0.78 when a frame draws twice the
// panels).
constexpr double kFrameToReference = 0.55;
// Frames of the reference measured for each frame of panels measured.
constexpr int kReferenceFrames = 5;
// Measured rounds, each under two seconds: their median outlasts a few that the machine slowed.
constexpr int kRounds = 9;

// The window's prompts: the rig's scripted answers, but the engineering password in the window's
// own box, which checks the typed text off the main thread.
class PasswordInTheWindowsBox final : public kx::UiPort {
 public:
  explicit PasswordInTheWindowsBox(kx::UiPort& rest) : rest_(rest) {}
  void SetParent(QWidget* window) { box_.SetParent(window); }

  Answer Ask(std::string_view text, std::string_view caption, Icon icon, Buttons buttons) override {
    return rest_.Ask(text, caption, icon, buttons);
  }
  std::optional<std::string> Input(std::string_view caption, std::string_view prompt,
                                   std::string_view initial, bool masked) override {
    return rest_.Input(caption, prompt, initial, masked);
  }
  std::optional<std::string> OpenFileName(std::string_view caption, std::string_view folder,
                                          std::string_view filter) override {
    return rest_.OpenFileName(caption, folder, filter);
  }
  std::optional<std::string> SaveFileName(std::string_view caption, std::string_view folder,
                                          std::string_view filter, ExistingFile existing) override {
    return rest_.SaveFileName(caption, folder, filter, existing);
  }
  bool CheckedPassword(std::string_view caption, std::string_view prompt,
                       const std::function<bool(std::string_view)>& check) override {
    return box_.CheckedPassword(caption, prompt, check);
  }

 private:
  kx::UiPort& rest_;
  kx::gui::QtUiPort box_;
};

std::string BenchFolder(const char* name) {
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? "/dev/shm"
                                         : std::filesystem::temp_directory_path();
  return (base / ("kx_gui_bench_" + std::string(name) + "_" + std::to_string(::getpid()))).string();
}

// The station's session on the rig, as the program makes it: a new folder with the station's
// sample files and the stand-in program images.
std::unique_ptr<kx::console::StationSession> Session(kx::testing::StationRig& rig,
                                                     const std::string& folder,
                                                     kx::UiPort* ui = nullptr) {
  kx::console::SessionOptions o;
  o.programFolder = folder;
  o.samplesFolder = QCoreApplication::applicationDirPath().toStdString() + "/station";
  o.ui = ui != nullptr ? ui : &rig.Window();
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

// The rig of the station's 50 simulated drives, for a window of its own.
kx::testing::StationRig::Options StationOptions(const std::string& folder) {
  kx::testing::StationRig::Options o;
  o.drives = kDrives;
  o.folder = folder;
  o.console = false;
  return o;
}

// The window shown and its ports refreshed, as the operator finds it.
void ShowRefreshed(kx::gui::MainWindow& window) {
  window.show();
  window.RefreshBtnClick();
  Settle(window);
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

void ServeFor(int ms);

// The main thread's time on a processor in the events that draw a set of widgets: those in which
// what they show changes (a count of their changes moves) and those that paint them. The events
// in between (the loop's timers, the drives' notices) are not counted: a machine's other work
// makes their number and cost vary, while a frame's drawing is the same work each time.
class DrawingWork final : public kx::bench::EventWatcher {
 public:
  DrawingWork(std::vector<QWidget*> drawn, std::function<int()> changes)
      : drawn_(std::move(drawn)), changes_(std::move(changes)) {}

  // Counts from here while the application delivers events.
  void Begin() {
    ms_ = 0;
    frames_ = 0;
    current_ = 0;
    longest_ = 0;
    kx::bench::EventTime::Watch(this);
  }
  void End() { kx::bench::EventTime::Watch(nullptr); }
  // Events in which the widgets' look changed: one a frame.
  int Frames() const { return frames_; }
  double PerFrameMs() const { return frames_ > 0 ? ms_ / frames_ : -1; }
  // A frame: the event that changed the widgets' look and the paints after it.
  double LongestFrameMs() const { return std::max(longest_, current_); }

  void Delivering(QObject* receiver, QEvent* event, bool outermost) override {
    if (outermost) {
      changesBefore_ = changes_();
      draws_ = false;
    }
    if (draws_ || event->type() != QEvent::Paint || !receiver->isWidgetType()) return;
    const auto* widget = static_cast<const QWidget*>(receiver);
    draws_ = std::any_of(drawn_.begin(), drawn_.end(), [widget](const QWidget* w) {
      return w == widget || w->isAncestorOf(widget);
    });
  }
  void Delivered(double cpuMs) override {
    if (changes_() != changesBefore_) {
      ++frames_;
      draws_ = true;
      longest_ = std::max(longest_, current_);
      current_ = 0;
    }
    if (!draws_) return;
    ms_ += cpuMs;
    current_ += cpuMs;
  }

 private:
  const std::vector<QWidget*> drawn_;
  const std::function<int()> changes_;
  int changesBefore_ = 0;
  bool draws_ = false;
  double ms_ = 0;
  int frames_ = 0;
  double current_ = 0;
  double longest_ = 0;
};

// A reference frame the station's code has no part in: stock forms with a label, an edit, a button
// and a progress bar (the kinds of widget a port panel holds), as many as a frame draws panels,
// placed in the window over its settings pages. A timer changes each form's bar and label and the
// window draws them with its next paint, as it draws a frame of panels: through the same loop,
// timers and paint, so that what a quiet or a busy machine does to a frame it does to these.
class ReferenceFrame {
 public:
  explicit ReferenceFrame(QWidget& window) {
    std::vector<QWidget*> frames;
    for (size_t k = 0; k < forms_.size(); ++k) {
      Form& f = forms_[k];
      f.frame = new QFrame(&window);
      f.frame->setGeometry(static_cast<int>(k % 3) * 236, static_cast<int>(k / 3) * 104, 236, 104);
      f.frame->setFrameShape(QFrame::Panel);
      f.frame->setAutoFillBackground(true);
      f.label = new QLabel(f.frame);
      f.label->setGeometry(4, 2, 120, 18);
      (new QLineEdit("SIMDRIVE1000", f.frame))->setGeometry(4, 21, 190, 18);
      (new QPushButton("?", f.frame))->setGeometry(200, 2, 22, 18);
      f.bar = new QProgressBar(f.frame);
      f.bar->setGeometry(4, 59, 228, 16);
      f.bar->setRange(0, 100);
      f.frame->show();
      frames.push_back(f.frame);
    }
    work_.emplace(std::move(frames), [this] { return step_; });
  }
  // The main thread's time in the events that draw a frame of the forms, in ms: the mean of
  // kReferenceFrames frames, one each kFrameMs, as the window draws its frames of panels.
  double Measure() {
    work_->Begin();
    QTimer frame;
    frame.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frame, &QTimer::timeout, [this] {
      ++step_;
      for (Form& f : forms_) {
        f.bar->setValue(step_ % 101);
        f.label->setText(QString("Item %1").arg(step_ % 32));
      }
    });
    frame.start(static_cast<int>(kFrameMs));
    ServeFor(kReferenceFrames * static_cast<int>(kFrameMs) + static_cast<int>(kFrameMs) / 2);
    frame.stop();
    ServeFor(static_cast<int>(kFrameMs));  // the last frame's paint
    work_->End();
    return work_->Frames() > 0 ? work_->PerFrameMs() : -1;
  }

 private:
  struct Form {
    QFrame* frame = nullptr;
    QLabel* label = nullptr;
    QProgressBar* bar = nullptr;
  };
  std::array<Form, 6> forms_;
  int step_ = 0;
  std::optional<DrawingWork> work_;
};

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::map<std::string, std::vector<double>> g_samples;

void BM_StartToShown(benchmark::State& state) {
  const std::string folder = BenchFolder("start");
  {
    kx::testing::StationRig::Options o = StationOptions(folder);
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
  // The pages the allocator kept from the windows before go back first: the station's buffers
  // are allocated and left untouched until a round writes them, and on kept pages they would
  // count as resident or not as the allocator happened to place them.
  malloc_trim(0);
  {
    kx::testing::StationRig::Options o = StationOptions(folder);
    kx::testing::StationRig rig(o);
    auto session = Session(rig, folder);
    kx::gui::MainWindow window(Setup(*session));
    ShowRefreshed(window);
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
    kx::testing::StationRig::Options o = StationOptions(folder);
    o.commandLatencyUs = 1000;
    o.userSectors = 16'384;
    kx::testing::StationRig rig(o);
    auto session = Session(rig, folder);
    kx::gui::MainWindow window(Setup(*session));
    ShowRefreshed(window);
    // Every item the drives pass, shown on the pages: START takes the items from them.
    rig.EnableAllItems();
    window.ShowForm();
    // The first round also pays for the simulated drives' first touch of their sectors (50
    // drives' page faults and heap growth contend with the main thread for the process's memory
    // map), which a station's real drives do not cost: it is not measured.
    window.ExecuteBtnClick();
    Settle(window);
    std::vector<double> stalls;
    std::vector<double> rawStalls;
    std::vector<double> shares;
    for (auto _ : state) {
      const double mainCpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      const double allCpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
      kx::bench::StallProbe probe;
      window.ExecuteBtnClick();
      Settle(window);
      stalls.push_back(probe.LongestMs());
      rawStalls.push_back(probe.LongestRawMs());
      const double mainCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainCpu0;
      const double allCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - allCpu0;
      for (int port = 0; port < kDrives; ++port)
        if (rig.Record(port).FinalResult != kx::RunPass) state.SkipWithError("a drive failed");
      shares.push_back(allCpu > 0 ? mainCpu / allCpu : 0);
    }
    // Each round's figures, and their medians as the counters.
    for (size_t k = 0; k < stalls.size(); ++k)
      std::printf("round %zu: longest stall %.1f ms (%.1f ms on the clock), GUI share %.1f %%\n",
                  k + 1, stalls[k], rawStalls[k], shares[k] * 100);
    state.counters["main_stall_ms"] = Median(stalls);
    state.counters["raw_stall_ms"] = Median(rawStalls);
    state.counters["gui_cpu_share"] = Median(shares);
    g_samples["stall_ms"] = stalls;
    g_samples["gui_share"] = shares;
    window.close();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_RoundGuiShare)
    ->Iterations(kRounds)
    ->Repetitions(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Serves the event loop for `ms`.
void ServeFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void BM_ProgressDrawing(benchmark::State& state) {
  const std::string folder = BenchFolder("progress");
  {
    kx::testing::StationRig::Options o = StationOptions(folder);
    kx::testing::StationRig rig(o);
    auto session = Session(rig, folder);
    kx::gui::MainWindow window(Setup(*session));
    ShowRefreshed(window);
    ReferenceFrame reference(window);
    // The loop kept turning between frames (its turns are not counted): a frame's few short
    // events after an idle wait cost up to a third more on a quiet virtual machine than with
    // every core busy, so the ratio moved with the machine's load.
    QTimer turning;
    QObject::connect(&turning, &QTimer::timeout, [] {});
    turning.start(0);
    ServeFor(100);  // the refresh's last frames and the forms' first paint
    // Every port's worker runs, as in a round's host-side tests.
    kx::RunRecords& run = kx::TheRunRecords();
    for (int port = 0; port < kDrives; ++port) (void)run.BeginWorker(port);
    // A frame of panels is an event in which panels took their progress (the window's frame
    // timer), with the paints that draw them.
    DrawingWork work({window.Panel(0)->parentWidget()}, [&window] {
      int n = 0;
      for (int port = 0; port < kDrives; ++port) n += window.Panel(port)->Paints();
      return n;
    });
    int step = 0;
    for (auto _ : state) {
      // Each frame of panels against the reference frames measured just before it: what the
      // machine does to the thread at the time it does to both.
      const double referenceMs = reference.Measure();
      ++step;
      std::vector<int> paints(kDrives);
      for (int port = 0; port < kDrives; ++port) {
        paints[static_cast<size_t>(port)] = window.Panel(port)->Paints();
        (void)run.UpdateProgress(port, [step](kx::PortProgress& p) {
          p.Caption = step % 2 == 0 ? "R/W Test (Full)" : "Write Test (Full)";
          p.PanelColour = 0xFFFF00;
          p.MainGauge = static_cast<uint32_t>(step % 101);
          p.SecondGaugeVisible = true;
          p.SecondGaugeColour = 0xFF0000;
          p.SecondGaugeScale = 1000;
          p.SecondGaugePosition = static_cast<uint64_t>(step * 37 % 1000);
          p.CycleCounterVisible = true;
          p.CycleCounterText = std::to_string(step % 5 + 1) + "/5";
        });
      }
      work.Begin();
      kx::ServeEventsUntil([&] {
        for (int port = 0; port < kDrives; ++port)
          if (window.Panel(port)->Paints() == paints[static_cast<size_t>(port)]) return false;
        return !window.PanelsWaiting();
      });
      ServeFor(2 * static_cast<int>(kFrameMs));  // the last frame's paint
      work.End();
      if (work.Frames() == 0 || referenceMs <= 0) state.SkipWithError("no frame was drawn");
      state.counters["frame_ms"] = work.LongestFrameMs();
      state.counters["reference_ms"] = referenceMs;
      g_samples["frame_ms"].push_back(work.LongestFrameMs());
      g_samples["reference_ms"].push_back(referenceMs);
      g_samples["frame_ratio"].push_back(work.LongestFrameMs() / referenceMs);
    }
    for (int port = 0; port < kDrives; ++port) run.EndWorker(port);
    window.close();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ProgressDrawing)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr std::string_view kBenchPassword = "bench-password";

void BM_PasswordCheck(benchmark::State& state) {
  const std::string folder = BenchFolder("password");
  {
    kx::testing::StationRig::Options o = StationOptions(folder);
    kx::testing::StationRig rig(o);
    PasswordInTheWindowsBox ui(rig.Window());
    auto session = Session(rig, folder, &ui);
    const kx::console::EngineeringPassword password(folder + "/station.ini");
    if (!password.Change(kBenchPassword)) state.SkipWithError("the password was not stored");
    kx::gui::MainWindowSetup setup = Setup(*session);
    setup.password = [&password](std::string_view typed) { return password.Check(typed); };
    kx::gui::MainWindow window(std::move(setup));
    ui.SetParent(&window);
    ShowRefreshed(window);
    for (auto _ : state) {
      std::optional<kx::bench::StallProbe> probe;
      QElapsedTimer check;
      bool typed = false;
      // The operator types the password into the box once it is up and presses OK.
      QTimer operatorTypes;
      QObject::connect(&operatorTypes, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (typed || box == nullptr || !box->isVisible()) return;
        typed = true;
        box->setTextValue(QString::fromUtf8(kBenchPassword.data(),
                                            static_cast<qsizetype>(kBenchPassword.size())));
        probe.emplace();
        check.start();
        box->accept();
      });
      operatorTypes.start(5);
      window.LockButton()->click();  // returns once the check's answer has closed the box
      QApplication::processEvents();
      const double longest = probe ? probe->LongestMs() : -1;
      const double longestRaw = probe ? probe->LongestRawMs() : -1;
      probe.reset();
      const double checkMs = static_cast<double>(check.elapsed());
      operatorTypes.stop();
      if (!typed || !window.SaveIniButton()->isEnabled())
        state.SkipWithError("the password did not unlock the pages");
      state.counters["main_stall_ms"] = longest;
      state.counters["raw_stall_ms"] = longestRaw;
      state.counters["check_ms"] = checkMs;
      g_samples["password_stall_ms"].push_back(longest);
      g_samples["password_check_ms"].push_back(checkMs);
      window.LockButton()->click();  // locked again: no password asked
      QApplication::processEvents();
    }
    window.close();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PasswordCheck)
    ->Iterations(3)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  kx::bench::ProbedApplication<QApplication> app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double start = Median(g_samples["start_s"]);
  const double resident = Median(g_samples["resident_mb"]);
  const double stall = Median(g_samples["stall_ms"]);
  const double share = Median(g_samples["gui_share"]);
  const double passwordStall = Median(g_samples["password_stall_ms"]);
  const double passwordCheck = Median(g_samples["password_check_ms"]);
  const double frame = Median(g_samples["frame_ms"]);
  const double reference = Median(g_samples["reference_ms"]);
  const double frameRatio = Median(g_samples["frame_ratio"]);
  std::printf("start to window shown, 50 ports: %.3f s (below 0.5)\n", start);
  std::printf("idle station with 50 panels: %.1f MB resident (below 150)\n", resident);
  std::printf(
      "50-drive round, 1 ms a command: main thread's longest stall %.1f ms, median of %zu rounds "
      "(below %.0f), GUI share of the CPU time %.1f %%\n",
      stall, g_samples["stall_ms"].size(), kFrameMs, share * 100);
  std::printf(
      "50 ports' progress drawn: %.2f ms of the main thread's longest frame, %.2f times the "
      "reference frame's %.2f ms (median of the ratios; at most %.2f)\n",
      frame, frameRatio, reference, kFrameToReference);
  std::printf(
      "engineering password in the window's box: main thread's longest stall %.1f ms (below "
      "%.0f) while the check took %.0f ms\n",
      passwordStall, kFrameMs, passwordCheck);
  const bool ok = start >= 0 && start < 0.5 && resident >= 0 && resident < 150 && stall >= 0 &&
                  stall < kFrameMs && frameRatio >= 0 && frameRatio <= kFrameToReference &&
                  passwordStall >= 0 && passwordStall < kFrameMs;
  if (!ok) std::printf("the main window misses a bound\n");
  return ok ? 0 : 1;
}
