// The program in process, on the fake clock: the command line, the start-up on a simulated
// station from a description file, the headless round with a new or an existing program folder,
// records that cannot be written, malformed settings files and a second station on the folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "kxlib/station.h"
#include "platform/folder_lock.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/faulty_file_ops.h"
#include "production/ini_text.h"
#include "run/log_rows.h"
#include "run/production_console.h"
#include "run/result_log.h"
#include "run/run_records.h"
#include "run/run_test_support.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace kx::app {
namespace {

using kx::testing::NamedRow;
using kx::testing::NamedRows;
using kx::testing::TempDir;

const std::string kSamples = std::string(KX_TOOLS) + "/station";
constexpr char kTwoDrives[] = "hub front 4\ndrive front 1\ndrive front 2\n";

class Program : public ::testing::Test {
 protected:
  Program() {
    kx::testing::CoreApp();
    folder_ = dir_.File("kx-station");
    description_ = dir_.Write("station.sim", kTwoDrives);
  }

  // One run of the program as a fresh process would make it: a station and run records of
  // its own.
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    ScopedStation station;
    ScopedRunRecords records;
    platform::FakeClock clock;
    const std::vector<std::string_view> views(args.begin(), args.end());
    return RunProgram(views, kSamples, out_, err_, &clock, &clock);
  }
  int RunRound() { return Run({"--simulate", description_, "--folder", folder_, "--headless"}); }

  // The rows the run printed as this round's.
  // The rows under their columns' names: the log's columns are the product's test-item list.
  std::vector<NamedRow> ShownRows() const {
    const std::string text = out_.str();
    const size_t at = text.find("Result log: ");
    if (at == std::string::npos) return {};
    return NamedRows(text.substr(text.find('\n', at) + 1));
  }
  std::vector<NamedRow> LogRows() const {
    const std::string text = out_.str();
    const size_t at = text.find("Result log: ");
    if (at == std::string::npos) return {};
    const size_t from = at + 12;
    return NamedRows(TempDir::Read(text.substr(from, text.find('\n', from) - from)));
  }
  std::string LogName() const {
    const std::string text = out_.str();
    const size_t at = text.find("Result log: ");
    if (at == std::string::npos) return {};
    return text.substr(at + 12, text.find('\n', at) - at - 12);
  }
  static std::vector<std::string> Serials(const std::vector<NamedRow>& rows) {
    std::vector<std::string> serials;
    for (const auto& row : rows) serials.push_back(row.at("SerialNumber").substr(0, 12));
    return serials;
  }
  std::string Settings() const { return TempDir::Read(folder_ + "/KXMPTOOL.ini"); }

