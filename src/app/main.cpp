// kxstation: the production station. Until the main window is built it runs the simulated
// station headless (run/testing/station_demo.h): one production round on simulated drives,
// shown as text. The station's sample files are installed beside the program, in "station/".
#include <QCoreApplication>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "run/testing/station_demo.h"

int main(int argc, char* argv[]) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string error;
  const auto options = kx::testing::ParseDemoArguments(args, error);
  if (!options) {
    std::cerr << "kxstation: " << error << "\n" << kx::testing::kDemoUsage;
    return 2;
  }
  QCoreApplication app(argc, argv);
  const std::string stationFiles =
      QCoreApplication::applicationDirPath().toStdString() + "/station";
  return kx::testing::RunSimulatedStation(*options, stationFiles, std::cout);
}
