// Writes stand-in images into a folder, for the sample station and for trying the station without
// a drive maker's files: the program images "GDP.bin", "GDP_OLD.bin" and "satatest.bin", and the
// system firmware images "SYS_S.bin" and "SYS_U.bin". Given a settings file, also the SATA and USB
// firmware images named after the flash code of the flash part it chooses (from the flash part
// list it names, beside it).
// Usage: make_stand_in_images <dir> [settings file]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "kxlib/flash_param.h"
#include "kxlib/setting_block.h"
#include "production/flash_part_apply.h"
#include "production/flash_part_list.h"
#include "production/ini_text.h"
#include "production/settings_file.h"
#include "production/system_image.h"
#include "sim/stand_in_images.h"

namespace {

// The SATA firmware name the settings file's flash part gives; empty (with a message) when the
// settings or the part cannot be had.
std::string SataNameFromSettings(const std::string& settingsPath) {
  kx::IniText text;
  kx::SettingBlockRecord settings;
  kx::FlashParamRecord flash;
  if (kx::LoadToolIni(settingsPath, text, settings, flash).file !=
      kx::platform::FileReadStatus::Read) {
    std::fprintf(stderr, "make_stand_in_images: cannot read %s\n", settingsPath.c_str());
    return {};
  }
  const auto listPath = std::filesystem::path(settingsPath).parent_path() / settings.ExtFlashFile;
  auto list = std::make_unique<kx::FlashPartList>();
  int vendors = 0, parts = 0;
  if (!kx::LoadFlashList(listPath.string(), *list, vendors, parts)) {
    std::fprintf(stderr, "make_stand_in_images: cannot read %s\n", listPath.string().c_str());
    return {};
  }
  for (int i = 0; i < parts; ++i) {
    const kx::FlashPart& part = list->FlashPartTable[static_cast<size_t>(i)];
    if (part.UniName != settings.FlashUniName) continue;
    kx::ApplyFlashPart(part, settings, flash, "");
    return kx::SataFirmwareFileName(flash, false);
  }
  std::fprintf(stderr, "make_stand_in_images: no flash part %s in %s\n",
               settings.FlashUniName.c_str(), listPath.string().c_str());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: make_stand_in_images <dir> [settings file]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  auto images = kx::sim::StandInProgramImages();
  std::string sataName = std::string(kx::kDefaultFirmwareName);
  if (argc == 3) {
    sataName = SataNameFromSettings(argv[2]);
    if (sataName.empty()) return 1;
  }
  // Without a settings file the flash-code pair is the default pair itself: written once.
  for (auto& image : kx::sim::StandInFirmwareImages(sataName, kx::UsbFirmwareFileName(sataName))) {
    const bool seen = std::any_of(images.begin(), images.end(), [&](const auto& other) {
      return other.fileName == image.fileName;
    });
    if (!seen) images.push_back(std::move(image));
  }

  std::string error;
  if (!kx::sim::WriteStandInImages(folder, images, error)) {
    std::fprintf(stderr, "make_stand_in_images: %s\n", error.c_str());
    return 1;
  }
  for (const auto& image : images) std::printf("%s\n", (folder / image.fileName).string().c_str());
  return 0;
}
