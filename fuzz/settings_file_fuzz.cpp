// The settings load and save on any file text.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_temp_dir.h"
#include "platform/testing/test_platform.h"
#include "production/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kx::platform::TestPlatform platform;  // debug lines go nowhere
  platform.debug.Clear();
  const std::string in = (FuzzTempDir("kx_settings_fuzz") / "in.ini").string();
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const kx::StationFiles station{(FuzzTempDir("kx_settings_fuzz") / "pc.ini").string(),
                                 (FuzzTempDir("kx_settings_fuzz") / "station.key").string()};
  kx::IniText text;
  kx::SettingBlockRecord settings;
  kx::FlashParamRecord flash;
  kx::LoadToolIni(in, text, settings, flash, station);
  if (settings.CheckSnLengthValue > 20 || settings.LimitSATASpeed > 3 || settings.EnLaterBad != 1)
    std::abort();
  const std::string out = (FuzzTempDir("kx_settings_fuzz") / "out.ini").string();
  if (!kx::SaveToolIni(out, text, settings, flash, station)) std::abort();
  kx::LoadToolIni(out, text, settings, flash, station);
  return 0;
}
