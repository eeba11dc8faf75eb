#include "app/program.h"

#include <QSocketNotifier>
#include <filesystem>
#include <ostream>

#include "app/headless_round.h"
#include "platform/close_signals.h"
#include "platform/folder_lock.h"

namespace kx::app {

bool StartMainWindow(StationStartup& /*startup*/, const ProgramOptions& /*options*/) {
  // The main window is not built yet: every session runs headless.
  return false;
}

int RunProgram(std::span<const std::string_view> args, const std::string& stationFiles,
               std::ostream& out, std::ostream& err, platform::Clock* clock,
               platform::Sleeper* sleeper) {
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

  // One station per program folder: two would hand out the same serial numbers.
  std::error_code fsError;
  std::filesystem::create_directories(options->folder, fsError);
  if (fsError) {
    err << kProgramName << ": cannot make the program folder " << options->folder << ": "
        << fsError.message() << "\n";
    return kExitSetup;
  }
  const platform::FolderLock lock(options->folder);
  if (!lock.Held()) {
    err << kProgramName << ": " << lock.Error() << "\n";
    return lock.HeldElsewhere() ? kExitFolderLocked : kExitSetup;
  }

  StartupOptions startupOptions;
  startupOptions.simulate = options->simulate;
  startupOptions.debugFile = (std::filesystem::path(options->folder) / "debug.log").string();
  startupOptions.clock = clock;
  startupOptions.sleeper = sleeper;
  std::unique_ptr<StationStartup> startup;
  try {
    startup = std::make_unique<StationStartup>(startupOptions);
  } catch (const StartupError& e) {
    err << kProgramName << ": " << e.what() << "\n";
    return kExitSetup;
  }

  if (!options->headless && StartMainWindow(*startup, *options)) return kExitPassed;

  HeadlessRound round(*startup, options->folder, stationFiles, out, err);
  platform::CloseSignals closeSignals;
  std::unique_ptr<QSocketNotifier> notifier;
  if (closeSignals.Fd() >= 0) {
    notifier = std::make_unique<QSocketNotifier>(closeSignals.Fd(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [&closeSignals, &round, &out] {
      if (closeSignals.Take() == 0) return;
      out << "Close requested: the round stops its drives and writes their results" << std::endl;
      round.RequestClose();
    });
  }
  return round.Run();
}

}  // namespace kx::app
