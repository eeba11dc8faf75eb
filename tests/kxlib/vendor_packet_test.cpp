// Port command routing: which pass-through carries a block, with which time-out and result, and
// how a vendor packet travels on each command path.
#include "kxlib/vendor_packet.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kxlib/station.h"
#include "platform/testing/scripted_device_io.h"
#include "platform/testing/test_platform.h"

namespace kx {
namespace {

using platform::CallOutcome;
using platform::DataDirection;
using platform::DataPhase;
using platform::RecordedCall;
using platform::ScriptedReply;
using Bytes = std::vector<uint8_t>;

// Must lie from 0 to kPortCount - 1: UnknownPortsReceiveNothing below shows that -1 and kPortCount
// are refused before a call is made.
constexpr int kPort = 12;

// Each test gets a fresh station and a scripted device. SetPort decides the command path, and the
// recorded calls in io_ show what reached the platform. The member order matters: io_ takes the
// clock of platform_, and scope_ uses both, so scope_ comes last and is destroyed first.
class RoutingTest : public ::testing::Test {
 protected:
  // Replaces the whole route of kPort, so nothing of an earlier case is carried over. A non-zero
  // nativeAta takes precedence over usbCmdPath when SendPortCommand chooses the pass-through.
  void SetPort(std::string path, uint8_t usbCmdPath, uint8_t nativeAta = 0) {
    st_->SetRoute(kPort, {std::move(path), usbCmdPath, nativeAta});
  }

  // Builds a reply without data. The duration counts for the ATA kind, where a call that is done
  // but took longer than its time-out is reported as 0.
  static ScriptedReply Reply(CallOutcome outcome, uint64_t durationMs = 0) {
    ScriptedReply reply;
    reply.outcome = outcome;
    reply.durationMs = durationMs;
    return reply;
  }

