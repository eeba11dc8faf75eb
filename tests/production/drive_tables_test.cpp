// The table mode's get and put against simulated drives after a download: the defect table and
// the later-bad tables through their text files and back, the loader blocks keeping their
// firmware through a put, and files that are refused before anything reaches the drive.
#include "production/drive_tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "kxlib/vendor_commands.h"
#include "production/code_pages.h"
#include "production/firmware_drive_fixture.h"
#include "production/table_text.h"

namespace kx {
namespace {

using testing::Bytes;
using testing::kLoaderBlocks;
using testing::SimGeometry;

constexpr int kPort = 4;

uint16_t Le16Of(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

class DriveTablesTest : public testing::FirmwareDriveTest {
 protected:
  // The sub-opcodes of the vendor packets a drive received.
  static std::vector<uint8_t> SubOpcodes(sim::SimDrive& drive) {
    std::vector<uint8_t> subs;
    for (const auto& call : drive.LoggedCalls()) {
      if (call.cdb.size() >= 12 && call.cdb[0] == 0xFF) subs.push_back(call.cdb[2]);
      if (call.cdb.size() >= 10 && call.cdb[0] == 0xA1 && call.cdb[5] == 0xFF &&
          call.dataOut.size() >= 3)
        subs.push_back(call.dataOut[2]);
    }
    return subs;
  }
  // A later-bad page on the given channels of a unit block: signature, count, entries.
  static void PlantLaterPage(
      sim::SimDrive& drive, uint8_t ce, uint32_t block, uint32_t page,
      const std::vector<std::pair<uint8_t, std::vector<LaterTableEntry>>>& channels) {
    drive.WithState([&](sim::SimDriveState& s) {
      for (const auto& [c, entries] : channels) {
        Bytes bytes(s.flash.Geometry().PageBytes(), 0xFF);
        PutSignature(bytes, kLaterBadSignature);
        bytes[16] = static_cast<uint8_t>(entries.size());
        bytes[17] = 0;
        for (size_t n = 0; n < entries.size(); ++n) {
          bytes[32 + 4 * n] = static_cast<uint8_t>(entries[n].Block);
          bytes[33 + 4 * n] = static_cast<uint8_t>(entries[n].Block >> 8);
          bytes[34 + 4 * n] = entries[n].Code;
        }
        s.flash.ProgramPage({c, ce, block, page}, bytes);
      }
    });
  }
  std::string Read(const std::string& name) { return testing::TempDir::Read(dir_.File(name)); }
};

TEST_F(DriveTablesTest, TheDefectTableRoundTripsThroughItsText) {
  const struct {
    const char* name;
    SimGeometry g;
    sim::FrontEndKind frontEnd;
  } drives[] = {
      {"bridge, four channels", {}, sim::FrontEndKind::SataBridge},
      {"maker's USB device, eight channels of 16 KB",
       {8, 1, 32, 64, true},
       sim::FrontEndKind::MakerUsb},
  };
  int port = 0;
  for (const auto& d : drives) {
    SCOPED_TRACE(d.name);
    auto drive = Downloaded(port, d.g, d.frontEnd);
    const FlashParamRecord& flash = Context(port).Flash;
    const std::string got = dir_.File("got.txt");
    ASSERT_TRUE(GetDefectTable(port, buffer_, got, 21));
    EXPECT_EQ(testing::TempDir::Read(got),
              FormatDefectTableText(sim::PreformatPageSet(drive->Config().flash, Preformat(d.g), 1),
                                    flash, 21));

    // An engineer adds an entry to the last channel and puts the file back.
    std::string edited = testing::TempDir::Read(got) + "U#0777,21,5";
    const std::string put = dir_.Write("put.txt", edited);
    ASSERT_TRUE(PutDefectTable(port, buffer_, put, 21, Files()));
    Bytes expected(PageSetBytes(flash));
    std::string error;
    ASSERT_TRUE(ParseDefectTableText(edited, expected, flash, 21, error)) << error;
    for (uint32_t block : kLoaderBlocks) {
      EXPECT_EQ(FlashPageSet(*drive, 0, block, 1), expected);
      EXPECT_EQ(Le16Of(FlashPageSet(*drive, 0, block, 0), 528), 120);  // the information page
    }
    ASSERT_TRUE(GetDefectTable(port, buffer_, got, 21));
    EXPECT_EQ(testing::TempDir::Read(got), edited);
    ++port;
  }
}

TEST_F(DriveTablesTest, ARefusedDefectFileSendsNothing) {
  const SimGeometry g;
  auto drive = Downloaded(kPort, g);
  drive->ClearLog();
  const std::string bad = dir_.Write("bad.txt", "V#10\r\nC#00U#01G3,00,0");
  EXPECT_FALSE(PutDefectTable(kPort, buffer_, bad, 10, Files()));
  EXPECT_FALSE(PutDefectTable(kPort, buffer_, dir_.File("missing.txt"), 10, Files()));
  EXPECT_TRUE(drive->LoggedCalls().empty());
}

TEST_F(DriveTablesTest, LaterBadTablesRoundTripThroughTheirText) {
  const SimGeometry g;  // two banks of one die; unit blocks 0x40 and 0x41 on the system page
  auto drive = Downloaded(kPort, g);
  // Bank 0's unit (flash block 0x80 on chip enable 0): an older copy in page 1, the newest in
  // page 2 on channels 0 and 1. Bank 1's unit (0x82 on chip enable 1) has none.
  PlantLaterPage(*drive, 0, 0x80, 1, {{0, {{0x0011, 1}}}, {1, {}}});
  PlantLaterPage(*drive, 0, 0x80, 2, {{0, {{0x0345, 3}, {0x0B20, 1}}}, {1, {}}});
  st_->DeviceOptions.DumpDebugFile = 1;
  const std::string got = dir_.File("later.txt");
  ASSERT_TRUE(GetLaterTable(kPort, buffer_, got, 21));
  EXPECT_EQ(
      testing::TempDir::Read(got),
      "V#21\r\n"
      "B#00\r\nD#00\r\nS#0040\r\nC#00T#0002,U#0345,3U#0B20,1\r\nC#01T#0000,\r\nC#02\r\nC#03\r\n"
      "\r\n"
      "B#01\r\nD#00\r\nS#0041\r\nC#00\r\nC#01\r\nC#02\r\nC#03\r\n"
      "\r\n");
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "03_0000002.raw"));  // page 3 ended it
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "03_0100000.raw"));
  const auto slots = Record(kPort).BlockTableBuf.Span();
  EXPECT_TRUE(HasSignature(slots, kLaterBadSignature));
  EXPECT_EQ(slots[32], 0x45);
  EXPECT_TRUE(std::all_of(slots.begin() + 2 * 131072, slots.begin() + 3 * 131072,
                          [](uint8_t b) { return b == 0; }));

  // Bank 1 gets a table; bank 0 keeps its newest.
  std::string edited = testing::TempDir::Read(got);
  edited.replace(edited.find("S#0041\r\nC#00"), 12, "S#0041\r\nC#00T#0001,U#0901,4");
  const std::string put = dir_.Write("put.txt", edited);
  std::map<std::pair<uint32_t, uint32_t>, Bytes> loaderPages;
  for (uint32_t block : kLoaderBlocks)
    for (uint32_t page = 0; page < 48; ++page)
      loaderPages[{block, page}] = FlashPageSet(*drive, 0, block, page);
  ASSERT_TRUE(PutLaterTable(kPort, buffer_, put));

  // Every loader block keeps its pages, the system page now carrying the file's blocks.
  for (uint32_t block : kLoaderBlocks) {
    for (uint32_t page = 0; page < 48; ++page) {
      if (page == 4) continue;
      EXPECT_EQ(FlashPageSet(*drive, 0, block, page), (loaderPages[{block, page}]))
          << block << "/" << page;
    }
    const Bytes system = FlashPageSet(*drive, 0, block, 4);
    EXPECT_TRUE(HasSignature(system, kSystemPageSignature));
    EXPECT_EQ(Bytes(system.begin() + 16, system.begin() + 24),
              (Bytes{0x40, 0x00, 0xFF, 0xFF, 0x41, 0x00, 0xFF, 0xFF}));
  }
  // Each unit block erased and its table in page 1.
  EXPECT_FALSE(drive->WithState([](sim::SimDriveState& s) {
    return s.flash.IsProgrammed({0, 0, 0x80, 2});
  }));
  const Bytes unit1 = drive->ReadFlashPage({0, 1, 0x82, 1});
  EXPECT_TRUE(HasSignature(unit1, kLaterBadSignature));
  EXPECT_EQ(Bytes(unit1.begin() + 32, unit1.begin() + 36), (Bytes{0x01, 0x09, 4, 0xFF}));
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "06_LTP.raw"));
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "07_LTP.raw"));

  ASSERT_TRUE(GetLaterTable(kPort, buffer_, got, 21));
  EXPECT_EQ(testing::TempDir::Read(got), edited);
  // The drive still boots the firmware the download wrote.
  EXPECT_TRUE(drive->WithState([](sim::SimDriveState& s) {
    return sim::ReadBootImage(s.flash, testing::kLoaderBlocks).has_value();
  }));
}

