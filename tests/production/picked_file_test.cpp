// Every loader of a file the operator picks reads only a regular file of at most 16 MB.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "kxlib/device_options.h"
#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "production/flash_part_list.h"
#include "production/settings_file.h"
#include "production/timing_profile.h"
#include "support/temp_dir.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

TEST(PickedFile, EveryLoaderRefusesWhatIsNoRegularFileOfAtMost16MB) {
  testing::TempDir dir("picked_file");
  platform::TestPlatform platform;
  ScopedStation station;
  fs::create_directories(dir.Path() / "folder");
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  dir.Write("big.ini", "[Setting]\nTimeOut=1\n");
  fs::resize_file(dir.File("big.ini"), platform::kPickedFileMax + 1);
  struct Bad {
    std::string path;
    const char* why;
  };
  const Bad bad[] = {{dir.File("folder"), "it is a folder"},
                     {dir.File("fifo"), "it is a FIFO"},
                     {"/dev/zero", "it is a device"},
                     {dir.File("big.ini"), "it is bigger than 16777216 bytes"}};

  struct Loader {
    const char* name;
    std::function<bool(const std::string&)> load;  // true: the file was read
  };
  const Loader loaders[] = {
      {"settings file",
       [](const std::string& path) {
         IniText text("[Setting]\nTimeOut=1\n");
         SettingBlockRecord settings;
         FlashParamRecord flash;
         const ToolIniLoad result = LoadToolIni(path, text, settings, flash, {"", ""});
         EXPECT_TRUE(text.Empty());
         EXPECT_EQ(settings.TimeOut, 12000000u);  // the default
         return result.file != platform::FileReadStatus::Refused;
       }},
      {"flash part list",
       [](const std::string& path) {
         auto list = std::make_unique<FlashPartList>();
         int vendors = -1, parts = -1;
         const bool read = LoadFlashList(path, *list, vendors, parts);
         EXPECT_EQ(vendors, 0);
         EXPECT_EQ(parts, 0);
         return read;
       }},
      {"timing profile",
       [](const std::string& path) {
         FlashParamRecord flash;
         flash.IOMode = 9;
         const bool read = LoadTimingProfile(path, flash);
         EXPECT_EQ(flash.IOMode, 0);  // as from a missing file
         return read;
       }},
  };
  for (const auto& loader : loaders) {
    for (const auto& b : bad) {
      SCOPED_TRACE(std::string(loader.name) + ": " + b.path);
      platform.debug.Clear();
      EXPECT_FALSE(loader.load(b.path));
      EXPECT_TRUE(platform.debug.Contains("Refused to read " + b.path + ": " + b.why));
    }
  }
  EXPECT_TRUE(fs::is_fifo(dir.File("fifo")));
}

}  // namespace
}  // namespace kx
