// Rounds on simulated drives with the station's own steps for the bad-block rebuild, the PPID
// write and check, the maximum LBA, the temperature and the identity checks (vendor and product
// name, IDEMA capacity, serial number form), beside the flash, download and read/write items
// that every real round runs; a round in which one drive fails each of these items; and the
// rebuild-only round.
//
// The product of these rounds: 240 GB (IDEMA) made on drives of 256 GB, so the maximum LBA is
// set down to the IDEMA size that the capacity checks then find; its serial numbers begin "KX".
// In the complete round the drives come with serial numbers of another form, so the serial
// number check passes only on the number the download wrote; the rounds without a download
// run on drives produced before, whose serial numbers have the product's form.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "run/log_rows.h"
#include "run/real_steps_rig.h"
#include "sim/ata_device.h"
#include "sim/diagnostic_program.h"

namespace kx {
namespace {

using testing::ItemField;
using testing::kResultField;
using testing::Rows;
using testing::StationRig;

constexpr uint64_t kSectors256GB = 500'118'192;  // the IDEMA sector count of 256 GB
constexpr uint32_t kSectors240GB = 468'862'128;  // and of 240 GB
constexpr uint8_t kPpidLog = 0x9A;
constexpr uint8_t kDriveTemperature = 35;  // what the simulated drives report

// The items of the complete round; the erase (6) runs too. Off: the table checks, disk format,
// image copy, the host-side and zero tests and the erase of all data, which other rounds cover.
constexpr int kItems[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13, 16, 17, 18, 19, 20, 21, 22, 23, 31};
// The same without the pre-format, download and upload: the drive keeps running the firmware it
// came with and answers its own identity.
constexpr int kFactoryFirmwareItems[] = {1,  2,  3,  4,  5,  10, 12, 13, 16,
                                         17, 18, 19, 20, 21, 22, 23, 31};

// Fields of a row with the PPID column (after the serial number).
size_t Field(int item) {
  return ItemField(item) + 1;
}
constexpr size_t kPpidField = testing::kSerialField + 1;
constexpr size_t kRowResultField = kResultField + 1;

std::string PpidOf(int port) {
  return "CN0R3X" + std::to_string(70000000000000000ull + static_cast<uint64_t>(port));  // 23
}

// READ LOG EXT (0x2F) or WRITE LOG EXT (0x3F) of page 0 of a log, straight to the drive.
void LogCommand(sim::SimDrive& drive, uint8_t command, uint8_t log, platform::DataPhase data) {
  drive.WithState([&](sim::SimDriveState& d) {
    sim::AtaCall call;
    call.registers.current.Command = command;
    call.registers.current.LbaLow = log;
    call.registers.SetSectorCount16(1);
    call.data = data;
    d.ata.Execute(call);
  });
}
sim::SectorBytes DriveLogPage(sim::SimDrive& drive, uint8_t log) {
  sim::SectorBytes page{};
  LogCommand(drive, 0x2F, log, platform::DataPhase::In(page));
  return page;
}

// A drive whose diagnostic program ends the rebuild task with another status than its done code.
void FailingRebuild(sim::SimDriveConfig& config) {
  config.controller.diagnostic.tasks[4].finalStatus = 0x19;
}

uint64_t MaxLba(sim::SimDrive& drive) {
  return drive.WithState([](sim::SimDriveState& d) { return d.ata.MaxLba(); });
}

enum class Drives { New, ProducedBefore };

// A round of two drives with the operator's settings of the product, the PPIDs scanned. New
// drives answer serial numbers "SIMDRIVE1000", ...; drives produced before "KXFACT1000", ...
class IdentityRound {
 public:
  IdentityRound(std::span<const int> items, Drives drives)
      : real_(items, 2, "real_identity", [drives](StationRig::Options& o) {
          o.userSectors = kSectors256GB;
          o.driveConfig = [drives](sim::SimDriveConfig& config) {
            testing::SetSampleDriveFlash(config);
            if (drives == Drives::ProducedBefore) config.identity.serial.replace(0, 8, "KXFACT");
          };
        }) {
    real_.EnableErase();
    SettingBlockRecord& s = rig.Settings();
    s.SetMaxLBAValue = kSectors240GB;
    s.IDEMACapacity = 240;
    s.LBACapacity = kSectors240GB;
    s.CheckMaxTemperatureValue = 70;
    s.EnPPID = 1;
    s.CheckPPIDLengthValue = 23;
    s.SnCheckPattern = 1;  // the product's serial numbers begin "KX"
    s.SnCheckValue = "KX";
    s.SnCheckMask = "##";
    // Vendor and product name are the names of a USB device; a SATA product leaves them empty.
    s.VendorName.clear();
    s.ProductName.clear();
    for (int port = 0; port < 2; ++port) ScanPpid(port);
  }