  TempDir dir_{"app_program"};
  std::string folder_;
  std::string description_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(Program, ANewFolderGetsTheSampleFilesAndEveryDrivePasses) {
  ASSERT_EQ(RunRound(), kExitPassed) << out_.str() << err_.str();
  const auto rows = LogRows();
  ASSERT_EQ(rows.size(), 2u) << out_.str();
  for (const auto& row : rows) EXPECT_EQ(row.at("Result"), "Pass");
  EXPECT_EQ(Serials(rows), (std::vector<std::string>{"KX0000000001", "KX0000000002"}));
  EXPECT_EQ(TempDir::Read(folder_ + "/Flash.ini"), TempDir::Read(kSamples + "/Flash.ini"));
  EXPECT_EQ(TempDir::Read(folder_ + "/TMC.ini"), TempDir::Read(kSamples + "/TMC.ini"));
  EXPECT_NE(Settings().find("FlashUniName=WBS\n"), std::string::npos);
  EXPECT_NE(Settings().find("SerialNum=KX0000000003\n"), std::string::npos);
  const std::string shown = out_.str();
  EXPECT_NE(shown.find("Flash part: WBS (NDR2GS8), 4 channels x 2 banks"), std::string::npos);
  EXPECT_NE(shown.find("  port  2  sim/usbstor/1-2  32 MB\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("port  1  100%"), std::string::npos);
  EXPECT_NE(shown.find("  port  2  Pass  serial KX0000000002  WWN "), std::string::npos);
  EXPECT_NE(shown.find("Passed 2, failed 0, time "), std::string::npos);
  // START's checks are said before the round's progress.
  const size_t checking = shown.find("Checking the drives before the round ...\n");
  EXPECT_NE(checking, std::string::npos) << shown;
  EXPECT_LT(checking, shown.find("port  1  100%"));
  EXPECT_TRUE(err_.str().empty()) << err_.str();
}

// The test items the operator saved are the ones the next start runs: the simulated station
// keeps them as the machine's station does (one of them the simulated drives fail).
TEST_F(Program, TheOperatorsTestItemsAreRunAfterARestart) {
  ASSERT_EQ(RunRound(), kExitPassed) << out_.str() << err_.str();  // a new folder: seeded
  EXPECT_NE(out_.str().find("START: 7 test items"), std::string::npos) << out_.str();
  for (const auto& row : LogRows()) EXPECT_EQ(row.at("R/W"), "Pass");  // R/W Test
  // The operator's save: no R/W test, the temperature checked (up to 70 degrees).
  IniText saved(Settings());
  saved.SetIniString("TestItems", "EnRWTest", "0");
  saved.SetIniString("TestItems", "EnCheckTemperature", "1");
  saved.SetIniString("TestItems", "CheckMaxTemperatureValue", "70");
  std::ofstream(folder_ + "/KXMPTOOL.ini", std::ios::binary | std::ios::trunc) << saved.Text();
  ASSERT_EQ(RunRound(), kExitPassed) << out_.str() << err_.str();
  EXPECT_NE(out_.str().find("START: 7 test items"), std::string::npos) << out_.str();
  const auto rows = ShownRows();
  ASSERT_EQ(rows.size(), 2u) << out_.str();
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("R/W"), "----");
    EXPECT_EQ(row.at("CheckTemper"), "Pass");  // Check Temperature
    EXPECT_EQ(row.at("Result"), "Pass");
  }
  // Written back after START as the operator left them.
  EXPECT_NE(Settings().find("EnRWTest=0\n"), std::string::npos);
  EXPECT_NE(Settings().find("EnCheckTemperature=1\n"), std::string::npos);

  // An item no drive passes with these settings (a maximum LBA of 0) is run all the same, and
  // fails the drives with its code.
  IniText maxLba(Settings());
  maxLba.SetIniString("TestItems", "EnSetMaxLBA", "1");
  std::ofstream(folder_ + "/KXMPTOOL.ini", std::ios::binary | std::ios::trunc) << maxLba.Text();
  EXPECT_EQ(RunRound(), kExitDriveFailed) << out_.str() << err_.str();
  for (const auto& row : ShownRows()) EXPECT_EQ(row.at("Result"), "J02") << out_.str();
}

// A later run goes on with the serial numbers, the log and the yield counters the earlier ones
// kept, under the one header of the day's log. Rows number from the yield total before the
// round less the drives found (the second round of a day numbers from 1 again, the third on).
TEST_F(Program, ASecondRunGoesOnAndShowsOnlyItsOwnRows) {
  ASSERT_EQ(RunRound(), kExitPassed) << out_.str() << err_.str();
  ASSERT_EQ(RunRound(), kExitPassed) << out_.str() << err_.str();
  EXPECT_EQ(Serials(ShownRows()), (std::vector<std::string>{"KX0000000003", "KX0000000004"}));
  EXPECT_EQ(LogRows().size(), 4u);
  ASSERT_EQ(RunRound(), kExitPassed) << out_.str() << err_.str();
  const auto rows = ShownRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("No."), "000003");
  EXPECT_EQ(rows[1].at("No."), "000004");
  const std::string log = TempDir::Read(LogName());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 7) << log;
  const std::string yield = TempDir::Read(folder_ + "/log/KXSSD.log");
  EXPECT_NE(yield.find("TotalTestCount=6"), std::string::npos) << yield;
  EXPECT_NE(yield.find("NumberOfPass=6"), std::string::npos) << yield;
}

