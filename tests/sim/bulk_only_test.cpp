// The bulk-only transport of a simulated drive's USB function, on scripted pipes with a real
// simulated drive behind it: what goes out on the bulk-in pipe for each command block wrapper.
#include "sim/bulk_only.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <stop_token>
#include <thread>

#include "platform/stop.h"
#include "sim/sim_drive.h"

namespace kx::sim {
namespace {

using platform::CallOutcome;
using platform::DataDirection;
using Bytes = std::vector<uint8_t>;

Bytes Cbw(uint32_t tag, uint32_t length, bool in, const Bytes& cdb) {
  Bytes b(kCbwBytes, 0);
  const uint32_t words[] = {kCbwSignature, tag, length};
  for (size_t w = 0; w < 3; ++w)
    for (size_t i = 0; i < 4; ++i) b[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
  b[12] = in ? 0x80 : 0x00;
  b[14] = static_cast<uint8_t>(cdb.size());
  std::copy(cdb.begin(), cdb.end(), b.begin() + 15);
  return b;
}

Bytes Csw(uint32_t tag, uint32_t residue, uint8_t status) {
  const auto csw = BuildCsw(tag, residue, static_cast<CswStatus>(status));
  return {csw.begin(), csw.end()};
}

// The host's side of the pipes: transfers it sends (or a reset in their place) and what it
// received.
class ScriptedPipes final : public BulkPipes {
 public:
  struct Transfer {
    Bytes bytes;
    bool reset = false;
  };
  std::deque<Transfer> incoming;
  std::vector<Bytes> sent;
  std::atomic<uint64_t> resets{0};
  uint16_t packet = 512;

  Io Receive(std::span<uint8_t> buffer, size_t& received) override {
    if (incoming.empty()) return Io::Failed;
    Transfer t = std::move(incoming.front());
    incoming.pop_front();
    if (t.reset) {
      ++resets;
      return Io::Reset;
    }
    received = std::min(t.bytes.size(), buffer.size());
    std::copy_n(t.bytes.begin(), received, buffer.begin());
    return Io::Done;
  }
  Io Send(std::span<const uint8_t> data) override {
    sent.emplace_back(data.begin(), data.end());
    return Io::Done;
  }
  uint16_t PacketSize() const override { return packet; }
  uint64_t Resets() const override { return resets; }
};

class BulkOnlyTest : public ::testing::Test {
 protected:
  BulkOnlyTest() {
    SimDriveConfig config;
    config.userSectors = 4096;
    drive = std::make_unique<SimDrive>(config);
  }

  // Sends the CBW (and any data-out transfers) and serves one command.
  ServedCommand Serve(const Bytes& cbw, std::initializer_list<Bytes> dataOut = {}) {
    pipes.incoming.push_back({cbw});
    for (const Bytes& d : dataOut) pipes.incoming.push_back({d});
    pipes.sent.clear();
    return ServeCommand(pipes, keeper, buffer);
  }

  std::unique_ptr<SimDrive> drive;
  ScriptedPipes pipes;
  SenseKeeper keeper{[this](const platform::ScsiCommand& c) { return drive->Scsi(c); }};
  Bytes buffer;
};

TEST(CommandBlockWrapperTest, ParsesOnlyValidAndMeaningfulWrappers) {
  const Bytes inquiry = Cbw(7, 36, true, {0x12, 0, 0, 0, 36, 0});
  const auto cbw = ParseCbw(inquiry);
  ASSERT_TRUE(cbw);
  EXPECT_EQ(cbw->tag, 7u);
  EXPECT_EQ(cbw->dataLength, 36u);
  EXPECT_EQ(cbw->direction, DataDirection::In);
  EXPECT_EQ(cbw->cdb, (Bytes{0x12, 0, 0, 0, 36, 0}));
  EXPECT_EQ(ParseCbw(Cbw(1, 512, false, {0x2A}))->direction, DataDirection::Out);
  // Without data the direction bit means nothing.
  EXPECT_EQ(ParseCbw(Cbw(1, 0, true, {0x00}))->direction, DataDirection::None);
  EXPECT_EQ(ParseCbw(Cbw(1, 0, true, Bytes(16, 0xFF)))->cdb.size(), 16u);

  struct Case {
    const char* name;
    size_t at;  // byte changed, or the new length when `resize`
    uint8_t value;
    bool resize;
  };
  const Case bad[] = {{"30 bytes", 30, 0, true},
                      {"32 bytes", 32, 0, true},
                      {"signature", 0, 0x56, false},
                      {"LUN 1", 13, 1, false},
                      {"block length 0", 14, 0, false},
                      {"block length 17", 14, 17, false},
                      {"reserved flag bit", 12, 0x81, false}};
  for (const Case& c : bad) {
    Bytes b = inquiry;
    if (c.resize)
      b.resize(c.at);
    else
      b[c.at] = c.value;
    EXPECT_FALSE(ParseCbw(b)) << c.name;
  }
}

TEST(CommandBlockWrapperTest, StatusWrapperAndZeroLengthPacketRule) {
  EXPECT_EQ(Csw(0x01020304, 0x200, 1),
            (Bytes{'U', 'S', 'B', 'S', 4, 3, 2, 1, 0x00, 0x02, 0, 0, 1}));
  struct Case {
    uint32_t sent, asked;
    uint16_t packet;
    bool zlp;
  };
  const Case cases[] = {{512, 1024, 512, true}, {0, 512, 512, true},      {8, 512, 512, false},
                        {512, 512, 512, false}, {1024, 4096, 64, true},   {1000, 4096, 512, false},
                        {0, 0, 512, false},     {1024, 65536, 1024, true}};
  for (const Case& c : cases)
    EXPECT_EQ(NeedsZeroLengthPacket(c.sent, c.asked, c.packet), c.zlp)
        << c.sent << " of " << c.asked << " in packets of " << c.packet;
}

// One row per command: the CBW, the transfers that go out (data, zero-length packet, CSW).
TEST_F(BulkOnlyTest, DataPhasesAndStatusOfEachCommand) {
  Bytes id(96, 0);
  {
    SCOPED_TRACE("INQUIRY: as much as asked");
    const auto s = Serve(Cbw(1, 36, true, {0x12, 0, 0, 0, 36, 0}));
    ASSERT_EQ(s.outcome, BotOutcome::Answered);
    ASSERT_EQ(pipes.sent.size(), 2u);
    EXPECT_EQ(pipes.sent[0].size(), 36u);
    EXPECT_EQ(Bytes(pipes.sent[0].begin() + 8, pipes.sent[0].begin() + 15),
              (Bytes{'K', 'E', 'S', 'T', 'R', 'I', 'X'}));
    EXPECT_EQ(pipes.sent[1], Csw(1, 0, 0));
  }
  {
    SCOPED_TRACE("READ CAPACITY into a larger buffer: short packet, residue");
    Serve(Cbw(2, 512, true, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(pipes.sent.size(), 2u);
    EXPECT_EQ(pipes.sent[0], (Bytes{0, 0, 0x0F, 0xFF, 0, 0, 2, 0}));
    EXPECT_EQ(pipes.sent[1], Csw(2, 504, 0));
  }
  {
    SCOPED_TRACE("READ(10) of one sector where two were asked: zero-length packet");
    drive->WriteUserSectors(5, Bytes(512, 0x5A));
    Serve(Cbw(3, 1024, true, {0x28, 0, 0, 0, 0, 5, 0, 0, 1, 0}));
    ASSERT_EQ(pipes.sent.size(), 3u);
    EXPECT_EQ(pipes.sent[0], Bytes(512, 0x5A));
    EXPECT_TRUE(pipes.sent[1].empty());
    EXPECT_EQ(pipes.sent[2], Csw(3, 512, 0));
  }
  {
    SCOPED_TRACE("WRITE(10): the data arrives in two transfers before the drive sees it");
    Serve(Cbw(4, 1024, false, {0x2A, 0, 0, 0, 0, 9, 0, 0, 2, 0}),
          {Bytes(512, 0x11), Bytes(512, 0x22)});
    ASSERT_EQ(pipes.sent.size(), 1u);
    EXPECT_EQ(pipes.sent[0], Csw(4, 0, 0));
    EXPECT_EQ(drive->ReadUserSectors(10, 1), Bytes(512, 0x22));
  }
  {
    SCOPED_TRACE("data length above the limit: phase error, nothing moves");
    Serve(Cbw(5, kBotMaxTransfer + 512, true, {0x28, 0, 0, 0, 0, 0, 0, 8, 1, 0}));
    ASSERT_EQ(pipes.sent.size(), 1u);
    EXPECT_EQ(pipes.sent[0], Csw(5, kBotMaxTransfer + 512, 2));
  }
  {
    SCOPED_TRACE("an invalid CBW goes unanswered");
    Bytes bad = Cbw(6, 0, false, {0x00});
    bad[13] = 1;
    EXPECT_EQ(Serve(bad).outcome, BotOutcome::InvalidCbw);
    EXPECT_TRUE(pipes.sent.empty());
  }
}

TEST_F(BulkOnlyTest, FailedCommandKeepsItsSenseForRequestSense) {
  // An unknown opcode with data in: nothing moves, so one zero-length packet ends the phase.
  Serve(Cbw(1, 512, true, {0xC0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(pipes.sent.size(), 2u);
  EXPECT_TRUE(pipes.sent[0].empty());
  EXPECT_EQ(pipes.sent[1], Csw(1, 512, 1));

  Serve(Cbw(2, 18, true, {0x03, 0, 0, 0, 18, 0}));
  ASSERT_EQ(pipes.sent.size(), 2u);
  const Bytes& sense = pipes.sent[0];
  ASSERT_EQ(sense.size(), 18u);
  EXPECT_EQ(sense[0], 0x70);
  EXPECT_EQ(sense[2], 0x05);
  EXPECT_EQ(sense[12], 0x20);
  EXPECT_EQ(pipes.sent[1], Csw(2, 0, 0));

  // Taken: the next REQUEST SENSE says NO SENSE.
  Serve(Cbw(3, 18, true, {0x03, 0, 0, 0, 18, 0}));
  EXPECT_EQ(pipes.sent[0][2], 0x00);

  // A good command in between clears the sense too.
  Serve(Cbw(4, 0, false, {0xC1, 0, 0, 0, 0, 0}));
  Serve(Cbw(5, 0, false, {0x00, 0, 0, 0, 0, 0}));
  Serve(Cbw(6, 18, true, {0x03, 0, 0, 0, 18, 0}));
  EXPECT_EQ(pipes.sent[0][2], 0x00);
}

// A drive that claims more sense than a result can hold: REQUEST SENSE answers only the sense
// that was kept, however much the host allows for.
TEST(SenseKeeperTest, RequestSenseAnswersNoMoreThanTheKeptSense) {
  SenseKeeper keeper([](const platform::ScsiCommand&) {
    platform::PassThroughResult r;
    r.outcome = CallOutcome::Done;
    r.scsiStatus = 0x02;  // CHECK CONDITION
    r.sense.fill(0x3C);
    r.senseLength = 200;
    return r;
  });
  const Bytes cdb{0x00, 0, 0, 0, 0, 0};
  platform::ScsiCommand failed;
  failed.cdb = cdb;
  ASSERT_FALSE(keeper.Execute(failed).Good());

  Bytes in(252, 0xEE);
  const Bytes requestSenseCdb{0x03, 0, 0, 0, 252, 0};
  platform::ScsiCommand requestSense;
  requestSense.cdb = requestSenseCdb;
  requestSense.data = platform::DataPhase::In(in);
  const auto answer = keeper.Execute(requestSense);
  ASSERT_TRUE(answer.Good());
  EXPECT_EQ(answer.transferred, 32u);
  EXPECT_EQ(Bytes(in.begin(), in.begin() + 32), Bytes(32, 0x3C));
  EXPECT_EQ(Bytes(in.begin() + 32, in.end()), Bytes(220, 0xEE));
}

TEST_F(BulkOnlyTest, AtaPassThroughWithCheckConditionSendsDataThenDescriptorSense) {
  // IDENTIFY DEVICE through ATA PASS-THROUGH(12), PIO in, CK_COND.
  Serve(Cbw(1, 512, true, {0xA1, 0x08, 0x2E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0}));
  ASSERT_EQ(pipes.sent.size(), 2u);
  EXPECT_EQ(pipes.sent[0].size(), 512u);
  EXPECT_EQ(pipes.sent[1], Csw(1, 0, 1));
  // The whole descriptor sense where the host asks for enough of it, the allocation length
  // where it does not.
  Serve(Cbw(2, 96, true, {0x03, 0, 0, 0, 96, 0}));
  const Bytes sense = pipes.sent[0];
  ASSERT_EQ(sense.size(), 22u);
  EXPECT_EQ(Bytes(sense.begin(), sense.begin() + 4), (Bytes{0x72, 0x01, 0x00, 0x1D}));
  EXPECT_EQ(sense[8 + 13], 0x50);  // Status
  EXPECT_EQ(pipes.sent[1], Csw(2, 74, 0));
  Serve(Cbw(3, 0, false, {0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE7, 0}));
  Serve(Cbw(4, 18, true, {0x03, 0, 0, 0, 18, 0}));
  EXPECT_EQ(pipes.sent[0].size(), 18u);
}

TEST_F(BulkOnlyTest, DriveFailureIsAFailedCommandWithHardwareErrorSense) {
  drive->AddFault(Fault(FaultKind::CallFailed));
  Serve(Cbw(1, 0, false, {0x00, 0, 0, 0, 0, 0}));
  EXPECT_EQ(pipes.sent.back(), Csw(1, 0, 1));
  Serve(Cbw(2, 18, true, {0x03, 0, 0, 0, 18, 0}));
  EXPECT_EQ((Bytes{pipes.sent[0][2], pipes.sent[0][12], pipes.sent[0][13]}),
            (Bytes{0x04, 0x44, 0x00}));
}

TEST_F(BulkOnlyTest, ResetDuringDataOutDropsTheCommandUnseen) {
  pipes.incoming.push_back({Cbw(1, 1024, false, {0x2A, 0, 0, 0, 0, 9, 0, 0, 2, 0})});
  pipes.incoming.push_back({Bytes(512, 0x11)});
  pipes.incoming.push_back({{}, true});
  EXPECT_EQ(ServeCommand(pipes, keeper, buffer).outcome, BotOutcome::Dropped);
  EXPECT_TRUE(pipes.sent.empty());
  EXPECT_EQ(drive->ReadUserSectors(9, 1), Bytes(512, 0));
  EXPECT_TRUE(drive->LoggedCalls().empty());
}

// The function is reset while the drive holds a command (it never answers): the call is
// cancelled and neither data nor status goes out, so the next command gets its own answer.
TEST_F(BulkOnlyTest, ResetWhileTheDriveHoldsACommandDropsItsAnswer) {
  drive->AddFault(Fault(FaultKind::Stall, OnAtaCommand(0xEC)));
  pipes.incoming.push_back({Cbw(1, 512, true, {0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0})});
  std::stop_source stop;
  ServedCommand served;
  std::thread function([&] {
    platform::StopScope scope(stop.get_token());
    served = ServeCommand(pipes, keeper, buffer);
  });
  drive->WaitForStalledCalls(1);
  ++pipes.resets;
  stop.request_stop();
  function.join();
  EXPECT_EQ(served.outcome, BotOutcome::Dropped);
  EXPECT_EQ(served.result.outcome, CallOutcome::Cancelled);
  EXPECT_TRUE(pipes.sent.empty());

  Serve(Cbw(2, 36, true, {0x12, 0, 0, 0, 36, 0}));
  ASSERT_EQ(pipes.sent.size(), 2u);
  EXPECT_EQ(pipes.sent[1], Csw(2, 0, 0));
}

}  // namespace
}  // namespace kx::sim
