#include "app/program.h"

#include <QApplication>
#include <QSocketNotifier>
#include <filesystem>
#include <ostream>

#include "app/headless_round.h"
#include "console/engineering_password.h"
#include "console/program_files.h"
#include "kxlib/station.h"
#include "main/station_window.h"
#include "platform/close_signals.h"
#include "platform/folder_lock.h"
#include "sim/stand_in_images.h"

namespace kx::app {

std::optional<int> StartMainWindow(StationStartup& startup, const ProgramOptions& options,
                                   const std::string& stationFiles, std::ostream& out,
                                   std::ostream& err) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    out << "No display: the station runs one production round without its main window" << std::endl;
    return std::nullopt;
  }
  gui::MainWindowSetup setup;
  {
    // The folder, the settings, the log and the drives as the headless round has them; its
    // console goes before the window's comes.
    HeadlessRound prepared(startup, options.folder, stationFiles, out, err);
    if (const int refused = prepared.Prepare(); refused != kExitPassed) return refused;
    setup.paths = prepared.Paths();
  }
  setup.steps = &startup.Steps();
  setup.programFolder = setup.paths.ProgramFolder;
  // The window loads the settings again as the station's own start-up does (the counter files,
  // the part list on the Flash Setting page, the plug-in limit asked for when it has none).
  setup.startUpLoad = true;
  if (startup.Simulated()) {
    // The items the simulated drives pass, as in the headless round.
    setup.afterSettingsLoad = [folder = setup.paths.ProgramFolder, &err] {
      // The stand-in firmware images under the names the firmware file choice gives the part.
      const std::string sata = console::SataFirmwareName(TheStation().FlashParam, false);
      std::string error;
      if (!sim::WriteStandInImages(
              folder, sim::StandInFirmwareImages(sata, console::UsbFirmwareName(sata)), error))
        err << kProgramName << ": " << error << "\n";
      SettingBlockRecord& s = TheStation().SettingBlock;
      s.TestItemEnable.fill(0);
      for (int id : kSimulatedItems) s.TestItemEnable[static_cast<size_t>(id)] = 1;
      s.CheckedItemCount = static_cast<uint8_t>(std::size(kSimulatedItems));
      s.LBACapacity = static_cast<uint32_t>(kSimulatedSectors);
    };
  }
  for (const QString& arg : QCoreApplication::arguments())
    setup.commandLine.push_back(arg.toStdString());
  // The engineering password: a hash in the station's own settings, beside its key.
  const auto password = std::make_shared<console::EngineeringPassword>(
      (std::filesystem::path(setup.paths.Station.station_key).parent_path() / "station.ini")
          .string());
  setup.password = [password](std::string_view typed) { return password->Check(typed); };
  platform::CloseSignals closeSignals;
  std::unique_ptr<QSocketNotifier> notifier;
  return gui::RunStationWindow(std::move(setup), [&](gui::MainWindow& window) {
    if (closeSignals.Fd() < 0) return;
    // SIGINT and SIGTERM close the window as its Close button does.
    notifier = std::make_unique<QSocketNotifier>(closeSignals.Fd(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &window,
                     [&closeSignals, &window] {
                       if (closeSignals.Take() != 0) window.close();
                     });
  });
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

  if (!options->headless) {
    if (const auto code = StartMainWindow(*startup, *options, stationFiles, out, err)) return *code;
  }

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
