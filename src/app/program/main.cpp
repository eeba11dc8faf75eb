// kxstation: the production station. Start-up and the session are the app layer's
// (app/program.h); the station's sample files are installed beside the program, in "station/".
#include <QApplication>
#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"

int main(int argc, char* argv[]) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  // The main window wants a display; without one (or asked for the headless round) the station
  // runs without it.
  const bool headless = std::ranges::find(args, "--headless") != args.end();
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0;
  };
  const bool display = set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
  std::unique_ptr<QCoreApplication> app;
  if (!headless && display)
    app = std::make_unique<QApplication>(argc, argv);
  else
    app = std::make_unique<QCoreApplication>(argc, argv);
  const std::string stationFiles =
      QCoreApplication::applicationDirPath().toStdString() + "/station";
  return kx::app::RunProgram(args, stationFiles, std::cout, std::cerr);
}
