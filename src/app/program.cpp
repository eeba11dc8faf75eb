#include "app/program.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "app/exit_status.h"
#include "app/headless_round.h"
#include "console/engineering_password.h"
#include "console/instance_lock.h"
#include "console/station_session.h"
#include "main/qt_ui_port.h"
#include "main/station_window.h"
#include "platform/close_signals.h"
#include "platform/folder_lock.h"
#include "platform/program_folder.h"
#include "platform/secret_line.h"
#include "run/run_records.h"

namespace kx::app {
namespace {

// A start-up failure with the window: in a message box where the operator looks, and on
// standard error.
void ShowStartFailure(UiPort* ui, const std::string& why, std::ostream& err) {
  if (why.empty()) return;
  if (ui != nullptr) ui->Error(why);
  for (size_t at = 0; at < why.size();) {
    const size_t end = std::min(why.find('\n', at), why.size());
    err << kProgramName << ": " << why.substr(at, end - at) << "\n";
    at = end + 1;
  }
  err.flush();
}

// The window's prompts (Qt's dialogs); until the window is up, an error it shows is written on
// standard error as well, so a start that ends says why where a terminal or a log sees it.
class StartUpUi final : public UiPort {
 public:
  explicit StartUpUi(std::ostream& err) : err_(err) {}
  void SetParent(QWidget* parent) { dialogs_.SetParent(parent); }
  void EndEcho() { echo_ = false; }
  bool Echoed() const { return echoed_; }
  // After a close request every prompt answers as its Cancel would, without being shown.
  void Closing() { closing_ = true; }
  bool IsClosing() const { return closing_; }

  Answer Ask(std::string_view text, std::string_view caption, Icon icon, Buttons buttons) override {
    if (echo_ && icon == Icon::Error) {
      ShowStartFailure(nullptr, std::string(text), err_);
      echoed_ = true;
    }
    if (closing_) return buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
    return dialogs_.Ask(text, caption, icon, buttons);
  }
  std::optional<std::string> Input(std::string_view caption, std::string_view prompt,
                                   std::string_view initial, bool masked) override {
    if (closing_) return std::nullopt;
    return dialogs_.Input(caption, prompt, initial, masked);
  }
  // The password box checks off the main thread: the window goes on answering meanwhile.
  bool CheckedPassword(std::string_view caption, std::string_view prompt,
                       const std::function<bool(std::string_view)>& check) override {
    if (closing_) return false;
    return dialogs_.CheckedPassword(caption, prompt, check);
  }
  std::optional<std::string> OpenFileName(std::string_view caption, std::string_view folder,
                                          std::string_view filter) override {
    return dialogs_.OpenFileName(caption, folder, filter);
  }
  std::optional<std::string> SaveFileName(std::string_view caption, std::string_view folder,
                                          std::string_view filter, ExistingFile existing) override {
    return dialogs_.SaveFileName(caption, folder, filter, existing);
  }

