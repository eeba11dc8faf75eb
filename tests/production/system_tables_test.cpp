// System table readback and the table checks after a download on simulated drives: the
// configuration read back into the port's run context, the code-page checks with their faults,
// the block tables of the units and the later-bad counts.
#include "production/system_tables.h"

#include <gtest/gtest.h>

#include "kxlib/vendor_commands.h"
#include "production/drive_state.h"
#include "production/firmware_drive_fixture.h"

namespace kx {
namespace {

using testing::Bytes;
using testing::SimGeometry;

constexpr int kPort = 2;

class SystemTablesTest : public testing::FirmwareDriveTest {};

TEST_F(SystemTablesTest, ADownloadReadsBackAndPassesTheCheckWithoutStartingAProgram) {
  const SimGeometry g;
  auto drive = Downloaded(kPort, g);
  const FlashParamRecord stationWide = st_->FlashParam;
  Context(kPort).Flash.PageMap = {};  // the readback brings the drive's page map back
  drive->ClearLog();
  const auto jumps = [&] {
    return drive->WithState([](sim::SimDriveState& s) { return s.controller.JumpCount(); });
  };
  const uint32_t jumpsBefore = jumps();
  ASSERT_TRUE(CheckTables(kPort, buffer_));
  EXPECT_EQ(drive->Running(), sim::RunningKind::Firmware);
  // The check went through the firmware: no program was loaded or started, so none could run a
  // task.
  EXPECT_EQ(jumps(), jumpsBefore);
  for (const auto& call : drive->LoggedCalls()) {
    if (call.cdb.size() < 10 || call.cdb[0] != 0xA1 || call.cdb[5] != 0xFF ||
        call.dataOut.size() < 3)
      continue;
    EXPECT_NE(call.dataOut[2], subop::kSysWriteCodeToMem);
    EXPECT_NE(call.dataOut[2], subop::kSysJumpToPram);
  }

  // What the readback put into the port's run context, and nowhere else.
  const FlashParamRecord& flash = Context(kPort).Flash;
  EXPECT_EQ(FixedFieldText(flash.PartNumber), "KXSIM-NAND-0001");
  EXPECT_EQ(flash.PageMap[47], 47);
  EXPECT_EQ(flash.Channels, g.channels);
  EXPECT_EQ(flash.SectorsPerPage, g.sectorsPerPage);
  EXPECT_EQ(std::string(flash.HeaderCopy.begin() + 44, flash.HeaderCopy.begin() + 47), "T72");
  EXPECT_EQ(Record(kPort).LoaderBlock, (std::array<uint16_t, 4>{8, 9, 10, 11}));
  EXPECT_EQ(st_->FlashParam.PageMap, stationWide.PageMap);
  EXPECT_EQ(FixedFieldText(st_->FlashParam.PartNumber), FixedFieldText(stationWide.PartNumber));
  LoaderFileTableRecord table;
  ASSERT_TRUE(ReadSystemConfigPage(kPort, buffer_, table));
  EXPECT_EQ(table.Count, 1);
  EXPECT_EQ(table.Entries[0], (std::array<uint16_t, 2>{20, 17}));
}

TEST_F(SystemTablesTest, TheFirmwareHalvesBlockNumbersUnlessThePartUsesPageMode) {
  for (const bool pageMode : {true, false}) {
    SCOPED_TRACE(pageMode ? "page mode" : "halved block numbers");
    SimGeometry g;
    g.pageMode = pageMode;
    Downloaded(pageMode ? 0 : 1, g);
    EXPECT_TRUE(CheckTables(pageMode ? 0 : 1, buffer_));
  }
}

TEST_F(SystemTablesTest, ACheckFailsWithTheGroupThatDiffered) {
  struct Case {
    const char* name;
    uint32_t page;  // the loader block page spoiled on channel 0, or the page left unread
    bool unreadable;
    bool codePage3;
    uint8_t group;
  };
  const Case cases[] = {
      {"defect table signature", 1, false, false, 1},
      {"early-bad table signature", 2, false, false, 2},
      {"code page 3 signature", 3, false, true, 3},
      {"defect table page unreadable", 1, true, false, 1},
      {"early-bad table page unreadable", 2, true, false, 2},
  };
  int port = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SimGeometry g;
    auto drive = Plug(port, g, sim::FrontEndKind::MakerUsb);
    sim::PreformatLayout layout = Preformat(g);
    layout.codePage3 = c.codePage3;
    PlantPreformat(*drive, layout);
    Context(port).Flash.ConfigFlags[0] = c.codePage3 ? 1 : 0;
    ASSERT_EQ(DownloadFirmware(port, buffer_, "KX1", 0, "1A2B3C4D5", "", 21, Files()), 1);
    ASSERT_TRUE(CheckTables(port, buffer_));  // the firmware runs again from here on
    if (c.unreadable) {
      drive->AddFault(sim::Fault(sim::FaultKind::CallFailed,
                                 sim::OnFlashPage(subop::kFwReadLoaderBlockPages, 8, c.page)));
    } else {
      for (uint32_t block : testing::kLoaderBlocks)
        drive->WithState([&](sim::SimDriveState& s) {
          s.flash.ProgramPage({0, 0, block, c.page}, Bytes(16, 0x5A));
        });
    }
    buffer_[0] = 0;
    EXPECT_FALSE(CheckTables(port, buffer_));
    EXPECT_EQ(buffer_[0], c.group);
    ++port;
  }
}

TEST_F(SystemTablesTest, ADriveWithoutTablesNeverPassesSilently) {
  const SimGeometry g;
  Plug(kPort, g);  // nothing downloaded: no information page, no code pages
  EXPECT_FALSE(CheckTables(kPort, buffer_));
  EXPECT_EQ(buffer_[0], 1);
}

TEST_F(SystemTablesTest, TablesAndUnitBlockTablesReadBack) {
  for (const bool pageMode : {true, false}) {
    SCOPED_TRACE(pageMode ? "page mode" : "halved block numbers");
    const int port = pageMode ? 0 : 1;
    SimGeometry g;
    g.pageMode = pageMode;
    auto drive = Downloaded(port, g);
    // Unit 0 (chip enable 0): die 0 in block 0x40 x 2, three pages of tables; die 1 in 0x41 x 2,
    // one page. The system page names the blocks as the firmware counts them.
    drive->WithState([](sim::SimDriveState& s) {
      sim::PlantBlockTables(s.flash, 0, 0x80, 0, 3);
      sim::PlantBlockTables(s.flash, 0, 0x82, 0, 1);
    });
    ASSERT_TRUE(CheckTables(port, buffer_));
    ASSERT_TRUE(ReadSystemTables(port, buffer_));
    const PortDeviceRecord& record = Record(port);
    EXPECT_TRUE(HasSignature(record.DefectTableBuf.Span(), kDefectTableSignature));
    EXPECT_TRUE(HasSignature(record.EarlyTableBuf.Span(), kEarlyBadSignature));
    const auto tables = record.BlockTableBuf.Span();
    for (unsigned c = 0; c < g.channels; ++c) {
      const auto slot = tables.subspan(c * kBlockTableSlotBytes, kBlockTableSlotBytes);
      EXPECT_TRUE(HasSignature(slot, kLaterBadSignature));
      EXPECT_EQ(slot[16], c);
      EXPECT_EQ(slot[17], 2);  // the newest of the three pages
      const auto die1 = tables.subspan(kBlockTableBytes + c * kBlockTableSlotBytes, 32);
      EXPECT_TRUE(HasSignature(die1, kLaterBadSignature));
      EXPECT_EQ(die1[17], 0);
    }
    // Unit 1 (chip enable 1) has no tables: its slots stay zero.
    const auto unit1 = tables.subspan(2 * kBlockTableBytes, 16);
    EXPECT_TRUE(std::all_of(unit1.begin(), unit1.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST_F(SystemTablesTest, ASystemPageWithoutItsSignatureLeavesTheBlockTables) {
  const SimGeometry g;
  auto drive = Downloaded(kPort, g);
  for (uint32_t block : testing::kLoaderBlocks)
    drive->WithState([&](sim::SimDriveState& s) {
      s.flash.ProgramPage({0, 0, block, 4}, Bytes(16, 0));
    });
  std::fill_n(Record(kPort).BlockTableBuf.data(), 16, 0x77);
  ASSERT_TRUE(CheckTables(kPort, buffer_));
  EXPECT_TRUE(ReadSystemTables(kPort, buffer_));
  EXPECT_TRUE(HasSignature(Record(kPort).DefectTableBuf.Span(), kDefectTableSignature));
  EXPECT_EQ(Record(kPort).BlockTableBuf.data()[0], 0x77);
}

class LaterBadTest : public SystemTablesTest {
 protected:
  std::array<int32_t, 7> Report(int port, std::vector<int32_t>& counters,
                                std::string* heading = nullptr) {
    counters.assign(size_t{Context(port).Flash.Channels} * 8 * 7, 0);
    std::array<int32_t, 7> totals{};
    ReportLaterBad(port, buffer_, counters, totals, heading);
    return totals;
  }
};

TEST_F(LaterBadTest, CountsPerChannelBankAndKind) {
  const SimGeometry g;  // four channels, two banks
  Downloaded(kPort, g, sim::FrontEndKind::SataBridge, [](sim::SimDriveConfig& c) {
    c.controller.firmware.laterBad[0] = {{0x0100, 4, 0x01}, {0x0101, 2, 0x0F}, {0x0102, 3, 0x00}};
    c.controller.firmware.laterBad[1] = {{0x0200, 1, 0x06}};
  });
  ASSERT_TRUE(CheckTables(kPort, buffer_));
  std::vector<int32_t> counters;
  std::string heading;
  const auto totals = Report(kPort, counters, &heading);
  // Bank 0: the erase fail counts on every channel, its mark on channel 0; the early bad only
  // in counter 0; the entry without channels nowhere.
  for (unsigned c = 0; c < 4; ++c) {
    EXPECT_EQ(counters[LaterBadCounterIndex(c, 0, 1)], 1);
    EXPECT_EQ(counters[LaterBadCounterIndex(c, 0, 0)], 1);
    EXPECT_EQ(counters[LaterBadCounterIndex(c, 0, 2)], 0);
    EXPECT_EQ(counters[LaterBadCounterIndex(c, 1, 4)], 1);  // bank 1: ECC over
  }
  EXPECT_EQ(counters[LaterBadCounterIndex(0, 0, 6)], 1);
  EXPECT_EQ(counters[LaterBadCounterIndex(1, 0, 6)], 0);
  EXPECT_EQ(counters[LaterBadCounterIndex(1, 1, 6)], 1);
  EXPECT_EQ(counters[LaterBadCounterIndex(2, 1, 6)], 1);
  EXPECT_EQ(totals, (std::array<int32_t, 7>{4, 4, 0, 0, 4, 0, 3}));
  EXPECT_EQ(heading,
            "ErrType 1 (Ecc Over)\r\nErrType 2 (Early Bad)\r\nErrType 3 (Prog Fail)\r\n"
            "ErrType 4 (Erase Fail)\r\nErrType 5 (Ecc Fail)\r\n");
}

TEST_F(LaterBadTest, AListLongerThanItsReplyIsCountedAsFarAsItGoes) {
  const SimGeometry g;
  Downloaded(kPort, g, sim::FrontEndKind::SataBridge, [](sim::SimDriveConfig& c) {
    c.controller.firmware.laterBad[0].assign(9000, {0x0100, 3, 0x01});
  });
  ASSERT_TRUE(CheckTables(kPort, buffer_));
  std::vector<int32_t> counters;
  const auto totals = Report(kPort, counters);
  EXPECT_EQ(counters[LaterBadCounterIndex(0, 0, 2)], (64 * 512 - 4) / 4);
  EXPECT_EQ(totals[2], 4 * ((64 * 512 - 4) / 4));
}

TEST_F(LaterBadTest, OtherControllersCountNothing) {
  const SimGeometry g;
  sim::StandInFirmwareHeader header;
  header.controllerId = "T74";
  std::string error;
  ASSERT_TRUE(sim::WriteStandInImages(
      dir_.Path(), {{"SATA.bin", sim::BuildStandInFirmwareImage(header)}}, error));
  Downloaded(kPort, g, sim::FrontEndKind::SataBridge, [](sim::SimDriveConfig& c) {
    c.controller.firmware.laterBad[0] = {{0x0100, 4, 0x01}};
  });
  ASSERT_TRUE(CheckTables(kPort, buffer_));
  std::vector<int32_t> counters;
  EXPECT_EQ(Report(kPort, counters), (std::array<int32_t, 7>{}));
}

}  // namespace
}  // namespace kx