  // What the input box does with a scanned PPID: the port's record and its bar-code slot.
  void ScanPpid(int port) {
    rig.Record(port).PPID = PpidOf(port);
    rig.Records().APGlobal.PortBarcodePPID[static_cast<size_t>(port)] = PpidOf(port);
  }
  // Takes an item out of the round.
  void Disable(int item) {
    rig.Settings().TestItemEnable[static_cast<size_t>(item)] = 0;
    --rig.Settings().CheckedItemCount;
  }

  // START: the round ends without a message and logs both drives (rows of every field, so that a
  // missing row fails its assertions instead of reading past its end).
  std::vector<std::vector<std::string>> Run() {
    rig.Start();
    EXPECT_EQ(rig.Window().messages, std::vector<std::string>{});
    auto rows = Rows(rig.LogText());
    EXPECT_EQ(rows.size(), 2u);
    rows.resize(2);
    for (auto& row : rows) row.resize(std::max(row.size(), kRowResultField + 1));
    return rows;
  }

  void ExpectPassed(int port, std::span<const int> items,
                    const std::vector<std::vector<std::string>>& rows) {
    SCOPED_TRACE(port);
    EXPECT_EQ(rig.Record(port).FinalResult, RunPass) << rig.Record(port).ErrorCode;
    ASSERT_GT(rows.size(), static_cast<size_t>(port));
    const auto& row = rows[static_cast<size_t>(port)];
    for (int id : items) {
      if (rig.Settings().TestItemEnable[static_cast<size_t>(id)] != 0) {
        EXPECT_EQ(row[Field(id)], "Pass") << "item " << id;
      }
    }
    EXPECT_EQ(row[kPpidField], PpidOf(port));
    EXPECT_EQ(row[kRowResultField], "Pass");
  }

 private:
  testing::RealStepsRig real_;