 private:
  gui::QtUiPort dialogs_;
  std::ostream& err_;
  bool echo_ = true;
  bool echoed_ = false;
  bool closing_ = false;
};

// The close signals watched by the main thread's event loop; `onClose` runs once per request
// (one that came before the watch began included).
std::unique_ptr<QSocketNotifier> WatchCloseSignals(platform::CloseSignals& watched,
                                                   const std::function<void()>& onClose) {
  if (watched.Fd() < 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(watched.Fd(), QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                   [&watched, onClose] {
                     if (watched.Take() != 0) onClose();
                   });
  if (watched.Take() != 0) onClose();
  return notifier;
}

}  // namespace

int StartMainWindow(StationStartup& startup, const ProgramOptions& options,
                    const std::string& stationFiles, platform::CloseSignals& closeSignals,
                    std::ostream& err) {
  StartUpUi ui(err);
  // SIGINT, SIGTERM and SIGHUP from the first prompt on: an open prompt closes as its Cancel, the
  // start-up goes on without prompts, and the window closes as its Close button closes it.
  gui::MainWindow* shown = nullptr;
  const std::unique_ptr<QSocketNotifier> notifier = WatchCloseSignals(closeSignals, [&] {
    ui.Closing();
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    if (shown != nullptr) shown->close();
  });
  console::StationSession session(startup.SessionOptionsFor(options.folder, stationFiles, ui));
  if (!session.PrepareFolder()) {
    ui.Error(session.Failure());
    return session.FailureStatus();
  }
  gui::MainWindowSetup setup;
  setup.session = &session;
  for (const QString& arg : QCoreApplication::arguments())
    setup.commandLine.push_back(arg.toStdString());
  // The engineering password: a hash in the station's own settings, beside its key.
  const auto password = std::make_shared<console::EngineeringPassword>(
      (std::filesystem::path(session.Model().Console().Paths.Station.station_key).parent_path() /
       "station.ini")
          .string());
  setup.password = [password](std::string_view typed) { return password->Check(typed); };
  bool opened = false;
  const int status = gui::RunStationWindow(std::move(setup), [&](gui::MainWindow& window) {
    ui.SetParent(&window);
    ui.EndEcho();
    shown = &window;
    opened = true;
    // A request during the start-up closes the window once its loop runs.
    if (ui.IsClosing()) QTimer::singleShot(0, &window, &QWidget::close);
  });
  shown = nullptr;
  if (!opened) {
    // The start was refused: its status stands, also when a close request dismissed the
    // message. One that ended without a message (a folder on a network file system) is told
    // here.
    if (!ui.Echoed()) ShowStartFailure(nullptr, session.Failure(), err);
    return status;
  }
  // A close by SIGINT, SIGTERM or SIGHUP is told by the exit status, whatever the round did.
  if (ui.IsClosing()) return kExitStopped;
  // The automatic START that ends the program tells its result as a headless run does.
  const ProductionConsole::StartOutcome& start = session.Model().Console().LastStart();
  if (status == 0 && TheRunRecords().APGlobal.AutoExecuteQuit != 0 && start.pressed)
    return ExitStatusOf(start);
  return status;
}

namespace {

int RunStation(const ProgramOptions& options, bool window, const std::string& stationFiles,
               platform::CloseSignals& closeSignals, std::ostream& out, std::ostream& err,
               platform::Clock* clock, platform::Sleeper* sleeper);

}  // namespace

namespace {

// --set-password: the new engineering password typed twice; its salted hash replaces the
// station's, which nothing else changes.
int SetEngineeringPassword(const ProgramOptions& options, std::ostream& out, std::ostream& err) {
  const platform::LinuxBackendSet backends;
  const platform::ScopedPlatform installed(backends.Table());
  const std::filesystem::path folder =
      std::filesystem::path(
          StationFilesFor(options.folder, options.simulate.has_value()).station_key)
          .parent_path();
  const std::string path = (folder / "station.ini").string();
  // Said before the password is asked for: there is nowhere to keep it.
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) {
    err << kProgramName << ": the folder " << folder.string()
        << " does not exist; the password is unchanged\n";
    return kExitSetup;
  }
  const std::optional<std::string> first = platform::ReadSecretLine("New engineering password: ");
  const std::optional<std::string> second =
      first ? platform::ReadSecretLine("The password again: ") : std::nullopt;
  if (!first || !second || first->empty()) {
    err << kProgramName << ": no password was given; the password is unchanged\n";
    return kExitUsage;
  }
  if (*first != *second) {
    err << kProgramName << ": the two passwords differ; the password is unchanged\n";
    return kExitUsage;
  }
  if (!console::EngineeringPassword(path).Change(*first)) {
    err << kProgramName << ": cannot write the engineering password into " << path << "\n";
    return kExitSetup;
  }
  out << "The engineering password is changed (" << path << ")" << std::endl;
  return kExitPassed;
}

}  // namespace

int RunProgram(std::span<const std::string_view> args, const std::string& stationFiles,
               std::ostream& out, std::ostream& err, platform::Clock* clock,
               platform::Sleeper* sleeper, platform::CloseSignals* closeSignals) {
  // SIGINT, SIGTERM and SIGHUP are a close request from here to the end: one that comes before the
  // station watches for it waits in the signals' descriptor.
  std::optional<platform::CloseSignals> ownSignals;
  if (closeSignals == nullptr) closeSignals = &ownSignals.emplace();
  std::string error;
  const std::optional<ProgramOptions> options = ParseProgramOptions(args, error);
  if (!options) {
    err << kProgramName << ": " << error << "\n" << kUsage;
    return kExitUsage;
  }
  if (options->help) {
    out << kUsage;
    return kExitPassed;
  }
  if (options->version) {
    out << kProgramName << " " << kProgramVersion << "\n";
    return kExitPassed;
  }
  if (options->setPassword) return SetEngineeringPassword(*options, out, err);

  const bool window =
      !options->headless && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  if (!options->headless && !window) {
    // A round on the machine's drives formats them: it runs only when asked for.
    if (!options->simulate) {
      err << kProgramName << ": no display for the main window of the station in "
          << std::filesystem::absolute(options->folder).lexically_normal().string()
          << "; --headless runs a production round on this machine's drives\n";
      return kExitSetup;
    }
    out << "No display: the station runs one production round without its main window" << std::endl;
  }
  // What no step caught is shown, and the start counts as failed.
  try {
    return RunStation(*options, window, stationFiles, *closeSignals, out, err, clock, sleeper);
  } catch (const std::exception& e) {
    std::optional<gui::QtUiPort> ui;
    if (window) ui.emplace();
    ShowStartFailure(ui ? &*ui : nullptr, e.what(), err);
  }
  return kExitSetup;
}

namespace {

int RunStation(const ProgramOptions& options, bool window, const std::string& stationFiles,
               platform::CloseSignals& closeSignals, std::ostream& out, std::ostream& err,
               platform::Clock* clock, platform::Sleeper* sleeper) {
  // The station description is read and checked whole before anything is written: a refused one
  // leaves the program folder as it was.
  std::optional<sim::StationDescription> description;
  if (options.simulate) {
    std::string why;
    description = LoadStartupDescription(*options.simulate, why);
    if (!description) {
      err << kProgramName << ": " << why << "\n";
      return kExitSetup;
    }
  }

  // The main window's station: one per user and never from a network folder, both decided before
  // anything is written into the folder (a refused start leaves a new folder as it was).
  std::optional<console::InstanceLock> instance;
  if (window) {
    // A lock folder that others could have placed or may change cannot tell whether this
    // user's station runs: the start is refused rather than trust it.
    const platform::UserRuntimeFolderChoice runtime = platform::UserRuntimeFolder();
    if (runtime.path.empty()) {
      err << kProgramName << ": " << runtime.error << "\n";
      return kExitSetup;
    }
    instance.emplace(runtime.path);
    if (!runtime.passedOver.empty())
      err << kProgramName << ": " << runtime.passedOver << "; the station's lock is "
          << instance->Path() << "\n";
    if (!instance->Acquire()) {
      err << kProgramName << ": another station of this user is running (its lock "
          << instance->Path() << ")\n";
      return gui::kExitRefused;
    }
    if (platform::OnNetworkFileSystem(options.folder)) {
      err << kProgramName << ": the program folder " << options.folder
          << " is on a network file system\n";
      return gui::kExitRefused;
    }
  }

  // One station per program folder: two would hand out the same serial numbers.
  std::error_code fsError;
  std::filesystem::create_directories(options.folder, fsError);
  if (fsError) {
    const std::string why =
        "cannot make the program folder " + options.folder + ": " + fsError.message();
    std::optional<gui::QtUiPort> ui;
    if (window) ui.emplace();
    ShowStartFailure(ui ? &*ui : nullptr, why, err);
    return kExitSetup;
  }
  const platform::FolderLock lock(options.folder);
  if (!lock.Held()) {
    err << kProgramName << ": " << lock.Error() << "\n";
    return lock.HeldElsewhere() ? kExitFolderLocked : kExitSetup;
  }

  StartupOptions startupOptions;
  startupOptions.simulate = options.simulate;
  startupOptions.description = std::move(description);
  startupOptions.debugFile = (std::filesystem::path(options.folder) / "debug.log").string();
  startupOptions.clock = clock;
  startupOptions.sleeper = sleeper;
  std::unique_ptr<StationStartup> startup;
  try {
    startup = std::make_unique<StationStartup>(startupOptions);
  } catch (const StartupError& e) {
    err << kProgramName << ": " << e.what() << "\n";
    return kExitSetup;
  }

  if (window) return StartMainWindow(*startup, options, stationFiles, closeSignals, err);

  HeadlessRound round(*startup, options.folder, stationFiles, out, err);
  // The round says what the close does in the phase it comes in.
  const std::unique_ptr<QSocketNotifier> notifier =
      WatchCloseSignals(closeSignals, [&round] { round.RequestClose(); });
  return round.Run();
}

}  // namespace

}  // namespace kx::app
