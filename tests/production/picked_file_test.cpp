// Every loader of a file the operator picks, and every reader of a firmware or program image,
// reads only a regular file of at most 16 MB.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "kxlib/bin_header.h"
#include "kxlib/device_options.h"
#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "production/bin_file.h"
#include "production/flash_part_list.h"
#include "production/program_image.h"
#include "production/settings_file.h"
#include "production/timing_profile.h"
#include "support/temp_dir.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

struct Loader {
  const char* name;
  std::function<bool(const std::string&)> load;  // true: the file was read
};

// A folder, a FIFO, a device and a file one byte over the limit that begins with `bigContent`.
class PickedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.Path() / "folder");
    ASSERT_EQ(::mkfifo(dir_.File("fifo").c_str(), 0600), 0);
  }

  void ExpectEveryLoaderRefusesTheBadFiles(const std::string& bigContent,
                                           std::span<const Loader> loaders) {
    dir_.Write("big", bigContent);
    fs::resize_file(dir_.File("big"), platform::kPickedFileMax + 1);
    struct Bad {
      std::string path;
      const char* why;
    };
    const Bad bad[] = {{dir_.File("folder"), "it is a folder"},
                       {"/dev/zero", "it is a device"},
                       {dir_.File("big"), "it is bigger than 16777216 bytes"},
                       {dir_.File("fifo"), "it is a FIFO"}};
    for (const auto& loader : loaders) {
      for (const auto& b : bad) {
        SCOPED_TRACE(std::string(loader.name) + ": " + b.path);
        platform_.debug.Clear();
        EXPECT_FALSE(loader.load(b.path));
        EXPECT_TRUE(platform_.debug.Contains("Refused to read " + b.path + ": " + b.why));
      }
    }
    EXPECT_TRUE(fs::is_fifo(dir_.File("fifo")));
  }

  testing::TempDir dir_{"picked_file"};
  platform::TestPlatform platform_;
  ScopedStation station_;
};

TEST_F(PickedFile, EveryLoaderRefusesWhatIsNoRegularFileOfAtMost16MB) {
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
         const bool read = LoadTimingProfile(path, flash).file == platform::FileReadStatus::Read;
         EXPECT_EQ(flash.IOMode, 0);  // as from a missing file
         return read;
       }},
  };
  ExpectEveryLoaderRefusesTheBadFiles("[Setting]\nTimeOut=1\n", loaders);
}

// A firmware or program image in the bad file's place: its header fields read as from a missing
// file, and nothing of it goes to a drive.
TEST_F(PickedFile, EveryImageReaderRefusesWhatIsNoRegularFileOfAtMost16MB) {
  std::string header(1024, '\0');
  header.replace(768, 4, "GDP_");
  header.replace(772, 10, "G1K2A10B05");  // a program version at 772, a firmware version at 774
  header.replace(800, 4, "08AB");
  header.replace(812, 4, "T72X");
  station_->BeginPortRun(0);
  const Loader loaders[] = {
      {"firmware header",
       [&](const std::string& path) {
         ReadBinHeaderInfo(path, dir_.File("missing"));
         return !station_->BinHeaderInfo.SysFwVersion.empty() ||
                !station_->BinHeaderInfo.ControllerId.empty();
       }},
      {"diagnostic program header",
       [&](const std::string& path) {
         ReadBinHeaderInfo(dir_.File("missing"), path);
         return !station_->BinHeaderInfo.GdpVersion.empty() ||
                !station_->BinHeaderInfo.GdpFlashCode.empty();
       }},
      {"image field",
       [](const std::string& path) {
         std::array<uint8_t, 9> field{};
         return ReadFileBytesAt(path, 774, 8, field);
       }},
      {"program image",
       [](const std::string& path) {
         std::vector<uint8_t> buffer(kProgramImageSize, 0x5C);
         const bool loaded = LoadProgramImage(0, buffer, path, 0);
         EXPECT_EQ(buffer, std::vector<uint8_t>(kProgramImageSize, 0x5C));
         return loaded;
       }},
  };
  ExpectEveryLoaderRefusesTheBadFiles(header, loaders);
}

}  // namespace
}  // namespace kx
