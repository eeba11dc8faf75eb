// Erase, temperature, maximum LBA and partition checks against simulated drives, asserting the
// commands they send.
#include "production/erase_and_limits.h"

#include <gtest/gtest.h>

#include <optional>

#include "kxlib/drive_data.h"
#include "production/drive_state.h"
#include "production/firmware_drive_fixture.h"

namespace kx {
namespace {

using testing::Bytes;
using testing::SimGeometry;

// Each test builds a simulated drive to fit its question, calls one station function and compares
// the result with the drive's own state or its call log. The log is cleared after the setup, so
// the commands counted are those of the call under test. Faults and planted sectors go in before
// that call. The loops over cases take a new port for each case, which keeps one case's drive and
// record away from the next; the erase loop reuses its port and unplugs first.
constexpr int kPort = 6;

class EraseAndLimitsTest : public testing::FirmwareDriveTest {
 protected:
  std::shared_ptr<sim::SimDrive> Drive(uint64_t sectors,
                                       const std::function<void(sim::SimDriveConfig&)>& more = {},
                                       sim::FrontEndKind frontEnd = sim::FrontEndKind::SataBridge) {
    // The sector count is set before the caller's own changes run, so those can still override it.
    return Plug(kPort, SimGeometry{}, frontEnd, [&](sim::SimDriveConfig& c) {
      c.userSectors = sectors;
      // The default is an empty std::function, and calling one throws, hence the test.
      if (more) more(c);
    });
  }
  // The sector counts of the WRITE(10) commands a drive received.
  static std::vector<uint32_t> Writes(sim::SimDrive& drive) {
    std::vector<uint32_t> counts;
    for (const auto& call : drive.LoggedCalls())
      if (call.cdb.size() >= 10 && call.cdb[0] == 0x2A)
        counts.push_back(uint32_t{call.cdb[7]} << 8 | call.cdb[8]);
    return counts;
  }
  // The ATA commands inside the pass-through blocks a drive received.
  static std::vector<uint8_t> AtaCommands(sim::SimDrive& drive) {
    std::vector<uint8_t> commands;
    for (const auto& call : drive.LoggedCalls()) {
      // The 12-byte pass-through block holds the ATA command in byte 9, the 16-byte one in byte
      // 14.
      if (call.cdb.size() == 12 && call.cdb[0] == 0xA1) commands.push_back(call.cdb[9]);
      if (call.cdb.size() == 16 && call.cdb[0] == 0x85) commands.push_back(call.cdb[14]);
    }
    return commands;
  }
};

// The last sector too on the maker's USB device, whose READ CAPACITY answers the last LBA.
TEST_F(EraseAndLimitsTest, EraseWritesTheWholeDriveIn128SectorTransfers) {
  for (const auto frontEnd : {sim::FrontEndKind::SataBridge, sim::FrontEndKind::MakerUsb}) {
    SCOPED_TRACE(frontEnd == sim::FrontEndKind::MakerUsb ? "maker USB" : "bridge");
    // Both passes plug into the same port, so the drive of the pass before has to go first.
    station_.Unplug(hub_, kPort + 1);
    auto drive = Drive(1000, {}, frontEnd);
    // A mark in the last sector shows up an erase that takes the last LBA, 999, for the sector
    // count and stops one short.
    drive->WriteUserSectors(999, Bytes(512, 0x12));
    drive->ClearLog();
    ASSERT_TRUE(EraseAllData(kPort));
    // Seven transfers of 128 cover 896 sectors, and the last takes the remaining 104.
    EXPECT_EQ(Writes(*drive), (std::vector<uint32_t>{128, 128, 128, 128, 128, 128, 128, 104}));
    const Bytes all = drive->ReadUserSectors(0, 1000);
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](uint8_t b) { return b == 0xFF; }));
  }
}

TEST_F(EraseAndLimitsTest, EraseStopsAtTheFirstFailedWrite) {
  auto drive = Drive(1000);
  // Sector 300 lies in the third transfer, 256 to 383. That write is logged although it fails, so
  // three are counted, and none of its sectors is stored, not even those ahead of 300.
  drive->AddUserAreaFault({sim::UserAreaFaultKind::WriteError, 300, 0, 0, 0});
  drive->ClearLog();
  EXPECT_FALSE(EraseAllData(kPort));
  EXPECT_EQ(Writes(*drive).size(), 3u);
  EXPECT_EQ(drive->ReadUserSectors(255, 1), Bytes(512, 0xFF));
  EXPECT_EQ(drive->ReadUserSectors(256, 1), Bytes(512, 0x00));
}

TEST_F(EraseAndLimitsTest, EraseOfADriveWithoutACapacityFails) {
  auto drive = Drive(1000);
  // IDENTIFY DEVICE (0xEC) fails, so the bridge drive's size stays unknown and no write may be
  // sent.
  drive->AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnAtaCommand(0xEC), 0));
  drive->ClearLog();
  EXPECT_FALSE(EraseAllData(kPort));
  EXPECT_TRUE(Writes(*drive).empty());
}