// A drive found and selected that stops answering before the round (port 3's INQUIRY answers
// the refresh, then fails every time) is named as not tested; the run is no pass.
TEST_F(Program, ADriveThatStopsAnsweringBeforeTheRoundIsNamedAsNotTested) {
  description_ = dir_.Write("five.sim",
                            "hub front 5\n"
                            "drive front 1\ndrive front 2\ndrive front 3\ndrive front 4\n"
                            "drive front 5\n"
                            "fault front 3 delay opcode 0x12 times 1 delay 1\n"
                            "fault front 3 failed opcode 0x12 times 0\n");
  EXPECT_EQ(RunRound(), kExitDriveFailed) << out_.str() << err_.str();
  const std::string shown = out_.str();
  EXPECT_NE(shown.find("  port  3  sim/"), std::string::npos) << shown;  // found by the refresh
  EXPECT_NE(shown.find("  port  3  Not tested: not ready (the drive stopped answering before the "
                       "round)\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Passed 4, not tested 1, failed 0, time "), std::string::npos) << shown;
  EXPECT_NE(shown.find("Station: These drives were not tested:\nport 3: "), std::string::npos)
      << shown;
  EXPECT_EQ(LogRows().size(), 4u);
}

// Serial numbers scanned into the window's input box cannot be scanned headless: the run says so
// before it asks any drive, and hands out nothing.
TEST_F(Program, BarCodeModeIsRefusedBeforeAnyDriveIsAsked) {
  ASSERT_EQ(RunRound(), kExitPassed) << out_.str() << err_.str();
  const std::string log = LogName();
  IniText barCode(Settings());
  barCode.SetIniString("Setting", "EnBarCode", "1");
  std::ofstream(folder_ + "/KXMPTOOL.ini", std::ios::binary | std::ios::trunc) << barCode.Text();
  const std::string before = Settings();
  EXPECT_EQ(RunRound(), kExitStartRefused) << out_.str() << err_.str();
  EXPECT_EQ(err_.str(), "kxstation: the settings " + folder_ +
                            "/KXMPTOOL.ini scan each drive's serial number (EnBarCode=1), which a "
                            "headless run cannot: scan them in the main window, or set "
                            "EnBarCode=0 for a headless run\n");
  EXPECT_EQ(out_.str().find("Drives found"), std::string::npos) << out_.str();
  EXPECT_EQ(Settings(), before);
  EXPECT_EQ(NamedRows(TempDir::Read(log)).size(), 2u);
}

