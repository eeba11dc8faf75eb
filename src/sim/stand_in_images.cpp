#include "sim/stand_in_images.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "sim/controller.h"

namespace kx::sim {

namespace {

constexpr size_t kConfigBlockEnd = 2048;
constexpr uint8_t kSumMarker = 0xA5;

void PutField(std::vector<uint8_t>& image, size_t at, size_t width, std::string_view text) {
  for (size_t i = 0; i < width; ++i)
    image[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

}  // namespace

std::vector<uint8_t> BuildStandInProgramImage(std::string_view magic, std::string_view version,
                                              std::string_view flashCode) {
  std::vector<uint8_t> image(kProgramImageBytes);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  // The header fields and the configuration block area (from 1280) start as zeros.
  std::fill(image.begin() + kProgramMagicAt, image.begin() + kConfigBlockEnd, 0);
  const std::string name = "KX stand-in program " + std::string(magic);
  PutField(image, 0, 64, name);
  PutField(image, kProgramMagicAt, 4, magic);
  PutField(image, kProgramVersionAt, kProgramVersionBytes, version);
  PutField(image, kProgramFlashCodeAt, kProgramFlashCodeBytes, flashCode);

  image[image.size() - 2] = kSumMarker;
  uint8_t sum = 0;
  for (size_t i = 0; i + 2 < image.size(); ++i) sum = static_cast<uint8_t>(sum + image[i]);
  image.back() = static_cast<uint8_t>(0x100 - sum);
  return image;
}

std::vector<StandInImage> StandInProgramImages(std::string_view flashCode) {
  return {
      {"GDP.bin", BuildStandInProgramImage("GDP_", "GD2401", flashCode)},
      {"GDP_OLD.bin", BuildStandInProgramImage("GDP_", "GD2312", flashCode)},
      {"satatest.bin", BuildStandInProgramImage("TST_", "ST2401", flashCode)},
  };
}

bool WriteStandInProgramImages(const std::filesystem::path& folder, std::string& error,
                               std::string_view flashCode) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    error = "cannot create " + folder.string() + ": " + ec.message();
    return false;
  }
  for (const StandInImage& image : StandInProgramImages(flashCode)) {
    const std::filesystem::path path = folder / image.fileName;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.bytes.data()),
              static_cast<std::streamsize>(image.bytes.size()));
    if (!out.good()) {
      error = "cannot write " + path.string();
      return false;
    }
  }
  return true;
}

}  // namespace kx::sim