TEST_F(DriveTablesTest, AUnitWithoutTablesIsErasedAndLeftBlank) {
  const SimGeometry g;
  auto drive = Downloaded(kPort, g);
  PlantLaterPage(*drive, 1, 0x82, 1, {{2, {{0x0001, 1}}}});
  const std::string put = dir_.Write(
      "put.txt", "V#21\r\nB#01\r\nD#00\r\nS#0041\r\nC#00\r\nC#01\r\nC#02\r\nC#03\r\n\r\n");
  ASSERT_TRUE(PutLaterTable(kPort, buffer_, put));
  const Bytes page = FlashPageSet(*drive, 1, 0x82, 1);
  EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(drive->WithState([](sim::SimDriveState& s) {
    return s.flash.IsProgrammed({2, 1, 0x82, 1});
  }));
}

// A later-bad file that is refused, or that cannot be read, fails the put: nothing is erased or
// written, and the table mode says "Put Later Table Fail".
TEST_F(DriveTablesTest, ARefusedOrUnreadableLaterFileFailsAndErasesNothing) {
  const SimGeometry g;
  auto drive = Downloaded(kPort, g);
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"a unit without its block", dir_.Write("a.txt", "V#21\r\nB#00\r\nD#00\r\nC#00T#0000,\r\n")},
      {"a bank beyond the table", dir_.Write("b.txt", "V#21\r\nB#09\r\nD#00\r\nS#0040\r\n")},
      {"a file that is not there", dir_.File("missing.txt")},
      {"a folder", dir_.Path().string()},
      {"no file at all", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive->ClearLog();
    EXPECT_FALSE(PutLaterTable(kPort, buffer_, c.path));
    for (uint8_t sub : SubOpcodes(*drive)) {
      EXPECT_NE(sub, subop::kSysEraseBlock);
      EXPECT_NE(sub, subop::kSysWriteFlashPages);
    }
  }
}

