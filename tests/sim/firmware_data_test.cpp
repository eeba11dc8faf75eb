// What the drive's firmware answers (erase-count tables, later-bad list, loader-block pages),
// SMART data with its temperature, and user-area faults on the host's sector commands.
#include <gtest/gtest.h>

#include <numeric>

#include "sim/stand_in_images.h"
#include "support/sim_test_support.h"

namespace kx::sim::testing {
namespace {

// Drives simulated SATA and USB drives with vendor and sector commands and compares the replies
// with tables, flash pages or faults placed beforehand. The fixture turns vendor mode on before
// each test; a test that plugs in its own drive has to turn it on again. State is set by
// configuration, by command or directly on the drive, and then observed through replies and drive
// state. Order matters: multi-sector erase-count reads advance a channel turn kept by the drive,
// and one-shot faults are spent by the first command that meets them.
constexpr uint32_t kPage = 16 * 512;  // default geometry: 4 channels, 16 sectors per page

// Low byte first: the bytes 0x23, 0x01 give 0x0123. The caller must leave two bytes from `at` on,
// since nothing checks the end.
uint16_t Le16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

class FirmwareDataTest : public SimStationTest {
 protected:
  void SetUp() override { VendorModeOn(); }

  // The offset travels high byte first in parameter bytes 9 to 12. The 0x77 fill makes bytes the
  // drive did not write stand out from zeros. A refused command is recorded as a failure, but the
  // buffer is still returned, so the caller's checks run on the fill.
  Bytes EraseCount(bool usb, uint8_t index, size_t sectors, uint32_t offset = 0) {
    Bytes table(sectors * 512, 0x77);
    EXPECT_TRUE(Vendor(usb, 0x01,
                       {0, index, 0, 0, 0, 0, 0, 0, 0, uint8_t(offset >> 24), uint8_t(offset >> 16),
                        uint8_t(offset >> 8), uint8_t(offset)},
                       DataDirection::In, table)
                    .Good());
    return table;
  }
};

TEST_F(FirmwareDataTest, EraseCountReadsOfOneIndexTakeTheChannelsInTurn) {
  for (bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "usb" : "sata");
    EraseCount(usb, 0, 1);  // the priming one-sector read moves no turn
    for (uint8_t index : {0, 1}) {
      // The command names no channel. The loop counter matches only because each five-sector read
      // answers for the next channel, and four reads bring the turn round to channel 0 for the
      // next index.
      for (uint8_t channel = 0; channel < 4; ++channel) {
        SCOPED_TRACE(int(index) * 10 + channel);
        const Bytes table = EraseCount(usb, index, 5);
        EXPECT_EQ(table[0], index);
        EXPECT_EQ(table[1], channel);
        EXPECT_EQ(Bytes(table.begin() + 2, table.begin() + 8), Bytes(6, 0));
        // Five sectors are 2560 bytes; less the 8-byte header that leaves 1276 two-byte entries,
        // so 1275 is the last one, at bytes 2558 and 2559.
        for (uint32_t k : {0u, 1u, 99u, 100u, 1275u})
          EXPECT_EQ(Le16(table, 8 + 2 * k), GeneratedEraseCount(index, channel, k));
        // Spells the formula out so that the generator is not only compared with itself: channel
        // 2, index 1, entry 3 gives 3000 + 100 + 3 = 3103.
        EXPECT_EQ(Le16(table, 8 + 2 * 3), (channel + 1) * 1000 + index * 100 + 3);
      }
    }
  }
  // The offset (SATA only) starts the reply further into the table; index 16 is refused.
  const Bytes shifted = EraseCount(false, 2, 1, 8);
  // An offset of 8 skips the header, so entry 0 lands at the start of the reply.
  EXPECT_EQ(Le16(shifted, 0), GeneratedEraseCount(2, 0, 0));
  Bytes table(512);
  EXPECT_FALSE(Vendor(false, 0x01, {0, 16}, DataDirection::In, table).Good());
}

TEST_F(FirmwareDataTest, TablesWrittenByTheDiagnosticProgramAreWhatTheFirmwareAnswers) {
  LoadAndJump(false, BuildStandInProgramImage("GDP_", "GD0001", "08CB"));
  Bytes written(128 * 512);
  // Counting from 3 makes the first two bytes 3 and 4, which cannot be mistaken for a generated
  // header of index 1 on channel 2. The byte value wraps after 255.
  std::iota(written.begin(), written.end(), uint8_t{3});
  // The first parameter is the channel and the second the table index. These writes must come
  // between the jump into the program and the 0x83 command that leaves it.
  ASSERT_TRUE(Vendor(false, 0x08, {2, 1}, DataDirection::Out, written).Good());
  EXPECT_FALSE(Vendor(false, 0x08, {4, 1}, DataDirection::Out, written).Good());  // no channel 4
  Bytes smart(512, 0x5C);
  ASSERT_TRUE(Vendor(false, 0x0E, {}, DataDirection::Out, smart).Good());
  ASSERT_TRUE(Vendor(false, 0x83, {1}).Good());  // back to the firmware
  for (uint8_t channel = 0; channel < 4; ++channel) {
    const Bytes table = EraseCount(false, 1, 128);
    // Only channel 2 of index 1 was replaced. The other channels must still show their own number
    // in byte 1, which proves the write did not spill over.
    if (channel == 2)
      EXPECT_EQ(table, written);
    else
      EXPECT_EQ(table[1], channel);
  }
  EXPECT_EQ(bridge->WithState([](SimDriveState& s) { return s.controller.Store().smartInfo; }),
            smart);
}

TEST_F(FirmwareDataTest, LaterBadListPerBank) {
  SimDriveConfig config;
  config.controller.firmware.laterBad[1] = {{0x0123, 4, 0x01}, {0x0456, 2, 0x0C}};
  // Both members are repointed so that the rest of the test reaches the drive on port 3. SetUp ran
  // against the earlier drive, hence the second VendorModeOn.
  bridge = station.Plug(root, 3, config);
  bridgePath = station.DevicePath(root, 3);
  VendorModeOn();
  Bytes list(64 * 512, 0x77);
  ASSERT_TRUE(Vendor(false, 0x00, {0, 1}, DataDirection::In, list).Good());
  // The count comes first, then four bytes per entry with the block number low byte first: block
  // 0x0123 with 4 and 0x01 becomes 23 01 04 01.
  EXPECT_EQ(Bytes(list.begin(), list.begin() + 16),
            (Bytes{2, 0, 0, 0, 0x23, 0x01, 4, 0x01, 0x56, 0x04, 2, 0x0C, 0, 0, 0, 0}));
  // Two entries end at byte 4 + 2 * 4 = 12. Since the buffer was filled with 0x77, the zeros after
  // that come from the drive.
  EXPECT_TRUE(std::all_of(list.begin() + 12, list.end(), [](uint8_t b) { return b == 0; }));
  // Bank 0 has no entries. The buffer still holds bank 1's list, so an all-zero result shows that
  // the whole reply was rewritten.
  ASSERT_TRUE(Vendor(false, 0x00, {0, 0}, DataDirection::In, list).Good());
  EXPECT_TRUE(std::all_of(list.begin(), list.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(FirmwareDataTest, LoaderBlockPagesInChunksReturnOnePageSet) {
  // Block 7 (odd: the second plane's area), page 2, every channel.
  Bytes set(4 * kPage);
  // A page is a multiple of 256 bytes, so `i` alone would fill every page alike. Adding 17 per
  // page makes the four channels start with 0, 17, 34 and 51, and a swapped channel shows.
  for (size_t i = 0; i < set.size(); ++i) set[i] = static_cast<uint8_t>(i / kPage * 17 + i);
  bridge->WithState([&](SimDriveState& s) {
    for (uint8_t c = 0; c < 4; ++c)
      s.flash.ProgramPage({c, 1, 7, 2}, std::span(set).subspan(c * kPage, kPage));
  });
  // The second plane's area starts eight pages in, at byte 65536. The second chunk is then read
  // from 65536 + 16384 = 81920.
  const uint32_t plane = 8 * kPage;
  Bytes read;
  for (uint32_t chunk = 0; chunk < 2; ++chunk) {
    const uint32_t offset = plane + chunk * 2 * kPage;
    Bytes part(2 * kPage);
    ASSERT_TRUE(Vendor(false, 0x04,
                       {0xFF, 1, 0, 7, 0, 2, 3, 0, 0, uint8_t(offset >> 24), uint8_t(offset >> 16),
                        uint8_t(offset >> 8), uint8_t(offset)},
                       DataDirection::In, part)
                    .Good());
    // Chunks are joined in the order read, so the comparison also catches a gap or overlap between
    // them.
    read.insert(read.end(), part.begin(), part.end());
  }
  EXPECT_EQ(read, set);
  // One channel, and a block outside the array.
  Bytes one(kPage);
  // With channel 3 named instead of 0xFF the reply is that channel's page alone, and no plane
  // offset is needed although the block is odd.
  ASSERT_TRUE(Vendor(false, 0x04, {3, 1, 0, 7, 0, 2}, DataDirection::In, one).Good());
  EXPECT_EQ(one, Bytes(set.begin() + 3 * kPage, set.end()));
  EXPECT_FALSE(Vendor(false, 0x04, {0xFF, 1, 0x08, 0, 0, 2}, DataDirection::In, one).Good());
}

// The SMART block on the SATA drive (SMART READ DATA) and the USB device (12 zero bytes): the
// first raw byte of attribute 194, or nothing when the drive has no such attribute.
std::optional<uint8_t> Temperature(const Bytes& smart) {
  // Entries are 12 bytes long and start at byte 2, with the attribute number first and the raw
  // value at byte 5 of the entry. The third entry starts at byte 26, so its raw value is at byte
  // 31.
  for (size_t i = 0; i < 30; ++i)
    if (smart[2 + 12 * i] == 194) return smart[2 + 12 * i + 5];
  return std::nullopt;
}

TEST_F(FirmwareDataTest, SmartTemperatureAttribute) {
  const Bytes smartRead{0xA1, 0x08, 0x0B, 0xD0, 0x01, 0x00, 0x4F, 0xC2, 0x00, 0xB0, 0x00, 0x00};
  for (bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "usb" : "sata");
    const std::string& path = usb ? usbPath : bridgePath;
    // The conditional yields a temporary in both cases; binding it to the const reference keeps it
    // alive to the end of the loop body.
    const Bytes& cdb = usb ? Bytes(12, 0) : smartRead;
    DriveOf(usb)->WithState([](SimDriveState& s) { s.smart.temperatureC = 61; });
    Bytes smart(512);
    ASSERT_TRUE(Send(station, path, cdb, DataDirection::In, smart).Good());
    EXPECT_EQ(Temperature(smart), std::optional<uint8_t>(61));
    uint8_t sum = 0;
    for (uint8_t b : smart) sum = static_cast<uint8_t>(sum + b);
    // The block carries a checksum byte that brings the sum of all 512 bytes to 0 modulo 256.
    EXPECT_EQ(sum, 0);
    DriveOf(usb)->WithState([](SimDriveState& s) { s.smart.reportsTemperature = false; });
    ASSERT_TRUE(Send(station, path, cdb, DataDirection::In, smart).Good());
    // The buffer held attribute 194 from the first read, so finding none shows that the second
    // reply replaced it.
    EXPECT_EQ(Temperature(smart), std::nullopt);
  }
}

// READ(10)/WRITE(10) of `count` sectors at `lba`.
Bytes Rw10(bool write, uint32_t lba, uint16_t count) {
  // LBA and count go high byte first: reading 4 sectors at 200 gives 28 00 00 00 00 C8 00 00 04
  // 00.
  return {uint8_t(write ? 0x2A : 0x28),
          0,
          uint8_t(lba >> 24),
          uint8_t(lba >> 16),
          uint8_t(lba >> 8),
          uint8_t(lba),
          0,
          uint8_t(count >> 8),
          uint8_t(count),
          0};
}

TEST_F(FirmwareDataTest, UserAreaFaultsOnScsiSectorCommands) {
  for (bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "usb" : "sata");
    auto drive = DriveOf(usb);
    const std::string& path = usb ? usbPath : bridgePath;
    // The last field is how often the fault fires: 1 means once, 0 means every time. For the
    // miscompare, the two fields after the LBA are the byte within the sector and the bits to
    // flip.
    drive->AddUserAreaFault({UserAreaFaultKind::WriteError, 105, 0, 0, 1});
    drive->AddUserAreaFault({UserAreaFaultKind::ReadError, 203, 0, 0, 0});
    drive->AddUserAreaFault({UserAreaFaultKind::Miscompare, 11, 88, 0x10, 1});
    Bytes data(8 * 512, 0x3C);

    auto failed = Send(station, path, Rw10(true, 100, 8), DataDirection::Out, data);
    EXPECT_EQ(failed.SenseKey(), 0x03);
    EXPECT_EQ(failed.Asc(), 0x0C);
    // The fault sits on sector 105, yet sector 100 before it is untouched as well: the write fails
    // before anything is stored.
    EXPECT_EQ(drive->ReadUserSectors(100, 1), Bytes(512, 0));  // nothing written
    EXPECT_TRUE(Send(station, path, Rw10(true, 100, 8), DataDirection::Out, data).Good());

    // Sectors 195 to 202 stop just short of the faulty 203, while the next read, 200 to 203, ends
    // on it.
    EXPECT_TRUE(Send(station, path, Rw10(false, 195, 8), DataDirection::In, data).Good());
    for (int i = 0; i < 2; ++i) {  // every time
      failed = Send(station, path, Rw10(false, 200, 4), DataDirection::In, data);
      EXPECT_EQ(failed.SenseKey(), 0x03);
      EXPECT_EQ(failed.Asc(), 0x11);
    }

    Bytes pattern(2 * 512, 0x00);
    ASSERT_TRUE(Send(station, path, Rw10(true, 10, 2), DataDirection::Out, pattern).Good());
    Bytes back(2 * 512);
    ASSERT_TRUE(Send(station, path, Rw10(false, 10, 2), DataDirection::In, back).Good());
    Bytes expected = pattern;
    // The read starts at LBA 10, so byte 88 of LBA 11 is byte 600 of the buffer.
    expected[512 + 88] ^= 0x10;
    EXPECT_EQ(back, expected);
    EXPECT_EQ(drive->ReadUserSectors(10, 2), pattern);  // stored right
    ASSERT_TRUE(Send(station, path, Rw10(false, 10, 2), DataDirection::In, back).Good());
    EXPECT_EQ(back, pattern);  // used up
  }
}

TEST_F(FirmwareDataTest, UserAreaFaultsOnAtaSectorCommands) {
  bridge->AddUserAreaFault({UserAreaFaultKind::ReadError, 0x12345, 0, 0, 1});
  bridge->AddUserAreaFault({UserAreaFaultKind::WriteError, 0x12345, 0, 0, 1});
  Bytes data(512);
  auto sectorCommand = [&](uint8_t command, DataDirection direction) {
    platform::AtaCommand ata;
    // The order is features, count, LBA low, mid, high, device, command, reserved, so 45 23 01
    // addresses LBA 0x12345.
    ata.registers.current = {0, 1, 0x45, 0x23, 0x01, 0x40, command, 0};
    ata.addressing = platform::AtaAddressing::Lba48;
    ata.mode = platform::AtaDataMode::Dma;
    ata.data = Phase(direction, data);
    // A device error still counts as a completed call. It shows only in the status and error
    // registers returned below.
    EXPECT_EQ(station.Ata(bridgePath, ata).outcome, CallOutcome::Done);
    return ata.registers.current;
  };
  auto r = sectorCommand(0x25, DataDirection::In);  // READ DMA EXT
  // 0x51 is the good status 0x50 with the error bit set. Error 0x40 marks uncorrectable data on
  // the read; the write reports an abort, 0x04, instead.
  EXPECT_EQ(r.Status(), 0x51);
  EXPECT_EQ(r.Error(), 0x40);
  r = sectorCommand(0x35, DataDirection::Out);  // WRITE DMA EXT
  EXPECT_EQ(r.Status(), 0x51);
  EXPECT_EQ(r.Error(), 0x04);
  // Each fault was set to fire once, so the same two commands now succeed.
  EXPECT_EQ(sectorCommand(0x25, DataDirection::In).Status(), 0x50);
  EXPECT_EQ(sectorCommand(0x35, DataDirection::Out).Status(), 0x50);
}

}  // namespace
}  // namespace kx::sim::testing
