// The RDT mark check against simulated drives with planted RDT and LTS marks: result codes,
// RdtPassed, the recorded serial number, the blocks searched and the reads that fail.
#include "production/rdt_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "production/sim_drive_fixture.h"
#include "sim/rdt_marks.h"

namespace kx {
namespace {

// Port indexes count from 0 and the hub's from 1, hence kPort + 1 in the Unplug calls.
constexpr int kPort = 2;
constexpr uint8_t kRdt = 0;
constexpr uint8_t kLts = 1;
// Sub-opcodes in byte 2 of a packet that starts with 0xFF: 0x89 is the priming read, 0x0D a page
// read through the diagnostic program. GdpReadBlocks, FailPage and the event trace tell the two
// apart by this byte.
constexpr uint8_t kSysPageRead = 0x89;
constexpr uint8_t kGdpPageRead = 0x0D;

// The blocks whose page `page` a drive was asked for through the diagnostic program.
std::vector<uint32_t> GdpReadBlocks(sim::SimDrive& drive, uint32_t page) {
  // The order is that of the call log, so front() is the first block probed and back() the last. A
  // block read twice at the same page is listed twice.
  std::vector<uint32_t> blocks;
  for (const auto& call : drive.LoggedCalls()) {
    const auto& d = call.dataOut;
    // The size test comes first because bytes up to 8 are indexed. Block and page are big-endian:
    // 0x0F 0xFF in bytes 5 and 6 is block 15 x 256 + 255 = 4095.
    if (d.size() >= 9 && d[0] == 0xFF && d[2] == kGdpPageRead &&
        static_cast<uint32_t>(d[7] << 8 | d[8]) == page)
      blocks.push_back(static_cast<uint32_t>(d[5] << 8 | d[6]));
  }
  return blocks;
}

// The serial is the one the caller hands to the check. The two flags are copied into the port's
// EnNoCheckRDTSn and EnKeepRDTSN.
struct Drive {
  std::string serial = "ABC123456";
  uint8_t noCheckSerial = 0;
  uint8_t keepSerial = 0;
};

// One run of the check. A null plant leaves the flash without a mark, and null faults add no
// failing read. recorded is the serial expected from the mark, serialAfter the caller's own serial
// afterwards, which changes when the recorded one is kept.
struct CheckCase {
  const char* name;
  uint8_t mode;
  std::function<void(sim::FlashArray&)> plant;
  std::function<void(sim::SimDrive&)> faults;
  Drive drive;
  uint32_t code;
  uint8_t passed;
  std::string recorded;
  std::string serialAfter;
};

// The closure copies its arguments, since it runs after this call has returned. The serial goes to
// page 5, which the case with the failing serial page relies on; whole = false leaves the mark off
// the block's last page.
auto Rdt(uint32_t block, uint8_t flags, std::string serial = "ABC123", bool whole = true) {
  return [=](sim::FlashArray& f) { sim::PlantRdtMark(f, block, flags, serial, 5, whole); };
}
auto Lts(uint32_t block, uint8_t bits) {
  return [=](sim::FlashArray& f) { sim::PlantLtsMark(f, block, bits); };
}
// The fault keeps its default count, which is spent on one matching read.
auto FailPage(uint8_t subOpcode, uint32_t block, uint32_t page) {
  return [=](sim::SimDrive& d) {
    d.AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnFlashPage(subOpcode, block, page)));
  };
}

class RdtCheckTest : public testing::SimDriveFixture {
 protected:
  RdtCheckTest() : SimDriveFixture("rdt_check") {}
};

