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
#include "platform/close_signals.h"
#include "platform/x11/display.h"

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0;
}

// Whether the main window can have a display. An X display that does not answer (a stale
// DISPLAY) counts as none: the toolkit would end the process when it cannot connect.
bool DisplayAvailable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string_view chosen = platform != nullptr ? platform : "";
  if (!chosen.empty() && !chosen.starts_with("xcb")) return true;
  if (chosen.empty() && Set("WAYLAND_DISPLAY")) return true;
  return Set("DISPLAY") && kx::platform::X11DisplayOpens();
}

}  // namespace

int main(int argc, char* argv[]) {
  // SIGINT, SIGTERM and SIGHUP are a close request for the whole run, from the very start, and
  // a standard output whose reader has gone does not end it (SIGPIPE ignored).
  kx::platform::CloseSignals closeSignals;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  // The main window wants a display; without one (or asked for the headless round) the station
  // runs without it.
  const bool headless = std::ranges::find(args, "--headless") != args.end();
  std::unique_ptr<QCoreApplication> app;
  if (!headless && DisplayAvailable())
    app = std::make_unique<QApplication>(argc, argv);
  else
    app = std::make_unique<QCoreApplication>(argc, argv);
  const std::string stationFiles =
      QCoreApplication::applicationDirPath().toStdString() + "/station";
  return kx::app::RunProgram(args, stationFiles, std::cout, std::cerr, nullptr, nullptr,
                             &closeSignals);
}
