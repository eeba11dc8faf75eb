// The main window's start-up over the station's session, offscreen on a simulated station: the
// program files checked before and after the settings load, what the settings load tolerates
// (a missing settings file, a part the list does not hold) and what ends the start (a damaged
// settings file, a part list that is missing, a log folder that cannot be made), each shown to
// the operator; a folder with the station's result logs is never seeded with the samples.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kxlib/station.h"
#include "main/gui_test_support.h"
#include "run/run_records.h"

namespace kx {
namespace {

using testing::WindowFixture;

int Count(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

TEST(WindowStartUp, AMissingProgramFileIsReportedBeforeAndAfterTheLoadAndStartStaysOff) {
  for (const char* name : {"GDP.bin", "satatest.bin"}) {
    SCOPED_TRACE(name);
    WindowFixture f(1, {"kxstation"}, std::string("nobin_") + name);
    f.Session();
    std::filesystem::remove(f.dir.File(name));
    gui::MainWindow& w = f.Open();
    ASSERT_EQ(w.StartFailure(), 0);
    const std::string warning = "<WARNING> Can't find file : " + f.dir.File(name);
    EXPECT_EQ(Count(f.ui.Texts(), warning), 2);
    EXPECT_EQ(TheRunRecords().BinFilesOk, 0);
    w.RefreshBtnClick();
    testing::Settle(w);
    EXPECT_FALSE(w.Panel(0)->isHidden());  // the drive is there
    EXPECT_FALSE(w.StartButton()->isEnabled());
  }
}

TEST(WindowStartUp, WithTheProgramFilesThereNothingIsSaidAndStartIsOffered) {
  WindowFixture f(1);
  gui::MainWindow& w = f.Open();
  ASSERT_EQ(w.StartFailure(), 0);
  EXPECT_TRUE(f.ui.Texts().empty()) << f.ui.Texts().front();
  EXPECT_EQ(TheRunRecords().BinFilesOk, 1);
  // The Flash page's channel and bank choices, as the start-up fills them.
  auto* channels = w.Pages()->findChild<QComboBox*>("FlashChanCmBx");
  auto* banks = w.Pages()->findChild<QComboBox*>("FlashBankCmBx");
  ASSERT_NE(channels, nullptr);
  ASSERT_NE(banks, nullptr);
  for (QComboBox* box : {channels, banks}) {
    ASSERT_EQ(box->count(), 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(box->itemText(k), QString::number(k + 1));
  }
  w.RefreshBtnClick();
  testing::Settle(w);
  EXPECT_TRUE(w.StartButton()->isEnabled());
}

// The station's own folder without its settings file: the file's message, the defaults, and the
// file written at the close.
TEST(WindowStartUp, AMissingSettingsFileGivesItsMessageTheDefaultsAndTheFileAtTheClose) {
  WindowFixture f(1, {"kxstation"}, "noini");
  f.Session();
  std::filesystem::remove(f.dir.File("KXMPTOOL.ini"));
  gui::MainWindow& w = f.Open();
  ASSERT_EQ(w.StartFailure(), 0);
  const std::string message = "The " + f.dir.File("KXMPTOOL.ini") +
                              " file cann't be found, and the application will create the file!\n"
                              "The default settings apply.";
  ASSERT_EQ(Count(f.ui.Texts(), message), 1);
  EXPECT_EQ(f.ui.shown.size(), 1u);  // said once
  EXPECT_EQ(f.ui.shown.front().icon, UiPort::Icon::Error);
  EXPECT_EQ(TheStation().SettingBlock.FlashUniName, "WBG");  // the key's default
  EXPECT_EQ(w.Form().CRC32Label.caption, "");
  EXPECT_FALSE(std::filesystem::exists(f.dir.File("KXMPTOOL.ini")));
  EXPECT_TRUE(testing::SettledClose(w));
  const std::string saved = testing::TempDir::Read(f.dir.File("KXMPTOOL.ini"));
  EXPECT_NE(saved.find("[FlashSetting]"), std::string::npos);
  EXPECT_NE(saved.find("ExtFlashFile=Flash.ini"), std::string::npos);
}

// A part the list does not hold: the Flash page shows the list's first part, and nothing
// writes that part over the settings file (START refuses: window_controls_test).
TEST(WindowStartUp, APartTheListDoesNotHoldShowsTheFirstRowAndIsNeverSaved) {
  WindowFixture f(1, {"kxstation"}, "nopart");
  f.SetKey("FlashSetting", "FlashUniName", "NOPE");
  const std::string settings = testing::TempDir::Read(f.dir.File("KXMPTOOL.ini"));
  gui::MainWindow& w = f.Open();
  ASSERT_EQ(w.StartFailure(), 0);
  EXPECT_TRUE(f.ui.Texts().empty()) << f.ui.Texts().front();
  const Station& station = TheStation();
  EXPECT_EQ(w.Form().FlashVendorCmbx.index, 0);
  EXPECT_EQ(w.Form().FlashCodeCmBx.index, 0);
  // The first row's part applied: its flash id is the station's.
  EXPECT_EQ(station.FlashParam.FlashId, station.FlashList.FlashPartTable[0].FlashId);
  EXPECT_TRUE(testing::SettledClose(w));
  EXPECT_EQ(testing::TempDir::Read(f.dir.File("KXMPTOOL.ini")), settings);
}

// The part list is the file the settings name.
TEST(WindowStartUp, ThePartListIsTheFileTheSettingsName) {
  WindowFixture f(1, {"kxstation"}, "otherlist");
  f.Session();
  std::filesystem::rename(f.dir.File("Flash.ini"), f.dir.File("Parts.ini"));
  f.SetKey("FlashSetting", "ExtFlashFile", "Parts.ini");
  gui::MainWindow& w = f.Open();
  EXPECT_EQ(w.StartFailure(), 0);
  EXPECT_GT(w.Form().FlashPartCount, 0);
}

// What ends the start: the message where the operator looks, nothing saved over the files.
TEST(WindowStartUp, AStartThatCannotGoOnShowsWhyAndSavesNothing) {
  const struct {
    const char* name;
    std::function<void(testing::TempDir&)> spoil;
    std::string message;  // after the program folder
  } cases[] = {
      {"damaged settings", [](testing::TempDir& d) { d.Write("KXMPTOOL.ini", ""); },
       "KXMPTOOL.ini: the file is empty"},
      {"damaged timing profile",
       [](testing::TempDir& d) { d.Write("TMC.ini", "notes, no timing sections\n"); },
       "TMC.ini: the file holds none of the sections"},
      {"no part list", [](testing::TempDir& d) { std::filesystem::remove(d.File("Flash.ini")); },
       "/Flash.ini exist!\n"},  // named by its path
      {"malformed part list",
       [](testing::TempDir& d) {
         d.Write("Flash.ini", "[Vendor]\nName00=Nandora\n[Nandora]\nName000=WBG 0x\n");
       },
       "/Flash.ini format correct!\n"},  // named by its path
      {"log folder", [](testing::TempDir& d) { d.Write("log", "a file where the folder goes"); },
       "Cannot create log directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f(1, {"kxstation"}, std::string("fail_") + c.name);
    f.Session();
    c.spoil(f.dir);
    const std::string settings = testing::TempDir::Read(f.dir.File("KXMPTOOL.ini"));
    gui::MainWindow& w = f.Open();
    EXPECT_EQ(w.StartFailure(), console::kExitStartFailed);
    bool shown = false;
    for (const auto& s : f.ui.shown)
      if (s.text.find(c.message) != std::string::npos && s.icon == UiPort::Icon::Error)
        shown = true;
    EXPECT_TRUE(shown) << (f.ui.shown.empty() ? "" : f.ui.shown.back().text);
    EXPECT_FALSE(f.session->Failure().empty());
    EXPECT_TRUE(testing::SettledClose(w));
    EXPECT_EQ(testing::TempDir::Read(f.dir.File("KXMPTOOL.ini")), settings);
  }
}

// A folder with the station's result logs, counters or files is the station's own: it is never
// seeded again, so the serial numbers in its logs are not handed out a second time. A new one
// gets the sample files as they are in tools/station, the settings with the sample product.
TEST(WindowStartUp, OnlyANewFolderGetsTheSampleFiles) {
  const struct {
    const char* name;
    const char* file;  // what the folder holds
    bool seeded;
  } cases[] = {
      {"new", nullptr, true},
      {"result log", "log/20240102_001.txt", false},
      {"plug-in counters", "KXPlugInCount.log", false},
      {"yield counters", "log/KXSSD.log", false},
      {"timing profile", "TMC.ini", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f(1, {"kxstation"}, std::string("seed_") + c.name);
    if (c.file != nullptr) {
      std::filesystem::create_directories(f.dir.File("log"));
      f.dir.Write(c.file, "[TestRecord]\nTotalTestCount=7\n");
    }
    console::StationSession& s = f.Session();
    EXPECT_EQ(s.Seeded(), c.seeded);
    EXPECT_EQ(std::filesystem::exists(f.dir.File("KXMPTOOL.ini")), c.seeded);
    EXPECT_EQ(std::filesystem::exists(f.dir.File("Flash.ini")), c.seeded);
    if (!c.seeded) continue;
    for (const char* file : {"KXMPTOOL.ini", "Flash.ini", "TMC.ini"})
      EXPECT_EQ(testing::TempDir::Read(f.dir.File(file)),
                testing::TempDir::Read(testing::kStationSamples + "/" + file))
          << file;
  }
}

TEST(WindowStartUp, TheFirstStartAsksForThePlugInLimitAndWritesTheCounterFile) {
  WindowFixture f(1, {"kxstation"}, "plugin");
  f.Session(true);
  f.ui.Push(std::optional<std::string>("250"));
  gui::MainWindow& w = f.Open();
  ASSERT_EQ(w.StartFailure(), 0);
  ASSERT_FALSE(f.ui.shown.empty());
  EXPECT_EQ(f.ui.shown.front().caption, "Initiate Max value of PlugInCounter");
  EXPECT_EQ(TheRunRecords().APGlobal.MaxPlugInCount, 250u);
  EXPECT_NE(testing::TempDir::Read(f.dir.File("KXPlugInCount.log")).find("MaxPlugInCount=250"),
            std::string::npos);
}

}  // namespace
}  // namespace kx
