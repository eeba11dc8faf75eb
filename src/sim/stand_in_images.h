// Stand-in program images for tests and the sample station: files with the layout the station
// reads from "GDP.bin", "GDP_OLD.bin" and "satatest.bin", whose program is no program at all.
//
// An image is 131,072 bytes: a short text naming it at byte 0, the magic ("GDP_" or "TST_") at
// 768, the six-character version at 772, the four-character flash code at 800, zeros from 1280
// (where the loader writes the configuration block), a filler pattern elsewhere; the byte at
// size - 2 is 0xA5 and the last byte makes every byte but that one add up to 0 modulo 256. The
// simulated controller starts the matching program when it jumps to such an image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kx::sim {

constexpr size_t kProgramImageBytes = 131072;
constexpr size_t kProgramVersionAt = 772;
constexpr size_t kProgramVersionBytes = 6;
constexpr size_t kProgramFlashCodeAt = 800;
constexpr size_t kProgramFlashCodeBytes = 4;

struct StandInImage {
  std::string fileName;
  std::vector<uint8_t> bytes;
};

// One image; a version or flash code longer than its field is cut, a shorter one zero-padded.
std::vector<uint8_t> BuildStandInProgramImage(std::string_view magic, std::string_view version,
                                              std::string_view flashCode);
// "GDP.bin", "GDP_OLD.bin" and "satatest.bin", all with the flash code `flashCode`.
std::vector<StandInImage> StandInProgramImages(std::string_view flashCode = "08CB");
// Writes the images into `folder` (created when missing). False with a message in `error` when a
// file cannot be written.
bool WriteStandInProgramImages(const std::filesystem::path& folder, std::string& error,
                               std::string_view flashCode = "08CB");

}  // namespace kx::sim