TEST_F(RdtCheckTest, ResultCodes) {
  // The top tenth of 64 blocks is searched: 64 x 0.9 = 57.6, rounded up to 58, so a mark in 58 is
  // found and one in 57 is not. Serials are compared over the recorded length: ABC123 matches
  // ABC123456 but not ABC. A mismatch returns 70 and still leaves RdtPassed at 1, because the mark
  // itself passed.
  const CheckCase cases[] = {
      {"no mark", kRdt, nullptr, nullptr, {}, 64, 0, "", "ABC123456"},
      {"flags 0x03: bit 0 wins", kRdt, Rdt(60, 0x03), nullptr, {}, 68, 0, "", "ABC123456"},
      {"flags 0x02", kRdt, Rdt(60, 0x02), nullptr, {}, 66, 0, "", "ABC123456"},
      {"flags 0x04", kRdt, Rdt(60, 0x04), nullptr, {}, 67, 0, "", "ABC123456"},
      {"flags 0x20", kRdt, Rdt(60, 0x20), nullptr, {}, 74, 0, "", "ABC123456"},
      {"pass, the recorded length compared",
       kRdt,
       Rdt(60, 0),
       nullptr,
       {},
       1,
       1,
       "ABC123",
       "ABC123456"},
      {"serial differs", kRdt, Rdt(60, 0), nullptr, {"ABD123456"}, 70, 1, "ABC123", "ABD123456"},
      {"drive serial shorter than the recorded one",
       kRdt,
       Rdt(60, 0),
       nullptr,
       {"ABC"},
       70,
       1,
       "ABC123",
       "ABC"},
      {"serial not checked",
       kRdt,
       Rdt(60, 0),
       nullptr,
       {"ABD123456", 1, 0},
       1,
       1,
       "ABC123",
       "ABD123456"},
      {"serial not checked and kept",
       kRdt,
       Rdt(60, 0),
       nullptr,
       {"ABD123456", 1, 1},
       1,
       1,
       "ABC123",
       "ABC123"},
      {"recorded serial cut at 20 characters",
       kRdt,
       Rdt(60, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
       nullptr,
       {"ABCDEFGHIJKLMNOPQRSTxyz"},
       1,
       1,
       "ABCDEFGHIJKLMNOPQRST",
       "ABCDEFGHIJKLMNOPQRSTxyz"},
      {"incomplete mark and no older one",
       kRdt,
       Rdt(60, 0, "ABC123", false),
       nullptr,
       {},
       64,
       0,
       "",
       "ABC123456"},
      {"incomplete mark, older whole one",
       kRdt,
       [](sim::FlashArray& f) {
         // Block 60 lacks the mark on its last page, so the search goes on down to 59, whose four
         // characters ABC1 match the start of ABC123456.
         sim::PlantRdtMark(f, 60, 0, "ABC123", 5, false);
         sim::PlantRdtMark(f, 59, 0, "ABC1", 5, true);
       },
       nullptr,
       {},
       1,
       1,
       "ABC1",
       "ABC123456"},
      {"mark below the searched range", kRdt, Rdt(57, 0), nullptr, {}, 64, 0, "", "ABC123456"},
      {"lowest block searched", kRdt, Rdt(58, 0), nullptr, {}, 1, 1, "ABC123", "ABC123456"},
      {"newest mark wins",
       kRdt,
       [](sim::FlashArray& f) {
         // The search runs downwards and meets 62 first. Taking 61 instead would return 68 for
         // flag bit 0.
         sim::PlantRdtMark(f, 61, 0x01, "ABC123");
         sim::PlantRdtMark(f, 62, 0, "ABC123");
       },
       nullptr,
       {},
       1,
       1,
       "ABC123",
       "ABC123456"},
      {"LTS no mark", kLts, nullptr, nullptr, {}, 76, 0, "", "ABC123456"},
      {"LTS 0x05", kLts, Lts(60, 0x05), nullptr, {}, 77, 0, "", "ABC123456"},
      {"LTS 0x03", kLts, Lts(60, 0x03), nullptr, {}, 78, 0, "", "ABC123456"},
      {"LTS 0x07", kLts, Lts(60, 0x07), nullptr, {}, 1, 1, "", "ABC123456"},
      {"priming read fails",
       kRdt,
       Rdt(60, 0),
       FailPage(kSysPageRead, 0, 20),
       {},
       64,
       0,
       "",
       "ABC123456"},
      {"first probe fails",
       kRdt,
       Rdt(60, 0),
       FailPage(kGdpPageRead, 63, 0),
       {},
       64,
       0,
       "",
       "ABC123456"},
      {"LTS probe fails",
       kLts,
       Lts(60, 7),
       FailPage(kGdpPageRead, 62, 2),
       {},
       76,
       0,
       "",
       "ABC123456"},
      {"last page fails after a pass",
       kRdt,
       Rdt(60, 0),
       FailPage(kGdpPageRead, 60, 63),
       {},
       1,
       1,
       "",
       "ABC123456"},
      {"serial page fails after a pass",
       kRdt,
       Rdt(60, 0),
       FailPage(kGdpPageRead, 60, 5),
       {},
       1,
       1,
       "",
       "ABC123456"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A newly plugged drive for each case keeps the marks and unspent faults of the previous one
    // out.
    station_.Unplug(hub_, kPort + 1);
    auto drive = Plug(kPort);
    if (c.plant) drive->WithState([&](sim::SimDriveState& s) { c.plant(s.flash); });
    if (c.faults) c.faults(*drive);
    // Both settings are written for each case, so a 1 from an earlier case does not carry over.
    Settings(kPort).EnNoCheckRDTSn = c.drive.noCheckSerial;
    Settings(kPort).EnKeepRDTSN = c.drive.keepSerial;
    // 7 is neither of the expected values, so the comparison below fails unless the check writes
    // RdtPassed itself.
    Device(kPort).RdtPassed = 7;
    std::vector<uint8_t> buffer(131'072);
    // The check may replace the serial it is given, so it works on a copy of the constant case.
    std::string serial = c.drive.serial;
    std::string recorded;
    EXPECT_EQ(CheckRDTResult(kPort, buffer, serial, c.mode, recorded), c.code);
    EXPECT_EQ(Device(kPort).RdtPassed, c.passed);
    EXPECT_EQ(recorded, c.recorded);
    EXPECT_EQ(serial, c.serialAfter);
  }
}

TEST_F(RdtCheckTest, SearchesTheTopTenthOfTheFirstDie) {
  sim::SimDriveConfig config = DriveConfig();
  config.flash.blocks = 8192;
  station_.Unplug(hub_, kPort + 1);
  auto drive = Plug(kPort, config);
  // The port's flash part has to describe the same 8,192 blocks as the simulated flash, because
  // the searched range follows from the part.
  Flash(kPort).TotalBlocks = 8192;
  Flash(kPort).InfoWord = 0x0201;  // two dies: 4,096 blocks each
  std::vector<uint8_t> buffer(131'072);
  std::string serial = "X", recorded;
  int probes = 0;
  // The comparison adds 1 for each pause of exactly kRdtCheckWaitMs, so the pauses can be held
  // against the number of page 0 reads.
  platform_.clock.OnSleep([&](uint32_t ms) { probes += ms == kRdtCheckWaitMs; });
  EXPECT_EQ(CheckRDTResult(kPort, buffer, serial, kRdt, recorded), kRdtNotFound);
  const auto blocks = GdpReadBlocks(*drive, 0);
  // Blocks 4095 down to 3687, both included: 4095 - 3687 + 1 = 409.
  ASSERT_EQ(blocks.size(), 409u);
  EXPECT_EQ(blocks.front(), 4095u);
  EXPECT_EQ(blocks.back(), 3687u);  // 3,686.4 rounded up
  EXPECT_EQ(probes, 409);

  // The extended blocks move the start up.
  drive->ClearLog();
  // The first probe moves from 4095 to 4095 + 100 = 4195.
  Flash(kPort).DoubleBlocks = 100;
  CheckRDTResult(kPort, buffer, serial, kRdt, recorded);
  EXPECT_EQ(GdpReadBlocks(*drive, 0).front(), 4195u);

  // A die code without dies: the first die cannot be found, nothing is probed.
  drive->ClearLog();
  Flash(kPort).InfoWord = 0x0601;
  EXPECT_EQ(CheckRDTResult(kPort, buffer, serial, kRdt, recorded), kRdtNotFound);
  EXPECT_TRUE(GdpReadBlocks(*drive, 0).empty());
}

// An RDT mark is whole when the block's last page carries it too; a flash part without pages per
// block has no last page (it would read page 0xFFFF), so the RDT check fails before it sends the
// drive anything, even with a passing mark on the flash. The LTS check reads no last page.
TEST_F(RdtCheckTest, APartWithoutPagesPerBlockFailsTheRdtCheckWithoutAnyRead) {
  struct Case {
    uint8_t mode;
    uint32_t code;
    uint8_t passed;
    bool sent;
  };
  for (const Case c : {Case{kRdt, kRdtNotFound, 0, false}, Case{kLts, kRdtCheckPass, 1, true}}) {
    SCOPED_TRACE(c.mode == kRdt ? "RDT" : "LTS");
    station_.Unplug(hub_, kPort + 1);
    auto drive = Plug(kPort);
    // Both marks sit in block 62, so the two runs differ in the mode alone.
    drive->WithState([](sim::SimDriveState& s) {
      sim::PlantRdtMark(s.flash, 62, 0, "ABC123");
      sim::PlantLtsMark(s.flash, 62, 0x07);
    });
    Flash(kPort).PagesPerBlock = 0;
    // Starting at the pass value shows that the early failure of the RDT run still resets it to 0.
    Device(kPort).RdtPassed = 1;
    // Calls logged before this point would otherwise count as sent by the check.
    drive->ClearLog();
    platform_.debug.Clear();
    std::vector<uint8_t> buffer(131'072);
    std::string serial = "ABC123", recorded;
    EXPECT_EQ(CheckRDTResult(kPort, buffer, serial, c.mode, recorded), c.code);
    EXPECT_EQ(Device(kPort).RdtPassed, c.passed);
    EXPECT_EQ(recorded, "");
    EXPECT_EQ(!drive->LoggedCalls().empty(), c.sent);
    EXPECT_EQ(platform_.debug.Contains("CheckRDTResult: the flash part has 0 pages per block\r\n"),
              !c.sent);
  }
}

TEST_F(RdtCheckTest, PrimesWithTheControllersOwnReadAndSwitchesVendorModeEachBlock) {
  auto drive = Plug(kPort);
  drive->WithState([](sim::SimDriveState& s) { sim::PlantRdtMark(s.flash, 62, 0, "ABC123"); });
  std::vector<uint8_t> buffer(131'072);
  std::string serial = "ABC123", recorded;
  drive->ClearLog();
  ASSERT_EQ(CheckRDTResult(kPort, buffer, serial, kRdt, recorded), kRdtCheckPass);
  // After the program load: the priming read, then per block vendor mode off and on and the
  // page reads, each packet with the part's page options (ECC mode 2, 2 x PageModeHigh, 8).
  std::string events;
  // Vendor mode switches seen before the priming read belong to the program load and stay out of
  // the trace.
  bool primed = false;
  for (const auto& call : drive->LoggedCalls()) {
    const auto& d = call.dataOut;
    // Twelve bytes are required because the options in bytes 9 to 11 are compared.
    if (d.size() >= 12 && d[0] == 0xFF && (d[2] == kSysPageRead || d[2] == kGdpPageRead)) {
      EXPECT_EQ(std::vector<uint8_t>(d.begin() + 9, d.begin() + 12),
                (std::vector<uint8_t>{2, 2, 8}));
      primed = primed || d[2] == kSysPageRead;
      // Reads are written as block.page: 0, 62, 0, 63 in bytes 5 to 8 gives R62.63.
      events += (d[2] == kSysPageRead ? " P" : " R") + std::to_string(d[5] << 8 | d[6]) + "." +
                std::to_string(d[7] << 8 | d[8]);
    }
    // 0xA1 is ATA PASS-THROUGH (12): byte 9 holds the ATA command, here 0xEF for SET FEATURES,
    // byte 3 the feature and byte 4 the sector count, which carries the letter X or K.
    if (primed && call.cdb.size() > 9 && call.cdb[0] == 0xA1 && call.cdb[9] == 0xEF &&
        call.cdb[3] == 0xDC)
      events += std::string(" ") + static_cast<char>(call.cdb[4]);
  }
  // Block 63 has no mark on page 0, so the search moves on. Block 62 has one: its last page 63
  // confirms the mark, and page 1 then gives the serial.
  EXPECT_EQ(events, " P0.20 X K R63.0 X K R62.0 R62.63 R62.1");
}

TEST_F(RdtCheckTest, MakersUsbDevice) {
  auto drive = Plug(kPort, DriveConfig(true));
  drive->WithState([](sim::SimDriveState& s) { sim::PlantRdtMark(s.flash, 63, 0, "ABC123"); });
  drive->AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnFlashPage(kGdpPageRead, 63, 63)));
  std::vector<uint8_t> buffer(131'072);
  std::string serial = "ABC123", recorded;
  EXPECT_EQ(CheckRDTResult(kPort, buffer, serial, kRdt, recorded), kRdtCheckPass);
  EXPECT_EQ(recorded, "");  // the last page could not be read: a pass without the serial
  // The fault was spent on the first check, so the same mark now yields its serial.
  EXPECT_EQ(CheckRDTResult(kPort, buffer, serial, kRdt, recorded), kRdtCheckPass);
  EXPECT_EQ(recorded, "ABC123");
}

}  // namespace
}  // namespace kx
