/*
 * Checks how the transport functions turn a command block or an ATA task file into a platform
 * call, and how they turn the reply into a result code, registers, a byte count and a debug line.
 * Most tests queue a scripted reply, make the call and compare what the scripted device recorded.
 * The big tables clear recorded calls, queued replies and debug lines before a row, because the
 * device and the debug sink live as long as the test. Two tests run on a simulated station
 * instead, since they need a drive with a size of its own or one that is busy.
 */
#include "kxlib/transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/stop.h"
#include "platform/testing/scripted_device_io.h"
#include "platform/testing/test_platform.h"
#include "sim/sim_station.h"

namespace kx {
namespace {

using platform::AtaAddressing;
using platform::AtaDataMode;
using platform::CallOutcome;
using platform::DataDirection;
using platform::DataPhase;
using platform::RecordedCall;
using platform::ScriptedReply;

using Bytes = std::vector<uint8_t>;

// The order of the members matters: the device takes the address of the platform's clock, and the
// scope is built from both, so they are constructed in this order and destroyed in reverse, the
// scope first.
class TransportTest : public ::testing::Test {
 protected:
  platform::TestPlatform tp;
  // Sharing the fake clock lets a reply with a duration move the time that the code under test
  // measures, without real waiting.
  platform::ScriptedDeviceIo io{&tp.clock};
  platform::ScopedPlatform backends{tp.With(&io)};
};

// The one line a case expects on the debug channel, or none.
void ExpectDebugLine(const platform::CaptureDebugSink& debug, const char* line) {
  const auto lines = debug.Lines();
  if (line) {
    // A fatal assertion in a helper leaves only the helper: lines[0] is then not read from an
    // empty list, and the caller's loop goes on to its next row.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], line);
  } else {
    // The streamed lines[0] is evaluated only when the check fails, which means the list has an
    // entry.
    EXPECT_TRUE(lines.empty()) << lines[0];
  }
}

// Features .. Command of a task file, for whole-set comparisons.
Bytes Registers(const AtaTaskFile& r) {
  // The task files in these tests are written with eight values; the last one is left out here and
  // so plays no part in a comparison.
  return {r.Features, r.SectorCount, r.LbaLow, r.LbaMid, r.LbaHigh, r.Device, r.Command};
}

// systemError is the number that some failure lines print: 5 appears as "[1] = 5" in a SCSI line,
// and 0x1F as "fail = 1f" in the extended ATA read.
ScriptedReply Outcome(CallOutcome outcome, int systemError = 0) {
  ScriptedReply r;
  r.outcome = outcome;
  r.systemError = systemError;
  return r;
}

// CHECK CONDITION alone does not decide the result. The sense bytes do: key 1 with 00/1D passes as
// success, while 1/17/01 or 5/24/00 fails.
ScriptedReply CheckCondition(Bytes sense) {
  ScriptedReply r;
  r.scsiStatus = platform::kScsiStatusCheckCondition;
  r.sense = std::move(sense);
  return r;
}

// Fixed-format sense: the response code 0x70 comes first, the key is in byte 2, and the two
// additional codes are in bytes 12 and 13.
Bytes FixedSense(uint8_t key, uint8_t asc, uint8_t ascq) {
  Bytes s(18, 0);
  s[0] = 0x70;
  s[2] = key;
  // The additional length counts the bytes after this one: 18 - 8 = 10.
  s[7] = 10;
  s[12] = asc;
  s[13] = ascq;
  return s;
}

// Descriptor format (0x72) holds the key and both codes in bytes 1 to 3, so a decoder has to look
// at the response code before it picks offsets. The last zero says that no descriptors follow.
Bytes DescriptorSense(uint8_t key, uint8_t asc, uint8_t ascq) {
  return {0x72, key, asc, ascq, 0, 0, 0, 0};
}

enum class ScsiFn { ReadFixed, WriteFixed, ReadTimed, WriteTimed };

// The timed forms get 7 seconds here, which the table expects as 7'000 ms; the fixed forms take no
// time-out and choose their own.
int CallScsi(ScsiFn fn, std::string_view path, const Bytes& cdb, std::span<uint8_t> data) {
  switch (fn) {
    case ScsiFn::ReadFixed:
      return ReadSCSICommandFixedTimeOut(path, cdb, data);
    case ScsiFn::WriteFixed:
      return WriteSCSICommandFixedTimeOut(path, cdb, data);
    case ScsiFn::ReadTimed:
      return ReadSCSICommandWithTimeOutValue(path, cdb, data, 7);
    case ScsiFn::WriteTimed:
      return WriteSCSICommandWithTimeOutValue(path, cdb, data, 7);
  }
  // No row expects -99, so an enumerator without a case above would show as a failed comparison.
  return -99;
}

// Byte 4 is the allocation length; its 36 matches the buffer that the INQUIRY table rows pass for
// a read.
const Bytes kInquiry = {0x12, 0, 0, 0, 36, 0};
// ATA PASS-THROUGH(16) with IDENTIFY DEVICE (0xEC) in byte 14. Bit 5 of 0x2E asks for the
// registers back, and they arrive as a CHECK CONDITION even after success; hence the rows with
// sense 1/00/1D expect 1.
const Bytes kIdentify16 = {0x85, 0x08, 0x2E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0};
const Bytes kUsbVendor = {0xFF, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// In the 12-byte pass-through block, bytes 3 to 9 are features, count, LBA low, mid, high, device
// and command. This one sends command 0x88 with 0x34 and 0x12 in LBA mid and high.
const Bytes kVendorSector = {0xA1, 0x16, 0x03, 0, 1, 0xFF, 0x34, 0x12, 0xE0, 0x88, 0, 0};
// An ordinary IDENTIFY DEVICE under the same opcode 0xA1 as the vendor blocks, so the opcode alone
// does not tell the two kinds apart.
const Bytes kPlainA1 = {0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0xA0, 0xEC, 0, 0};
// Vendor data phases of the PIO and plain transfer modes (LBA low = the sub-opcode).
const Bytes kVendorPioRead = {0xA1, 0x08, 0x0B, 0, 1, 0x80, 0x34, 0x12, 0xE0, 0x8A, 0, 0};
// Command 0x30 is the standard WRITE SECTORS, so the command byte does not mark this block as a
// vendor transfer either.
const Bytes kVendorPlainWrite = {0xA1, 0x0A, 0x03, 0, 1, 0x81, 0x34, 0x12, 0xE0, 0x30, 0, 0};
// SET MAX ADDRESS to LBA 0x123456: its LBA mid/high bytes are those of a vendor transfer.
const Bytes kSetMaxAt1234 = {0xA1, 0x06, 0x00, 0, 1, 0x56, 0x34, 0x12, 0xE0, 0xF9, 0, 0};

// Time-out, direction and data length are compared with the call the device recorded; the result
// and the debug line are what the caller's side sees.
struct ScsiCase {
  const char* name;
  ScsiFn fn;
  const char* path;
  Bytes cdb;
  // Zero gives an empty buffer, and the recorded direction must then be None although a write
  // function was called.
  size_t dataLength;
  ScriptedReply reply;
  int expected;
  uint32_t timeoutMs;
  DataDirection direction;
  const char* line;  // the one expected debug line, or null for none
};

// The fixed read is the one form here whose time-out depends on the path: 300 s for a usb storage
// path, 5 s for /dev/sg3. The fixed write waits 10 s even on /dev/usb1. A missing device and a
// failed call both give 0; only the timed forms report them on the debug channel, whereas a bad
// SCSI status is reported by both.
TEST_F(TransportTest, ScsiRoutingTimeOutsAndResults) {
  const ScsiCase cases[] = {
      {"fixed read on a usb path waits 300 s",
       ScsiFn::ReadFixed,
       "\\\\?\\usbstor#disk&ven",
       kInquiry,
       36,
       {},
       1,
       300'000,
       DataDirection::In,
       nullptr},
      {"fixed read elsewhere waits 5 s",
       ScsiFn::ReadFixed,
       "/dev/sg3",
       kInquiry,
       36,
       {},
       1,
       5'000,
       DataDirection::In,
       nullptr},
      {"fixed write waits 10 s",
       ScsiFn::WriteFixed,
       "/dev/usb1",
       kVendorSector,
       512,
       {},
       1,
       10'000,
       DataDirection::Out,
       nullptr},
      {"caller's time-out in ms",
       ScsiFn::ReadTimed,
       "/dev/sg3",
       kInquiry,
       36,
       {},
       1,
       7'000,
       DataDirection::In,
       nullptr},
      {"write without data has no direction",
       ScsiFn::WriteTimed,
       "/dev/sg3",
       kUsbVendor,
       0,
       {},
       1,
       7'000,
       DataDirection::None,
       nullptr},
      {"timed read, no device", ScsiFn::ReadTimed, "/dev/gone", kInquiry, 36,
       Outcome(CallOutcome::OpenFailed), 0, 7'000, DataDirection::In,
       "ReadSCSICommandWithTimeOutValue(INVALID_HANDLE_VALUE) = /dev/gone\r\n"},
      {"timed write, call failed", ScsiFn::WriteTimed, "/dev/sg3", kVendorSector, 512,
       Outcome(CallOutcome::CallFailed, 5), 0, 7'000, DataDirection::Out,
       "LastError(WriteSCSICommandWithTimeOutValue)[1] = 5\r\n"},
      {"timed read, cancelled", ScsiFn::ReadTimed, "/dev/sg3", kInquiry, 36,
       Outcome(CallOutcome::Cancelled, 125), 0, 7'000, DataDirection::In,
       "LastError(ReadSCSICommandWithTimeOutValue)[1] = 125\r\n"},
      {"fixed read, timed out, silent", ScsiFn::ReadFixed, "/dev/sg3", kInquiry, 36,
       Outcome(CallOutcome::TimedOut, 110), 0, 5'000, DataDirection::In, nullptr},
      {"fixed write, no device, silent", ScsiFn::WriteFixed, "/dev/gone", kVendorSector, 512,
       Outcome(CallOutcome::OpenFailed), 0, 10'000, DataDirection::Out, nullptr},
      {"standard command rejected", ScsiFn::ReadFixed, "/dev/sg3", kInquiry, 36,
       CheckCondition(FixedSense(5, 0x24, 0)), 0, 5'000, DataDirection::In,
       "ReadSCSICommandFixedTimeOut: SCSI status = 02, sense = 5/24/00\r\n"},
      {"standard command rejected, timed form", ScsiFn::WriteTimed, "/dev/sg3", kInquiry, 0,
       CheckCondition(DescriptorSense(2, 0x3A, 0)), 0, 7'000, DataDirection::None,
       "WriteSCSICommandWithTimeOutValue: SCSI status = 02, sense = 2/3A/00\r\n"},
      {"busy status fails a standard command", ScsiFn::ReadTimed, "/dev/sg3", kInquiry, 36,
       [] {
         // A status other than CHECK CONDITION brings no sense here, so the expected line prints
         // zeros for it and the call still fails.
         ScriptedReply r;
         r.scsiStatus = 0x08;
         return r;
       }(),
       0, 7'000, DataDirection::In,
       "ReadSCSICommandWithTimeOutValue: SCSI status = 08, sense = 0/00/00\r\n"},
      {"ATA information available (descriptor) is success", ScsiFn::ReadTimed, "/dev/sg3",
       kIdentify16, 512, CheckCondition(DescriptorSense(1, 0, 0x1D)), 1, 7'000, DataDirection::In,
       nullptr},
      {"ATA information available (fixed) is success", ScsiFn::ReadFixed, "/dev/sg3", kIdentify16,
       512, CheckCondition(FixedSense(1, 0, 0x1D)), 1, 5'000, DataDirection::In, nullptr},
      {"other recovered error fails", ScsiFn::ReadFixed, "/dev/sg3", kIdentify16, 512,
       CheckCondition(FixedSense(1, 0x17, 0x01)), 0, 5'000, DataDirection::In,
       "ReadSCSICommandFixedTimeOut: SCSI status = 02, sense = 1/17/01\r\n"},
      // A vendor block the drive refuses fails like any other command: a refused read has no
      // echo to show it, so the caller would take its own buffer for the drive's data.
      {"USB vendor block refused", ScsiFn::ReadTimed, "/dev/sg3", kUsbVendor, 512,
       CheckCondition(FixedSense(5, 0x20, 0)), 0, 7'000, DataDirection::In,
       "ReadSCSICommandWithTimeOutValue: SCSI status = 02, sense = 5/20/00\r\n"},
      {"bridge vendor sector refused", ScsiFn::WriteTimed, "/dev/sg3", kVendorSector, 512,
       CheckCondition(FixedSense(5, 0x20, 0)), 0, 7'000, DataDirection::Out,
       "WriteSCSICommandWithTimeOutValue: SCSI status = 02, sense = 5/20/00\r\n"},
      {"bridge vendor sector with ATA information available", ScsiFn::WriteTimed, "/dev/sg3",
       kVendorSector, 512, CheckCondition(DescriptorSense(1, 0, 0x1D)), 1, 7'000,
       DataDirection::Out, nullptr},
      {"plain ATA PASS-THROUGH(12) is judged", ScsiFn::ReadTimed, "/dev/sg3", kPlainA1, 512,
       CheckCondition(FixedSense(5, 0x20, 0)), 0, 7'000, DataDirection::In,
       "ReadSCSICommandWithTimeOutValue: SCSI status = 02, sense = 5/20/00\r\n"},
      {"PIO vendor data phase aborted by the drive", ScsiFn::ReadTimed, "/dev/sg3", kVendorPioRead,
       512, CheckCondition(DescriptorSense(0x0B, 0, 0)), 0, 7'000, DataDirection::In,
       "ReadSCSICommandWithTimeOutValue: SCSI status = 02, sense = B/00/00\r\n"},
      {"WRITE SECTORS vendor data phase aborted by the drive", ScsiFn::WriteTimed, "/dev/sg3",
       kVendorPlainWrite, 512, CheckCondition(DescriptorSense(0x0B, 0, 0)), 0, 7'000,
       DataDirection::Out,
       "WriteSCSICommandWithTimeOutValue: SCSI status = 02, sense = B/00/00\r\n"},
      {"SET MAX ADDRESS to LBA 0x1234xx is a standard command", ScsiFn::WriteTimed, "/dev/sg3",
       kSetMaxAt1234, 0, CheckCondition(DescriptorSense(0x0B, 0, 0)), 0, 7'000, DataDirection::None,
       "WriteSCSICommandWithTimeOutValue: SCSI status = 02, sense = B/00/00\r\n"},
  };
  for (const ScsiCase& c : cases) {
    SCOPED_TRACE(c.name);
    io.ClearCalls();
    io.ClearReplies();
    tp.debug.Clear();
    io.Push(c.reply);
    Bytes data(c.dataLength, 0x5A);
    EXPECT_EQ(CallScsi(c.fn, c.path, c.cdb, data), c.expected);
    // Exactly one call also shows that a failed command is not sent again. The assertion is fatal
    // because the checks below read the recorded call.
    ASSERT_EQ(io.CallCount(), 1u);
    const RecordedCall call = io.Last();
    EXPECT_EQ(call.kind, RecordedCall::Kind::Scsi);
    EXPECT_EQ(call.devicePath, c.path);
    EXPECT_EQ(call.cdb, c.cdb);
    EXPECT_EQ(call.timeoutMs, c.timeoutMs);
    EXPECT_EQ(call.direction, c.direction);
    EXPECT_EQ(call.dataLength, c.dataLength);
    ExpectDebugLine(tp.debug, c.line);
  }
}

TEST_F(TransportTest, OneByteTransferTravelsAsTwoBytes) {
  const uint8_t out[1] = {0xA7};
  EXPECT_EQ(WriteSCSICommandWithTimeOutValue("/dev/sg1", kUsbVendor, out, 10), 1);
  // The second byte on the wire is a zero pad, not whatever lies behind the caller's buffer.
  EXPECT_EQ(io.Last().dataOut, (Bytes{0xA7, 0x00}));

  // Data in: only the first byte reaches the caller; the byte behind its buffer stays put.
  ScriptedReply reply;
  reply.dataIn = {0x3C, 0x99};
  io.Push(reply);
  // The span handed over covers only the first byte. The second is a guard: the device answers
  // 0x99 for it, and 0xEE must survive.
  uint8_t in[2] = {0, 0xEE};
  uint32_t transferred = 0;
  EXPECT_EQ(ReadSCSICommandFixedTimeOut("/dev/sg1", kUsbVendor, std::span(in, 1), &transferred), 1);
  EXPECT_EQ(io.Last().dataLength, 2u);
  EXPECT_EQ(in[0], 0x3C);
  EXPECT_EQ(in[1], 0xEE);
  // The caller asked for one byte and is told one, although the device call covered two.
  EXPECT_EQ(transferred, 1u);
}

TEST_F(TransportTest, ReadReturnsDataAndTransferredCount) {
  ScriptedReply reply;
  reply.dataIn = {1, 2, 3, 4};
  reply.transferred = 4;
  io.Push(reply);
  // The reply fills 4 of the 8 bytes and the rest keep their old zeros. A short read still returns
  // 1, so the count is the only sign of it.
  Bytes data(8, 0);
  uint32_t transferred = 99;
  EXPECT_EQ(ReadSCSICommandWithTimeOutValue("/dev/sg1", kInquiry, data, 3, &transferred), 1);
  EXPECT_EQ(data, (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));
  EXPECT_EQ(transferred, 4u);

  // The count still holds 4 from the call before; a failed call has to overwrite it with 0 rather
  // than leave it.
  io.Push(Outcome(CallOutcome::CallFailed));
  EXPECT_EQ(ReadSCSICommandWithTimeOutValue("/dev/sg1", kInquiry, data, 3, &transferred), 0);
  EXPECT_EQ(transferred, 0u);

  // A command the device refused moved nothing the caller may use, whatever the count says.
  ScriptedReply refused = CheckCondition(FixedSense(3, 0x11, 0));
  refused.transferred = 8;
  io.Push(refused);
  // Set to a value no call would return, so the 0 below must have been written by this call.
  transferred = 99;
  EXPECT_EQ(ReadSCSICommandFixedTimeOut("/dev/sg1", kInquiry, data, &transferred), 0);
  EXPECT_EQ(transferred, 0u);
}

// Both ends of the length check are covered: 17 bytes is one too many, and an empty block is
// refused too. The result is 0, the same as for a command that failed on the device.
TEST_F(TransportTest, CommandBlockLongerThan16BytesIsNotSent) {
  const Bytes cdb(17, 0);
  Bytes data(512);
  EXPECT_EQ(ReadSCSICommandWithTimeOutValue("/dev/sg1", cdb, data, 3), 0);
  EXPECT_EQ(WriteSCSICommandFixedTimeOut("/dev/sg1", Bytes{}, data), 0);
  EXPECT_EQ(io.CallCount(), 0u);
}

TEST_F(TransportTest, Read10AndWrite10Blocks) {
  Bytes data(65'536);
  EXPECT_EQ(SCSI_Read10("/dev/sg2", data, 0x01020304), 1);
  RecordedCall call = io.Last();
  // The address goes out high byte first in bytes 2 to 5. The block count in bytes 7 and 8 comes
  // from the buffer size: 65,536 / 512 = 128 = 0x0080.
  EXPECT_EQ(call.cdb, (Bytes{0x28, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x00, 0x80, 0}));
  EXPECT_EQ(call.direction, DataDirection::In);
  EXPECT_EQ(call.dataLength, 65'536u);
  EXPECT_EQ(call.timeoutMs, 5'000u);

  Bytes sector(512, 0x11);
  EXPECT_EQ(SCSI_Write10("/dev/usb0", sector, 0xA0B0C0D0), 1);
  call = io.Last();
  EXPECT_EQ(call.cdb, (Bytes{0x2A, 0, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0x00, 0x01, 0}));
  EXPECT_EQ(call.dataOut, sector);
  // Writes keep their 10 s on a usb path; the long wait of the fixed read does not apply to them.
  EXPECT_EQ(call.timeoutMs, 10'000u);

  // A rejected READ(10) is a failed read, not a buffer of stale bytes.
  io.Push(CheckCondition(FixedSense(3, 0x11, 0)));
  EXPECT_EQ(SCSI_Read10("/dev/sg2", sector, 7), 0);
}

// The buffer holds 65,536 blocks, one more than the 16-bit count can express. Cut to 16 bits the
// count would be 0, which READ(10) takes as nothing to transfer, so the call is refused before it
// reaches the device.
TEST_F(TransportTest, Read10CountThatTheBlockCannotHoldIsNotSent) {
  Bytes data((size_t{UINT16_MAX} + 1) * 512);
  EXPECT_EQ(SCSI_Read10("/dev/sg2", data, 0), 0);
  EXPECT_EQ(io.CallCount(), 0u);
}

// ---- ATA ----

enum class AtaFn { Read, Write, ReadExt, WriteExt };

// The plain forms have no use for prev; only the two extended forms send it and write it back. The
// 20 seconds passed here are the 20'000 ms the table expects.
int CallAta(AtaFn fn, AtaTaskFile& tf, AtaTaskFile& prev, std::span<uint8_t> data) {
  switch (fn) {
    case AtaFn::Read:
      return ReadATACommandWithTimeOutValue("/dev/sda", tf, data, 20);
    case AtaFn::Write:
      return WriteATACommandWithTimeOutValue("/dev/sda", tf, data, 20);
    case AtaFn::ReadExt:
      return ReadATACommandWithTimeOutValueExt("/dev/sda", tf, prev, data, 20);
    case AtaFn::WriteExt:
      return WriteATACommandWithTimeOutValueExt("/dev/sda", tf, prev, data, 20);
  }
  return -99;
}

// Bit 0 of the status is ERR, so 0x51 reports an error and 0x50 does not. In the error register
// 0x40 is UNC and 0x04 is an aborted command.
ScriptedReply AtaReturn(uint8_t status, uint8_t error) {
  ScriptedReply r;
  AtaRegisters regs;
  regs.current.SetOutcome(status, error);
  r.ataReturn = regs;
  return r;
}

struct AtaCase {
  const char* name;
  AtaFn fn;
  uint8_t command;
  size_t dataLength;
  ScriptedReply reply;
  int expected;
  DataDirection direction;
  // False stands for PIO and is also what a command without data must record, even when its
  // command code would otherwise use DMA.
  bool dma;
  const char* line;
};

// The DMA choice depends on the function as well as the command: 0x86 uses DMA in the read form
// but not in the write form. The results fall into four groups: 1 for success, 0 for a missing
// device or a returned ERR, -1 for a call that failed, timed out or was cancelled, and -3 for UNC
// on command 0x25. UNC counts only together with ERR: status 0x50 with error 0x40 stays 1.
TEST_F(TransportTest, AtaFlagsAndResults) {
  const AtaCase cases[] = {
      {"read, 0x86 uses DMA", AtaFn::Read, 0x86, 512, {}, 1, DataDirection::In, true, nullptr},
      {"read, IDENTIFY is PIO", AtaFn::Read, 0xEC, 512, {}, 1, DataDirection::In, false, nullptr},
      {"read without data: no flags",
       AtaFn::Read,
       0x86,
       0,
       {},
       1,
       DataDirection::None,
       false,
       nullptr},
      {"write, 0x88 uses DMA", AtaFn::Write, 0x88, 512, {}, 1, DataDirection::Out, true, nullptr},
      {"write, 0x86 is not DMA there",
       AtaFn::Write,
       0x86,
       512,
       {},
       1,
       DataDirection::Out,
       false,
       nullptr},
      {"ext read, 0x47 uses DMA",
       AtaFn::ReadExt,
       0x47,
       512,
       {},
       1,
       DataDirection::In,
       true,
       nullptr},
      {"ext read, 0x25 uses DMA",
       AtaFn::ReadExt,
       0x25,
       512,
       {},
       1,
       DataDirection::In,
       true,
       nullptr},
      {"ext read, 0x24 is PIO",
       AtaFn::ReadExt,
       0x24,
       512,
       {},
       1,
       DataDirection::In,
       false,
       nullptr},
      {"ext write, 0x57 uses DMA",
       AtaFn::WriteExt,
       0x57,
       512,
       {},
       1,
       DataDirection::Out,
       true,
       nullptr},
      {"ext write, 0x35 is not",
       AtaFn::WriteExt,
       0x35,
       512,
       {},
       1,
       DataDirection::Out,
       false,
       nullptr},
      {"no-data ext command", AtaFn::WriteExt, 0x37, 0, {}, 1, DataDirection::None, false, nullptr},
      {"ERR set is 0", AtaFn::Read, 0xEC, 512, AtaReturn(0x51, 0x04), 0, DataDirection::In, false,
       nullptr},
      {"no device is 0, silent", AtaFn::Write, 0x88, 512, Outcome(CallOutcome::OpenFailed), 0,
       DataDirection::Out, true, nullptr},
      {"read call failed", AtaFn::Read, 0xEC, 512, Outcome(CallOutcome::CallFailed, 5), -1,
       DataDirection::In, false, "ReadATACommandWithTimeOutValue() fail\r\n"},
      {"write timed out", AtaFn::Write, 0x30, 512, Outcome(CallOutcome::TimedOut, 110), -1,
       DataDirection::Out, false, "WriteATACommandWithTimeOutValue() fail\r\n"},
      {"ext read call failed carries the error", AtaFn::ReadExt, 0x25, 512,
       Outcome(CallOutcome::CallFailed, 0x1F), -1, DataDirection::In, true,
       "ReadATACommandWithTimeOutValueExt() fail = 1f\r\n"},
      {"ext write cancelled", AtaFn::WriteExt, 0x57, 512, Outcome(CallOutcome::Cancelled, 125), -1,
       DataDirection::Out, true, "WriteATACommandWithTimeOutValueExt() fail\r\n"},
      {"READ DMA EXT with UNC is -3", AtaFn::ReadExt, 0x25, 512, AtaReturn(0x51, 0x40), -3,
       DataDirection::In, true, "UNC(ReadATACommandWithTimeOutValueExt)\r\n"},
      {"READ DMA EXT, ERR without UNC", AtaFn::ReadExt, 0x25, 512, AtaReturn(0x51, 0x04), 0,
       DataDirection::In, true, nullptr},
      {"READ SECTORS EXT with UNC is plain 0", AtaFn::ReadExt, 0x24, 512, AtaReturn(0x51, 0x40), 0,
       DataDirection::In, false, nullptr},
      {"UNC bit without ERR is success", AtaFn::ReadExt, 0x25, 512, AtaReturn(0x50, 0x40), 1,
       DataDirection::In, true, nullptr},
  };
  for (const AtaCase& c : cases) {
    SCOPED_TRACE(c.name);
    io.ClearCalls();
    io.ClearReplies();
    tp.debug.Clear();
    io.Push(c.reply);
    // The registers carry values that differ from one another, so one copied into a neighbour's
    // place fails the checks on Features, LBA high or the previous LBA low.
    AtaTaskFile tf{0x11, 0x22, 0x33, 0x44, 0x55, 0xE0, c.command, 0};
    AtaTaskFile prev{0, 0x66, 0x77, 0x88, 0x99, 0xE0, c.command, 0};
    Bytes data(c.dataLength);
    EXPECT_EQ(CallAta(c.fn, tf, prev, data), c.expected);
    ASSERT_EQ(io.CallCount(), 1u);
    const RecordedCall call = io.Last();
    EXPECT_EQ(call.kind, RecordedCall::Kind::Ata);
    EXPECT_EQ(call.direction, c.direction);
    EXPECT_EQ(call.mode, c.dma ? AtaDataMode::Dma : AtaDataMode::Pio);
    const bool ext = c.fn == AtaFn::ReadExt || c.fn == AtaFn::WriteExt;
    EXPECT_EQ(call.addressing, ext ? AtaAddressing::Lba48 : AtaAddressing::Lba28);
    EXPECT_EQ(call.registers.current.Command, c.command);
    EXPECT_EQ(call.registers.current.Features, 0x11);
    EXPECT_EQ(call.registers.current.LbaHigh, 0x55);
    // Only the 48-bit forms are given previous registers, so there is nothing to compare for the
    // others.
    if (ext) {
      EXPECT_EQ(call.registers.previous.LbaLow, 0x77);
    }
    EXPECT_EQ(call.timeoutMs, 20'000u);
    ExpectDebugLine(tp.debug, c.line);
  }
}

// The registers must come back even when the command failed, since they tell the caller why.
TEST_F(TransportTest, AtaReturnedRegistersGoBackToTheCaller) {
  ScriptedReply reply;
  // The same slot is Features on the way out and Error on the way back, and likewise Command and
  // Status. The first value 0x04 is therefore read through Error() and the seventh, 0x51, through
  // Status(); its ERR bit makes the result 0.
  reply.ataReturn = AtaRegisters{{0x04, 0x01, 0x02, 0x03, 0x04, 0xE0, 0x51, 0}, {}};
  io.Push(reply);
  AtaTaskFile tf{0, 1, 0, 0, 0, 0xA0, 0xEC, 0};
  Bytes data(512);
  EXPECT_EQ(ReadATACommandWithTimeOutValue("/dev/sda", tf, data, 5), 0);
  EXPECT_EQ(tf.Error(), 0x04);
  EXPECT_EQ(tf.Status(), 0x51);
  EXPECT_EQ(tf.LbaMid, 0x03);
}

TEST_F(TransportTest, ExtFormsReturnTheHighOrderRegisters) {
  const AtaRegisters returned{{0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xE0, 0x50, 0},
                              {0x00, 0x00, 0x01, 0x00, 0x00, 0xE0, 0x27, 0}};
  struct Case {
    const char* name;
    AtaFn fn;
    // When set, the reply lacks the previous registers. A good status then gives -1, because the
    // caller would take half of a 48-bit answer for the whole; with ERR set the result stays 0, as
    // the command failed anyway.
    bool highOrderLost;
    uint8_t status, error;
    int expected;
    const char* line;
  };
  const Case cases[] = {
      {"write form", AtaFn::WriteExt, false, 0x50, 0, 1, nullptr},
      {"read form", AtaFn::ReadExt, false, 0x50, 0, 1, nullptr},
      {"success without the high-order bytes is no success", AtaFn::WriteExt, true, 0x50, 0, -1,
       "WriteATACommandWithTimeOutValueExt(): high-order registers not returned\r\n"},
      {"an error stays an error", AtaFn::ReadExt, true, 0x51, 0x04, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tp.debug.Clear();
    ScriptedReply reply;
    reply.ataReturn = returned;
    // Replaces status and error for this row; the address bytes checked below stay those of the
    // shared reply.
    reply.ataReturn->current.SetOutcome(c.status, c.error);
    reply.highOrderLost = c.highOrderLost;
    io.Push(reply);
    AtaTaskFile tf{0, 0, 0, 0, 0, 0xE0, 0x27, 0};
    AtaTaskFile prev{0, 0, 0, 0, 0, 0xE0, 0x27, 0};
    EXPECT_EQ(CallAta(c.fn, tf, prev, {}), c.expected);
    // The current registers are handed back in all four rows, also in the ones that do not return
    // 1.
    EXPECT_EQ(Registers(tf), Registers(reply.ataReturn->current));
    // Bytes that did not come back are not made up: previous keeps what was sent.
    EXPECT_EQ(prev.LbaLow, c.highOrderLost ? 0x00 : 0x01);
    ExpectDebugLine(tp.debug, c.line);
  }
}

// READ NATIVE MAX ADDRESS EXT on a simulated 16 GiB drive: bit 24 of the answer is in the
// previous LBA low register, so a caller that got only the current registers would read
// 16,777,215.
TEST(TransportSimTest, NativeMaxOfA16GibDriveReadsWhole) {
  sim::SimStation station;
  platform::TestPlatform tp{&station};
  const sim::HubId root = station.AddRootHub(1);
  sim::SimDriveConfig config;
  // 2^21 sectors of 512 bytes make 1 GiB, so this is 33,554,432 sectors, just enough to need an
  // address bit above the low 24.
  config.userSectors = uint64_t{16} << 21;  // 16 GiB of 512-byte sectors
  station.Plug(root, 1, config);
  const std::string path = station.DevicePath(root, 1);

  AtaTaskFile tf{0, 0, 0, 0, 0, 0x40, 0x27, 0};
  AtaTaskFile prev{0, 0, 0, 0, 0, 0x40, 0x27, 0};
  // The command moves no data, so the write form with an empty buffer serves to read the address.
  ASSERT_EQ(WriteATACommandWithTimeOutValueExt(path, tf, prev, {}, 10), 1);
  // The answer is the last address, not the count: 33,554,432 - 1 = 0x01FFFFFF, with 0x01 from the
  // previous LBA low register and 0xFFFFFF from the current ones.
  EXPECT_EQ((AtaRegisters{tf, prev}.Lba48()), 33'554'431u);
}

// A second ATA call on a drive that is busy with another fails at once instead of waiting
// behind it.
TEST(TransportSimTest, AtaCallOnABusyDriveIsRefusedAtOnce) {
  sim::SimStation station;
  platform::TestPlatform tp{&station};
  const sim::HubId root = station.AddRootHub(1);
  auto drive = station.Plug(root, 1);
  const std::string path = station.DevicePath(root, 1);
  // The stall keeps the worker's IDENTIFY inside the drive, which makes the drive busy for as long
  // as the test needs.
  drive->AddFault(sim::Fault(sim::FaultKind::Stall, sim::OnAtaCommand(0xEC)));
  std::stop_source stop;
  int first = 99;
  std::thread worker([&] {
    // The scope is opened on the worker's own thread, so the stop request ends the worker's call
    // and not the later ones made by the main thread.
    platform::StopScope scope(stop.get_token());
    AtaTaskFile tf{0, 1, 0, 0, 0, 0xE0, 0xEC, 0};
    Bytes data(512);
    first = ReadATACommandWithTimeOutValue(path, tf, data, 10);
  });
  // Without this wait the main thread's command could reach the drive first and run into the stall
  // itself.
  drive->WaitForStalledCalls(1);
  AtaTaskFile tf{0, 1, 0, 0, 0, 0xE0, 0xEC, 0};
  Bytes data(512);
  EXPECT_EQ(ReadATACommandWithTimeOutValue(path, tf, data, 10), 0);
  // The stop must be requested before the join: the worker is still held in the stalled call, and
  // the join waits for it.
  stop.request_stop();
  worker.join();
  // The join orders the worker's write to first before this read; nothing else guards that
  // variable.
  EXPECT_EQ(first, -1);  // the cancelled call
  // The same command now succeeds, which shows that the earlier 0 came from the busy drive and
  // that the stall caught one call only.
  EXPECT_EQ(ReadATACommandWithTimeOutValue(path, tf, data, 10), 1);
}

TEST_F(TransportTest, UncIsJudgedOnlyOnReturnedRegisters) {
  // READ DMA EXT's sent task file already has Status bit 0 set (0x25) and here Features bit 6:
  // a device that does not open returns no registers, so this is no UNC.
  io.Push(Outcome(CallOutcome::OpenFailed));
  AtaTaskFile tf{0x40, 0x08, 0, 0, 0, 0xE0, 0x25, 0};
  AtaTaskFile prev;
  Bytes data(4096);
  EXPECT_EQ(ReadATACommandWithTimeOutValueExt("/dev/gone", tf, prev, data, 10), 0);
  EXPECT_TRUE(tp.debug.Lines().empty());

  // The same trap through the block form: byte 4 is Features with bit 6 set, byte 14 is command
  // 0x25. A device that does not open gives -2 here, where the task file form above gives 0.
  const Bytes block = {0x85, 0x0D, 0x0B, 0, 0x40, 0, 0x08, 0, 0, 0, 0, 0, 0, 0xE0, 0x25, 0};
  io.Push(Outcome(CallOutcome::OpenFailed));
  EXPECT_EQ(SendATACommandWithTimeOut("/dev/gone", 1, block, DataPhase::In(data),
                                      AtaAddressing::Lba48, 10),
            -2);
  EXPECT_TRUE(tp.debug.Lines().empty());
}

// The limit is inclusive: 65,536 bytes are sent and 65,537 are not. All four forms answer -1
// without a call, so an oversized buffer is not silently shortened.
TEST_F(TransportTest, AtaByteCountAbove64KIsNotSent) {
  AtaTaskFile tf{0, 0, 0, 0, 0, 0xE0, 0x25, 0};
  AtaTaskFile prev;
  Bytes big(65'537);
  for (AtaFn fn : {AtaFn::Read, AtaFn::Write, AtaFn::ReadExt, AtaFn::WriteExt}) {
    EXPECT_EQ(CallAta(fn, tf, prev, big), -1);
  }
  EXPECT_EQ(io.CallCount(), 0u);
  Bytes max(65'536);
  EXPECT_EQ(CallAta(AtaFn::ReadExt, tf, prev, max), 1);
  EXPECT_EQ(io.CallCount(), 1u);
}

// ---- SendATACommandWithTimeOut ----

TEST_F(TransportTest, SendAtaMapsThe12ByteBlock) {
  const Bytes block = {0xA1, 0x08, 0x0E, 0xF1, 0x02, 0x03, 0x04, 0x05, 0xE0, 0xEC, 0, 0};
  Bytes data(512);
  EXPECT_EQ(SendATACommandWithTimeOut("/dev/sdb", 1, block, DataPhase::In(data),
                                      AtaAddressing::Lba28, 10),
            1);
  const RecordedCall call = io.Last();
  EXPECT_EQ(call.addressing, AtaAddressing::Lba28);
  EXPECT_EQ(call.direction, DataDirection::In);
  // Bytes 3 to 9 of the block become Features to Command in the same order; the first three bytes
  // belong to the pass-through wrapper and reach no register.
  EXPECT_EQ(Registers(call.registers.current), (Bytes{0xF1, 0x02, 0x03, 0x04, 0x05, 0xE0, 0xEC}));
  EXPECT_EQ(call.timeoutMs, 10'000u);
}

TEST_F(TransportTest, SendAtaMapsThe16ByteBlock) {
  // In bytes 3 to 12 the high-order and low-order halves alternate, high first. The values are
  // chosen to show it: 0x15, 0x17, 0x19 and 0x1B have to land in previous, 0x16, 0x18, 0x1A and
  // 0x1C in current.
  const Bytes block = {0x85, 0x0D, 0x06, 0x00, 0xF4, 0x15, 0x16, 0x17,
                       0x18, 0x19, 0x1A, 0x1B, 0x1C, 0xE0, 0x57, 0x00};
  Bytes data(1024, 0x42);
  EXPECT_EQ(SendATACommandWithTimeOut("/dev/sdb", 0, block, DataPhase::Out(data),
                                      AtaAddressing::Lba48, 10),
            1);
  const RecordedCall call = io.Last();
  EXPECT_EQ(call.addressing, AtaAddressing::Lba48);
  EXPECT_EQ(call.mode, AtaDataMode::Dma);
  EXPECT_EQ(call.direction, DataDirection::Out);
  EXPECT_EQ(call.dataOut, data);
  EXPECT_EQ(Registers(call.registers.current), (Bytes{0xF4, 0x16, 0x18, 0x1A, 0x1C, 0xE0, 0x57}));
  // The block has a single device byte and a single command byte, so 0xE0 and 0x57 appear in both
  // register sets.
  EXPECT_EQ(Registers(call.registers.previous), (Bytes{0x00, 0x15, 0x17, 0x19, 0x1B, 0xE0, 0x57}));
}

struct SendCase {
  const char* name;
  const char* path;
  // 1 means data in and 0 means data out, as in the function's own parameter.
  int direction;
  bool ext48;
  uint8_t command;
  ScriptedReply reply;  // durationMs is how long the call takes on the fake clock
  uint32_t timeoutSeconds;
  int expected;
  const char* line;
  bool called;
};

// The time passes on the fake clock only, so the 60 s row costs no real time.
ScriptedReply Slow(ScriptedReply r, uint64_t ms) {
  r.durationMs = ms;
  return r;
}

// Time is judged in whole seconds once the call is back: 10,999 ms counts as 10 and is within a
// limit of 10, while 11,000 ms counts as 11 and is over it. A late call gives 0 whatever its
// registers say, be it success or ERR, which in time would be -2. UNC is the exception and stays
// -3 even after 60 s, with its own line instead of the time-out line.
TEST_F(TransportTest, SendAtaResultsAndTimeOutJudgedAfterTheCall) {
  const SendCase cases[] = {
      {"success", "/dev/sdb", 1, false, 0xEC, {}, 10, 1, nullptr, true},
      {"empty path", "", 1, false, 0xEC, {}, 10, -1, nullptr, false},
      {"succeeds after 11 s with 10 s", "/dev/sdb", 1, false, 0xEC, Slow({}, 11'000), 10, 0,
       "Timeout = 11 sec\r\n", true},
      {"10.999 s is still within 10 s", "/dev/sdb", 1, false, 0xEC, Slow({}, 10'999), 10, 1,
       nullptr, true},
      {"failure after the time-out is still 0", "/dev/sdb", 0, true, 0x35,
       Slow(AtaReturn(0x51, 0x04), 30'000), 10, 0, "Timeout = 30 sec\r\n", true},
      {"ERR is -2", "/dev/sdb", 0, false, 0x30, AtaReturn(0x51, 0x04), 10, -2, nullptr, true},
      {"no device is -2", "/dev/gone", 1, false, 0xEC, Outcome(CallOutcome::OpenFailed), 10, -2,
       nullptr, true},
      {"call failure is -1", "/dev/sdb", 1, false, 0xEC, Outcome(CallOutcome::CallFailed), 10, -1,
       "ReadATACommandWithTimeOutValue() fail\r\n", true},
      {"UNC is -3 even when slow", "/dev/sdb", 1, true, 0x25, Slow(AtaReturn(0x51, 0x40), 60'000),
       10, -3, "UNC(ReadATACommandWithTimeOutValueExt)\r\n", true},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    io.ClearCalls();
    // The empty-path row makes no call, so its queued reply would otherwise be used up by the row
    // after it.
    io.ClearReplies();
    tp.debug.Clear();
    io.Push(c.reply);
    Bytes block(c.ext48 ? 16 : 12, 0);
    // The command sits in byte 14 of the 16-byte block and in byte 9 of the 12-byte one; the other
    // bytes can stay zero because only results are checked here.
    block[c.ext48 ? 14 : 9] = c.command;
    Bytes data(512);
    // The phase has to agree with the direction; a crossed pair is refused with -1 before any
    // call, which would hide the result a row is after.
    const DataPhase phase = c.direction == 1 ? DataPhase::In(data) : DataPhase::Out(data);
    EXPECT_EQ(SendATACommandWithTimeOut(c.path, c.direction, block, phase,
                                        c.ext48 ? AtaAddressing::Lba48 : AtaAddressing::Lba28,
                                        c.timeoutSeconds),
              c.expected);
    EXPECT_EQ(io.CallCount(), c.called ? 1u : 0u);
    ExpectDebugLine(tp.debug, c.line);
  }
}

// A block too short for its registers, or data that goes against the direction, makes no call.
TEST_F(TransportTest, SendAtaWithShortBlockOrCrossedDataMakesNoCall) {
  const Bytes block12(12, 0);
  Bytes data(512);
  const DataPhase in = DataPhase::In(data);
  // A 48-bit command is read up to byte 14, so 12 bytes are too few.
  EXPECT_EQ(SendATACommandWithTimeOut("/dev/sdb", 1, block12, in, AtaAddressing::Lba48, 10), -1);
  // Nine bytes end just before the command register at index 9.
  EXPECT_EQ(SendATACommandWithTimeOut("/dev/sdb", 1, std::span(block12).first(9), in,
                                      AtaAddressing::Lba28, 10),
            -1);
  // Both crossings are tried: data in with direction 0 here, data out with direction 1 below.
  EXPECT_EQ(SendATACommandWithTimeOut("/dev/sdb", 0, block12, in, AtaAddressing::Lba28, 10), -1);
  EXPECT_EQ(SendATACommandWithTimeOut("/dev/sdb", 1, block12, DataPhase::Out(data),
                                      AtaAddressing::Lba28, 10),
            -1);
  EXPECT_EQ(io.CallCount(), 0u);
}

}  // namespace
}  // namespace kx
