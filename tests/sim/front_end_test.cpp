// The standard commands of both front ends and the ATA commands behind the bridge.
#include <gtest/gtest.h>

#include <numeric>

#include "support/sim_test_support.h"

namespace kx::sim::testing {
namespace {

// Sends command blocks and ATA register sets to a simulated bridge drive and USB drive and checks
// the data, sense bytes and drive state that come back. Most tests use the fixture's two drives;
// those that need another capacity or chip id plug one in on a spare port. Device errors travel
// back as SCSI sense through the bridge but as plain registers through an ATA call, so the two
// routes are checked differently. Some commands depend on the one before: SET MAX is accepted only
// directly after READ NATIVE MAX.
uint8_t Sum(std::span<const uint8_t> b) {
  return static_cast<uint8_t>(std::accumulate(b.begin(), b.end(), 0u));
}

// ATA strings keep the first character of each pair in the high byte of a word, so `i ^ 1` swaps
// neighbours. For word 27 the bytes are taken in the order 55, 54, 57, 56. Trailing padding spaces
// are kept.
std::string AtaString(const Bytes& id, size_t word, size_t words) {
  std::string s;
  for (size_t i = 0; i < words * 2; ++i) s += char(id[word * 2 + (i ^ 1)]);
  return s;
}

class FrontEndTest : public SimStationTest {};

TEST_F(FrontEndTest, InquiryCarriesTheChipIdAndHonoursTheAllocationLength) {
  // The buffer is larger than the 0x28 = 40 bytes asked for, and the 0xEE fill shows whether the
  // drive wrote past the allocation length.
  Bytes reply(96, 0xEE);
  ASSERT_TRUE(Send(station, bridgePath, {0x12, 0, 0, 0, 0x28, 0, 0, 0, 0, 0, 0, 0},
                   DataDirection::In, reply)
                  .Good());
  EXPECT_EQ(std::string(reply.begin() + 36, reply.begin() + 40), "k704");
  EXPECT_EQ(reply[40], 0xEE);  // 40 bytes asked, 40 given
  EXPECT_EQ(std::string(reply.begin() + 8, reply.begin() + 15), "KESTRIX");

  SimDriveConfig odd;
  // Bytes that are not printable text show that the chip id is passed through unchanged.
  odd.inquiry.chipId = {0x3C, 0x91, 0x5A, 0x22};
  auto drive = station.Plug(root, 3, odd);
  Bytes small(40);
  auto r = Send(station, station.DevicePath(root, 3), {0x12, 0, 0, 0, 0x28, 0}, DataDirection::In,
                small);
  ASSERT_TRUE(r.Good());
  EXPECT_EQ(r.transferred, 40u);
  EXPECT_EQ(Bytes(small.begin() + 36, small.end()), (Bytes{0x3C, 0x91, 0x5A, 0x22}));
  // Vital product data pages are not offered.
  EXPECT_EQ(
      Send(station, usbPath, {0x12, 1, 0x80, 0, 0x28, 0}, DataDirection::In, small).SenseKey(),
      0x05);
}

// A drive whose configuration names no chip id answers its front end's own: a maker's USB device
// that answered a bridge's id would be driven as a bridge, with commands it cannot take.
TEST_F(FrontEndTest, WithoutAChosenChipIdEachFrontEndAnswersItsOwn) {
  const struct {
    FrontEndKind frontEnd;
    int port;
    const char* chipId;
  } cases[] = {{FrontEndKind::SataBridge, 3, "k704"}, {FrontEndKind::MakerUsb, 4, "R10X"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chipId);
    SimDriveConfig config;
    config.frontEnd = c.frontEnd;
    auto drive = station.Plug(root, c.port, config);
    // The configuration given to Plug left the chip id unset, so the default must already be
    // filled in on the plugged drive, not just in the INQUIRY reply.
    EXPECT_EQ(drive->Config().inquiry.chipId, ChipId(c.chipId));
    Bytes reply(40);
    ASSERT_TRUE(Send(station, station.DevicePath(root, c.port), {0x12, 0, 0, 0, 0x28, 0},
                     DataDirection::In, reply)
                    .Good());
    EXPECT_EQ(std::string(reply.begin() + 36, reply.end()), c.chipId);
  }
}

TEST_F(FrontEndTest, ReadCapacityReportsTheLastLba) {
  for (const auto& path : {bridgePath, usbPath}) {
    Bytes reply(512, 0xEE);
    ASSERT_TRUE(
        Send(station, path, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, reply)
            .Good());
    // The first four bytes are the last LBA, not the sector count: 0x400000 sectors give
    // 0x003FFFFF. The next four are the block length, 0x200 = 512. The reply ends there, so the
    // ninth byte keeps its fill.
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 9),
              (Bytes{0x00, 0x3F, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00, 0xEE}));
  }
}

