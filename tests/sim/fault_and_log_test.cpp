// The per-drive fault plan and command log.
#include <gtest/gtest.h>

#include <thread>

#include "platform/stop.h"
#include "platform/testing/test_platform.h"
#include "support/sim_test_support.h"

namespace kx::sim::testing {
namespace {

// Opcode 0x00 moves no data, so the tests use it as the plain command that shows whether a drive
// still answers.
const Bytes kTestUnitReady{0x00, 0, 0, 0, 0, 0};
const Bytes kReadRegister{0xB0, 0x00, 0x50, 0x40};

// Fault rules and log entries belong to one drive, so a test must send through the path of the
// drive it armed: bridgePath for bridge, usbPath for usbDrive.
class FaultTest : public SimStationTest {
 protected:
  void SetUp() override { VendorModeOn(); }
  // Takes two calls to the drive: a packet sector with sub-opcode 0x84 and the register address,
  // most significant byte first (0xB0005040), then a data phase that fills reply. Normally
  // reply[0] echoes 0xE5 and the value starts at reply[1].
  PassThroughResult ReadRegisterSata(Bytes& reply) {
    return SataVendor(station, bridgePath, Packet(0xE5, 0x84, {0xB0, 0x00, 0x50, 0x40}),
                      DataDirection::In, reply);
  }
};

TEST_F(FaultTest, OutcomeFaultsHitTheNextCallsAndLeaveTheDriveUntouched) {
  struct Case {
    const char* name;
    FaultRule rule;
    CallOutcome outcome;
    // Zero where the call itself fails, since no SCSI status comes back; only the check condition
    // case completes the call and has sense to compare.
    uint8_t status;
  } cases[] = {
      {"call failed", Fault(FaultKind::CallFailed, {}, 2), CallOutcome::CallFailed, 0},
      {"timed out", Fault(FaultKind::TimedOut, {}, 2), CallOutcome::TimedOut, 0},
      {"check condition", CheckConditionFault({0x03, 0x11, 0x00}, {}, 2), CallOutcome::Done,
       platform::kScsiStatusCheckCondition},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usbDrive->AddFault(c.rule);
    // The sectors start as zeros, so a write that got through despite the fault would show as 0x42
    // in sector 9.
    Bytes data(512, 0x42);
    // Each rule is armed for two calls and has an empty match, so both writes use it up and the
    // command after the loop must succeed.
    for (int i = 0; i < 2; ++i) {
      auto r = Send(station, usbPath, {0x2A, 0, 0, 0, 0, 9, 0, 0, 1, 0}, DataDirection::Out, data);
      EXPECT_EQ(r.outcome, c.outcome);
      EXPECT_EQ(r.scsiStatus, c.status);
      if (c.status) {
        EXPECT_EQ(r.SenseKey(), 0x03);
        EXPECT_EQ(r.Asc(), 0x11);
      }
    }
    EXPECT_EQ(usbDrive->ReadUserSectors(9, 1), Bytes(512, 0));  // nothing was written
    // Faulted calls are logged too. This has to come before the next command, whose own entry
    // would become the last one.
    EXPECT_EQ(usbDrive->LoggedCalls().back().fault, c.rule.kind);
    EXPECT_TRUE(Send(station, usbPath, kTestUnitReady).Good());  // used up after two
  }
}

TEST_F(FaultTest, RulesPickBySubOpcodeOpcodeAtaCommandOrCallIndex) {
  // Sub-opcode 0x84: picks the packet sector of a register read, not other vendor commands.
  bridge->AddFault(Fault(FaultKind::CallFailed, OnSubOpcode(0x84)));
  Bytes reply(512);
  EXPECT_TRUE(SataVendor(station, bridgePath, Packet(0xE5, 0x80), DataDirection::In, reply).Good());
  // Leaves only the register read's own calls to be counted; the controller info request above was
  // logged as well.
  bridge->ClearLog();
  EXPECT_EQ(ReadRegisterSata(reply).outcome, CallOutcome::CallFailed);
  EXPECT_EQ(bridge->LoggedCalls().size(), 1u);  // no data phase after a failed packet sector
  EXPECT_TRUE(ReadRegisterSata(reply).Good());

  // ATA command inside the pass-through block; every matching call (times 0) until cleared.
  bridge->AddFault(CheckConditionFault(sense::kAtaAborted, OnAtaCommand(0xEC), 0));
  Bytes id(512);
  // The SCSI opcode here is 0xA1; the 0xEC that OnAtaCommand matches is the ATA command in byte 9.
  const Bytes identify{0xA1, 0x08, 0x0B, 0, 1, 0, 0, 0, 0xE0, 0xEC, 0, 0};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Send(station, bridgePath, identify, DataDirection::In, id).SenseKey(), 0x0B);
  EXPECT_TRUE(Send(station, bridgePath, kTestUnitReady).Good());
  bridge->ClearFaults();
  EXPECT_TRUE(Send(station, bridgePath, identify, DataDirection::In, id).Good());

