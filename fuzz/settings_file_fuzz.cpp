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
  const kx::ToolIniLoad first = kx::LoadToolIni(in, text, settings, flash, station);
  if (settings.CheckSnLengthValue > 20 || settings.EnLaterBad != 1) std::abort();
  // A load without problems holds every ranged value in its range.
  if (first.problems.empty() && (settings.LimitSATASpeed > 3 || settings.TimeOut > 35791u * 60000u))
    std::abort();
  // An unreadable protected value is reported and never replaced by the built-in default.
  if (first.secret_unreadable && !settings.EncryptionString.empty()) std::abort();
  const std::string out = (FuzzTempDir("kx_settings_fuzz") / "out.ini").string();
  const kx::ToolIniSave saved = kx::SaveToolIni(out, text, settings, flash, station);
  if (!saved.written) std::abort();
  // A value that was read and saved reads back the same.
  const std::string secret = settings.EncryptionString;
  const kx::ToolIniLoad again = kx::LoadToolIni(out, text, settings, flash, station);
  if (!first.secret_unreadable && saved.secret_saved &&
      (again.secret_unreadable || settings.EncryptionString != secret))
    std::abort();
  return 0;
}