TEST_F(FrontEndTest, ReadWrite10WithTenAndTwelveByteBlocks) {
  for (const auto& path : {bridgePath, usbPath}) {
    for (size_t length : {10u, 12u}) {
      SCOPED_TRACE(path + " " + std::to_string(length));
      Bytes out(3 * 512);
      // The start value follows the block length, so data left over from the 10-byte round cannot
      // satisfy the 12-byte round at the same LBA.
      std::iota(out.begin(), out.end(), uint8_t(length));
      // Three sectors at LBA 0x00010203. The resize below leaves this block at ten bytes or pads
      // it with zeros to twelve.
      Bytes write{0x2A, 0, 0x00, 0x01, 0x02, 0x03, 0, 0x00, 0x03, 0};
      write.resize(length, 0);
      ASSERT_TRUE(Send(station, path, write, DataDirection::Out, out).Good());
      Bytes read = write;
      read[0] = 0x28;
      Bytes in(3 * 512);
      auto r = Send(station, path, read, DataDirection::In, in);
      ASSERT_TRUE(r.Good());
      EXPECT_EQ(r.transferred, 3u * 512);
      EXPECT_EQ(in, out);
    }
  }
  // Never-written sectors read zeros.
  EXPECT_EQ(bridge->ReadUserSectors(5, 1), Bytes(512, 0));
}