// A get whose file cannot be made has got nothing, the defect table's and the later-bad tables':
// it fails, and no file or folder appears.
TEST_F(DriveTablesTest, AGetWhoseFileCannotBeMadeFails) {
  const SimGeometry g;
  Downloaded(kPort, g);
  for (const std::string& path :
       {std::string(), dir_.File("no/such/folder/table.txt"), dir_.Path().string()}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(GetDefectTable(kPort, buffer_, path, 21));
    EXPECT_FALSE(GetLaterTable(kPort, buffer_, path, 21));
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "no"));
}

TEST_F(DriveTablesTest, RebuildRunsTheProgramsFourthTask) {
  const struct {
    const char* name;
    bool oldProgram;
    std::optional<uint8_t> finalStatus;
    bool result;
    const char* version;
  } cases[] = {
      {"the program", false, std::nullopt, true, "GD2401"},
      {"the old program", true, std::nullopt, true, "GD2312"},
      {"a task that ends otherwise", false, 9, false, "GD2401"},
  };
  // "GDP_OLD.bin" lies beside the diagnostic program, in the fixture's folder.
  int port = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto drive =
        Plug(port, SimGeometry{}, sim::FrontEndKind::SataBridge, [&](sim::SimDriveConfig& config) {
          config.controller.diagnostic.tasks[4].finalStatus = c.finalStatus;
          config.controller.diagnostic.tasks[4].busyPolls = 2;
          config.controller.diagnostic.loaderBlocks = {30, 10, 20, 40};
        });
    EXPECT_EQ(RebuildBadBlock(port, buffer_, 0, c.oldProgram), c.result);
    EXPECT_EQ(Record(port).LoaderBlock, (std::array<uint16_t, 4>{10, 20, 30, 40}));
    const std::string version = drive->WithState([](sim::SimDriveState& s) {
      Bytes ram(6);
      s.controller.ReadMemory(3, 0x40000000 + 772, ram);
      return std::string(ram.begin(), ram.end());
    });
    EXPECT_EQ(version, c.version);
    const auto* program = drive->WithState(
        [](sim::SimDriveState& s) { return s.controller.RunningAs<sim::DiagnosticProgram>(); });
    ASSERT_NE(program, nullptr);
    ASSERT_FALSE(program->Started().empty());
    EXPECT_EQ(program->Started().back().kind, 4);
    ++port;
  }
}

}  // namespace
}  // namespace kx
