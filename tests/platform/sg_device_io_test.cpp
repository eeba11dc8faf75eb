/*
 * Checks the Linux SCSI and ATA pass-through in steps, without a real disk: the open flags, the sg
 * request header, the reading of a finished header, the packing of an ATA command into a 16-byte
 * CDB, and the return of its registers from sense data. These steps get their input as arguments,
 * so tables can feed them hand-made headers and bytes. The transfer limit is read from a sysfs
 * tree built in a temporary folder. The remaining tests call SgDeviceIo on nodes that cannot carry
 * SCSI, and check the wait that ends on data or on a stop.
 */
#include "platform/linux/sg_device_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "platform/stop.h"
#include "platform/testing/test_platform.h"
#include "support/temp_dir.h"

namespace kx::platform::linux_backend {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(SgOpen, AtaCallsOpenExclusivelyScsiCallsShare) {
  const int shared = SgOpenFlags(DeviceAccess::Shared);
  const int exclusive = SgOpenFlags(DeviceAccess::Exclusive);
  for (int flags : {shared, exclusive}) {
    // The access mode is a small number and not a set of flags, so it has to be masked out and
    // compared as a whole.
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
    EXPECT_TRUE(flags & O_NONBLOCK);  // a busy node fails the open instead of waiting
    EXPECT_FALSE(flags & O_CREAT);    // existing nodes only
  }
  EXPECT_FALSE(shared & O_EXCL);
  EXPECT_TRUE(exclusive & O_EXCL);
}

TEST(SgHeader, DirectionLengthTimeOutAndSense) {
  const Bytes cdb = {0x28, 0, 0, 0, 0, 8, 0, 0, 1, 0};
  Bytes data(512);
  std::array<uint8_t, 32> sense{};
  struct Case {
    const char* name;
    DataPhase phase;
    int expected;
  };
  // An In phase over an empty span must not claim a direction: it gives the same header as no
  // phase at all, with length 0 and a null pointer.
  const Case cases[] = {
      {"in", DataPhase::In(data), SG_DXFER_FROM_DEV},
      {"out", DataPhase::Out(data), SG_DXFER_TO_DEV},
      {"none", {}, SG_DXFER_NONE},
      {"in without data", DataPhase::In(std::span(data).first(0)), SG_DXFER_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The header points at cdb, data and sense and copies none of them, so all three must live
    // until the call is over.
    const sg_io_hdr_t h = MakeSgHeader(cdb, c.phase, 12'345, sense);
    const bool none = c.expected == SG_DXFER_NONE;
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.dxfer_direction, c.expected);
    EXPECT_EQ(h.dxfer_len, none ? 0u : 512u);
    EXPECT_EQ(h.dxferp, none ? nullptr : data.data());
    EXPECT_EQ(h.cmd_len, 10);
    EXPECT_EQ(h.cmdp, cdb.data());
    // sg counts this field in milliseconds, and the value goes in without conversion.
    EXPECT_EQ(h.timeout, 12'345u);
    EXPECT_EQ(h.mx_sb_len, 32);
    EXPECT_EQ(h.sbp, sense.data());
  }
}

// Builds a header as it comes back from the driver for a 4096-byte request with a time-out of 10
// seconds. The defaults describe a full transfer without sense that took 20 ms, so a row names
// only what differs. resid is the number of bytes that were not moved.
sg_io_hdr_t Completed(uint8_t status, uint16_t host, uint16_t driver, int resid = 0,
                      uint8_t senseWritten = 0, uint32_t durationMs = 20) {
  sg_io_hdr_t h{};
  h.dxfer_len = 4096;
  h.status = status;
  h.host_status = host;
  h.driver_status = driver;
  h.resid = resid;
  h.sb_len_wr = senseWritten;
  h.timeout = 10'000;
  h.duration = durationMs;
  return h;
}

// Pads with zeros to the full sense buffer. The list must not be longer than 32 bytes, as the copy
// does not check.
std::array<uint8_t, 32> Sense(std::initializer_list<uint8_t> bytes) {
  std::array<uint8_t, 32> s{};
  std::copy(bytes.begin(), bytes.end(), s.begin());
  return s;
}

// Host and driver status tell whether the command got through; the SCSI status counts only when
// they report no failure. Driver status 0x08 merely says that sense is present, so a CHECK
// CONDITION (0x02) is still Done: the device has answered.
TEST(SgCompletion, HostAndDriverErrorsStatusAndTimeOut) {
  // ILLEGAL REQUEST, invalid field (fixed format).
  const auto illegal = Sense({0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24});
  // ATA pass-through information available (descriptor format), the answer to CK_COND.
  const auto recovered = Sense({0x72, 0x01, 0x00, 0x1D});
  // ABORTED COMMAND: what libata answers for a command it ended on its time-out.
  const auto aborted = Sense({0x70, 0, 0x0B, 0, 0, 0, 0, 10});
  struct Case {
    const char* name;
    sg_io_hdr_t header;
    const std::array<uint8_t, 32>& sense;
    CallOutcome outcome;
    uint8_t status;
    uint32_t transferred;
    uint8_t senseLength;
  };
  // transferred is the length less the residue, 4096 - 1024 = 3072; a residue above the length
  // gives 0 and does not wrap around. On CHECK CONDITION the sense decides: ILLEGAL REQUEST moved
  // nothing although the residue is 0, a recovered error keeps its 4096 bytes. A sense length of
  // 200 is cut to the buffer's 32. ABORTED COMMAND turns into a time-out once the duration reaches
  // the time-out itself: 10000 ms is one, 9999 ms is not.
  const Case cases[] = {
      {"good", Completed(0, 0, 0), illegal, CallOutcome::Done, 0, 4096, 0},
      {"short transfer", Completed(0, 0, 0, 1024), illegal, CallOutcome::Done, 0, 3072, 0},
      {"bogus residue", Completed(0, 0, 0, 99999), illegal, CallOutcome::Done, 0, 0, 0},
      {"a rejected command moved nothing", Completed(0x02, 0, 0x08, 0, 18), illegal,
       CallOutcome::Done, 0x02, 0, 18},
      {"a recovered error (CK_COND) moved its data", Completed(0x02, 0, 0x08, 0, 22), recovered,
       CallOutcome::Done, 0x02, 4096, 22},
      {"sense length bounded", Completed(0x02, 0, 0x08, 0, 200), illegal, CallOutcome::Done, 0x02,
       0, 32},
      {"ABORTED COMMAND after the whole time-out is a time-out",
       Completed(0x02, 0, 0x08, 0, 18, 10'000), aborted, CallOutcome::TimedOut, 0, 0, 0},
      {"ABORTED COMMAND within the time-out is the device's answer",
       Completed(0x02, 0, 0x08, 0, 18, 9'999), aborted, CallOutcome::Done, 0x02, 0, 18},
      {"GOOD after the whole time-out is still done", Completed(0, 0, 0, 0, 0, 12'000), illegal,
       CallOutcome::Done, 0, 4096, 0},
      {"DID_TIME_OUT", Completed(0, 0x03, 0), illegal, CallOutcome::TimedOut, 0, 0, 0},
      {"DRIVER_TIMEOUT", Completed(0, 0, 0x06), illegal, CallOutcome::TimedOut, 0, 0, 0},
      {"DID_NO_CONNECT", Completed(0, 0x01, 0), illegal, CallOutcome::CallFailed, 0, 0, 0},
      {"DID_BAD_TARGET", Completed(0, 0x04, 0), illegal, CallOutcome::CallFailed, 0, 0, 0},
      {"DID_ERROR", Completed(0, 0x07, 0), illegal, CallOutcome::CallFailed, 0, 0, 0},
      {"DRIVER_ERROR", Completed(0, 0, 0x04), illegal, CallOutcome::CallFailed, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PassThroughResult r = MapSgCompletion(c.header, c.sense);
    EXPECT_EQ(r.outcome, c.outcome);
    // When the command did not finish, status, length and sense are not compared; the result must
    // only carry a system error.
    if (c.outcome != CallOutcome::Done) {
      EXPECT_NE(r.systemError, 0);
      continue;
    }
    EXPECT_EQ(r.scsiStatus, c.status);
    EXPECT_EQ(r.transferred, c.transferred);
    EXPECT_EQ(r.senseLength, c.senseLength);
  }
}

// The registers get distinct values, 11 to 55 in the current set and 66 to AA in the previous one,
// so a swapped or misplaced byte shows up in the comparison.
AtaCommand Command(uint8_t command, DataPhase data, AtaDataMode mode, AtaAddressing addressing) {
  AtaCommand c;
  c.registers.current = {0x11, 0x22, 0x33, 0x44, 0x55, 0xE0, command, 0};
  c.registers.previous = {0x66, 0x77, 0x88, 0x99, 0xAA, 0xE0, command, 0};
  c.data = data;
  c.mode = mode;
  c.addressing = addressing;
  return c;
}

TEST(AtaPassThrough16, ProtocolFlagsAndRegisters) {
  Bytes data(4096);
  const auto in = DataPhase::In(std::span(data).first(512));
  const auto out = DataPhase::Out(std::span(data).first(512));
  using enum AtaDataMode;
  using enum AtaAddressing;
  struct Case {
    const char* name;
    AtaCommand command;
    Bytes expected;
  };
  // Byte 1 is the protocol shifted left by one, with EXTEND in bit 0: PIO in is 4 and gives 0x08,
  // DMA is 6 and gives 0x0D with EXTEND. Byte 2 holds 0x20 (CK_COND, return the registers), 0x08
  // for data from the device and 0x03 when there is data: 0x2B in, 0x23 out, 0x20 without. The
  // previous registers go in for 48-bit commands only; otherwise their bytes stay zero. Without
  // data the protocol is 3, non-data, even when the mode says DMA.
  const Case cases[] = {
      {"IDENTIFY, PIO in",
       Command(0xEC, in, Pio, Lba28),
       {0x85, 0x08, 0x2B, 0, 0x11, 0, 0x22, 0, 0x33, 0, 0x44, 0, 0x55, 0xE0, 0xEC, 0}},
      {"PIO out",
       Command(0x30, out, Pio, Lba28),
       {0x85, 0x0A, 0x23, 0, 0x11, 0, 0x22, 0, 0x33, 0, 0x44, 0, 0x55, 0xE0, 0x30, 0}},
      {"DMA in, 48-bit: EXTEND and the high-order bytes",
       Command(0x25, in, Dma, Lba48),
       {0x85, 0x0D, 0x2B, 0x66, 0x11, 0x77, 0x22, 0x88, 0x33, 0x99, 0x44, 0xAA, 0x55, 0xE0, 0x25,
        0}},
      {"DMA out",
       Command(0xCA, DataPhase::Out(data), Dma, Lba28),
       {0x85, 0x0C, 0x23, 0, 0x11, 0, 0x22, 0, 0x33, 0, 0x44, 0, 0x55, 0xE0, 0xCA, 0}},
      {"non-data, 48-bit",
       Command(0x37, {}, Pio, Lba48),
       {0x85, 0x07, 0x20, 0x66, 0x11, 0x77, 0x22, 0x88, 0x33, 0x99, 0x44, 0xAA, 0x55, 0xE0, 0x37,
        0}},
      {"DMA without data is non-data",
       Command(0xE7, {}, Dma, Lba28),
       {0x85, 0x06, 0x20, 0, 0x11, 0, 0x22, 0, 0x33, 0, 0x44, 0, 0x55, 0xE0, 0xE7, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cdb = MakeAtaPassThrough16(c.command);
    EXPECT_EQ(Bytes(cdb.begin(), cdb.end()), c.expected);
  }
}

// Features/Error .. Command/Status of a task file, for whole-set comparisons.
Bytes Registers(const AtaTaskFile& r) {
  return {r.Features, r.SectorCount, r.LbaLow, r.LbaMid, r.LbaHigh, r.Device, r.Command};
}

// A finished command with the given status and sense. The sense has to fit into r.sense, because
// the copy is not bounded.
PassThroughResult WithSense(uint8_t status, const Bytes& sense) {
  PassThroughResult r;
  r.outcome = CallOutcome::Done;
  r.scsiStatus = status;
  r.senseLength = static_cast<uint8_t>(sense.size());
  std::copy(sense.begin(), sense.end(), r.sense.begin());
  return r;
}

// Fixed-format sense in its usual 18 bytes, zero except where a pair gives offset and value. Byte
// 7 counts the bytes that follow it: 8 + 10 = 18. Offsets must stay below 18.
Bytes FixedSense18(std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
  Bytes s(18, 0);
  s[7] = 10;
  for (const auto& [at, value] : bytes) s[at] = value;
  return s;
}

// TakeAtaRegisters replaces the registers the command was sent with by those that came back. They
// may arrive in a descriptor, in the standard fixed format, in libata's older fixed format, or not
// at all, and the rows cover each. A register that the sense does not carry keeps the value that
// was sent, which is why 33 44 55 turn up in some expected results.
TEST(AtaReturn, RegistersFromDescriptorAndFixedSense) {
  // What the command sent: 11 22 33 44 55 E0 <cmd>, previous 66 77 88 99 AA E0 <cmd>.
  struct Case {
    const char* name;
    uint8_t command;
    AtaAddressing addressing;
    uint8_t status;
    // In the standard fixed format bytes 3 to 6 are Error, Status, Device and count, and bytes 9
    // to 11 the low LBA bytes. Byte 8 holds flags: 0x80 for EXTEND and 0x20 for LBA upper bytes
    // that are not zero. With 0x80 alone the upper bytes are known to be zero; with 0xA0 they
    // exist but are not in the sense, so they are lost. The older libata layout has the same two
    // flags in byte 16.
    Bytes sense;
    Bytes current;                  // Error, count, LBA low/mid/high, device, Status
    // Without a value the previous set must stay exactly as it was sent. Even with one, its
    // Features, Device and Command keep the sent values, as no upper byte comes back for them.
    std::optional<Bytes> previous;  // expected when the high-order bytes came back
    // Set when a 48-bit command came back without usable upper bytes; the previous set then still
    // holds what was sent and must not be joined to the answer. A 28-bit command has no upper
    // bytes to lose, so it stays false.
    bool highOrderLost;
  };
  using enum AtaAddressing;
  // In the first row the additional length 18 covers a 4-byte descriptor and then the 14-byte ATA
  // one, type 0x09, so the reader has to step over the first. Each pair comes upper byte first: of
  // A1 A2, A1 goes to the previous count and A2 to the current one. In the last row the ATA
  // descriptor would need 8 + 14 = 22 bytes, but the sense ends after 13.
  const Case cases[] = {
      {"descriptor, EXTEND, after another descriptor",
       0x25,
       Lba48,
       0x02,
       {0x72, 0x01, 0x00, 0x1D, 0,    0,    0,    18,   0x02, 0x02, 0,    0,    0x09,
        0x0C, 0x01, 0x40, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0x40, 0x51},
       {0x40, 0xA2, 0xA4, 0xA6, 0xA8, 0x40, 0x51},
       Bytes{0x66, 0xA1, 0xA3, 0xA5, 0xA7, 0xE0, 0x25},
       false},
      // Linux 6.1 on a 16 GiB AHCI disk: READ NATIVE MAX ADDRESS EXT answers 0x01FFFFFF with
      // EXTEND; the same command sent without EXTEND comes back with the upper bytes zeroed.
      {"libata, READ NATIVE MAX EXT with EXTEND",
       0x27,
       Lba48,
       0x02,
       {0x72, 0x01, 0x00, 0x1D, 0,    0,    0,    0x0E, 0x09, 0x0C, 0x01,
        0x00, 0x00, 0x00, 0x01, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xE0, 0x50},
       {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xE0, 0x50},
       Bytes{0x66, 0x00, 0x01, 0x00, 0x00, 0xE0, 0x27},
       false},
      {"libata, answer without EXTEND to a 48-bit command",
       0x27,
       Lba48,
       0x02,
       {0x72, 0x01, 0x00, 0x1D, 0,    0,    0,    0x0E, 0x09, 0x0C, 0x00,
        0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xE0, 0x50},
       {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xE0, 0x50},
       std::nullopt,
       true},
      {"fixed format",
       0xEC,
       Lba28,
       0x02,
       FixedSense18({{0, 0x70},
                     {2, 0x01},
                     {4, 0x50},
                     {5, 0xA0},
                     {6, 0x01},
                     {9, 0x12},
                     {10, 0x34},
                     {11, 0x56},
                     {13, 0x1D}}),
       {0x00, 0x01, 0x12, 0x34, 0x56, 0xA0, 0x50},
       std::nullopt,
       false},
      {"fixed format, 48-bit, upper bytes zero",
       0x25,
       Lba48,
       0x02,
       FixedSense18({{0, 0xF0},
                     {2, 0x03},
                     {3, 0x40},
                     {4, 0x51},
                     {5, 0x40},
                     {6, 0x08},
                     {8, 0x80},
                     {9, 0x10},
                     {10, 0x20},
                     {11, 0x30},
                     {12, 0x11},
                     {13, 0x04}}),
       {0x40, 0x08, 0x10, 0x20, 0x30, 0x40, 0x51},
       Bytes{0x66, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x25},
       false},
      {"fixed format, 48-bit, LBA upper bytes not zero",
       0x25,
       Lba48,
       0x02,
       FixedSense18({{0, 0xF0},
                     {2, 0x03},
                     {3, 0x40},
                     {4, 0x51},
                     {5, 0x40},
                     {6, 0x08},
                     {8, 0xA0},
                     {12, 0x11},
                     {13, 0x04}}),
       {0x40, 0x08, 0x00, 0x00, 0x00, 0x40, 0x51},
       std::nullopt,
       true},
      // Linux 6.1's own fixed format (before 6.10): the registers at bytes 8..11, the flags at
      // 16, the LBA cut off with the 18 bytes. Taken from an aborted 48-bit command.
      {"libata before 6.10, ATA error",
       0x8A,
       Lba48,
       0x02,
       {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x04, 0x41, 0xE0, 0x01, 0x00, 0x00, 0x00,
        0x00, 0x80, 0x00},
       {0x04, 0x01, 0x33, 0x44, 0x55, 0xE0, 0x41},
       Bytes{0x66, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x8A},
       false},
      {"libata before 6.10, ATA error with LBA upper bytes not zero",
       0x25,
       Lba48,
       0x02,
       {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x04, 0x41, 0xE0, 0x01, 0x00, 0x00, 0x00,
        0x00, 0xA0, 0x00},
       {0x04, 0x01, 0x33, 0x44, 0x55, 0xE0, 0x41},
       std::nullopt,
       true},
      {"libata before 6.10, UNC on a 28-bit read",
       0xC8,
       Lba28,
       0x02,
       {0x70, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x40, 0x51, 0xE0, 0x01, 0x11, 0x04, 0x00,
        0x00, 0x00, 0x00},
       {0x40, 0x01, 0x33, 0x44, 0x55, 0xE0, 0x51},
       std::nullopt,
       false},
      {"GOOD without return data",
       0xEC,
       Lba28,
       0x00,
       {},
       {0x00, 0x22, 0x33, 0x44, 0x55, 0xE0, 0x50},
       std::nullopt,
       false},
      {"rejected without return data (fixed ILLEGAL REQUEST)",
       0xEC,
       Lba28,
       0x02,
       FixedSense18({{0, 0x70}, {2, 0x05}, {12, 0x20}}),
       {0x04, 0x22, 0x33, 0x44, 0x55, 0xE0, 0x51},
       std::nullopt,
       false},
      {"descriptor that overruns the sense is not read",
       0xEC,
       Lba28,
       0x02,
       {0x72, 0x0B, 0, 0, 0, 0, 0, 30, 0x09, 0x0C, 0, 0, 0},
       {0x04, 0x22, 0x33, 0x44, 0x55, 0xE0, 0x51},
       std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AtaCommand ata = Command(c.command, {}, AtaDataMode::Pio, c.addressing);
    const AtaTaskFile sentPrevious = ata.registers.previous;
    // When no registers came back, Status and Error follow from the SCSI status: GOOD gives 0x50
    // and 0x00, the rejected command 0x51 and 0x04. Count, LBA and Device keep what was sent.
    TakeAtaRegisters(WithSense(c.status, c.sense), ata);
    EXPECT_EQ(Registers(ata.registers.current), c.current);
    EXPECT_EQ(ata.highOrderLost, c.highOrderLost);
    EXPECT_EQ(Registers(ata.registers.previous), c.previous.value_or(Registers(sentPrevious)));
  }
}

// The upper byte 01 and the lower bytes FF FF FF join to 0x01FFFFFF = 33554431, the last of the
// 33554432 sectors of 512 bytes in 16 GiB. Without the upper byte the answer would be 0x00FFFFFF,
// half the disk.
TEST(AtaReturn, NativeMaxOfA16GibDiskReadsWhole) {
  AtaCommand ata = Command(0x27, {}, AtaDataMode::Pio, AtaAddressing::Lba48);
  TakeAtaRegisters(
      WithSense(0x02, {0x72, 0x01, 0x00, 0x1D, 0,    0,    0,    0x0E, 0x09, 0x0C, 0x01,
                       0x00, 0x00, 0x00, 0x01, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xE0, 0x50}),
      ata);
  EXPECT_EQ(ata.registers.Lba48(), 33'554'431u);
}

// A sysfs tree as the kernel lays it out for one USB disk: the sg node's and the block
// nodes' dev entries are links into the device tree.
class QueueLimitTest : public ::testing::Test {
 protected:
  QueueLimitTest() {
    namespace fs = std::filesystem;
    const fs::path root = dir.Path();
    const fs::path scsi = root / "devices/pci0000:00/usb1/1-1/host6/target6:0:0/6:0:0:0";
    fs::create_directories(scsi / "scsi_generic/sg3");
    fs::create_directories(scsi / "block/sdc/queue");
    // The partition gets no queue folder of its own, so its limit has to be found through the disk
    // above it.
    fs::create_directories(scsi / "block/sdc/sdc1");
    fs::create_directories(root / "dev/char");
    fs::create_directories(root / "dev/block");
    // The link is resolved from sg3: three steps up lead to target6:0:0, and 6:0:0:0 below that is
    // the SCSI device which also holds the block folder.
    fs::create_directory_symlink("../../../6:0:0:0", scsi / "scsi_generic/sg3/device");
    // The entries under dev are named major:minor, which is all that a device node tells about
    // itself.
    fs::create_directory_symlink(scsi / "scsi_generic/sg3", root / "dev/char/21:3");
    fs::create_directory_symlink(scsi / "block/sdc", root / "dev/block/8:32");
    fs::create_directory_symlink(scsi / "block/sdc/sdc1", root / "dev/block/8:33");
    limitFile = (scsi / "block/sdc/queue/max_hw_sectors_kb").string();
    SetLimit("120\n");
  }
  // Opening the stream empties the file, so each call replaces the whole text. The temporary
  // stream closes at the end of the statement, and the next read sees the new text.
  void SetLimit(std::string_view text) { std::ofstream(limitFile) << text; }

  kx::testing::TempDir dir{"sysfs"};
  std::string limitFile;
};

TEST_F(QueueLimitTest, FromTheDisksQueueForEachKindOfNode) {
  using Kind = DeviceNode::Kind;
  struct Case {
    const char* name;
    DeviceNode node;
    std::optional<uint64_t> bytes;
  };
  // The file counts in KiB: 120 * 1024 = 122880 bytes. A node that leads to no queue gives no
  // value, which is not the same as a limit of 0.
  const Case cases[] = {
      {"sg node", {Kind::ScsiGeneric, 21, 3}, 122'880},
      {"disk node", {Kind::Block, 8, 32}, 122'880},
      {"partition node: its disk's queue", {Kind::Block, 8, 33}, 122'880},
      {"sg node that sysfs does not know", {Kind::ScsiGeneric, 21, 9}, std::nullopt},
      {"other node", {Kind::Other, 1, 3}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto limit = ReadQueueLimit(dir.Path().string(), c.node);
    ASSERT_EQ(limit.has_value(), c.bytes.has_value());
    if (!limit) continue;
    EXPECT_EQ(limit->bytes, *c.bytes);
    // The source may be reached through different links, so both paths are resolved before they
    // are compared.
    EXPECT_EQ(std::filesystem::canonical(limit->source), std::filesystem::canonical(limitFile));
  }
  // Text that is empty, not a number, zero or too large for 64 bits counts as no limit. The last
  // one has twenty digits and lies above the 64-bit maximum of about 1.8e19.
  for (const char* text : {"", "lots\n", "0\n", "99999999999999999999\n"}) {
    SCOPED_TRACE(text);
    SetLimit(text);
    EXPECT_FALSE(ReadQueueLimit(dir.Path().string(), {Kind::Block, 8, 32}).has_value());
  }
}

// A transfer above the limit fails before the node is opened, naming the limit. The node is a
// character device 21:3 of our own (sg's major), which this test never opens: nothing is sent to
// whatever device that number has on the machine.
TEST_F(QueueLimitTest, TransferAboveTheLimitFailsWithALineNamingIt) {
  const std::string node = dir.File("sg3");
  // Making a device node needs a privilege that an ordinary user lacks, so the test is skipped
  // there and does not fail.
  if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(21, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here";
  TestPlatform tp;
  // Given the fixture's tree as its sysfs root, the object finds the 120 KiB limit under 21:3 and
  // does not ask the machine's own sysfs.
  SgDeviceIo io(dir.Path().string());
  const Bytes cdb = {0x28, 0, 0, 0, 0, 0, 0, 0, 0xF1, 0};
  // One block too many: the limit is 240 blocks of 512 bytes, and this is 241, the 0xF1 in the
  // CDB, or 123392 bytes.
  Bytes data(122'880 + 512);
  ScsiCommand command;
  command.cdb = cdb;
  command.data = DataPhase::In(data);
  const PassThroughResult r = io.Scsi(node, command);
  EXPECT_EQ(r.outcome, CallOutcome::CallFailed);
  EXPECT_EQ(r.systemError, EMSGSIZE);
  ASSERT_EQ(tp.debug.Lines().size(), 1u);
  const std::string line = tp.debug.Lines()[0];
  EXPECT_NE(line.find("123392 bytes"), std::string::npos) << line;
  EXPECT_NE(line.find("122880 bytes"), std::string::npos) << line;
  EXPECT_NE(line.find("max_hw_sectors_kb"), std::string::npos) << line;
}

// A path that cannot be opened, the empty one included, is told apart from a node that opens but
// fails the command. The ATA call reports it the same way.
TEST(SgDeviceIo, MissingNodeIsOpenFailed) {
  SgDeviceIo io;
  const Bytes cdb = {0x00, 0, 0, 0, 0, 0};
  ScsiCommand command;
  command.cdb = cdb;
  EXPECT_EQ(io.Scsi("/dev/kx-no-such-node", command).outcome, CallOutcome::OpenFailed);
  EXPECT_EQ(io.Scsi("", command).outcome, CallOutcome::OpenFailed);
  AtaCommand ata;
  EXPECT_EQ(io.Ata("/dev/kx-no-such-node", ata).outcome, CallOutcome::OpenFailed);
}

// /dev/null can be opened but does not take SCSI requests, so the failure comes from the call and
// carries its error number.
TEST(SgDeviceIo, NodeWithoutScsiIsCallFailed) {
  SgDeviceIo io;
  const Bytes cdb = {0x00, 0, 0, 0, 0, 0};
  ScsiCommand command;
  command.cdb = cdb;
  const PassThroughResult r = io.Scsi("/dev/null", command);
  EXPECT_EQ(r.outcome, CallOutcome::CallFailed);
  EXPECT_NE(r.systemError, 0);
}

TEST(SgDeviceIo, DataBothWaysIsRefused) {
  SgDeviceIo io;
  const Bytes cdb = {0x00, 0, 0, 0, 0, 0};
  Bytes in(512), out(512);
  ScsiCommand command;
  command.cdb = cdb;
  command.data = {in, out};
  const PassThroughResult r = io.Scsi("/dev/null", command);
  EXPECT_EQ(r.outcome, CallOutcome::CallFailed);
  // /dev/null would give CallFailed anyway, so the error number is what shows that the two buffers
  // were refused.
  EXPECT_EQ(r.systemError, EINVAL);
}

TEST(SgDeviceIo, StoppedTokenSendsNothing) {
  SgDeviceIo io;
  const Bytes cdb = {0x00, 0, 0, 0, 0, 0};
  ScsiCommand command;
  command.cdb = cdb;
  std::stop_source stop;
  StopScope scope(stop.get_token());
  // The stop comes after the scope has taken the token and before the call. If the command still
  // went out, /dev/null would answer with CallFailed, so Cancelled shows that it ended earlier.
  stop.request_stop();
  EXPECT_EQ(io.Scsi("/dev/null", command).outcome, CallOutcome::Cancelled);
}

// fds[0] is the end to read and fds[1] the end to write. The destructor closes both, also when an
// ASSERT leaves the test early.
struct Pipe {
  int fds[2] = {-1, -1};
  // EXPECT and not ASSERT, because ASSERT returns from the function, which a constructor does not
  // allow.
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
};

TEST(WaitReadableOrStopped, ReadyStoppedAndBoth) {
  {
    Pipe p;
    ASSERT_EQ(::write(p.fds[1], "x", 1), 1);
    // An empty token can never be stopped, so only the byte in the pipe can end this wait.
    EXPECT_EQ(WaitReadableOrStopped(p.fds[0], {}), WaitResult::Ready);
  }
  {
    Pipe p;
    std::stop_source stop;
    stop.request_stop();
    // The pipe is empty and the stop is already requested, so the wait has to notice it and return
    // instead of blocking for data.
    EXPECT_EQ(WaitReadableOrStopped(p.fds[0], stop.get_token()), WaitResult::Stopped);
    ASSERT_EQ(::write(p.fds[1], "x", 1), 1);  // a finished command wins over a stop
    EXPECT_EQ(WaitReadableOrStopped(p.fds[0], stop.get_token()), WaitResult::Ready);
  }
  {
    Pipe p;
    std::stop_source stop;
    // Starts as the wrong answer, so Stopped can only come from the waiter.
    WaitResult result = WaitResult::Ready;
    std::thread waiter([&] { result = WaitReadableOrStopped(p.fds[0], stop.get_token()); });
    stop.request_stop();  // from another thread, while (or before) the waiter polls
    // The join makes the waiter's write to result visible before it is read. No data ever arrives,
    // so a missed stop would leave the test hanging here.
    waiter.join();
    EXPECT_EQ(result, WaitResult::Stopped);
  }
}

}  // namespace
}  // namespace kx::platform::linux_backend