// A round whose records cannot be written is not a pass, and the drives without a row are not
// counted in the yield.
TEST_F(Program, TheLogCannotBeWritten) {
  ASSERT_EQ(RunRound(), kExitPassed) << out_.str() << err_.str();
  const std::string counted = Settings();
  const std::string log = LogName();
  // The day's log cannot be opened: its name is taken by a folder.
  std::filesystem::remove(log);
  std::filesystem::create_directory(log);
  EXPECT_EQ(RunRound(), kExitRecordFailed) << out_.str();
  EXPECT_NE(err_.str().find("kxstation: " + std::string(kLogOpenFailedText)), std::string::npos)
      << err_.str();
  EXPECT_NE(out_.str().find("  port  1  Not recorded (Pass)  serial KX0000000003"),
            std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("Passed 0, not recorded 2, failed 0, time "), std::string::npos)
      << out_.str();
  for (const char* key : {"TotalTestCount=", "NumberOfPass="}) {
    const auto value = [&](const std::string& text) {
      const size_t at = text.find(key);
      return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    EXPECT_EQ(value(Settings()), value(counted)) << key;
  }
  // A drive that failed counts as failed, whether or not its row is in the log; the message
  // names the log that cannot be opened.
  description_ = dir_.Write("failing.sim",
                            std::string(kTwoDrives) + "fault front 2 failed opcode 0x2a times 0\n");
  EXPECT_EQ(RunRound(), kExitRecordFailed) << out_.str();
  EXPECT_NE(out_.str().find("  port  2  Not recorded (Fail)  E00 R/W Test Fail  serial "),
            std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("Passed 0, not recorded 1, failed 1, time "), std::string::npos)
      << out_.str();
  EXPECT_NE(err_.str().find("kxstation: " + std::string(kLogOpenFailedText) +
                            "\nkxstation: " + log + "\n"),
            std::string::npos)
      << err_.str();
}

// The disk fills up after the first row: the drive without its row is not recorded, whatever
// its result, and is counted apart from the passes.
TEST_F(Program, ADriveWhoseRowIsNotWrittenIsNotRecorded) {
  ASSERT_EQ(RunRound(), kExitPassed) << out_.str() << err_.str();
  // Writes into the day's log fail once it has taken one more row.
  {
    const platform::FileFullAfterWrites disk(LogName(), 1);
    EXPECT_EQ(RunRound(), kExitRecordFailed) << out_.str() << err_.str();
  }
  const std::string shown = out_.str();
  EXPECT_NE(shown.find("  port  1  Pass  serial KX0000000003"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  port  2  Not recorded (Pass)  serial KX0000000004"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Passed 1, not recorded 1, failed 0, time "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Station: "), std::string::npos) << shown;
  // What failed is named: the rows the log refused, the log's path and the drive.
  EXPECT_NE(
      err_.str().find("kxstation: " + std::string(kRowsRefusedText) + LogName() + " (port 2)"),
      std::string::npos)
      << err_.str();
}

// The plug-in counter file written after the round cannot be written (its name is taken by a
// folder): the operator is told and the round is no pass, though every drive passed.
TEST_F(Program, ThePlugInCountersCannotBeWritten) {
  ASSERT_EQ(RunRound(), kExitPassed) << out_.str() << err_.str();
  const std::string counters = folder_ + "/KXPlugInCount.log";
  std::filesystem::remove(counters);
  std::filesystem::create_directory(counters);
  EXPECT_EQ(RunRound(), kExitRecordFailed) << out_.str();
  EXPECT_NE(err_.str().find("kxstation: " + std::string(kPlugInSaveFailedText) + counters + "."),
            std::string::npos)
      << err_.str();
  EXPECT_EQ(ShownRows().size(), 2u) << out_.str();
}

TEST_F(Program, TheCountersCannotBeSaved) {
  ASSERT_EQ(RunRound(), kExitPassed) << out_.str() << err_.str();
  {
    platform::FaultyFileOps ops;
    ops.fail_rename = true;  // the settings file is replaced by a rename
    EXPECT_EQ(RunRound(), kExitRecordFailed) << out_.str();
  }
  EXPECT_NE(err_.str().find(kCounterSaveFailedText), std::string::npos) << err_.str();
  EXPECT_TRUE(ShownRows().empty());
  // Nothing was handed out: the next round goes on from the same numbers.
  ASSERT_EQ(RunRound(), kExitPassed) << out_.str() << err_.str();
  EXPECT_EQ(Serials(ShownRows()), (std::vector<std::string>{"KX0000000003", "KX0000000004"}));
}

// A new folder that refuses the sample files (read-only, full): the folder is named as what
// refused them, not the sample being copied.
TEST_F(Program, AFolderThatRefusesTheSampleFilesIsNamed) {
  {
    platform::FaultyFileOps ops;
    ops.fail_after_bytes = 0;
    ops.error = EROFS;
    EXPECT_EQ(RunRound(), kExitSetup) << out_.str();
  }
  EXPECT_EQ(err_.str(), "kxstation: the program folder " + folder_ +
                            "/ refused Flash.ini: Read-only file system\n");
  EXPECT_EQ(out_.str().find("START"), std::string::npos);
}

TEST_F(Program, ASecondStationOnTheFolderIsRefused) {
  std::filesystem::create_directories(folder_);
  const platform::FolderLock first(folder_);
  ASSERT_TRUE(first.Held()) << first.Error();
  EXPECT_EQ(RunRound(), kExitFolderLocked);
  EXPECT_EQ(err_.str(),
            "kxstation: another station is running on the program folder " + folder_ + "\n");
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/KXMPTOOL.ini"));
}

// Settings files that make no round: the file is named with the reason, and nothing runs.
TEST_F(Program, MalformedSettingsFilesAreNamedWithTheirReason) {
  const std::string sample = TempDir::Read(kSamples + "/KXMPTOOL.ini");
  const struct {
    const char* name;
    std::string settings;
    std::string reason;
  } cases[] = {
      {"empty", "", "KXMPTOOL.ini: the file is empty"},
      {"binary",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0",
                   10),
       "KXMPTOOL.ini: the file holds binary data (byte 0x7F at offset 0)"},
      {"garbage", "this is not a settings file\nat all\n",
       "KXMPTOOL.ini: the file holds none of the sections [Setting], [TestItems]"},
      {"cut mid-line", sample.substr(0, sample.size() - 3),
       "KXMPTOOL.ini: the file ends in the middle of line"},
      {"cut at a line end", sample.substr(0, sample.find("[FlashSetting]")),
       "KXMPTOOL.ini: the file lacks [FlashSetting], [FwSetting], which the station always "
       "writes"},
      // The key, the value as written and the range.
      {"out of range", "[FlashSetting]\nChannel=300\n",
       "KXMPTOOL.ini: Channel=300 in [FlashSetting] is out of range (1..8)"},
      {"no channel", "[FlashSetting]\nChannel=0\n",
       "KXMPTOOL.ini: Channel=0 in [FlashSetting] is out of range (1..8)"},
      {"channels not a number", "[FlashSetting]\nChannel=abc\n",
       "KXMPTOOL.ini: Channel=abc in [FlashSetting] is out of range (1..8)"},
      {"channels past any number", "[FlashSetting]\nChannel=4294967300\n",
       "KXMPTOOL.ini: Channel=4294967300 in [FlashSetting] is out of range (1..8)"},
      {"too many banks", "[FlashSetting]\nBank=99\n",
       "KXMPTOOL.ini: Bank=99 in [FlashSetting] is out of range (1..8)"},
      {"two values out of range", "[FlashSetting]\nChannel=300\nBank=999\n",
       "in [FlashSetting] is out of range (1..8)\nkxstation: " + folder_ +
           "/KXMPTOOL.ini: Bank=999 in [FlashSetting] is out of range (1..8)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    for (const char* file : {"Flash.ini", "TMC.ini"})
      std::filesystem::copy_file(kSamples + "/" + file, folder_ + "/" + file);
    std::ofstream(folder_ + "/KXMPTOOL.ini", std::ios::binary) << c.settings;
    EXPECT_EQ(RunRound(), kExitSetup) << out_.str();
    EXPECT_TRUE(err_.str().starts_with("kxstation: ")) << err_.str();
    EXPECT_NE(err_.str().find(c.reason), std::string::npos) << err_.str();
    EXPECT_EQ(out_.str().find("START"), std::string::npos);
  }
}

// A timing profile that is there but damaged ends the start as a damaged settings file does,
// named with its reason (a missing one is tolerated: below).
TEST_F(Program, ADamagedTimingProfileIsNamedWithItsReason) {
  const std::string sample = TempDir::Read(kSamples + "/TMC.ini");
  const struct {
    const char* name;
    std::string profile;
    std::string reason;
  } cases[] = {
      {"empty", "", "TMC.ini: the file is empty"},
      {"binary",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0",
                   10),
       "TMC.ini: the file holds binary data (byte 0x7F at offset 0)"},
      {"no sections", "some notes\nof an engineer\n",
       "TMC.ini: the file holds none of the sections"},
      {"cut mid-line", sample.substr(0, sample.size() - 3),
       "TMC.ini: the file ends in the middle of line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    ASSERT_EQ(RunRound(), kExitPassed) << out_.str() << err_.str();
    std::ofstream(folder_ + "/TMC.ini", std::ios::binary | std::ios::trunc) << c.profile;
    EXPECT_EQ(RunRound(), kExitSetup) << out_.str();
    EXPECT_TRUE(err_.str().starts_with("kxstation: " + folder_ + "/TMC.ini: ")) << err_.str();
    EXPECT_NE(err_.str().find(c.reason), std::string::npos) << err_.str();
    EXPECT_EQ(std::ranges::count(err_.str(), '\n'), 1) << err_.str();  // said once
    EXPECT_EQ(out_.str().find("START"), std::string::npos);
  }
}

// Only a new folder gets the sample files. A station's own folder missing a file goes on as the
// settings load tolerates it: without its settings file on the defaults (the round is then
// START's to refuse), without its timing profile on the part's own timings; without its part
// list the start ends with the load's message.
TEST_F(Program, AnExistingFolderMissingAFileIsNeverSeeded) {
  const struct {
    const char* missing;
    int exitCode;
    std::string err;
    std::string out;
  } cases[] = {
      {"Flash.ini", kExitSetup,
       "kxstation: Please make sure the flash file " + folder_ + "/Flash.ini exist!\n", ""},
      {"TMC.ini", kExitPassed, "", "Passed 2, failed 0"},
      // Said once, with the file's path and that the defaults apply (which START refuses).
      {"KXMPTOOL.ini", kExitStartRefused,
       "kxstation: The " + folder_ +
           "/KXMPTOOL.ini file cann't be found, and the application will create the file!\n"
           "kxstation: The default settings apply.\n"
           "kxstation: Please check total channel's number, only support 1, 2, 3, and 4 "
           "channel\n",
       "START: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    std::filesystem::remove_all(folder_);
    ASSERT_EQ(RunRound(), kExitPassed) << out_.str() << err_.str();
    std::filesystem::remove(folder_ + "/" + c.missing);
    EXPECT_EQ(RunRound(), c.exitCode) << out_.str() << err_.str();
    EXPECT_EQ(err_.str(), c.err);
    EXPECT_NE(out_.str().find(c.out), std::string::npos) << out_.str();
    EXPECT_EQ(out_.str().find("sample files"), std::string::npos);
    if (std::string(c.missing) != "KXMPTOOL.ini") {
      EXPECT_FALSE(std::filesystem::exists(folder_ + "/" + c.missing));
    }
  }
}

// A folder that holds only the station's result logs is its own: no sample settings (whose
// first serial number is already in those logs), and the start ends for want of a part list.
TEST_F(Program, AFolderWithResultLogsButNoSettingsIsNotSeeded) {
  std::filesystem::create_directories(folder_ + "/log");
  std::ofstream(folder_ + "/log/20240102_001.txt") << "a day's rows\n";
  EXPECT_EQ(RunRound(), kExitSetup) << out_.str();
  EXPECT_EQ(err_.str(), "kxstation: The " + folder_ +
                            "/KXMPTOOL.ini file cann't be found, and the application will create "
                            "the file!\nkxstation: The default settings apply.\n"
                            "kxstation: Please make sure the flash file " +
                            folder_ + "/Flash.ini exist!\n");
  for (const char* file : {"KXMPTOOL.ini", "Flash.ini", "TMC.ini"})
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/" + file)) << file;
}

// Settings that would change what the station does to the drives without the operator's word:
// a part the list does not hold (START refuses the round), values the station cannot take as
// written and a file cut short before a section (the start ends), each said in one line naming
// the file and what is wrong. A file cut within its last section is said with the keys it lacks,
// whose defaults apply (here the SPI flash the drives have, which START then finds). No round
// runs and the settings file is the same, byte for byte, at the program's end.
TEST_F(Program, SettingsThatWouldChangeTheProductSilentlyAreRefused) {
  ASSERT_EQ(RunRound(), kExitPassed) << out_.str() << err_.str();  // a new folder: seeded
  const std::string seeded = Settings();
  const std::string file = folder_ + "/KXMPTOOL.ini";
  const auto replaced = [&seeded](const std::string& line, const std::string& by) {
    std::string text = seeded;
    return text.replace(text.find(line), line.size(), by);
  };
  const auto cutBefore = [&seeded](const std::string& line) {
    return seeded.substr(0, seeded.find(line));
  };
  const struct {
    const char* name;
    std::string settings;
    int status;
    std::string err;  // each line after "kxstation: " + the file's path
  } cases[] = {
      {"a part the list does not hold", replaced("FlashUniName=WBS\n", "FlashUniName=NOPE\n"),
       kExitStartRefused,
       ": FlashUniName=NOPE in [FlashSetting] names no part of the flash part list " + folder_ +
           "/Flash.ini: choose the part on the Flash page or load another settings file"},
      {"a negative time-out", replaced("TimeOut=200\n", "TimeOut=-5\n"), kExitSetup,
       ": TimeOut=-5 in [Setting] is out of range (0..35791)"},
      {"a time-out no watchdog holds", replaced("TimeOut=200\n", "TimeOut=40000\n"), kExitSetup,
       ": TimeOut=40000 in [Setting] is out of range (0..35791)"},
      {"a speed limit IDENTIFY has no code for",
       replaced("[DeviceSetting]\n", "[DeviceSetting]\nLimitSATASpeed=4\n"), kExitSetup,
       ": LimitSATASpeed=4 in [DeviceSetting] is out of range (0..3)"},
      {"cut before a section", cutBefore("[FwSetting]\n"), kExitSetup,
       ": the file lacks [FwSetting], which the station always writes: it was cut short or is "
       "not a whole settings file"},
      {"cut before its last line", cutBefore("EnSPI=1\n"), kExitStartRefused,
       ": the file lacks keys the station always writes ([FwSetting] EnSPI): their defaults "
       "apply\nkxstation: Missmatch between EnSPI and SSD."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.settings;
    EXPECT_EQ(RunRound(), c.status) << out_.str();
    EXPECT_EQ(err_.str(), "kxstation: " + file + c.err + "\n");
    EXPECT_TRUE(ShownRows().empty()) << out_.str();
    EXPECT_EQ(Settings(), c.settings);
  }
}

// A part list that does not read is named with its path.
TEST_F(Program, AMalformedPartListIsNamedWithItsPath) {
  ASSERT_EQ(RunRound(), kExitPassed) << out_.str() << err_.str();  // a new folder: seeded
  std::ofstream(folder_ + "/Flash.ini", std::ios::binary | std::ios::trunc)
      << "[Vendor]\nName00=Nandora\n[Nandora]\nName000=WBS, NDR2GS8\n";
  EXPECT_EQ(RunRound(), kExitSetup) << out_.str();
  EXPECT_EQ(err_.str(), "kxstation: Please make sure the flash file " + folder_ +
                            "/Flash.ini format correct!\n");
}

TEST_F(Program, AFolderWhoseSettingsStartRefusesEndsAsRefused) {
  std::filesystem::create_directories(folder_);
  for (const char* file : {"Flash.ini", "TMC.ini"})
    std::filesystem::copy_file(kSamples + "/" + file, folder_ + "/" + file);
  std::filesystem::copy_file(std::string(KX_FIXTURES) + "/settings/default_KXMPTOOL.ini",
                             folder_ + "/KXMPTOOL.ini");
  // The default 8 channels: START refuses the round, and says why where errors go; no row
  // was written, so neither results nor a log are shown.
  EXPECT_EQ(RunRound(), kExitStartRefused);
  EXPECT_EQ(err_.str(),
            "kxstation: Please check total channel's number, only support 1, 2, 3, and 4 "
            "channel\n");
  EXPECT_EQ(out_.str().find("Result log:"), std::string::npos) << out_.str();
  EXPECT_EQ(out_.str().find("Results:"), std::string::npos) << out_.str();
}

TEST_F(Program, CommandLine) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // the start of what it prints
    std::string err;
  } cases[] = {
      {{"--help"}, kExitPassed, "usage: kxstation ", ""},
      {{"--version"}, kExitPassed, "kxstation 0.1.0\n", ""},
      {{"--bogus"}, kExitUsage, "", "kxstation: unknown option: --bogus\nusage: kxstation "},
      {{"bogus"}, kExitUsage, "", "kxstation: unknown option: bogus\nusage: kxstation "},
      // The main window's switches are left to it.
      {{"ClearInitFunc", "InitFunc3", "AutoExecuteQuit", "--help"}, kExitPassed, "usage: ", ""},
      {{"--folder"}, kExitUsage, "", "kxstation: --folder needs a value\n"},
      {{"--folder="}, kExitUsage, "", "kxstation: --folder needs a value\n"},
      {{"--help=yes"}, kExitUsage, "", "kxstation: --help takes no value\n"},
      {{"--simulate=" + dir_.File("none.sim"), "--folder=" + dir_.File("f"), "--headless"},
       kExitSetup,
       "",
       "kxstation: " + dir_.File("none.sim") + ": no such file\n"},
      {{"--simulate", dir_.Write("bad.sim", "hub a 4\ndrive a 9\n"), "--folder", dir_.File("f"),
        "--headless"},
       kExitSetup,
       "",
       "kxstation: " + dir_.File("bad.sim") + ": line 2: port \"9\" is not a port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(Run(c.args), c.exitCode);
    EXPECT_TRUE(out_.str().starts_with(c.out)) << out_.str();
    EXPECT_TRUE(err_.str().starts_with(c.err)) << err_.str();
  }
}

}  // namespace
}  // namespace kx::app
