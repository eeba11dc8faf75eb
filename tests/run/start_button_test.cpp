// START's checks on a simulated station: each refusal with its message and nothing run or saved,
// the rounds START skips (no item, a missing firmware file), the SATA speeds it takes, the SPI
// state of the first drive against EnSPI, batch mode without a repeat count and the automatic
// quit.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>

#include "run/real_steps_rig.h"
#include "run/run_test_support.h"
#include "run/testing/station_rig.h"
#include "support/temp_dir.h"

namespace kx {
namespace {

using testing::StationRig;
using testing::TempDir;

class StartTest : public ::testing::Test {
 protected:
  // The rig takes its folder from Options(), which reads dir and makes the core application before
  // the rig is built. Item 8 is enabled because START runs no round when every item is off.
  StartTest() : rig(Options()) { rig.Settings().TestItemEnable[8] = 1; }
  StationRig::Options Options() {
    testing::CoreApp();
    StationRig::Options o;
    o.folder = dir.Path().string();
    return o;
  }
  // The file's existence stands for a save, which holds as long as the test has not put a file
  // there itself; the save gate test does so and compares the contents instead.
  bool SettingsSaved() { return std::filesystem::exists(rig.Console().Paths.IniPath); }
  // One recorded download on one port is enough. The steps are asked rather than the port results,
  // since a refusal can clear those.
  bool AnyWorkerRan() {
    for (int port = 0; port < rig.Drives(); ++port)
      if (!rig.Steps().Downloads(port).empty()) return true;
    return false;
  }