  ScopedStation st_;
  platform::TestPlatform platform_;
  platform::ScriptedDeviceIo io_{&platform_.clock};
  platform::ScopedPlatform scope_{platform_.With(&io_)};
};

// ATA PASS-THROUGH (12) block: byte 4 is the sector count, 1, and byte 9 the ATA command, 0xEC
// (IDENTIFY DEVICE). The routing tests also send it with data out or no data, since there it
// serves just as a recognisable block.
const Bytes kBlock12 = {0xA1, 0x08, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0xE0, 0xEC, 0x00, 0x00};
// ATA PASS-THROUGH (16) block with the command, 0x27 (READ NATIVE MAX ADDRESS EXT), in byte 14.
// Bit 0 of byte 1, the EXTEND bit, is clear, so the block itself does not ask for 48-bit
// addressing.
const Bytes kBlock16 = {0x85, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27, 0x00};

// The checks go in a fixed order: a port without a path gives -1, then the ATA kind is taken, and
// otherwise the block goes out as a SCSI call. Only a read on the USB command path gets 300 s, the
// rest 10 s. A failed SCSI call gives -2, while a failed ATA call passes its own -1 on.
TEST_F(RoutingTest, SendPortCommandChoosesPassThroughTimeOutAndResult) {
  struct Case {
    std::string name;
    std::string path;
    uint8_t usbCmdPath;
    uint8_t nativeAta;
    int direction;
    // Length 0 with kDataOut stands for a command without data; there is no separate direction
    // value for it in this table.
    size_t length;
    ScriptedReply reply;
    int expected;
    std::optional<RecordedCall::Kind> kind;  // nullopt: nothing reaches the platform
    uint32_t timeoutMs;
  };
  // In the slow ATA row the call is done after 11,000 ms against a time-out of 10,000 ms. The
  // result is therefore 0, which differs from both success (1) and a failed call (-1).
  const Case cases[] = {
      {"USB path, data in: 300 s",
       "/dev/sg1",
       1,
       0,
       kDataIn,
       512,
       {},
       1,
       RecordedCall::Kind::Scsi,
       300'000},
      {"bridge, data in: 10 s",
       "/dev/sg1",
       0,
       0,
       kDataIn,
       512,
       {},
       1,
       RecordedCall::Kind::Scsi,
       10'000},
      {"USB path, data out: 10 s",
       "/dev/sg1",
       1,
       0,
       kDataOut,
       512,
       {},
       1,
       RecordedCall::Kind::Scsi,
       10'000},
      {"bridge, no data: 10 s",
       "/dev/sg1",
       0,
       0,
       kDataOut,
       0,
       {},
       1,
       RecordedCall::Kind::Scsi,
       10'000},
      {"SCSI call fails: -2", "/dev/sg1", 0, 0, kDataIn, 512, Reply(CallOutcome::CallFailed), -2,
       RecordedCall::Kind::Scsi, 10'000},
      {"device does not open: -2", "/dev/sg1", 1, 0, kDataOut, 0, Reply(CallOutcome::OpenFailed),
       -2, RecordedCall::Kind::Scsi, 10'000},
      {"empty path: -1", "", 1, 0, kDataIn, 512, {}, -1, std::nullopt, 0},
      {"ATA kind: 10 s", "/dev/sg1", 0, 1, kDataIn, 512, {}, 1, RecordedCall::Kind::Ata, 10'000},
      {"ATA kind wins over the USB path",
       "/dev/sg1",
       1,
       1,
       kDataIn,
       512,
       {},
       1,
       RecordedCall::Kind::Ata,
       10'000},
      {"ATA kind, slower than its time-out: 0", "/dev/sg1", 0, 1, kDataOut, 0,
       Reply(CallOutcome::Done, 11'000), 0, RecordedCall::Kind::Ata, 10'000},
      {"ATA kind, call fails: -1 passed on", "/dev/sg1", 0, 1, kDataIn, 512,
       Reply(CallOutcome::CallFailed), -1, RecordedCall::Kind::Ata, 10'000},
      {"ATA kind, empty path: -1", "", 0, 1, kDataIn, 512, {}, -1, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetPort(c.path, c.usbCmdPath, c.nativeAta);
    // The call count below is per case, so the calls of the case before must be dropped first.
    io_.ClearCalls();
    // Set in each pass, even to an empty reply, so that a failure scripted for one row does not
    // reach the next.
    io_.SetDefault(c.reply);
    Bytes data(c.length, 0x33);
    // PhaseOf makes a phase that fits the direction. A phase going the other way would be refused
    // with -2 before the routing under test comes into play.
    EXPECT_EQ(SendPortCommand(kPort, c.direction, kBlock12, PhaseOf(c.direction, data), false),
              c.expected);
    // Without a call there is nothing for Last() to return, so the row ends after the count is
    // checked.
    if (!c.kind) {
      EXPECT_EQ(io_.CallCount(), 0u);
      continue;
    }
    ASSERT_EQ(io_.CallCount(), 1u);
    const RecordedCall call = io_.Last();
    EXPECT_EQ(call.kind, *c.kind);
    EXPECT_EQ(call.devicePath, c.path);
    EXPECT_EQ(call.timeoutMs, c.timeoutMs);
    EXPECT_EQ(call.dataLength, c.length);
    // Only the SCSI pass-through carries the command block as it is. For the ATA kind the block is
    // translated into task file registers, which the next test looks at.
    if (call.kind == RecordedCall::Kind::Scsi) {
      EXPECT_EQ(call.cdb, kBlock12);
    }
  }
}

// The addressing comes from the last argument and not from the block: kBlock16 has its EXTEND bit
// clear and still goes out as Lba48 because the caller passes true.
TEST_F(RoutingTest, AtaKindTakesThe48BitFlagFromTheCaller) {
  SetPort("/dev/sg1", 0, 1);
  EXPECT_EQ(SendPortCommand(kPort, kDataOut, kBlock16, {}, true), 1);
  RecordedCall call = io_.Last();
  EXPECT_EQ(call.addressing, platform::AtaAddressing::Lba48);
  // Taken from byte 14 of the 16-byte block. In the 12-byte block further down the command sits in
  // byte 9, so the translation has to tell the two forms apart.
  EXPECT_EQ(call.registers.current.Command, 0x27);

  Bytes identify(512);
  EXPECT_EQ(SendPortCommand(kPort, kDataIn, kBlock12, DataPhase::In(identify), false), 1);
  call = io_.Last();
  EXPECT_EQ(call.addressing, platform::AtaAddressing::Lba28);
  EXPECT_EQ(call.registers.current.Command, 0xEC);
}

TEST_F(RoutingTest, UnknownPortsReceiveNothing) {
  Bytes data(512);
  // One port below the range, the first one past its end, and one far outside.
  for (const int port : {-1, kPortCount, 1000}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(SendPortCommand(port, kDataIn, kBlock12, DataPhase::In(data), false), -1);
    EXPECT_EQ(SendPortScsiCommand(port, kDataIn, kBlock12, DataPhase::In(data)), -1);
    // NewVendorPacket gets the bad port too and must cope with it, because the packet is built
    // before VC_SendVendorPacket can refuse the port.
    EXPECT_FALSE(VC_SendVendorPacket(port, kDataIn, NewVendorPacket(port, 0x80),
                                     DataPhase::In(data), 1, false));
  }
  // Counted once after the loop: the fixture is new and nothing clears the record, so a single
  // call from one of the nine attempts would show.
  EXPECT_EQ(io_.CallCount(), 0u);
}

// Here a read's time-out follows the text of the device path and not UsbCmdPath: /dev/usb-sg3 gets
// 300 s with the flag at 0, while /dev/sg3 gets 5 s with the flag at 1. A write gets 10 s even
// when usb is in the path.
TEST_F(RoutingTest, SendPortScsiCommandUsesTheFixedTimeOuts) {
  struct Case {
    std::string name;
    std::string path;
    uint8_t usbCmdPath;
    int direction;
    CallOutcome outcome;
    int expected;
    uint32_t timeoutMs;
  };
  const Case cases[] = {
      {"read, usb in the path: 300 s", "/dev/usb-sg3", 0, kDataIn, CallOutcome::Done, 1, 300'000},
      {"read, other path: 5 s", "/dev/sg3", 0, kDataIn, CallOutcome::Done, 1, 5'000},
      {"read on a USB-command-path port, other path: 5 s", "/dev/sg3", 1, kDataIn,
       CallOutcome::Done, 1, 5'000},
      {"write: 10 s", "/dev/usb-sg3", 0, kDataOut, CallOutcome::Done, 1, 10'000},
      {"failed call: -2", "/dev/sg3", 0, kDataIn, CallOutcome::CallFailed, -2, 5'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetPort(c.path, c.usbCmdPath);
    io_.ClearCalls();
    io_.SetDefault(Reply(c.outcome));
    Bytes data(1024);
    EXPECT_EQ(SendPortScsiCommand(kPort, c.direction, kBlock12, PhaseOf(c.direction, data)),
              c.expected);
    ASSERT_EQ(io_.CallCount(), 1u);
    EXPECT_EQ(io_.Last().kind, RecordedCall::Kind::Scsi);
    EXPECT_EQ(io_.Last().timeoutMs, c.timeoutMs);
    EXPECT_EQ(io_.Last().dataLength, 1024u);
  }
  // An empty path gives -1 and no call, which callers can tell from the -2 of a call that was made
  // and failed.
  SetPort("", 0);
  io_.ClearCalls();
  Bytes data(512);
  EXPECT_EQ(SendPortScsiCommand(kPort, kDataIn, kBlock12, DataPhase::In(data)), -1);
  EXPECT_EQ(io_.CallCount(), 0u);
}

// On the USB command path the command block is the packet itself, cut after byte 11. A field
// placed at byte 12 or later is therefore lost here, though the bridge path would deliver it.
TEST_F(RoutingTest, UsbPathSendsOnlyTheFirstTwelvePacketBytes) {
  SetPort("/dev/sg1", 1);
  VendorPacket packet = NewVendorPacket(kPort, 0x89);
  // The first value fills bytes 3 to 6 and stays in the block. The other two fill bytes 12 to 15
  // and byte 16, past the cut, and must leave no trace in the expected block.
  packet.PutBe32(3, 0x01020304).PutBe32(12, 0xA1B2C3D4).Put8(16, 0x0F);
  Bytes data(2 * 512);
  io_.SetDefault([] {
    ScriptedReply r;
    r.dataIn = Bytes(1024, 0x5A);
    return r;
  }());
  EXPECT_TRUE(VC_SendVendorPacket(kPort, kDataIn, packet, DataPhase::In(data), 2, false));
  ASSERT_EQ(io_.CallCount(), 1u);
  const RecordedCall call = io_.Last();
  // Bytes 0 to 2 come from NewVendorPacket: 0xFF, the form byte 0x04 of the USB path and the
  // sub-opcode 0x89. Bytes 3 to 6 are the big-endian address, and the rest were not set.
  EXPECT_EQ(call.cdb, (Bytes{0xFF, 0x04, 0x89, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0}));
  EXPECT_EQ(call.direction, DataDirection::In);
  EXPECT_EQ(call.dataLength, 1024u);
  EXPECT_EQ(call.timeoutMs, 300'000u);
  // The scripted reply must arrive in the caller's own buffer: two sectors, 1024 bytes of 0x5A.
  EXPECT_EQ(data, Bytes(1024, 0x5A));
}

// On the bridge path one packet becomes two calls in a fixed order: first a write of one sector
// holding the packet, then the transfer of the data itself. The test leaves TransferMode at its
// starting value, and the blocks match mode 2 of the next test.
TEST_F(RoutingTest, BridgeReadIsPacketSectorThenDataPhase) {
  SetPort("/dev/sg1", 0);
  VendorPacket packet = NewVendorPacket(kPort, 0x86);
  packet.Put8(3, 3).PutBe32(4, 0x40000000).PutBe32(12, 0x11223344).Put8(16, 0x77);
  Bytes data(4 * 512);
  EXPECT_TRUE(VC_SendVendorPacket(kPort, kDataIn, packet, DataPhase::In(data), 4, false));

  const auto calls = io_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The 0xFF in byte 5 marks this as the packet sector. Byte 4 is 1 because the packet takes one
  // sector, however many the data phase moves.
  EXPECT_EQ(calls[0].cdb,
            (Bytes{0xA1, 0x16, 0x03, 0x00, 0x01, 0xFF, 0x34, 0x12, 0xE0, 0x88, 0x00, 0x00}));
  EXPECT_EQ(calls[0].direction, DataDirection::Out);
  // The 17 packet bytes lie at the start of a 512-byte sector, and the remainder must be zero.
  Bytes sector(512, 0);
  // Unlike on the USB path, bytes 12 to 16 (0x11 to 0x77) reach the drive here, and the form byte
  // is 0xE5 instead of 0x04.
  const Bytes head = {0xFF, 0xE5, 0x86, 0x03, 0x40, 0x00, 0x00, 0x00, 0,
                      0,    0,    0,    0x11, 0x22, 0x33, 0x44, 0x77};
  std::copy(head.begin(), head.end(), sector.begin());
  EXPECT_EQ(calls[0].dataOut, sector);
  EXPECT_EQ(calls[0].timeoutMs, 10'000u);

  // 0x86 stands here twice for different reasons: byte 5 repeats the packet's sub-opcode, while
  // byte 9 is the ATA read command chosen by the transfer mode. Byte 4 is the sector count of the
  // data, 4.
  EXPECT_EQ(calls[1].cdb,
            (Bytes{0xA1, 0x14, 0x0B, 0x00, 0x04, 0x86, 0x34, 0x12, 0xE0, 0x86, 0x00, 0x00}));
  EXPECT_EQ(calls[1].direction, DataDirection::In);
  // Four sectors of 512 bytes.
  EXPECT_EQ(calls[1].dataLength, 2048u);
  EXPECT_EQ(calls[1].timeoutMs, 10'000u);
}

// Protocol values are the pass-through protocol number shifted left by one: 0x14 is 10 and 0x16 is
// 11 (UDMA in and out), 0x08 is 4 and 0x0A is 5 (PIO in and out). Mode 5 stands for an unknown
// mode and gets the same commands as mode 0.
TEST_F(RoutingTest, TransferModeSelectsVendorCommandAndProtocol) {
  struct Case {
    uint8_t mode;
    uint8_t writeProtocol, writeCommand, readProtocol, readCommand;
  };
  const Case cases[] = {
      {2, 0x16, 0x88, 0x14, 0x86},  // UDMA
      {1, 0x0A, 0x8F, 0x08, 0x8A},  // vendor PIO
      {0, 0x0A, 0x30, 0x08, 0x20},  // WRITE / READ SECTORS
      {5, 0x0A, 0x30, 0x08, 0x20},
  };
  SetPort("/dev/sg1", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.mode});
    st_->RunContext(kPort).TransferMode = c.mode;
    for (const int direction : {kDataIn, kDataOut}) {
      io_.ClearCalls();
      Bytes data(4 * 512);
      // Sub-opcode 0x23 differs from the ATA commands in the table, so bytes 5 and 9 of the data
      // phase cannot be confused.
      EXPECT_TRUE(VC_SendVendorPacket(kPort, direction, NewVendorPacket(kPort, 0x23),
                                      PhaseOf(direction, data), 4, false));
      const auto calls = io_.Calls();
      ASSERT_EQ(calls.size(), 2u);
      // The packet sector is a write for both directions, so even a vendor read starts with the
      // write protocol and command of its mode.
      EXPECT_EQ(calls[0].cdb, (Bytes{0xA1, c.writeProtocol, 0x03, 0x00, 0x01, 0xFF, 0x34, 0x12,
                                     0xE0, c.writeCommand, 0x00, 0x00}));
      // Besides protocol and command, a read differs in byte 2: 0x0B has the direction bit 0x08
      // set, 0x03 has not.
      const Bytes phase = direction == kDataIn
                              ? Bytes{0xA1, c.readProtocol, 0x0B, 0x00,          0x04, 0x23,
                                      0x34, 0x12,           0xE0, c.readCommand, 0x00, 0x00}
                              : Bytes{0xA1, c.writeProtocol, 0x03, 0x00, 0x04, 0x23, 0x34, 0x12,
                                      0xE0, c.writeCommand,  0x00, 0x00};
      EXPECT_EQ(calls[1].cdb, phase);
    }
  }
}

TEST_F(RoutingTest, BridgeFailuresStopAndSayWhere) {
  SetPort("/dev/sg1", 0);
  Bytes data(512);

  // The packet sector fails: no data phase.
  io_.Push(Reply(CallOutcome::CallFailed));
  // The drive has not taken the packet, so a data phase would have no request to answer. The
  // sequence ends after one call, and the debug text names the write step.
  EXPECT_FALSE(VC_SendVendorPacket(kPort, kDataIn, NewVendorPacket(kPort, 0x80),
                                   DataPhase::In(data), 1, false));
  EXPECT_EQ(io_.CallCount(), 1u);
  EXPECT_TRUE(platform_.debug.Contains("FAILED(VC_SATA_WriteCmd)\r\n"));
  EXPECT_FALSE(platform_.debug.Contains("FAILED(VC_SATA_ReadCmd)"));

  // The data phase fails.
  io_.ClearCalls();
  // Clears the text of the first failure, so that the message checked below must come from the
  // data phase.
  platform_.debug.Clear();
  // Pushed replies are used in order: the first answers the packet sector, the second the data
  // phase.
  io_.Push(Reply(CallOutcome::Done));
  io_.Push(Reply(CallOutcome::CallFailed));
  EXPECT_FALSE(VC_SendVendorPacket(kPort, kDataIn, NewVendorPacket(kPort, 0x80),
                                   DataPhase::In(data), 1, false));
  EXPECT_EQ(io_.CallCount(), 2u);
  EXPECT_TRUE(platform_.debug.Contains("FAILED(VC_SATA_ReadCmd)\r\n"));

  // A packet without data is the packet sector alone.
  io_.ClearCalls();
  // No reply is pushed, so the default one, success, answers. With an empty phase and 0 sectors
  // the packet sector is the whole command.
  EXPECT_TRUE(VC_SendVendorPacket(kPort, kDataOut, NewVendorPacket(kPort, 0x82), {}, 0, false));
  EXPECT_EQ(io_.CallCount(), 1u);
}

// Data goes one way only: what is sent is handed on read-only (a const buffer), and a phase
// whose data goes against the direction is refused before anything reaches the platform.
TEST_F(RoutingTest, DataGoesOnlyTheWayTheDirectionSays) {
  // Const on purpose: DataPhase::Out and VC_SATA_WriteCmd must accept a read-only buffer, or this
  // test does not compile.
  const Bytes sent(2 * 512, 0x6B);
  Bytes buffer(2 * 512);
  for (const uint8_t usbCmdPath : {0, 1}) {
    SCOPED_TRACE(int{usbCmdPath});
    SetPort("/dev/sg1", usbCmdPath);
    io_.ClearCalls();
    const VendorPacket packet = NewVendorPacket(kPort, 0x87);
    EXPECT_TRUE(VC_SendVendorPacket(kPort, kDataOut, packet, DataPhase::Out(sent), 2, false));
    // Last() is the call that carries the data on both paths: the second of two on the bridge, the
    // single one on the USB path.
    EXPECT_EQ(io_.Last().direction, DataDirection::Out);
    EXPECT_EQ(io_.Last().dataOut, sent);
  }
  io_.ClearCalls();
  EXPECT_EQ(VC_SATA_WriteCmd(kPort, sent, 2, false, 0x87), VcResult::Success);
  EXPECT_EQ(io_.Last().dataOut, sent);

  for (const uint8_t nativeAta : {0, 1}) {
    SCOPED_TRACE(int{nativeAta});
    SetPort("/dev/sg1", 1, nativeAta);
    io_.ClearCalls();
    const VendorPacket packet = NewVendorPacket(kPort, 0x87);
    // The refusal must come before the packet sector. Otherwise the drive would hold a vendor
    // command whose data phase never follows.
    EXPECT_FALSE(VC_SendVendorPacket(kPort, kDataIn, packet, DataPhase::Out(sent), 2, false));
    EXPECT_FALSE(VC_SendVendorPacket(kPort, kDataOut, packet, DataPhase::In(buffer), 2, false));
    // A phase against the direction gives -2 from both send functions, even for the ATA kind,
    // whose own failed calls give -1.
    EXPECT_EQ(SendPortCommand(kPort, kDataIn, kBlock12, DataPhase::Out(sent), false), -2);
    EXPECT_EQ(SendPortCommand(kPort, kDataOut, kBlock12, DataPhase::In(buffer), false), -2);
    EXPECT_EQ(SendPortScsiCommand(kPort, kDataIn, kBlock12, DataPhase::Out(sent)), -2);
    EXPECT_EQ(io_.CallCount(), 0u);
  }
}

TEST_F(RoutingTest, NoDevicePathFailsWithoutTouchingThePlatform) {
  SetPort("", 0);
  Bytes data(512);
  EXPECT_FALSE(VC_SendVendorPacket(kPort, kDataIn, NewVendorPacket(kPort, 0x80),
                                   DataPhase::In(data), 1, false));
  // Called directly, because VC_SendVendorPacket already stops at the packet sector and would not
  // get as far as the read step.
  EXPECT_EQ(VC_SATA_ReadCmd(kPort, data, 1, false, 0x80), VcResult::Failed);
  EXPECT_TRUE(platform_.debug.Contains("FAILED(VC_SATA_ReadCmd)\r\n"));
  EXPECT_EQ(VC_SATA_WriteCmd(kPort, data, 1, false, 0xFF), VcResult::Failed);
  EXPECT_TRUE(platform_.debug.Contains("FAILED(VC_SATA_WriteCmd)\r\n"));
  // The same with the USB command path, which takes the other branch and has no packet sector to
  // fail first.
  SetPort("", 1);
  EXPECT_FALSE(VC_SendVendorPacket(kPort, kDataIn, NewVendorPacket(kPort, 0x80),
                                   DataPhase::In(data), 1, false));
  EXPECT_EQ(io_.CallCount(), 0u);
}

// NewVendorPacket reads the route when the packet is built, so the route must be set first: a
// packet made before a route change keeps the old form byte.
TEST_F(RoutingTest, FormByteFollowsTheCommandPath) {
  SetPort("/dev/sg1", 1);
  EXPECT_EQ(NewVendorPacket(kPort, 0x84).Bytes[1], 0x04);
  SetPort("/dev/sg1", 0);
  EXPECT_EQ(NewVendorPacket(kPort, 0x84).Bytes[1], 0xE5);
  EXPECT_EQ(NewVendorPacket(kPort, 0x84).SubOpcode(), 0x84);
  // An unknown port has no route to ask and gets the bridge form.
  EXPECT_EQ(NewVendorPacket(-1, 0x84).Bytes[1], 0xE5);

  VendorPacket packet;
  // The fields fill bytes 3 to 15 without gaps, with wider ones high byte first: 0x0304 becomes 3,
  // 4. The values are chosen so that the result counts from 1 to 0x0D, and a swapped or misplaced
  // field breaks the sequence.
  packet.Put(FlashAddress{1, 2, 0x0304, 0x0506, 7, 8, 9, 0x0A0B0C0D});
  EXPECT_EQ(Bytes(packet.Bytes.begin() + 3, packet.Bytes.begin() + 16),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0x0A, 0x0B, 0x0C, 0x0D}));
}

}  // namespace
}  // namespace kx