TEST_F(FrontEndTest, ReadWrite10Refusals) {
  Bytes buf(1024);
  // Each row breaks one rule. The first starts on the last sector, 0x3FFFFF, and asks for two, so
  // it runs over by one. The second asks for 4 sectors, 2048 bytes, with 1024 offered. The fourth
  // has nine bytes where READ(10) needs ten.
  struct Case {
    const char* name;
    Bytes cdb;
    DataDirection dir;
    size_t bytes;
    uint8_t key, asc;
  } cases[] = {
      {"past the end",
       {0x28, 0, 0x00, 0x3F, 0xFF, 0xFF, 0, 0, 2, 0},
       DataDirection::In,
       1024,
       5,
       0x21},
      {"buffer too small", {0x28, 0, 0, 0, 0, 0, 0, 0, 4, 0}, DataDirection::In, 1024, 5, 0x24},
      {"wrong direction", {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, DataDirection::In, 512, 5, 0x24},
      {"short block", {0x28, 0, 0, 0, 0, 0, 0, 0, 1}, DataDirection::In, 512, 5, 0x24},
      {"unknown opcode", {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, 0, 5, 0x20},
  };
  for (const auto& c : cases) {
    for (const auto& path : {bridgePath, usbPath}) {
      SCOPED_TRACE(std::string(c.name) + " " + path);
      // Only the row's byte count is offered to the drive, which for the unknown opcode is an
      // empty span.
      auto r = Send(station, path, c.cdb, c.dir, std::span(buf).first(c.bytes));
      EXPECT_EQ(r.scsiStatus, platform::kScsiStatusCheckCondition);
      EXPECT_EQ(r.SenseKey(), c.key);
      EXPECT_EQ(r.Asc(), c.asc);
    }
  }
}

TEST_F(FrontEndTest, IdentifyIsPlausibleAndChecksummed) {
  Bytes id(512);
  ASSERT_TRUE(Send(station, bridgePath, {0xA1, 0x08, 0x0B, 0, 1, 0, 0, 0, 0xE0, 0xEC, 0, 0},
                   DataDirection::In, id)
                  .Good());
  // The model field is 20 words, so the expected text is padded with spaces to exactly 40
  // characters. Serial number and firmware revision follow the same rule with 20 and 8.
  EXPECT_EQ(AtaString(id, 27, 20), "KXR30X SATA SSD                         ");
  EXPECT_EQ(AtaString(id, 10, 10), "KX00000000000001    ");
  EXPECT_EQ(AtaString(id, 23, 4), "KX1.00  ");
  // Word 100 starts at byte 200, low byte first. This is a count of sectors, one more than the
  // last LBA that READ CAPACITY gives.
  EXPECT_EQ(id[200] | id[201] << 8 | id[202] << 16, 1 << 22);  // words 100.. = sectors
  // The signature 0xA5 is in the next to last byte; the last byte then brings the sum of the whole
  // block to zero.
  EXPECT_EQ(id[510], 0xA5);
  EXPECT_EQ(Sum(id), 0);
}

TEST_F(FrontEndTest, SmartDataIsChecksummedOnBothPaths) {
  Bytes smart(512);
  ASSERT_TRUE(Send(station, bridgePath, {0xA1, 0x08, 0x0B, 0xD0, 1, 0, 0x4F, 0xC2, 0, 0xB0, 0, 0},
                   DataDirection::In, smart)
                  .Good());
  EXPECT_EQ(Sum(smart), 0);
  // Attribute 194 is the third 12-byte entry after the two-byte header, so its number is at byte
  // 26 and its first raw byte at 31.
  EXPECT_EQ(smart[2 + 2 * 12], 194);
  EXPECT_EQ(smart[2 + 2 * 12 + 5], 35);  // temperature, first raw byte
  Bytes usbSmart(512);
  // The USB drive has no pass-through, so it hands out its SMART block for twelve zero bytes. Both
  // drives are at their defaults here, so the blocks must be identical.
  ASSERT_TRUE(Send(station, usbPath, Bytes(12, 0), DataDirection::In, usbSmart).Good());
  EXPECT_EQ(usbSmart, smart);
  // A SMART READ DATA without the 4F/C2 signature is aborted.
  EXPECT_EQ(Send(station, bridgePath, {0xA1, 0x08, 0x0B, 0xD0, 1, 0, 0, 0, 0, 0xB0, 0, 0},
                 DataDirection::In, smart)
                .SenseKey(),
            0x0B);
}

TEST_F(FrontEndTest, VendorModeFlushAndStandby) {
  ASSERT_TRUE(Send(station, bridgePath, VendorModeBlock(true)).Good());
  EXPECT_TRUE(bridge->VendorMode());
  ASSERT_TRUE(Send(station, bridgePath, VendorModeBlock(false)).Good());
  EXPECT_FALSE(bridge->VendorMode());
  // 0xDC with another letter is aborted; another feature is accepted and ignored.
  EXPECT_EQ(
      Send(station, bridgePath, {0xA1, 0x06, 0, 0xDC, 'Q', 0, 0, 0, 0xE0, 0xEF, 0, 0}).SenseKey(),
      0x0B);
  EXPECT_TRUE(
      Send(station, bridgePath, {0xA1, 0x06, 0, 0x03, 0x46, 0, 0, 0, 0xE0, 0xEF, 0, 0}).Good());
  // 0xE7 flushes the cache and 0xE2 enters standby. Flushing comes first because the state check
  // below expects one flush and a drive that is still in standby.
  ASSERT_TRUE(Send(station, bridgePath, {0xA1, 0x06, 0, 0, 0, 0, 0, 0xE0, 0, 0xE7, 0, 0}).Good());
  ASSERT_TRUE(Send(station, bridgePath, {0xA1, 0x06, 0, 0, 0, 0, 0, 0xE0, 0, 0xE2, 0, 0}).Good());
  bridge->WithState([](SimDriveState& s) {
    EXPECT_EQ(s.ata.FlushCount(), 1u);
    EXPECT_TRUE(s.ata.InStandby());
  });
  Bytes id(512);
  // IDENTIFY is sent only for its side effect: a command that has to answer with data brings the
  // drive out of standby.
  Send(station, bridgePath, {0xA1, 0x08, 0x0B, 0, 1, 0, 0, 0, 0xE0, 0xEC, 0, 0}, DataDirection::In,
       id);
  EXPECT_FALSE(bridge->WithState([](SimDriveState& s) { return s.ata.InStandby(); }));
}

TEST_F(FrontEndTest, LogExtWriteThenRead) {
  // The page is filled with spaces and only its first 21 bytes carry text, so the read-back
  // compares the padding too.
  Bytes ppid(512, ' ');
  std::copy_n("CN0ABCDE1234567890123", 21, ppid.begin());
  // WRITE LOG EXT 0x9A page 0, PIO (0x0B) and READ LOG EXT, PIO and DMA forms.
  ASSERT_TRUE(Send(station, bridgePath,
                   {0x85, 0x0B, 0x03, 0, 0, 0, 1, 0, 0x9A, 0, 0, 0, 0, 0xE0, 0x3F, 0},
                   DataDirection::Out, ppid)
                  .Good());
  // Byte 1 of the block holds the protocol shifted left by one, with EXTEND in bit 0. 0x09 is thus
  // PIO in (4) and 0x15 UDMA in (10), each paired with its matching read-log command.
  for (auto [protocol, command] : {std::pair{0x09, 0x2F}, {0x15, 0x47}}) {
    Bytes back(512);
    ASSERT_TRUE(Send(station, bridgePath,
                     {0x85, uint8_t(protocol), 0x0B, 0, 0, 0, 1, 0, 0x9A, 0, 0, 0, 0, 0xE0,
                      uint8_t(command), 0},
                     DataDirection::In, back)
                    .Good());
    EXPECT_EQ(back, ppid);
  }
  // Filled with ones, so the zeros expected from the unwritten page must come from the drive.
  Bytes other(512, 1);
  ASSERT_TRUE(Send(station, bridgePath,
                   {0x85, 0x09, 0x0B, 0, 0, 0, 1, 0, 0x9A, 0, 3, 0, 0, 0xE0, 0x2F, 0},
                   DataDirection::In, other)
                  .Good());
  EXPECT_EQ(other, Bytes(512, 0));  // page 3 never written
  // Only host-specific logs are writable; a page past the log's 16 is refused.
  EXPECT_EQ(
      Send(station, bridgePath, {0x85, 0x0B, 0x03, 0, 0, 0, 1, 0, 0x04, 0, 0, 0, 0, 0xE0, 0x3F, 0},
           DataDirection::Out, ppid)
          .SenseKey(),
      0x0B);
  // Pages run from 0 to 15, which makes 16 the first one refused. The page number is in byte 10,
  // the LBA mid register.
  EXPECT_EQ(
      Send(station, bridgePath, {0x85, 0x09, 0x0B, 0, 0, 0, 1, 0, 0x9A, 0, 16, 0, 0, 0xE0, 0x2F, 0},
           DataDirection::In, other)
          .SenseKey(),
      0x0B);
}

TEST_F(FrontEndTest, ProtocolThatDoesNotFitTheCommandIsRefusedByTheBridge) {
  Bytes id(512);
  // Each row pairs a command with something that contradicts it: the protocol in byte 1, the SCSI
  // data direction, or a 0x85 block cut to 12 of its 16 bytes.
  struct Case {
    const char* name;
    Bytes cdb;
    DataDirection dir;
  } cases[] = {
      {"identify as non-data",
       {0xA1, 0x06, 0x0B, 0, 1, 0, 0, 0, 0xE0, 0xEC, 0, 0},
       DataDirection::In},
      {"udma read with pio protocol",
       {0xA1, 0x08, 0x0B, 0, 1, 0xFF, 0x34, 0x12, 0xE0, 0x86, 0, 0},
       DataDirection::In},
      {"pio in with scsi data out",
       {0xA1, 0x08, 0x0B, 0, 1, 0, 0, 0, 0xE0, 0xEC, 0, 0},
       DataDirection::Out},
      {"short 0x85 block", {0x85, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Send(station, bridgePath, c.cdb, c.dir, id);
    // Illegal request with 0x24, invalid field in the block, tells a refusal by the bridge from a
    // command the drive aborted, which would answer key 0x0B.
    EXPECT_EQ(r.SenseKey(), 0x05);
    EXPECT_EQ(r.Asc(), 0x24);
  }
}

TEST_F(FrontEndTest, SetMaxAddressTwentyEightBit) {
  // READ NATIVE MAX then SET MAX 0x0ABCDEF0 as the station sends them; the registers come back
  // in the sense descriptor when CK_COND (0x20) is set.
  auto native = Send(station, bridgePath, {0xA1, 0x06, 0x20, 0, 0, 0, 0, 0, 0x40, 0xF8, 0, 0});
  // With CK_COND even a successful command ends in a check condition. Key 0x01 with 0x00/0x1D
  // means that the registers are attached, not that something failed.
  ASSERT_EQ(native.SenseKey(), 0x01);
  ASSERT_EQ(native.Ascq(), 0x1D);
  // The ATA descriptor starts at byte 8 of the sense data. Within it byte 3 is the error register,
  // 11 the LBA high and 13 the status.
  EXPECT_EQ(native.sense[8 + 11], 0x3F);  // LBA high: native max 0x3FFFFF
  EXPECT_EQ(native.sense[8 + 13], 0x50);  // status
  // Above the native max: IDNF.
  auto tooHigh =
      Send(station, bridgePath, {0xA1, 0x06, 0, 0, 1, 0xF0, 0xDE, 0xBC, 0xEA, 0xF9, 0, 0});
  // In the 28-bit form the top four address bits are the low half of the device register: 0xEA
  // with BC DE F0 gives 0x0ABCDEF0. READ NATIVE MAX came directly before, so the refusal is about
  // the range and not the order.
  EXPECT_EQ(tooHigh.SenseKey(), 0x0B);
  EXPECT_EQ(tooHigh.sense[8 + 3], 0x10);

  SimDriveConfig big;
  // 2^28 sectors put the last LBA at 0x0FFFFFFF, so the address refused above now fits.
  big.userSectors = 0x10000000;
  station.Plug(root, 3, big);
  const std::string path = station.DevicePath(root, 3);
  ASSERT_TRUE(Send(station, path, {0xA1, 0x06, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0, 0}).Good());
  ASSERT_TRUE(
      Send(station, path, {0xA1, 0x06, 0, 0, 1, 0xF0, 0xDE, 0xBC, 0xEA, 0xF9, 0, 0}).Good());
  Bytes cap(8);
  ASSERT_TRUE(
      Send(station, path, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, cap).Good());
  // SET MAX takes the highest LBA, not a count, so READ CAPACITY returns the very same number.
  EXPECT_EQ(cap, (Bytes{0x0A, 0xBC, 0xDE, 0xF0, 0, 0, 2, 0}));
  // SET MAX not directly after READ NATIVE MAX is aborted.
  EXPECT_EQ(Send(station, path, {0xA1, 0x06, 0, 0, 1, 0, 0, 0, 0xE0, 0xF9, 0, 0}).SenseKey(), 0x0B);
  // Sector I/O past the new maximum: IDNF through the pass-through, LBA OUT OF RANGE through
  // READ(10).
  Bytes sector(512);
  // 0x0ABCDEF1 is the first sector past the new maximum, although the drive itself is larger.
  EXPECT_EQ(
      Send(station, path, {0x28, 0, 0x0A, 0xBC, 0xDE, 0xF1, 0, 0, 1, 0}, DataDirection::In, sector)
          .Asc(),
      0x21);
}

// READ NATIVE MAX ADDRESS EXT with CK_COND on a 16 GiB drive answers as libata does: with
// EXTEND the descriptor carries bit 24 in the previous LBA low byte; without EXTEND the
// high-order bytes are zeros (the answer reads 16,777,215).
TEST_F(FrontEndTest, NativeMaxExtReturnsItsHighOrderBytesOnlyWithExtend) {
  SimDriveConfig disk;
  // 16 GiB is 33,554,432 sectors, so the last LBA is 0x01FFFFFF. That is just beyond 24 bits, and
  // the 0x01 has to travel in a high-order byte.
  disk.userSectors = uint64_t{16} << 21;
  station.Plug(root, 3, disk);
  const std::string path = station.DevicePath(root, 3);
  // The rows differ in two sense bytes only: byte 10, the descriptor's EXTEND flag, and byte 14,
  // the high-order LBA low byte, which is 0x01 or 0x00.
  const struct {
    const char* name;
    uint8_t protocolByte;
    Bytes sense;
  } cases[] = {
      {"EXTEND", 0x07, {0x72, 0x01, 0x00, 0x1D, 0,    0,    0,    0x0E, 0x09, 0x0C, 0x01,
                        0x00, 0x00, 0x00, 0x01, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xE0, 0x50}},
      {"no EXTEND", 0x06, {0x72, 0x01, 0x00, 0x1D, 0,    0,    0,    0x0E, 0x09, 0x0C, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xE0, 0x50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Send(station, path,
                        {0x85, c.protocolByte, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x27, 0});
    ASSERT_EQ(r.outcome, CallOutcome::Done);
    EXPECT_EQ(r.scsiStatus, 0x02);
    // Comparing exactly senseLength bytes also checks the length: 8 bytes of header and a 14-byte
    // descriptor make 22.
    EXPECT_EQ(Bytes(r.sense.begin(), r.sense.begin() + r.senseLength), c.sense);
  }
}

TEST_F(FrontEndTest, SetMaxAddressFortyEightBitThroughSatAndAtaCalls) {
  SimDriveConfig huge;
  // The size lies above 32 bits, so an address cut to 32 bits anywhere on the way would show.
  huge.userSectors = uint64_t{1} << 41;
  auto drive = station.Plug(root, 3, huge);
  const std::string path = station.DevicePath(root, 3);
  ASSERT_TRUE(
      Send(station, path, {0x85, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x27, 0}).Good());
  // The 16-byte block puts each high-order byte before its low-order one. The pairs 22 55, 11 44
  // and 00 33 for LBA low, mid and high make 0x001122334455. EXTEND (0x07) is needed for the first
  // byte of each pair to count.
  ASSERT_TRUE(
      Send(station, path,
           {0x85, 0x07, 0, 0, 0, 0, 0x01, 0x22, 0x55, 0x11, 0x44, 0x00, 0x33, 0xE0, 0x37, 0})
          .Good());
  drive->WithState([](SimDriveState& s) { EXPECT_EQ(s.ata.MaxLba(), 0x1122334455u); });
  Bytes id(512);
  ASSERT_TRUE(Send(station, path, {0xA1, 0x08, 0x0B, 0, 1, 0, 0, 0, 0xE0, 0xEC, 0, 0},
                   DataDirection::In, id)
                  .Good());
  uint64_t sectors = 0;
  // Words 100 to 103 hold the 48-bit sector count low byte first, so the loop starts at the
  // highest byte. The result is the new maximum plus one.
  for (int i = 7; i >= 0; --i) sectors = sectors << 8 | id[200 + i];
  EXPECT_EQ(sectors, 0x1122334456u);

  // The same through ATA calls: READ NATIVE MAX EXT returns the registers directly.
  platform::AtaCommand native;
  native.registers.current.Command = 0x27;
  native.registers.current.Device = 0xE0;
  native.addressing = platform::AtaAddressing::Lba48;
  ASSERT_EQ(station.Ata(path, native).outcome, CallOutcome::Done);
  EXPECT_EQ(native.registers.current.Status(), 0x50);
  // The native maximum still reflects the full drive although SET MAX has just lowered the usable
  // one. This read also meets the order rule for the SET MAX EXT that follows, because IDENTIFY
  // came after the earlier READ NATIVE MAX.
  EXPECT_EQ(native.registers.Lba48(), (uint64_t{1} << 41) - 1);
  platform::AtaCommand set;
  // LBA high 0x10 with zeros elsewhere gives 0x100000. The previous registers hold the upper 24
  // bits and are zero here.
  set.registers.current = {0, 1, 0x00, 0x00, 0x10, 0xE0, 0x37, 0};
  set.registers.previous = {0, 0, 0x00, 0x00, 0x00, 0xE0, 0x37, 0};
  set.addressing = platform::AtaAddressing::Lba48;
  ASSERT_EQ(station.Ata(path, set).outcome, CallOutcome::Done);
  EXPECT_EQ(set.registers.current.Status(), 0x50);
  // The drive's own state is checked because a good status alone would not prove that all six
  // address bytes were put together correctly.
  drive->WithState([](SimDriveState& s) { EXPECT_EQ(s.ata.MaxLba(), 0x100000u); });
}

TEST_F(FrontEndTest, AtaSectorCommandsReadAndWriteTheUserArea) {
  // LBA 0x123456 (below the 4M-sector end), two sectors, in each command form.
  struct Case {
    const char* name;
    Bytes write, read;
  } cases[] = {
      {"pio 28",
       {0xA1, 0x0A, 0x03, 0, 2, 0x56, 0x34, 0x12, 0xE0, 0x30, 0, 0},
       {0xA1, 0x08, 0x0B, 0, 2, 0x56, 0x34, 0x12, 0xE0, 0x20, 0, 0}},
      {"dma 28",
       {0xA1, 0x0C, 0x03, 0, 2, 0x56, 0x34, 0x12, 0xE0, 0xCA, 0, 0},
       {0xA1, 0x0C, 0x0B, 0, 2, 0x56, 0x34, 0x12, 0xE0, 0xC8, 0, 0}},
      {"pio ext",
       {0x85, 0x0B, 0x03, 0, 0, 0, 2, 0, 0x56, 0, 0x34, 0, 0x12, 0xE0, 0x34, 0},
       {0x85, 0x09, 0x0B, 0, 0, 0, 2, 0, 0x56, 0, 0x34, 0, 0x12, 0xE0, 0x24, 0}},
      {"dma ext",
       {0x85, 0x17, 0x03, 0, 0, 0, 2, 0, 0x56, 0, 0x34, 0, 0x12, 0xE0, 0x35, 0},
       {0x85, 0x15, 0x0B, 0, 0, 0, 2, 0, 0x56, 0, 0x34, 0, 0x12, 0xE0, 0x25, 0}},
  };
  uint8_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every form writes the same two sectors, so the fill changes each round, from 1 to 4.
    // Otherwise a write that did nothing would pass on the data of the round before.
    Bytes out(1024, seed++), in(1024);
    ASSERT_TRUE(Send(station, bridgePath, c.write, DataDirection::Out, out).Good());
    // Looking at the user area directly keeps a matching mistake in the write and read commands
    // from hiding itself.
    EXPECT_EQ(bridge->ReadUserSectors(0x123456, 2), out);
    ASSERT_TRUE(Send(station, bridgePath, c.read, DataDirection::In, in).Good());
    EXPECT_EQ(in, out);
  }
  // Past the end: IDNF in the returned Error register; a buffer short of the count: ABRT.
  Bytes in(1024);
  // The read starts on the last sector, 0x3FFFFF, and asks for two, so only its second sector is
  // out of range.
  auto past = Send(station, bridgePath,
                   {0x85, 0x15, 0x0B, 0, 0, 0, 2, 0, 0xFF, 0, 0xFF, 0, 0x3F, 0xE0, 0x25, 0},
                   DataDirection::In, in);
  EXPECT_EQ(past.SenseKey(), 0x0B);
  EXPECT_EQ(past.sense[8 + 3], 0x10);
  // Four sectors need 2048 bytes and the buffer has 1024. The start address is valid, so the error
  // register reports an abort and not a missing address.
  auto shortBuffer = Send(station, bridgePath, {0xA1, 0x08, 0x0B, 0, 4, 0, 0, 0, 0xE0, 0x20, 0, 0},
                          DataDirection::In, in);
  EXPECT_EQ(shortBuffer.sense[8 + 3], 0x04);
  // The same read as an ATA call.
  platform::AtaCommand ata;
  ata.registers.current = {0, 2, 0x56, 0x34, 0x12, 0xE0, 0x25, 0};
  ata.addressing = platform::AtaAddressing::Lba48;
  ata.mode = platform::AtaDataMode::Dma;
  // The command only refers to `in`, so the buffer must stay in place until the call returns.
  ata.data = platform::DataPhase::In(in);
  auto r = station.Ata(bridgePath, ata);
  EXPECT_EQ(ata.registers.current.Status(), 0x50);
  EXPECT_EQ(r.transferred, 1024u);
  // The fourth round wrote the value 4 last, and the two refused reads above changed nothing on
  // the drive.
  EXPECT_EQ(in, Bytes(1024, 4));
}

TEST_F(FrontEndTest, BridgeCommand32IsKeptByTheBridgeOnly) {
  ASSERT_TRUE(Send(station, bridgePath, {0xFF, 0x04, 0x32, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
  // The value is kept in the bridge's own state, apart from the state of the ATA drive behind it.
  bridge->WithState([](SimDriveState& s) { EXPECT_EQ(s.bridge.command32Values, Bytes{0x01}); });
  EXPECT_EQ(Send(station, bridgePath, {0xFF, 0x04, 0x33, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}).Asc(),
            0x20);
  // The maker's USB device does not know sub-opcode 0x32.
  EXPECT_EQ(Send(station, usbPath, {0xFF, 0x04, 0x32, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}).SenseKey(),
            0x05);
  // Nor any pass-through block.
  Bytes id(512);
  // The opcode itself is unknown to this device, hence 0x20, where the bridge answers a malformed
  // pass-through block with 0x24.
  EXPECT_EQ(Send(station, usbPath, {0xA1, 0x08, 0x0B, 0, 1, 0, 0, 0, 0xE0, 0xEC, 0, 0},
                 DataDirection::In, id)
                .Asc(),
            0x20);
}

}  // namespace
}  // namespace kx::sim::testing