  // SCSI opcode, and an exact call index of the drive.
  usbDrive->AddFault(Fault(FaultKind::TimedOut, OnCdbOpcode(0x25)));
  // A command that does not match passes and leaves the rule armed for the 0x25 that follows.
  EXPECT_TRUE(Send(station, usbPath, kTestUnitReady).Good());
  EXPECT_EQ(
      Send(station, usbPath, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, id).outcome,
      CallOutcome::TimedOut);
  // The last entry is the timed-out 0x25. If its index is N, the next TEST UNIT READY is N + 1 and
  // passes, and the one after it is N + 2 and fails. A call added in between would shift the
  // target.
  const uint64_t next = usbDrive->LoggedCalls().back().index + 2;
  usbDrive->AddFault(Fault(FaultKind::CallFailed, OnCall(next)));
  EXPECT_TRUE(Send(station, usbPath, kTestUnitReady).Good());
  EXPECT_EQ(Send(station, usbPath, kTestUnitReady).outcome, CallOutcome::CallFailed);
  EXPECT_TRUE(Send(station, usbPath, kTestUnitReady).Good());
}

TEST_F(FaultTest, MissingEchoDropsTheEchoOfTheNextEchoingReply) {
  bridge->AddFault(Fault(FaultKind::MissingEcho));
  // A value unlike the 0xE5 echo, so the first reply byte tells whether the echo was dropped.
  bridge->WithState([](SimDriveState& s) { s.controller.SetRegister(0xB0005040, 0x02); });
  // A reply without an echo (controller info) does not use the fault up.
  Bytes info(512);
  ASSERT_TRUE(SataVendor(station, bridgePath, Packet(0xE5, 0x80), DataDirection::In, info).Good());
  EXPECT_EQ(info[0], 'K');
  Bytes reply(512);
  ASSERT_TRUE(ReadRegisterSata(reply).Good());
  EXPECT_EQ(reply[0], 0x02);  // the value where the echo belongs
  EXPECT_EQ(bridge->LoggedCalls().back().fault, FaultKind::MissingEcho);
  ASSERT_TRUE(ReadRegisterSata(reply).Good());
  EXPECT_EQ(reply[0], 0xE5);
  EXPECT_EQ(reply[1], 0x02);
}

TEST_F(FaultTest, StalledCallEndsWhenItsThreadIsStoppedFromAnotherThread) {
  bridge->AddFault(Fault(FaultKind::Stall, OnSubOpcode(0x84)));
  std::stop_source stop;
  PassThroughResult result;
  std::thread worker([&] {
    // The scope is opened on the worker because the token applies to the thread that makes the
    // call; the test's own thread can still send commands.
    platform::StopScope scope(stop.get_token());
    Bytes reply(512);
    result = ReadRegisterSata(reply);
  });
  // Without this wait the stop could come before the call reaches the drive, and the call would be
  // cancelled without ever having stalled.
  bridge->WaitForStalledCalls(1);
  // Other calls to the drive go on while one is stalled.
  EXPECT_TRUE(Send(station, bridgePath, kTestUnitReady).Good());
  stop.request_stop();
  // The worker writes result, so it may be read only after the join.
  worker.join();
  EXPECT_EQ(result.outcome, CallOutcome::Cancelled);
  EXPECT_EQ(bridge->StalledCalls(), 0);
  // A call made once the token is triggered never reaches the drive.
  const size_t logged = bridge->LoggedCalls().size();
  std::thread late([&] {
    platform::StopScope scope(stop.get_token());
    result = Send(station, bridgePath, kTestUnitReady);
  });
  late.join();
  EXPECT_EQ(result.outcome, CallOutcome::Cancelled);
  EXPECT_EQ(bridge->LoggedCalls().size(), logged);
}

// An ATA call opens the drive exclusively: it is refused at once while another call is out, and
// while it is out every other call is refused.
TEST_F(FaultTest, AtaCallsHoldTheDriveAlone) {
  auto identify = [&](Bytes& data) {
    platform::AtaCommand ata;
    // The order is Features, sector count, three address bytes, device, Command: one sector,
    // command 0xEC.
    ata.registers.current = {0, 1, 0, 0, 0, 0xE0, 0xEC, 0};
    ata.data = platform::DataPhase::In(data);
    return station.Ata(bridgePath, ata);
  };
  for (bool stallAta : {false, true}) {
    SCOPED_TRACE(stallAta ? "an ATA call is out" : "a SCSI call is out");
    // The rule is good for one call, and the worker's call takes it. That is why the same TEST
    // UNIT READY sent from this thread completes while the worker's is still stalled.
    bridge->AddFault(Fault(FaultKind::Stall, stallAta ? OnAtaCommand(0xEC) : OnCdbOpcode(0x00)));
    std::stop_source stop;
    PassThroughResult stalled;
    std::thread worker([&] {
      platform::StopScope scope(stop.get_token());
      Bytes data(512);
      stalled = stallAta ? identify(data) : Send(station, bridgePath, kTestUnitReady);
    });
    bridge->WaitForStalledCalls(1);
    const size_t logged = bridge->LoggedCalls().size();
    Bytes data(512);
    EXPECT_EQ(identify(data).outcome, CallOutcome::OpenFailed);
    const auto scsi = Send(station, bridgePath, kTestUnitReady);
    EXPECT_EQ(scsi.outcome, stallAta ? CallOutcome::OpenFailed : CallOutcome::Done);
    // Refused calls leave no entry. With a SCSI call out, the refused identify adds nothing and
    // the TEST UNIT READY adds one; with an ATA call out, both are refused and the count stays.
    EXPECT_EQ(bridge->LoggedCalls().size(), logged + (stallAta ? 0 : 1));
    stop.request_stop();
    worker.join();
    EXPECT_EQ(stalled.outcome, CallOutcome::Cancelled);
    // Once the call is over the drive opens again.
    EXPECT_EQ(identify(data).outcome, CallOutcome::Done);
  }
}

TEST_F(FaultTest, UnplugEndsAStalledCall) {
  usbDrive->AddFault(Fault(FaultKind::Stall));
  PassThroughResult result;
  std::thread worker([&] { result = Send(station, usbPath, kTestUnitReady); });  // no stop token
  usbDrive->WaitForStalledCalls(1);
  // The worker has no token to stop, so removing the drive is what releases it, and the outcome is
  // CallFailed instead of Cancelled.
  station.Unplug(root, 2);
  worker.join();
  EXPECT_EQ(result.outcome, CallOutcome::CallFailed);
}

TEST_F(FaultTest, DelayAdvancesTheInjectedClockThenRunsTheCommand) {
  platform::TestPlatform platform(&station);
  bridge->AddFault(DelayFault(11'000, OnAtaCommand(0xEC)));
  const uint64_t before = platform.clock.TickMs();
  Bytes id(512);
  EXPECT_TRUE(Send(station, bridgePath, {0xA1, 0x08, 0x0B, 0, 1, 0, 0, 0, 0xE0, 0xEC, 0, 0},
                   DataDirection::In, id)
                  .Good());
  EXPECT_EQ(platform.clock.TickMs() - before, 11'000u);
  // The signature byte of the IDENTIFY data shows that the command really ran after the delay.
  EXPECT_EQ(id[510], 0xA5);
  // Stopped during the wait: Cancelled, nothing done.
  bridge->AddFault(DelayFault(5'000, OnCdbOpcode(0x2A)));
  std::stop_source stop;
  platform::StopScope scope(stop.get_token());
  // The hook requests the stop from inside the wait, on the same thread that holds the scope, so
  // no second thread is needed.
  platform.clock.OnSleep([&](uint32_t) { stop.request_stop(); });
  Bytes data(512, 1);
  EXPECT_EQ(Send(station, bridgePath, {0x2A, 0, 0, 0, 0, 4, 0, 0, 1, 0}, DataDirection::Out, data)
                .outcome,
            CallOutcome::Cancelled);
  EXPECT_EQ(bridge->ReadUserSectors(4, 1), Bytes(512, 0));
}

TEST_F(FaultTest, AtaCallFaults) {
  bridge->AddFault(CheckConditionFault(sense::kInvalidField, OnAtaCommand(0xE7)));
  bridge->AddFault(Fault(FaultKind::CallFailed, OnAtaCommand(0xE2)));
  platform::AtaCommand flush;
  flush.registers.current.Command = 0xE7;
  // An ATA call has no SCSI status or sense, so the check condition appears in the registers,
  // which the call overwrites in place: status 0x51 has the error bit set, and error 0x04 means
  // aborted.
  ASSERT_EQ(station.Ata(bridgePath, flush).outcome, CallOutcome::Done);
  EXPECT_EQ(flush.registers.current.Status(), 0x51);
  EXPECT_EQ(flush.registers.current.Error(), 0x04);
  platform::AtaCommand standby;
  standby.registers.current.Command = 0xE2;
  EXPECT_EQ(station.Ata(bridgePath, standby).outcome, CallOutcome::CallFailed);
  bridge->WithState([](SimDriveState& s) {
    // Both faults replace the command, so neither the flush nor the standby was carried out.
    EXPECT_EQ(s.ata.FlushCount(), 0u);
    EXPECT_EQ(s.ata.StandbyCount(), 0u);
  });
}

TEST_F(FaultTest, LogKeepsTheExactBytesOfEachCall) {
  bridge->ClearLog();
  Bytes data(1024);
  // Values wrap at a byte: i = 86 gives 258, stored as 2.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3);
  // Twelve bytes for an opcode that needs ten: the log must keep the block as sent, trailing zeros
  // included.
  ASSERT_TRUE(Send(station, bridgePath, {0x2A, 0, 0, 0, 0, 8, 0, 0, 2, 0, 0, 0}, DataDirection::Out,
                   data, 10'000)
                  .Good());
  Bytes in(512);
  ASSERT_TRUE(
      Send(station, bridgePath, {0x28, 0, 0, 0, 0, 8, 0, 0, 1, 0}, DataDirection::In, in, 300'000)
          .Good());
  platform::AtaCommand ata;
  ata.registers.current = {0xD0, 1, 0, 0x4F, 0xC2, 0xA0, 0xB0, 0};
  ata.data = platform::DataPhase::In(in);
  ata.timeoutMs = 5'000;
  station.Ata(bridgePath, ata);

  const auto log = bridge->LoggedCalls();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].kind, CallKind::Scsi);
  EXPECT_EQ(log[0].cdb, (Bytes{0x2A, 0, 0, 0, 0, 8, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(log[0].direction, DataDirection::Out);
  EXPECT_EQ(log[0].dataOut, data);
  EXPECT_EQ(log[0].timeoutMs, 10'000u);
  EXPECT_EQ(log[1].dataLength, 512u);
  // dataOut holds only what the host sends; a read leaves just its length in the log.
  EXPECT_TRUE(log[1].dataOut.empty());
  EXPECT_EQ(log[1].timeoutMs, 300'000u);
  EXPECT_EQ(log[2].kind, CallKind::Ata);
  EXPECT_EQ(log[2].registers.current.Features, 0xD0);
  EXPECT_EQ(log[2].registers.current.Command, 0xB0);
  EXPECT_EQ(log[2].timeoutMs, 5'000u);
  EXPECT_FALSE(log[2].fault.has_value());
  EXPECT_EQ(log[1].index, log[0].index + 1);

  bridge->ClearLog();
  EXPECT_TRUE(bridge->LoggedCalls().empty());
  bridge->SetLogEnabled(false);
  Send(station, bridgePath, kTestUnitReady);
  EXPECT_TRUE(bridge->LoggedCalls().empty());
}

TEST(CommandLog, DropsTheOldestBeyondItsLimits) {
  CommandLog log;
  for (size_t i = 0; i < CommandLog::kMaxEntries + 5; ++i) {
    LoggedCall c;
    c.index = i;
    log.Add(std::move(c));
  }
  EXPECT_EQ(log.Entries().size(), CommandLog::kMaxEntries);
  // Indexes run from 0 to kMaxEntries + 4, so dropping 0 to 4 leaves 5 at the front.
  EXPECT_EQ(log.Entries().front().index, 5u);
  EXPECT_EQ(log.Dropped(), 5u);
  // Two halves fill the byte limit exactly and the third exceeds it. The newest entry must keep
  // its data whole, so the room has to come from earlier ones.
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> data(CommandLog::kMaxDataBytes / 2, uint8_t(i));
    log.Add(LoggedCall{}, data);
  }
  EXPECT_EQ(log.Entries().back().dataOut.size(), CommandLog::kMaxDataBytes / 2);
  size_t bytes = 0;
  for (const auto& e : log.Entries()) bytes += e.dataOut.size();
  EXPECT_LE(bytes, CommandLog::kMaxDataBytes);
}

}  // namespace
}  // namespace kx::sim::testing
