// The timing profile on any file; the first three bytes choose the profile numbers.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_temp_dir.h"
#include "platform/testing/test_platform.h"
#include "production/timing_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kx::platform::TestPlatform platform;  // a damaged profile's debug line goes nowhere
  kx::FlashParamRecord flash;
  if (size >= 3) {
    flash.SetFeatureSettingProfile = data[0] % 4;
    flash.IoPadSettingProfile = data[1] % 4;
    flash.TimingSettingProfile = data[2] % 4;
  }
  const std::string path = (FuzzTempDir("kx_tmc_fuzz") / "TMC.ini").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  kx::LoadTimingProfile(path, flash);
  return 0;
}
