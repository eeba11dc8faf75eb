// Writes the stand-in program images "GDP.bin", "GDP_OLD.bin" and "satatest.bin" into a folder,
// for the sample station and for trying the station without a drive maker's files.
// Usage: make_stand_in_images <dir>
#include <cstdio>
#include <string>

#include "sim/stand_in_images.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_stand_in_images <dir>\n");
    return 2;
  }
  std::string error;
  if (!kx::sim::WriteStandInProgramImages(argv[1], error)) {
    std::fprintf(stderr, "make_stand_in_images: %s\n", error.c_str());
    return 1;
  }
  for (const auto& image : kx::sim::StandInProgramImages())
    std::printf("%s/%s\n", argv[1], image.fileName.c_str());
  return 0;
}
