#include "app/headless_round.h"

#include <QObject>
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/exit_status.h"
#include "app/program_options.h"
#include "console/settings_files.h"
#include "console/station_session.h"
#include "console/window_rules.h"
#include "kxlib/station.h"
#include "platform/platform.h"
#include "platform/regular_file.h"
#include "run/elapsed_ticker.h"
#include "run/error_reports.h"
#include "run/job_support.h"
#include "run/port_refresh.h"
#include "run/production_console.h"
#include "run/result_log.h"
#include "run/run_records.h"
#include "run/test_item_table.h"
#include "run/ui_port.h"

namespace kx::app {
namespace {

namespace fs = std::filesystem;

// How often (in whole seconds since START began the round) the elapsed time is printed while
// the round's drives run; while START checks them, where nothing else is printed, every second.
constexpr uint64_t kRunningLineEverySec = 10;

// What a close request does, said in the phase it comes in.
constexpr std::string_view kCloseDuringRefresh =
    "Close requested: the refresh stops; no round runs";
constexpr std::string_view kCloseDuringChecks =
    "Close requested: START's checks stop; no round runs";
constexpr std::string_view kCloseDuringRound =
    "Close requested: the round stops its drives and writes their results";
constexpr std::string_view kCloseDuringResults =
    "Close requested: the round's results are being written, then the station stops";

std::string PortLabel(int port) {
  char text[24];
  std::snprintf(text, sizeof text, "port %2d", port + 1);
  return text;
}

std::string Seconds(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%6.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

std::string TimeText(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

std::string_view Trimmed(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// A message that tells of a record the station could not write outside START's own (the
// counter files at the run's end, the settings written by their files' code).
bool IsRecordFailure(std::string_view text) {
  return text.starts_with(kSettingsSaveFailedText) || text.starts_with(kPlugInSaveFailedText) ||
         text.starts_with(console::kYieldSaveFailedText);
}

// The main window as text: what the round shows is printed, nothing is asked. Errors go to
// standard error as the program's other errors do; the rest is the round's report.
class TextWindow final : public UiPort {
 public:
  TextWindow(std::ostream& out, std::ostream& err, uint64_t startTick)
      : out_(out), err_(err), startTick_(startTick) {}

  // The round's elapsed time, told for each whole second since START began the round: a line
  // each second while START checks (nothing else is printed then), every 10 s while the drives
  // run; none once they have ended.
  void ElapsedTimeShown(uint64_t elapsedMs, std::string_view text, ProductionConsole::Phase phase) {
    const uint64_t second = elapsedMs / 1000;
    if (second == 0) {
      shownSecond_ = 0;  // a round's count begins
      return;
    }
    if (phase != ProductionConsole::Phase::Checks && phase != ProductionConsole::Phase::Drives)
      return;
    const bool checking = phase == ProductionConsole::Phase::Checks;
    const uint64_t every = checking ? 1 : kRunningLineEverySec;
    if (second / every <= shownSecond_ / every) return;
    shownSecond_ = second;
    out_ << Seconds(platform::TheClock().TickMs() - startTick_)
         << (checking ? "  still checking: " : "  still running: ") << text << std::endl;
  }
  // The port refresh has been asking the port's drive for a while.
  void RefreshWaits(int port) {
    out_ << Seconds(platform::TheClock().TickMs() - startTick_) << "  refreshing: waiting for "
         << PortLabel(port) << std::endl;
  }
  // START pressed: until a drive's worker reports, what it tells is why it refuses the round.
  void StartPressed() { refusing_ = true; }
  void DriveChecksShown(bool running) {
    // The drives' checks and the vendor-mode pass are one wait for the operator: said once.
    if (running && !std::exchange(checksAnnounced_, true))
      out_ << "Checking the drives before the round ..." << std::endl;
  }
  void Said(std::string_view line) { out_ << line << std::endl; }
  void PortProgressed(int port, const PortProgress& p) {
    if (port < 0 || port >= kPortCount) return;
    refusing_ = false;
    uint32_t& last = gauges_[static_cast<size_t>(port)];
    if (last == p.MainGauge) return;
    last = p.MainGauge;
    char gauge[16];
    std::snprintf(gauge, sizeof gauge, "%3u%%", p.MainGauge);
    out_ << Seconds(platform::TheClock().TickMs() - startTick_) << "  " << PortLabel(port) << "  "
         << gauge << "  " << p.Caption << std::endl;
  }

  // UiPort: every message printed; nobody is there to answer a question or an input box.
  Answer Ask(std::string_view text, std::string_view caption, Icon icon, Buttons buttons) override {
    Note(text, caption, icon);
    return buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
  }
  std::optional<std::string> Input(std::string_view, std::string_view, std::string_view,
                                   bool) override {
    return std::nullopt;
  }
  std::optional<std::string> OpenFileName(std::string_view, std::string_view,
                                          std::string_view) override {
    return std::nullopt;
  }
  std::optional<std::string> SaveFileName(std::string_view, std::string_view, std::string_view,
                                          ExistingFile) override {
    return std::nullopt;
  }

  // Whether the line was printed as an error already (the start's reason repeats it).
  bool ErrorShown(const std::string& line) const { return errorsShown_.contains(line); }

  bool recordFailed = false;

 private:
  void Note(std::string_view text, std::string_view caption, Icon icon) {
    const bool recordFailure = IsRecordFailure(text);
    if (recordFailure) recordFailed = true;
    if (icon != Icon::Error && !recordFailure && !refusing_) {
      out_ << "Station: " << (caption.empty() ? "" : std::string(caption) + ": ") << text
           << std::endl;
      return;
    }
    // An error: each line prefixed as the program's other errors (the caption "Error" says
    // nothing more there).
    const std::string captioned =
        caption.empty() || caption == "Error" ? "" : std::string(caption) + ": ";
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      if (end > at) {
        const std::string line(text.substr(at, end - at));
        err_ << kProgramName << ": " << captioned << line << "\n";
        errorsShown_.insert(line);
      }
      at = end + 1;
    }
    err_.flush();
  }

  std::set<std::string> errorsShown_;
  std::ostream& out_;
  std::ostream& err_;
  uint64_t startTick_;
  uint64_t shownSecond_ = 0;
  bool checksAnnounced_ = false;
  bool refusing_ = false;
  std::array<uint32_t, kPortCount> gauges_ = [] {
    std::array<uint32_t, kPortCount> g;
    g.fill(~0u);
    return g;
  }();
};

}  // namespace

struct HeadlessRound::State {
  State(StationStartup& startup, fs::path folder, fs::path samples, std::ostream& out,
        std::ostream& err)
      : startup(startup),
        folder(std::move(folder)),
        samples(std::move(samples)),
        out(out),
        err(err) {}

  StationStartup& startup;
  fs::path folder;
  fs::path samples;
  std::ostream& out;
  std::ostream& err;
  uint64_t startTick = platform::TheClock().TickMs();
  TextWindow window{out, err, startTick};
  std::unique_ptr<console::StationSession> session;
  bool startPressed = false;
  bool closeRequested = false;
  bool closeDelivered = false;
  // The close came before START's round worked its drives: the station ends without a round.
  bool stoppedBeforeRound = false;

  ProductionConsole& Console() { return session->Model().Console(); }

  // What a close request does in the phase it comes in.
  std::string_view CloseText() {
    if (!startPressed) return kCloseDuringRefresh;
    switch (Console().StartPhase()) {
      case ProductionConsole::Phase::Checks:
        return kCloseDuringChecks;
      case ProductionConsole::Phase::Drives:
        return kCloseDuringRound;
      default:
        return kCloseDuringResults;
    }
  }

  // A close request reaches the model at once, whatever runs: the refresh and START's checks
  // end at their next wait, a round stops its drives as their watchdogs would.
  void DeliverClose() {
    if (!closeRequested || closeDelivered || !session) return;
    closeDelivered = true;
    session->Model().requestClose();
  }

  // A setup problem: on stderr (each line once: the message that told it may have printed it),
  // and the exit code.
  int Refuse(const std::string& why, int status = kExitSetup) {
    for (size_t at = 0; at < why.size();) {
      const size_t end = std::min(why.find('\n', at), why.size());
      const std::string line = why.substr(at, end - at);
      if (!window.ErrorShown(line)) err << kProgramName << ": " << line << "\n";
      at = end + 1;
    }
    err.flush();
    return status;
  }
  int Prepare();
  int RunRound();
};

// The session's start as the main window runs it: the folder, the start-up load, the day's log,
// the port buffers, then the flash choice and the firmware files of the first show.
int HeadlessRound::State::Prepare() {
  const bool simulated = startup.Simulated();
  out << "KX production station on " << (simulated ? "the simulated station" : "this machine")
      << "\nProgram folder: " << folder.string() << "\n";
  console::StationSession& s = *session;
  if (!s.PrepareFolder()) return Refuse(s.Failure());
  if (s.Seeded()) out << "A new program folder: the station's sample files were copied into it\n";
  if (!s.LoadAtStart() || !s.ChooseDailyLog() || !s.AllocatePortBuffers())
    return Refuse(s.Failure(), s.FailureStatus());
  s.ApplyChoices();
  // Settings START refuses whatever the drives (a part the list does not hold) are said before
  // any drive is asked, and before the list's first part is shown as if it were the product's.
  if (const std::string& unlisted = s.Form().UnlistedPartText; !unlisted.empty())
    return Refuse(unlisted, kExitStartRefused);
  // Scanned serial numbers need the window's input box: without it every drive would go
  // untested, so the run says so before it asks any drive.
  const SettingBlockRecord& settings = TheStation().SettingBlock;
  if (settings.EnBarCode != 0 && settings.EnUpdateFirmwareMode == 0)
    return Refuse("the settings " + Console().Paths.IniPath +
                      " scan each drive's serial number (EnBarCode=1), which a headless run "
                      "cannot: scan them in the main window, or set EnBarCode=0 for a headless run",
                  kExitStartRefused);
  return kExitPassed;
}

int HeadlessRound::State::RunRound() {
  if (const int refused = Prepare(); refused != kExitPassed) return refused;
  Station& st = TheStation();
  RunRecords& run = TheRunRecords();
  // The refresh and START run as the model's jobs; the main event loop serves them to their end.
  console::StationModel& model = session->Model();
  // More hub ports than the station has panels: refused as the window refuses it.
  if (console::ScanPortsAtStart([&model] { model.Refresh().ScanPorts(); }) > kPortCount) {
    char text[160];
    std::snprintf(text, sizeof text, console::kPortLimitText.data(), kPortCount);
    return Refuse(text, 1);
  }
  {
    // A refresh that waits on a drive says so each second, naming the port.
    ElapsedTicker waited([this, &model](uint64_t ms) {
      const int port = model.Refresh().DrivePort();
      if (ms >= 1000 && port >= 0) window.RefreshWaits(port);
    });
    waited.Start(platform::TheClock().TickMs());
    model.refresh();
    ServeEventsUntil([&model] { return !model.Busy(); });
  }
  const SettingBlockRecord& s = st.SettingBlock;
  const FlashParamRecord& flash = st.FlashParam;
  out << "Flash part: " << s.FlashUniName << " (" << s.FlashName << "), "
      << unsigned{flash.Channels} << " channels x " << unsigned{flash.Banks} << " banks, "
      << flash.TotalBlocks << " blocks of " << flash.PagesPerBlock << " pages\n";
  out << "Drives found:\n";
  const int ports = PortsToVisit(run.HubPortCount);
  for (int port = 0; port < ports; ++port) {
    const PortRecord& r = run.PortStatusTable[static_cast<size_t>(port)];
    if (r.Supported != 0)
      out << "  " << PortLabel(port) << "  " << r.DevicePath << "  " << r.CapacityMB << " MB\n";
  }
  if (closeRequested) {
    out << "Stopped before the round\n";
    return kExitStopped;
  }
  // START as the window offers it: where its button would be grey, the run says why.
  if (const std::string off = model.StartOffReason(); !off.empty())
    return Refuse(off, kExitStartRefused);

  // This round's rows: what the day's log gains from here on.
  const std::string logBefore = Console().Log.LogFileName;
  std::error_code error;
  const uintmax_t sizeBefore = fs::exists(logBefore, error) ? fs::file_size(logBefore, error) : 0;
  const uint64_t roundStart = platform::TheClock().TickMs();
  const auto items = std::count_if(s.TestItemEnable.begin() + kFirstTestItem,
                                   s.TestItemEnable.begin() + kLastTestItem + 1,
                                   [](uint32_t on) { return on != 0; });
  out << "START: " << items << " test items on every drive" << std::endl;
  window.StartPressed();
  model.start();
  startPressed = true;
  ServeEventsUntil([&model] { return !model.Busy(); });
  const uint64_t roundMs = platform::TheClock().TickMs() - roundStart;
  if (closeRequested && stoppedBeforeRound) {
    out << "Stopped before the round\n";
    return window.recordFailed ? kExitRecordFailed : kExitStopped;
  }

  const ProductionConsole::StartOutcome& outcome = Console().LastStart();
  // The counters the round changed, kept as the window keeps them at its close: the next run's
  // rows number on from them.
  const bool countersWritten = outcome.roundsRun == 0 || session->Files()->WriteCounterFiles();
  const bool recordFailed = window.recordFailed || !countersWritten || outcome.recordFailed;
  if (outcome.roundsRun == 0) {
    // START refused its round: its reason is on standard error (once), and there are no results.
    if (closeRequested) {
      out << "Stopped before the round\n";
      return recordFailed ? kExitRecordFailed : kExitStopped;
    }
    const int refused =
        Refuse(outcome.refusal.empty() ? "START ran no round" : outcome.refusal, kExitStartRefused);
    return recordFailed ? kExitRecordFailed : refused;
  }

  out << "Results:\n";
  for (int port = 0; port < ports; ++port) {
    const PortRecord& r = run.PortStatusTable[static_cast<size_t>(port)];
    if (!r.NotTested.empty()) {
      out << "  " << PortLabel(port) << "  Not tested: " << NotTestedExplained(r.NotTested) << "\n";
      continue;
    }
    if (r.FinalResult == RunNone) continue;
    const bool pass = r.FinalResult == RunPass;
    // A drive without its row in the log is no pass, whatever it did: it goes back to be run
    // again.
    const std::string result(RunResultText(r.FinalResult));
    out << "  " << PortLabel(port) << "  "
        << (r.RowMissing == 0 ? result : "Not recorded (" + result + ")");
    if (!pass) {
      const TestItemRow* row = FindTestItem(r.ErrorCode);
      out << "  " << (row != nullptr ? row->Code : "") << " "
          << (row != nullptr ? row->FailText : "");
    }
    out << "  serial " << Trimmed(r.SerialNumber) << "  WWN " << r.WWN << "\n";
  }
  out << "Passed " << outcome.passed;
  if (outcome.notRecorded > 0) out << ", not recorded " << outcome.notRecorded;
  if (outcome.notTested > 0) out << ", not tested " << outcome.notTested;
  out << ", failed " << outcome.failed << ", time " << TimeText(roundMs) << "\n";

  const std::string logNow = Console().Log.LogFileName;
  // The log is read as a picked file is: a name that is not a regular file reads as nothing.
  const std::string text = platform::ReadRegularFile(logNow).content;
  const size_t headerEnd = text.find('\n');
  // Shown when this round wrote rows.
  if (headerEnd != std::string::npos) {
    const size_t from =
        logNow == logBefore ? std::max<size_t>(sizeBefore, headerEnd + 1) : headerEnd + 1;
    if (from < text.size())
      out << "Result log: " << logNow << "\n" << text.substr(0, headerEnd + 1) << text.substr(from);
  }
  out.flush();

  if (recordFailed) return kExitRecordFailed;
  if (closeRequested) return kExitStopped;
  return ExitStatusOf(outcome);
}

HeadlessRound::HeadlessRound(StationStartup& startup, std::string folder, std::string stationFiles,
                             std::ostream& out, std::ostream& err)
    : state_(std::make_unique<State>(startup, fs::absolute(folder).lexically_normal(),
                                     fs::path(stationFiles), out, err)) {
  State* state = state_.get();
  state->session = std::make_unique<console::StationSession>(
      startup.SessionOptionsFor(state->folder.string(), state->samples.string(), state->window));
  console::StationModel& model = state->session->Model();
  QObject::connect(&model, &console::StationModel::portProgressed, &model, [state](int port) {
    const console::PortSnapshotPtr snap = state->session->Model().Snapshot(port);
    if (snap) state->window.PortProgressed(port, snap->Progress);
    state->DeliverClose();
  });
  QObject::connect(&model, &console::StationModel::driveChecksChanged, &model,
                   [state](bool running) { state->window.DriveChecksShown(running); });
  QObject::connect(
      &model, &console::StationModel::elapsedTimeChanged, &model, [state](const QString& text) {
        state->window.ElapsedTimeShown(state->session->Model().ElapsedMs(), text.toStdString(),
                                       state->Console().StartPhase());
      });
}

HeadlessRound::~HeadlessRound() {
  state_->session.reset();
}

int HeadlessRound::Run() {
  return state_->RunRound();
}

void HeadlessRound::RequestClose() {
  State& state = *state_;
  state.window.Said(state.CloseText());
  if (!state.closeRequested)
    state.stoppedBeforeRound =
        !state.startPressed || state.Console().StartPhase() == ProductionConsole::Phase::Checks;
  state.closeRequested = true;
  state.DeliverClose();
}

}  // namespace kx::app