TEST_F(EraseAndLimitsTest, TemperatureAgainstTheMaximum) {
  // Only a reading above the maximum fails: 35 against 0 does, 35 against 35 does not. A drive
  // that gives no reading passes with a temperature of 0.
  const struct {
    const char* name;
    bool reports;
    bool readFails;
    uint8_t maximum;
    bool result;
    uint8_t temperature;
  } cases[] = {
      {"above a maximum of 0", true, false, 0, false, 35},
      {"at the maximum", true, false, 35, true, 35},
      {"no attribute 194", false, false, 0, true, 0},
      {"SMART data unreadable", true, true, 0, true, 0},
  };
  int port = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto drive =
        Plug(port, SimGeometry{}, sim::FrontEndKind::SataBridge, [&](sim::SimDriveConfig& config) {
          config.smart.reportsTemperature = c.reports;
          config.smart.temperatureC = 35;
        });
    if (c.readFails)
      drive->AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnAtaCommand(0xB0)));
    // Starting from 99 proves that the function sets the value itself, also where it reports 0.
    uint8_t temperature = 99;
    EXPECT_EQ(CheckTemperature(port, buffer_, c.maximum, temperature), c.result);
    EXPECT_EQ(temperature, c.temperature);
    ++port;
  }
}

// The count decides between the 28-bit pair READ NATIVE MAX and SET MAX (0xF8, 0xF9) and their EXT
// forms (0x27, 0x37), which begin at 0x0FFFFFFF. A count one past the drive's 0x200000000 sectors
// still sends both commands and fails; a count of 0 sends neither.
TEST_F(EraseAndLimitsTest, SetMaxLbaPicksTheCommandsByTheCount) {
  const struct {
    const char* name;
    uint64_t count;
    std::vector<uint8_t> commands;
    bool result;
    uint32_t capacity;
  } cases[] = {
      {"28-bit", 0x0FFFFFFE, {0xF8, 0xF9}, true, 0x0FFFFFFE},
      {"48-bit from 0x0FFFFFFF", 0x0FFFFFFF, {0x27, 0x37}, true, 0x0FFFFFFF},
      // IDENTIFY's capacity is words 100..103, the largest 32-bit count for one beyond 32 bits.
      {"48-bit above 32 bits", 0x100000000, {0x27, 0x37}, true, 0xFFFFFFFF},
      {"beyond the native maximum", 0x200000001, {0x27, 0x37}, false, 0},
      {"count 0", 0, {}, false, 0},
  };
  int port = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto drive = Plug(port, SimGeometry{}, sim::FrontEndKind::SataBridge,
                      [](sim::SimDriveConfig& config) { config.userSectors = 0x200000000; });
    drive->ClearLog();
    EXPECT_EQ(SetMaxLBA(port, buffer_, c.count), c.result);
    std::vector<uint8_t> commands = AtaCommands(*drive);
    std::erase(commands, 0xEC);  // the loader check's IDENTIFY
    EXPECT_EQ(commands, c.commands);
    if (c.result) {
      const uint64_t last = drive->WithState([](sim::SimDriveState& s) { return s.ata.MaxLba(); });
      // The drive keeps the last address, one less than the count: 0x0FFFFFFE sectors end at
      // 0x0FFFFFFD.
      EXPECT_EQ(last, c.count - 1);
      EXPECT_EQ(GetIdentifyCapacity(port), c.capacity);
    }
    ++port;
  }
}

TEST_F(EraseAndLimitsTest, TheDownloadedFirmwareReportsTheNewMaximum) {
  const SimGeometry g;
  Downloaded(kPort, g);
  ASSERT_TRUE(SetMaxLBA(kPort, buffer_, 500'000));  // leaves the diagnostic program first
  EXPECT_EQ(GetIdentifyCapacity(kPort), 500'000u);
  Bytes identify(512);
  ASSERT_TRUE(GetIdentifyData(kPort, identify, 1));
  // The model name starts at word 27, byte 54, with the two characters of each word swapped, so
  // "KX SIM" reads as "XKS MI".
  EXPECT_EQ(std::string(identify.begin() + 54, identify.begin() + 60), "XKS MI");  // downloaded
}

// The four partition entries start at byte 446, 16 bytes apart, with the type at offset 4: the
// first type is at 450, the fourth at 446 + 48 + 4 = 498.
TEST_F(EraseAndLimitsTest, NtfsPartitionNeedsTheSignatureAndType7) {
  const struct {
    const char* name;
    size_t typeAt;
    uint8_t type;
    bool signature;
    bool readFails;
    bool result;
  } cases[] = {
      {"type 7 in the fourth entry", 498, 7, true, false, true},
      {"type 7 in the first entry", 450, 7, true, false, true},
      {"type 7 without the signature", 498, 7, false, false, false},
      {"FAT32 only", 450, 0x0C, true, false, false},
      {"sector 0 unreadable", 450, 7, true, true, false},
  };
  int port = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto drive = Plug(port, SimGeometry{});
    Bytes mbr(512, 0);
    mbr[c.typeAt] = c.type;
    if (c.signature) {
      mbr[510] = 0x55;
      mbr[511] = 0xAA;
    }
    drive->WriteUserSectors(0, mbr);
    // The sector beneath the fault holds a valid type 7 table, so the refusal can only come from
    // the failed read.
    if (c.readFails) drive->AddUserAreaFault({sim::UserAreaFaultKind::ReadError, 0, 0, 0, 0});
    EXPECT_EQ(HasNtfsPartition(port), c.result);
    ++port;
  }
}

}  // namespace
}  // namespace kx
