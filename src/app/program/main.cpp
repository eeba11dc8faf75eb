// kxstation: the production station. Start-up and the session are the app layer's
// (app/program.h); the station's sample files are installed beside the program, in "station/".
#include <QCoreApplication>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"

int main(int argc, char* argv[]) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  QCoreApplication app(argc, argv);
  const std::string stationFiles =
      QCoreApplication::applicationDirPath().toStdString() + "/station";
  return kx::app::RunProgram(args, stationFiles, std::cout, std::cerr);
}
