// The simulated station's round as the program runs it (run/testing/station_demo.h), here on the
// fake clock: a new program folder gets the station's files with this product's settings, the
// settings choose the flash part and the drives are built with it, every drive passes, and the
// day's log holds their rows; a second run in the same folder goes on from what the first left.
#include "run/testing/station_demo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run/log_rows.h"
#include "run/run_test_support.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace kx {
namespace {

using testing::DemoOptions;
using testing::kResultField;
using testing::kSerialField;
using testing::Rows;
using testing::TempDir;

const std::string kSamples = std::string(KX_TOOLS) + "/station";

class StationDemo : public ::testing::Test {
 protected:
  StationDemo() {
    testing::CoreApp();
    options_.folder = dir_.File("kx-station");
    options_.drives = 2;
    options_.realTime = false;
  }

  int Run() {
    out_.str("");
    return testing::RunSimulatedStation(options_, kSamples, out_);
  }
  // The rows of the log the run named.
  std::vector<std::vector<std::string>> LogRows() const {
    const std::string text = out_.str();
    const size_t at = text.find("Result log: ");
    if (at == std::string::npos) return {};
    const size_t from = at + 12;
    return Rows(TempDir::Read(text.substr(from, text.find('\n', from) - from)));
  }
  void ExpectPassedRows(const std::vector<std::string>& serials) {
    const auto rows = LogRows();
    ASSERT_EQ(rows.size(), serials.size()) << out_.str();
    for (size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(rows[k][kResultField], "Pass") << out_.str();
      EXPECT_EQ(rows[k][kSerialField].substr(0, 12), serials[k]);
    }
  }

  TempDir dir_{"station_demo"};
  DemoOptions options_;
  std::ostringstream out_;
};

TEST_F(StationDemo, EveryDriveOfANewFolderPasses) {
  ASSERT_EQ(Run(), 0) << out_.str();
  ExpectPassedRows({"KX0000000001", "KX0000000002"});
  const std::string folder = options_.folder + "/";
  EXPECT_EQ(TempDir::Read(folder + "Flash.ini"), TempDir::Read(kSamples + "/Flash.ini"));
  EXPECT_EQ(TempDir::Read(folder + "TMC.ini"), TempDir::Read(kSamples + "/TMC.ini"));
  const std::string settings = TempDir::Read(folder + "KXMPTOOL.ini");
  EXPECT_NE(settings.find("FlashUniName=WBS\n"), std::string::npos) << settings;
  // The settings enable block remapping: the downloads carried code page 3.
  EXPECT_NE(settings.find("RemapEnable=1\n"), std::string::npos);
  // The counters went on past the handed-out numbers.
  EXPECT_NE(settings.find("SerialNum=KX0000000003\n"), std::string::npos);
  const std::string shown = out_.str();
  EXPECT_NE(shown.find("Flash part: WBS (NDR2GS8), 4 channels x 2 banks"), std::string::npos);
  EXPECT_NE(shown.find("  port  2  sim/usbstor/1-2  32 MB\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("port  1  100%"), std::string::npos);
  EXPECT_NE(shown.find("  port  2  Pass  serial KX0000000002  WWN "), std::string::npos);
}

TEST_F(StationDemo, ASecondRunKeepsTheFolderAndGoesOn) {
  ASSERT_EQ(Run(), 0) << out_.str();
  ASSERT_EQ(Run(), 0) << out_.str();
  ExpectPassedRows({"KX0000000001", "KX0000000002", "KX0000000003", "KX0000000004"});
}

// A folder whose own files do not make a round: nothing passes, and the run says why.
TEST_F(StationDemo, AFolderThatMakesNoRoundEndsInOne) {
  const struct {
    const char* name;
    std::string settings;
    const char* shown;
  } cases[] = {
      {"part not in the list", "[FlashSetting]\nFlashUniName=NOPE\n",
       "the flash part NOPE is not in Flash.ini"},
      {"the sample's 8 channels", TempDir::Read(kSamples + "/KXMPTOOL.ini"),
       "Please check total channel's number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(options_.folder);
    std::filesystem::create_directories(options_.folder);
    std::ofstream(options_.folder + "/KXMPTOOL.ini") << c.settings;
    EXPECT_EQ(Run(), 1);
    EXPECT_NE(out_.str().find(c.shown), std::string::npos) << out_.str();
    EXPECT_TRUE(LogRows().empty());
  }
}

TEST(StationDemoArguments, OptionsAndMistakes) {
  const struct {
    std::vector<std::string_view> args;
    std::string folder;
    int drives;  // 0: refused
  } cases[] = {
      {{}, "kx-station", 4},
      {{"--simulated"}, "kx-station", 4},
      {{"--folder", "/tmp/a b", "--simulated", "--drives", "50"}, "/tmp/a b", 50},
      {{"--drives", "1"}, "kx-station", 1},
      {{"--drives", "0"}, "", 0},
      {{"--drives", "51"}, "", 0},
      {{"--drives", "4x"}, "", 0},
      {{"--drives", "-1"}, "", 0},
      {{"--drives"}, "", 0},
      {{"--folder"}, "", 0},
      {{"--folder", ""}, "", 0},
      {{"--gui"}, "", 0},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto options = testing::ParseDemoArguments(c.args, error);
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : std::string(c.args[0]));
    if (c.drives == 0) {
      EXPECT_FALSE(options);
      EXPECT_FALSE(error.empty());
      continue;
    }
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->folder, c.folder);
    EXPECT_EQ(options->drives, c.drives);
  }
}

}  // namespace
}  // namespace kx