  // Must stay declared before rig: members are built in declaration order and Options() already
  // uses dir. Destruction runs the other way round, so the folder outlives the rig.
  TempDir dir{"start"};
  StationRig rig;
};

struct Refusal {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture; they reach settings,
  // controls and scripted steps through the rig passed in.
  void (*setup)(StationRig&);
  // Held without the leading ": ", which the test adds before it compares.
  const char* message;
};

class StartRefusal : public StartTest, public ::testing::WithParamInterface<Refusal> {};

// The whole message list is compared, so an extra message fails a case just as a wrong one does.
// Each setup therefore has to trip a single check and leave the others satisfied.
TEST_P(StartRefusal, ShowsItsMessageAndRunsAndSavesNothing) {
  GetParam().setup(rig);
  rig.Start();
  EXPECT_EQ(rig.Window().messages,
            std::vector<std::string>{std::string(": ") + GetParam().message});
  EXPECT_FALSE(AnyWorkerRan());
  EXPECT_FALSE(SettingsSaved());
  EXPECT_FALSE(rig.Window().locked);
  EXPECT_EQ(rig.Records().RunInProgress, 0);
}

// GoogleTest builds the test names from these case names, so they must be unique and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Checks, StartRefusal,
    ::testing::Values(
        Refusal{"Capacity", [](StationRig& r) { r.Settings().Capacity = 3; },
                "Please make sure the Flash parameter selection!"},
        Refusal{"Channels", [](StationRig& r) { r.Settings().Channel = 8; },
                "Please check total channel's number, only support 1, 2, 3, and 4 channel"},
        Refusal{"Banks", [](StationRig& r) { r.Settings().Bank = 3; },
                "Please check total bank's number, only support 1, 2, and 4 bank"},
        Refusal{"SerialLengthWithTwoFiles",
                [](StationRig& r) {
                  // The SATA image is chosen already, so ticking the USB one makes two files. A
                  // length of 11 is one below 12, which the file list test gets accepted.
                  r.Console().Controls.UsbBinChk = true;
                  r.Settings().SNLength = 11;
                },
                "When mptool download SATA and USB codes to flash simultaneously, the length of "
                "SN is'nt less than 12"},
        Refusal{"EmptyBarCodesAreNotUnique", [](StationRig& r) { r.Settings().EnBarCode = 1; },
                "The SN isn't unique"},
        Refusal{"NtfsPartition", [](StationRig& r) { r.Steps().Fail("HasNtfsPartition", 2); },
                "Please remove the #3 SSD's disk partition (NTFS) before initialize the SSD."},
        Refusal{"ReserveShares",
                [](StationRig& r) {
                  // Here ResPercentage is the smaller of the two; in the next case it is the
                  // larger, and both end in the same message.
                  r.Settings().ResPercentage = 40;
                  r.Settings().DefPercentage = 50;
                },
                "Please adjust the ResPercentage and DefPercentage values!"},
        Refusal{"ReserveRange",
                [](StationRig& r) {
                  // 68 - 48 = 20, one less than the DiffRatioRange of 21.
                  r.Settings().ResPercentage = 68;
                  r.Settings().DefPercentage = 48;
                  r.Settings().DiffRatioRange = 21;
                },
                "Please adjust the ResPercentage and DefPercentage values!"},
        Refusal{"NoFirmwareFile", [](StationRig& r) { r.Console().Controls.SataBinChk = false; },
                "At lease one bin file needed!"},
        Refusal{"PagesPerBlockForTwoFiles",
                [](StationRig& r) {
                  // SNLength 12 satisfies the serial length check for two files, so that the block
                  // size is what refuses: 64 pages are too few, while the file list test passes
                  // with 128.
                  r.Console().Controls.UsbBinChk = true;
                  r.Settings().SNLength = 12;
                  r.TheRigStation().FlashParam.PagesPerBlock = 64;
                },
                "The Block Page number of flash is too small, then MP can't download SATA and "
                "USB codes simultaneously"}),
    [](const auto& info) { return std::string(info.param.name); });

// Item 8 goes back to ItemOff because "Download" is in the item list, and item 21 keeps its
// failure because its name is not. The port's final result is cleared whatever the list holds.
TEST_F(StartTest, TheCapacityRefusalClearsTheResultsOfThePortsWithADevice) {
  rig.Record(1).ItemStatus[8] = ItemPass;
  rig.Record(1).ItemStatus[21] = ItemFail;
  rig.Record(1).FinalResult = RunPass;
  rig.Console().Controls.TestItemList = {"Download"};
  rig.Settings().Capacity = 3;
  rig.Start();
  EXPECT_EQ(rig.Record(1).ItemStatus[8], ItemOff);
  EXPECT_EQ(rig.Record(1).ItemStatus[21], ItemFail);  // not in the list
  EXPECT_EQ(rig.Record(1).FinalResult, RunNone);
}

// Channel 8 and bank 3 are the values the refusal table uses, so the special mode alone makes the
// difference for them. EnNoCheckPartition does the same for the scripted NTFS answer on port 2.
TEST_F(StartTest, TheSpecialModeAcceptsAnyChannelsAndBanksAndNtfsCanBeAllowed) {
  rig.Records().APGlobal.SpecialMode = 1;
  rig.Settings().Channel = 8;
  rig.Settings().Bank = 3;
  rig.Settings().EnNoCheckPartition = 1;
  rig.Steps().Fail("HasNtfsPartition", 2);
  rig.Start();
  EXPECT_TRUE(rig.Window().messages.empty());
  EXPECT_TRUE(AnyWorkerRan());
  EXPECT_TRUE(SettingsSaved());
}

// Three STARTs on one rig, with the quit count adding up: 1 after the round without an item, 2
// after the missing file, and still 2 after a refused check. A skipped round counts as an end of
// the run, a refusal does not.
TEST_F(StartTest, NoItemOrAMissingFirmwareFileRunsNoRoundAndLeavesStartEnabled) {
  rig.Records().APGlobal.AutoExecuteQuit = 1;
  rig.Settings().TestItemEnable.fill(0);
  rig.Start();
  EXPECT_TRUE(rig.Window().messages.empty());
  EXPECT_FALSE(SettingsSaved());
  EXPECT_TRUE(rig.Window().startEnabled);
  EXPECT_EQ(rig.Window().quits, 1);  // the automatic quit comes also without a round

  rig.Settings().TestItemEnable[8] = 1;
  // An item is enabled again, so START now gets as far as looking for the file; this time it tells
  // the operator why there is no round.
  rig.Records().APGlobal.SataBinName = "MISSING.bin";
  rig.Start();
  EXPECT_EQ(rig.Window().messages,
            std::vector<std::string>{": Can't open: " + dir.Path().string() + "/MISSING.bin"});
  EXPECT_FALSE(AnyWorkerRan());
  EXPECT_FALSE(SettingsSaved());
  EXPECT_TRUE(rig.Window().startEnabled);
  EXPECT_EQ(rig.Window().quits, 2);

  // The missing file name is still set and would bring another quit if START got that far, so an
  // unchanged count also shows that the channel check comes first.
  rig.Settings().Channel = 0;  // a refused check: no quit
  rig.Start();
  EXPECT_EQ(rig.Window().quits, 2);
}

TEST_F(StartTest, TheFirmwareFilesAreListedWithTheirSizes) {
  rig.Start();
  // A reference into the console, so the same name shows the list as each later START leaves it.
  const FirmwareFileList& files = rig.Console().FirmwareFiles;
  ASSERT_EQ(files.FileCount, 1u);
  EXPECT_EQ(files.FilePath[0], dir.Path().string() + "/SYS_TEST.bin");
  EXPECT_EQ(files.Kind[0], FirmwareImageKind::Sata);
  EXPECT_EQ(files.FileSizeKB[0], 4u);
  // Both images: the SATA one first.
  rig.Console().Controls.UsbBinChk = true;
  // Two files bring in the serial length and block size checks; 12 and 128 satisfy both, where 11
  // and 64 are refused.
  rig.Settings().SNLength = 12;
  rig.TheRigStation().FlashParam.PagesPerBlock = 128;
  rig.Records().APGlobal.UsbBinName = "SYS_TUST.bin";
  TempDir::Read(dir.Write("SYS_TUST.bin", std::string(5000, 'U')));
  rig.Start();
  ASSERT_EQ(files.FileCount, 2u);
  EXPECT_EQ(files.FilePath[1], dir.Path().string() + "/SYS_TUST.bin");
  EXPECT_EQ(files.Kind[1], FirmwareImageKind::Usb);
  // 5000 bytes are about 4.9 units of 1024, so a size cut down to whole units of that kind would
  // show 4 here.
  EXPECT_EQ(files.FileSizeKB[1], 5u);
  // The USB image alone is the first file, and a USB image.
  rig.Console().Controls.SataBinChk = false;
  rig.Start();
  // The count falls from 2 to 1: START builds the list anew and does not append to the last one.
  ASSERT_EQ(files.FileCount, 1u);
  EXPECT_EQ(files.FilePath[0], dir.Path().string() + "/SYS_TUST.bin");
  EXPECT_EQ(files.Kind[0], FirmwareImageKind::Usb);
}

// In word 76 of the ATA identify data, bits 1 to 3 stand for Gen1 to Gen3, so the three together
// give 0x02 + 0x04 + 0x08 = 0x0E. Port 3 is marked supported but unchecked, and its speed stays 0
// because START asks the selected drives.
TEST_F(StartTest, EachSelectedDriveGetsItsSataSpeedsFromIdentify) {
  rig.Record(3).Supported = 1;
  rig.Window().unchecked = {3};
  rig.Start();
  // The simulated drives report Gen1..Gen3 in word 76.
  for (int port : {0, 1, 2}) EXPECT_EQ(rig.TheRigStation().PortDevice[port].SataSpeed, 0x0E);
  EXPECT_EQ(rig.TheRigStation().PortDevice[3].SataSpeed, 0);
  EXPECT_TRUE(rig.Debug().Contains("######### - SSD SATA speed 0x0E"));
  EXPECT_TRUE(rig.Steps().Downloads(3).empty());  // not selected
}

// A round leaves one download on the port, so a list of one shows that batch mode did not go round
// again.
TEST_F(StartTest, BatchModeWithoutARepeatCountRunsOneRoundWithoutALabel) {
  rig.TheRigStation().DeviceOptions.EnBatchMode = 1;
  rig.Start();
  EXPECT_TRUE(rig.Window().batchLabels.empty());
  EXPECT_EQ(rig.Steps().Downloads(0).size(), 1u);
  EXPECT_EQ(rig.Window().batchColour, kColourLime);
}

// A record START writes after the round that cannot be written (its folder is gone) is told to
// the operator, never passed over in silence; the round itself still ran.
struct UnwrittenRecord {
  const char* name;
  // A pointer to member picks which of the console's paths the case breaks, so one test body
  // serves both records.
  std::string ConsolePaths::*path;
  // The middle of the message: "Error: " stands before it, the path and a full stop after it.
  std::string_view text;
};

class StartUnwrittenRecord : public StartTest,
                             public ::testing::WithParamInterface<UnwrittenRecord> {};

TEST_P(StartUnwrittenRecord, IsToldToTheOperator) {
  // A reference, so the assignment below redirects the console itself. The file name is kept and
  // only its folder changes, to one that does not exist, which makes the write fail.
  std::string& path = rig.Console().Paths.*GetParam().path;
  path = dir.Path().string() + "/gone/" + std::filesystem::path(path).filename().string();
  rig.Start();
  EXPECT_TRUE(AnyWorkerRan());
  // One path is broken per case, so a list with exactly this message also shows that nothing else
  // was complained about.
  EXPECT_EQ(rig.Window().messages,
            std::vector<std::string>{"Error: " + std::string(GetParam().text) + path + "."});
  EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Files, StartUnwrittenRecord,
    ::testing::Values(UnwrittenRecord{"Settings", &ConsolePaths::IniPath, kSettingsSaveFailedText},
                      UnwrittenRecord{"PlugInCounters", &ConsolePaths::PlugInCountPath,
                                      kPlugInSaveFailedText}),
    [](const auto& info) { return std::string(info.param.name); });

// While the window's controls do not hold loaded settings, START writes nothing into the settings
// file and says nothing of it; a round that would hand out serial numbers does not start, since
// its counters cannot be kept.
TEST_F(StartTest, AClosedSaveGateLeavesTheSettingsFileAsItWas) {
  // Recognisable contents that a save would replace, so comparing the text reveals a write that
  // mere existence would hide.
  const std::string before = "[Operator]\nKept=1\n";
  const std::string& ini = rig.Console().Paths.IniPath;
  dir.Write(std::filesystem::path(ini).filename().string(), before);
  rig.Console().SettingsSaveAllowed = [] { return false; };
  rig.Start();
  EXPECT_TRUE(AnyWorkerRan());
  EXPECT_TRUE(rig.Window().messages.empty());
  EXPECT_EQ(TempDir::Read(ini), before);

  // Automatic serial numbers need their counters written back. With the gate still closed START
  // refuses, where the same START a moment ago ran its round.
  rig.Settings().SNAutoInc = 1;
  rig.Start();
  EXPECT_EQ(rig.Window().messages,
            std::vector<std::string>{"Error: " + std::string(kCounterSaveFailedText) + "\n" +
                                     rig.Console().Paths.IniPath});
  EXPECT_EQ(TempDir::Read(ini), before);

  // The control for the checks above: with the gate open the same setup does change the file.
  rig.Console().SettingsSaveAllowed = [] { return true; };
  rig.Start();
  EXPECT_NE(TempDir::Read(ini), before);
}

// The first selected drive's diagnostic program tells whether the drive has SPI flash: 0xA5 it
// has, 0xA7 it has none. Only a state that contradicts EnSPI refuses; any other state passes.
struct SpiCase {
  const char* name;
  uint8_t enSpi;
  // What the simulated controller's diagnostic reports for its SPI flash.
  uint8_t state;
  bool refused;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in SpiCase's namespace;
// without it a failure would print the struct as raw bytes.
void PrintTo(const SpiCase& c, std::ostream* os) {
  *os << c.name;
}

class StartSpiCheck : public ::testing::TestWithParam<SpiCase> {};

TEST_P(StartSpiCheck, RefusesOnlyAStateThatContradictsTheSetting) {
  constexpr int kItems[] = {10};
  testing::RealStepsRig real{kItems, 1, "start_spi"};
  real->TheRigStation().FlashParam.EnSPI = GetParam().enSpi;
  // The state is part of the drive's configuration, so the drive is plugged in again with it, and
  // the refresh follows before START looks at the port.
  real->Replug(0, [](sim::SimDriveConfig& config) {
    config.controller.diagnostic.spiState = GetParam().state;
  });
  real->Refresh();
  real->Start();
  // The fixed text takes 34 characters, two hex digits and the terminator bring it to 37. %X does
  // not pad, so state 0x00 is expected as "0x0".
  char line[40];
  std::snprintf(line, sizeof line, "######### - SPI return value is 0x%X", GetParam().state);
  EXPECT_TRUE(real->Debug().Contains(line));
  if (GetParam().refused) {
    EXPECT_EQ(real->Window().messages,
              std::vector<std::string>{": Missmatch between EnSPI and SSD."});
    EXPECT_EQ(real->Record(0).FinalResult, RunNone);
  } else {
    // front() is evaluated only when the expectation fails, that is, when the list has an element;
    // on an empty list it would be undefined.
    EXPECT_TRUE(real->Window().messages.empty()) << real->Window().messages.front();
    EXPECT_EQ(real->Record(0).FinalResult, RunPass);
  }
}

// The first two rows contradict EnSPI in either direction and the next two agree with it. The last
// two use values that are neither 0xA5 nor 0xA7, once with each setting, and pass.
INSTANTIATE_TEST_SUITE_P(States, StartSpiCheck,
                         ::testing::Values(SpiCase{"NoSpiSetButTheDriveHasIt", 0, 0xA5, true},
                                           SpiCase{"SpiSetButTheDriveHasNone", 1, 0xA7, true},
                                           SpiCase{"SpiOnBoth", 1, 0xA5, false},
                                           SpiCase{"SpiOnNeither", 0, 0xA7, false},
                                           SpiCase{"OtherStateWithSpiSet", 1, 0x00, false},
                                           SpiCase{"OtherStateWithoutSpi", 0, 0x5A, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx
