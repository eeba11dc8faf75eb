// A complete round on simulated drives with the station's own steps, nothing stood in: the flash
// tests, the erase and loader-block check, the pre-format, the download of the stand-in firmware,
// the table checks, the read/write tests, the partition and FAT32 format and the identity checks.
// After it each drive runs the downloaded firmware and answers the identity the round handed it,
// also when a second round downloads over the station's own firmware; the RD page's later-bad
// tables are got from such a drive and put back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "run/log_rows.h"
#include "run/real_steps_rig.h"

namespace kx {
namespace {

using testing::ItemField;
using testing::kResultField;
using testing::Rows;
using testing::StationRig;

// The items the round runs and logs. The erase (6) runs too but has no column of its own. The
// other items run in real-step rounds of their own: the rebuild, PPID, SET MAX, temperature, name,
// IDEMA capacity and serial number checks on large drives (real_steps_identity_round_test.cpp),
// the format, image copy, full and zero tests on drives that take a FAT32 volume
// (real_steps_disk_round_test.cpp).
constexpr int kItems[] = {1, 3, 4, 5, 7, 8, 9, 10, 11, 17, 18, 23, 24, 25, 29, 30};

// The identity the downloaded firmware carries, unlike the drives' factory identity, so that the
// model and firmware checks (17, 18) and the drives' answers show the downloaded firmware runs.
constexpr char kModel[] = "KX STATION SSD 50G";
constexpr char kFirmware[] = "KXS2.00";
constexpr char kOui[] = "0A1B2C";

std::string Trimmed(const std::string& text) {
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// What a drive's IDENTIFY DEVICE answers, asked of the drive directly.
struct AnsweredIdentity {
  std::string serial, firmware, model, wwn;  // the WWN as 16 hexadecimal digits
};

AnsweredIdentity Identify(sim::SimDrive& drive) {
  std::vector<uint8_t> data(512);
  platform::AtaCommand command;
  command.registers.current.Command = 0xEC;
  command.registers.current.SectorCount = 1;
  command.data = platform::DataPhase::In(data);
  EXPECT_EQ(drive.Ata(command).outcome, platform::CallOutcome::Done);
  auto text = [&](size_t at, size_t bytes) {
    std::string s;
    for (size_t i = at; i < at + bytes; i += 2) {
      s += static_cast<char>(data[i + 1]);
      s += static_cast<char>(data[i]);
    }
    return Trimmed(s);
  };
  AnsweredIdentity id{text(20, 20), text(46, 8), text(54, 40), ""};
  for (size_t word = 108; word < 112; ++word) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "%02X%02X", data[2 * word + 1], data[2 * word]);
    id.wwn += digits;
  }
  return id;
}

class RealStepsRoundTest : public ::testing::Test {
 protected:
  RealStepsRoundTest() {
    real.EnableErase();
    rig.Settings().ModelNum = kModel;
    rig.Settings().FirmwareVer = kFirmware;
    rig.Settings().OUI = kOui;
  }

  // The round's rows from `firstRow` on: every drive passed every item.
  void ExpectEveryDrivePassed(size_t firstRow) {
    ASSERT_TRUE(rig.Window().messages.empty()) << rig.Window().messages.front();
    const auto rows = Rows(rig.LogText());
    ASSERT_EQ(rows.size(), firstRow + 2);
    for (int port = 0; port < 2; ++port) {
      SCOPED_TRACE(port);
      EXPECT_EQ(rig.Record(port).FinalResult, RunPass) << rig.Record(port).ErrorCode;
      const auto& row = rows[firstRow + static_cast<size_t>(port)];
      for (int id : kItems) EXPECT_EQ(row[ItemField(id)], "Pass") << "item " << id;
      EXPECT_EQ(row[kResultField], "Pass");
    }
  }

  // Each drive answers the serial number and WWN (a unique id after "5" and the OUI) the round
  // handed to it, `serials` by port, and the downloaded firmware's model and version.
  void ExpectDrivesAnswerTheirHandout(const std::vector<std::string>& serials) {
    for (int port = 0; port < 2; ++port) {
      SCOPED_TRACE(port);
      const PortRecord& record = rig.Record(port);
      EXPECT_EQ(Trimmed(record.SerialNumber), serials[static_cast<size_t>(port)]);
      ASSERT_EQ(record.WWN.size(), 9u) << record.WWN;
      const AnsweredIdentity id = Identify(rig.Drive(port));
      EXPECT_EQ(id.serial, serials[static_cast<size_t>(port)]);
      EXPECT_EQ(id.wwn, std::string("5") + kOui + record.WWN);
      EXPECT_EQ(id.model, kModel);
      EXPECT_EQ(id.firmware, kFirmware);
    }
  }

  testing::RealStepsRig real{kItems, 2};
  StationRig& rig = *real;
};

TEST_F(RealStepsRoundTest, EveryDrivePassesAndRunsTheDownloadedFirmware) {
  rig.Start();
  ExpectEveryDrivePassed(0);
  ExpectDrivesAnswerTheirHandout({"KX0000000001", "KX0000000002"});
  EXPECT_EQ(rig.Settings().SerialNum, "KX0000000003");
}

TEST_F(RealStepsRoundTest, ASecondRoundDownloadsOverTheStationsFirmware) {
  rig.Start();
  ExpectEveryDrivePassed(0);
  const std::string firstWwn = rig.Record(0).WWN;
  rig.Start();
  ExpectEveryDrivePassed(2);
  ExpectDrivesAnswerTheirHandout({"KX0000000003", "KX0000000004"});
  EXPECT_NE(rig.Record(0).WWN, firstWwn);
}

// The RD page's later-bad tables of a drive the round has made: START puts a table file into it
// and gets the tables back into a file ("O.K."); a file that cannot be made or read has got or put
// nothing, and START says "Fail".
TEST_F(RealStepsRoundTest, TheLaterTablesSayFailWhenTheirFileCannotBeMadeOrRead) {
  rig.Start();
  ExpectEveryDrivePassed(0);
  ProductionConsole& console = rig.Console();
  console.Controls.ActivePage = "RD";
  // One unit per bank, in blocks of the drive's flash.
  std::string table = "V#21\r\n";
  for (int bank = 0; bank < 4; ++bank)
    table += "B#0" + std::to_string(bank) + "\r\nD#00\r\nS#001" + (bank == 0 ? "0" : "1") +
             "\r\nC#00T#0001,U#0005,1\r\nC#01\r\nC#02\r\nC#03\r\n\r\n";
  testing::TempDir files("later_tables");
  const std::string put = files.Write("put.txt", table);
  const std::string got = files.File("got.txt");
  struct Case {
    const char* name;
    bool get;
    std::string path;
    std::string said;
  };
  const Case cases[] = {
      {"a get into a folder that is not there", true, files.File("no/such/later.txt"),
       ": Get Later Table Fail"},
      {"a get onto a folder", true, files.Path().string(), ": Get Later Table Fail"},
      {"a put from a file that is not there", false, files.File("missing.txt"),
       ": Put Later Table Fail"},
      {"a put", false, put, ": Put Later Table O.K."},
      {"a get", true, got, ": Get Later Table O.K."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.Controls.GetLaterTabChk = c.get;
    console.Controls.PutLaterTabChk = !c.get;
    (c.get ? console.Controls.LaterTableInEdit : console.Controls.LaterTableOutEdit) = c.path;
    rig.Window().messages.clear();
    rig.Start();
    EXPECT_EQ(rig.Window().messages, std::vector<std::string>{c.said});
  }
  EXPECT_FALSE(std::filesystem::exists(files.File("no")));
  const std::string text = testing::TempDir::Read(got);
  EXPECT_NE(text.find("S#0010\r\nC#00T#0001,U#0005,1"), std::string::npos) << text;
}

}  // namespace
}  // namespace kx