 public:
  StationRig& rig = *real_;
};

class RealStepsIdentityRoundTest : public ::testing::Test {
 protected:
  IdentityRound round{kItems, Drives::New};
  StationRig& rig = round.rig;
};

TEST_F(RealStepsIdentityRoundTest, EveryDrivePassesWithTheStationsOwnSteps) {
  const auto rows = round.Run();
  for (int port = 0; port < 2; ++port) {
    round.ExpectPassed(port, kItems, rows);
    // The serial number the drive answers, the one the round handed it.
    EXPECT_EQ(rows[static_cast<size_t>(port)][testing::kSerialField],
              "KX000000000" + std::to_string(port + 1) + std::string(8, ' '));
    sim::SimDrive& drive = rig.Drive(port);
    EXPECT_EQ(MaxLba(drive), kSectors240GB - 1u);
    // The PPID in its log, the rest of the sector blank.
    std::string expected = PpidOf(port);
    expected.resize(512, ' ');
    const sim::SectorBytes page = DriveLogPage(drive, kPpidLog);
    EXPECT_EQ(std::string(page.begin(), page.end()), expected);
    EXPECT_EQ(rig.Record(port).Temperature, kDriveTemperature);
  }
  EXPECT_TRUE(rig.Debug().Contains("######### - PPID success"));
}

// One drive made to fail one item each, in rounds on the drives' own firmware; the other drive
// passes every item.
class RealStepsIdentityFailureTest : public ::testing::Test {
 protected:
  IdentityRound round{kFactoryFirmwareItems, Drives::ProducedBefore};
  StationRig& rig = round.rig;
};

TEST(RealStepsIdentityFailureTable, ADriveThatFailsAnItemEndsWithItsCodeAndLogRow) {
  struct Case {
    const char* name;
    int item;
    const char* code;
    std::function<void(sim::SimDriveConfig&)> drive;  // the failing drive (port 1) as plugged
    std::vector<sim::FaultRule> faults;
    std::function<void(IdentityRound&)> arrange;  // settings and the other drive
  };
  const Case cases[] = {
      {"the rebuild task ends with another status", 2, "A01", FailingRebuild, {}, {}},
      {"the drive refuses the PPID log write",
       12,
       "W00",
       {},
       {sim::CheckConditionFault(sim::sense::kInvalidField, sim::OnAtaCommand(0x3F))},
       {}},
      {"the PPID log cannot be read back",
       31,
       "Q11",
       {},
       {sim::CheckConditionFault(sim::sense::kInvalidField, sim::OnAtaCommand(0x2F))},
       {}},
      {"the drive refuses SET MAX ADDRESS EXT",
       13,
       "J02",
       {},
       {sim::CheckConditionFault(sim::sense::kInvalidField, sim::OnAtaCommand(0x37))},
       {}},
      {"a drive smaller than the product",
       13,
       "J02",
       [](sim::SimDriveConfig& c) { c.userSectors = kSectors240GB - 1u; },
       {},
       {}},
      {"a drive hotter than the maximum",
       16,
       "Q09",
       [](sim::SimDriveConfig& c) { c.smart.temperatureC = 71; },
       {},
       {}},
      // Without the maximum LBA set: drives of the product's size pass, a larger one does not.
      {"a drive of another size",
       21,
       "Q04",
       [](sim::SimDriveConfig& c) { c.userSectors = kSectors256GB; },
       {},
       [](IdentityRound& round) {
         round.Disable(13);
         round.rig.Replug(0, [](sim::SimDriveConfig& c) { c.userSectors = kSectors240GB; });
       }},
      {"a serial number of another form",
       22,
       "Q05",
       [](sim::SimDriveConfig& c) { c.identity.serial = "ZX0000001001"; },
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdentityRound round(kFactoryFirmwareItems, Drives::ProducedBefore);
    StationRig& rig = round.rig;
    if (c.arrange) c.arrange(round);
    rig.Replug(1, c.drive);
    for (const auto& fault : c.faults) rig.Drive(1).AddFault(fault);
    rig.Refresh();
    const auto rows = round.Run();
    round.ExpectPassed(0, kFactoryFirmwareItems, rows);

    const PortRecord& failed = rig.Record(1);
    EXPECT_EQ(failed.FinalResult, RunFail);
    EXPECT_EQ(failed.ErrorCode, static_cast<uint32_t>(c.item));
    EXPECT_EQ(failed.ItemStatus[static_cast<size_t>(c.item)], ItemFail);
    EXPECT_EQ(rows[1][Field(c.item)], "Fail");
    EXPECT_EQ(rows[1][kRowResultField], c.code);
  }
}

TEST_F(RealStepsIdentityFailureTest, AFailedRebuildEndsTheWorkerAtOnce) {
  rig.Replug(1, FailingRebuild);
  rig.Refresh();
  const auto rows = round.Run();
  for (int id : kFactoryFirmwareItems) {
    if (id <= 2) continue;
    SCOPED_TRACE(id);
    EXPECT_EQ(rig.Record(1).ItemStatus[static_cast<size_t>(id)], ItemOff);
    EXPECT_EQ(rows[1][Field(id)], "----");
  }
  EXPECT_EQ(MaxLba(rig.Drive(1)), kSectors256GB - 1u);  // nothing later reached the drive
  EXPECT_EQ(DriveLogPage(rig.Drive(1), kPpidLog), sim::SectorBytes{});
}

TEST_F(RealStepsIdentityFailureTest, ThePpidCheckNamesTheExpectedPpidWhenTheDriveHoldsAnother) {
  // A drive produced before, now checked without a new write: its log holds another PPID.
  round.Disable(12);
  for (int port = 0; port < 2; ++port) {
    sim::SectorBytes page;
    page.fill(' ');
    const std::string ppid = PpidOf(port == 0 ? 0 : 7);
    std::copy(ppid.begin(), ppid.end(), page.begin());
    LogCommand(rig.Drive(port), 0x3F, kPpidLog, platform::DataPhase::Out(page));
  }
  const auto rows = round.Run();
  round.ExpectPassed(0, kFactoryFirmwareItems, rows);
  EXPECT_EQ(rows[1][kRowResultField], "Q11");
  EXPECT_TRUE(rig.Debug().Contains("######### - PPID fail"));
  EXPECT_TRUE(rig.Debug().Contains("######### - " + PpidOf(1)));
}

// An update from firmware A to B rebuilds with the older diagnostic program, item 2 checked or not.
TEST(RealStepsIdentityRebuild, AnUpdateFromAToBRebuildsWithTheOlderProgram) {
  constexpr int kFlashModuleOnly[] = {1};
  IdentityRound round(kFlashModuleOnly, Drives::ProducedBefore);
  StationRig& rig = round.rig;
  rig.Settings().UpdateFirmwareA2B = 1;
  const auto rows = round.Run();
  for (int port = 0; port < 2; ++port) {
    SCOPED_TRACE(port);
    EXPECT_EQ(rig.Record(port).FinalResult, RunPass) << rig.Record(port).ErrorCode;
    EXPECT_EQ(rows[static_cast<size_t>(port)][Field(2)], "Pass");
    // The program that ran the rebuild task (the last thing the drive did).
    rig.Drive(port).WithState([](sim::SimDriveState& d) {
      std::array<uint8_t, 6> version{};
      ASSERT_TRUE(d.controller.ReadMemory(3, sim::kProgramRamBase + 772, version));
      EXPECT_EQ(std::string(version.begin(), version.end()), "GD2312");
      const auto* program = d.controller.RunningAs<sim::DiagnosticProgram>();
      ASSERT_NE(program, nullptr);
      ASSERT_EQ(program->Started().size(), 1u);
      EXPECT_EQ(program->Started()[0].kind, 4);
    });
  }
}

// The names an item 19 or 20 expects come from the settings; a drive on the SATA command path
// reports neither (its IDENTIFY data has no such field), so naming one fails every drive.
TEST(RealStepsIdentityNames, ANameExpectedOfSataDrivesFailsEveryDrive) {
  const struct {
    int item;
    const char* code;
    std::string SettingBlockRecord::*name;
  } cases[] = {{19, "Q02", &SettingBlockRecord::VendorName},
               {20, "Q03", &SettingBlockRecord::ProductName}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    IdentityRound round(kFactoryFirmwareItems, Drives::ProducedBefore);
    StationRig& rig = round.rig;
    rig.Settings().*c.name = "KESTRIX";
    const auto rows = round.Run();
    for (int port = 0; port < 2; ++port) {
      EXPECT_EQ(rig.Record(port).ErrorCode, static_cast<uint32_t>(c.item));
      EXPECT_EQ(rows[static_cast<size_t>(port)][kRowResultField], c.code);
    }
  }
}

// The rebuild-only round (the RD page's "claim new" choice): the pre-checks, items 1 and 2, then
// the rebuild, and no later item.
class RealStepsRebuildRoundTest : public RealStepsIdentityRoundTest {
 protected:
  RealStepsRebuildRoundTest() {
    rig.Console().Controls.ActivePage = "RD";
    rig.Console().Controls.ClaimNewChk = true;
  }
};

TEST_F(RealStepsRebuildRoundTest, EachDriveIsRebuiltAndNothingLaterRuns) {
  const auto rows = round.Run();
  for (int port = 0; port < 2; ++port) {
    SCOPED_TRACE(port);
    EXPECT_EQ(rig.Record(port).FinalResult, RunPass) << rig.Record(port).ErrorCode;
    const auto& row = rows[static_cast<size_t>(port)];
    EXPECT_EQ(row[Field(1)], "Pass");
    EXPECT_EQ(row[Field(2)], "Pass");
    for (int id : kItems) {
      if (id > 2) {
        EXPECT_EQ(row[Field(id)], "----") << "item " << id;
      }
    }
    EXPECT_EQ(row[kRowResultField], "Pass");
    EXPECT_EQ(MaxLba(rig.Drive(port)), kSectors256GB - 1u);
    EXPECT_EQ(DriveLogPage(rig.Drive(port), kPpidLog), sim::SectorBytes{});
  }
  EXPECT_EQ(rig.Settings().SerialNum, "KX0000000001");  // nothing is handed out for good
}

TEST_F(RealStepsRebuildRoundTest, AFailedRebuildGivesA01UnlessTheStationClosesAfterIt) {
  // Item 2 off: the rebuild of the round itself fails.
  round.Disable(2);
  rig.Replug(1, FailingRebuild);
  rig.Refresh();
  auto rows = round.Run();
  EXPECT_EQ(rows[0][kRowResultField], "Pass");
  EXPECT_EQ(rig.Record(1).ErrorCode, 2u);
  EXPECT_EQ(rows[1][kRowResultField], "A01");
  EXPECT_EQ(rows[1][Field(2)], "----");  // the round's rebuild has no column status
  EXPECT_EQ(rig.Window().closes, 0);

  // With "close after rebuild" a failed rebuild passes, and the station closes.
  rig.Settings().CloseAfterRebuild = 1;
  rig.Start();
  rows = Rows(rig.LogText());
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3][kRowResultField], "Pass");
  EXPECT_EQ(rig.Window().messages, std::vector<std::string>{": Rebuild O.K., Close the AP"});
  EXPECT_EQ(rig.Window().closes, 1);
}

}  // namespace
}  // namespace kx
