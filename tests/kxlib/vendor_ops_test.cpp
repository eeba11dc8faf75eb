// Wire tests of the vendor operations: a scripted drive answers each vendor command, and the
// tests assert the commands, waits, data and debug lines each operation produces. Every wait
// runs on the fake clock.
#include "kxlib/vendor_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "kxlib/station.h"
#include "platform/stop.h"
#include "platform/testing/scripted_device_io.h"
#include "platform/testing/test_platform.h"
#include "support/patterns.h"

namespace kx {
namespace {

using platform::CallOutcome;
using platform::DataDirection;
using platform::RecordedCall;
using platform::ScriptedReply;
using Bytes = std::vector<uint8_t>;
using Trace = std::vector<std::string>;

constexpr int kSataPort = 7;
constexpr int kUsbPort = 4;
constexpr uint8_t kChannels = 4;
constexpr uint8_t kSectorsPerPage = 16;
constexpr size_t kSlot = kSectorsPerPage * 512;  // one page of one channel

// One vendor command as the drive received it.
struct Command {
  // BufferOffset and PageMask read bytes 12 to 16, so they are meant for the 17-byte SATA packet.
  // A 12-byte USB block ends at byte 11.
  Bytes packet;  // packet bytes 0..16 (SATA command path) or the 12-byte block (USB)
  DataDirection direction = DataDirection::None;
  size_t length = 0;  // bytes of the data phase
  Bytes dataOut;

  uint8_t SubOpcode() const { return packet[2]; }
  // The packet stores multi-byte numbers high byte first: 0x03 followed by 0x04 reads back as
  // 0x0304.
  uint32_t Be16(size_t at) const { return (packet[at] << 8) | packet[at + 1]; }
  // The first byte is widened to uint32_t before the shift. As a plain int, a byte of 0x80 or
  // more, such as the 0xB0 of a register address, would be shifted into the sign bit.
  uint32_t Be32(size_t at) const {
    return (uint32_t{packet[at]} << 24) | (packet[at + 1] << 16) | (packet[at + 2] << 8) |
           packet[at + 3];
  }
  uint32_t BufferOffset() const { return Be32(12); }
  uint8_t PageMask() const { return packet[16]; }
};

// Gives two upper-case digits with the leading zero kept, so 0x0A becomes "0A". The expected trace
// strings rely on this form.
std::string Hex(uint8_t value) {
  static const char* digits = "0123456789ABCDEF";
  return {digits[value >> 4], digits[value & 15]};
}

// Builds the reference pattern for the buffer tests without using the operations under test. Words
// count up from the seed, low byte first, and wrap at 16 bits: Words(0xFFFF, 2) is FF FF 00 00.
Bytes Words(uint16_t seed, size_t count) {
  Bytes bytes(count * 2);
  for (size_t i = 0; i < count; ++i) {
    const auto word = static_cast<uint16_t>(seed + i);
    bytes[2 * i] = static_cast<uint8_t>(word);
    bytes[2 * i + 1] = static_cast<uint8_t>(word >> 8);
  }
  return bytes;
}

using kx::testing::Pattern;

// A scripted drive that decodes the pass-through calls into vendor commands (packet sector and
// data phase on the SATA command path, the block itself on the USB command path) and keeps a
// trace of commands and waits: "vendor 83", "ata EF DC 4B" (command, feature, count), "sleep 500".
class VendorOpsTest : public ::testing::Test {
 protected:
  // Both ports get a route and a flash geometry here, because the page operations refuse to work
  // with a page size of 0. A derived fixture must run this first and may then replace
  // defaultReply_.
  void SetUp() override {
    st_->SetRoute(kSataPort, {"/dev/sg7", 0});
    st_->SetRoute(kUsbPort, {"/dev/sg4", 1});
    for (const int port : {kSataPort, kUsbPort}) {
      st_->RunContext(port).Flash.Channels = kChannels;
      st_->RunContext(port).Flash.SectorsPerPage = kSectorsPerPage;
    }
    io_.SetResponder([this](const RecordedCall& call) { return Answer(call); });
    // The wait is traced before the stop is requested, so the wait during which the stop arrives
    // still shows in the trace. sleeps_ counts up from 1, so the initial stopAfterSleeps_ of -1 is
    // not reached.
    platform_.clock.OnSleep([this](uint32_t ms) {
      trace_.push_back("sleep " + std::to_string(ms));
      if (++sleeps_ == stopAfterSleeps_) stop_.request_stop();
    });
  }
  // The flash geometry both ports work with.
  void SetSectorsPerPage(uint8_t sectors) {
    for (const int port : {kSataPort, kUsbPort})
      st_->RunContext(port).Flash.SectorsPerPage = sectors;
  }

  // Queues the data-in answers of a sub-opcode; nullopt fails that data phase.
  void Reply(uint8_t subOpcode, std::vector<std::optional<Bytes>> replies) {
    // Replies are appended to what is already queued and used up in order, one for each data-in
    // phase. Replies a test does not consume stay queued for the next command with the same
    // sub-opcode.
    for (auto& r : replies) replies_[subOpcode].push_back(std::move(r));
  }

  // The debug lines of the operations, without those of the transport below them.
  std::vector<std::string> DebugLines() const {
    // Transport lines are recognised by two fixed text fragments. An operation's own message must
    // not contain either of them, or exact comparisons with this list would miss it.
    std::vector<std::string> own;
    for (const auto& line : platform_.debug.Lines())
      if (line.find("LastError(") == std::string::npos &&
          line.find("FAILED(VC_SATA_") == std::string::npos)
        own.push_back(line);
    return own;
  }
  // Asks the unfiltered log, unlike DebugLines, so lines of the transport count here too. It shows
  // that a text is present, not how often or in which order.
  bool Logged(const std::string& text) const { return platform_.debug.Contains(text); }

  // Returns copies in the order received, so the result stays valid when commands_ grows or is
  // cleared.
  std::vector<Command> OfSubOpcode(uint8_t subOpcode) const {
    std::vector<Command> found;
    for (const auto& c : commands_)
      if (c.SubOpcode() == subOpcode) found.push_back(c);
    return found;
  }

  Trace trace_;
  // Tests clear this between steps so that index 0 is again the first command of the next step.
  // Clearing trace_ alone leaves these indexes running on.
  std::vector<Command> commands_;
  // An index counts from the last clear of commands_. After two successful commands without a
  // clear, {2, 3} fails the next two.
  std::set<size_t> failCommands_;  // indexes into commands_ whose packet fails at the transport
  // Applies to plain ATA commands, the ones traced as "ata ...". Vendor packets and their data
  // phases are not affected.
  bool failAta_ = false;
  // One queue per sub-opcode, so answers for status polls and for page reads can be prepared
  // independently of each other.
  std::map<uint8_t, std::deque<std::optional<Bytes>>> replies_;
  // The answer of a data-in phase nothing was queued for: the bytes 0x10 + packet byte 3.
  std::function<Bytes(const Command&)> defaultReply_ = [](const Command& c) {
    // Packet byte 3 holds the channel in the page reads, so the fill shows which command supplied
    // the bytes: channel 2 answers 0x12. The cast wraps, so a channel byte of 0xFF gives 0x0F.
    return Bytes(c.length, static_cast<uint8_t>(0x10 + c.packet[3]));
  };
  std::stop_source stop_;
  // Runs on through the whole test and is not reset with the trace. A stop in a later step is
  // therefore set relative to it, as sleeps_ + 1.
  int sleeps_ = 0;
  int stopAfterSleeps_ = -1;  // the stop request comes after this many waits

  ScopedStation st_;
  // Declared before platform_, which is handed its address. Members are built in this order and
  // destroyed in reverse, so the pointer stays valid for the whole life of platform_.
  platform::ScriptedDeviceIo io_;
  platform::TestPlatform platform_{&io_};

 private:
  static ScriptedReply Outcome(CallOutcome outcome) {
    ScriptedReply reply;
    reply.outcome = outcome;
    return reply;
  }

  ScriptedReply DataIn(const Command& command) {
    auto& queue = replies_[command.SubOpcode()];
    // The default is computed even when a queued reply replaces it. A custom defaultReply_ must
    // therefore be able to run for any data-in phase the test causes.
    std::optional<Bytes> bytes = defaultReply_(command);
    if (!queue.empty()) {
      bytes = queue.front();
      queue.pop_front();
    }
    // A queued nullopt ends here as a failed call, whereas an empty queue has already fallen back
    // to the default. The packet itself was accepted before, so this fails the data phase alone.
    if (!bytes) return Outcome(CallOutcome::CallFailed);
    ScriptedReply reply;
    reply.dataIn = *bytes;
    return reply;
  }

  // Starts a command; false when its packet is to fail.
  bool Begin(Command command) {
    // Traced and stored before the outcome is decided, so a refused packet is visible to the tests
    // as well. The sub-opcode has to be read before the command is moved away on the next step.
    trace_.push_back("vendor " + Hex(command.SubOpcode()));
    commands_.push_back(std::move(command));
    // The command has just been appended, so size - 1 is its own index.
    return !failCommands_.contains(commands_.size() - 1);
  }

  // Sorts each call into one of four forms: USB block, SATA packet sector, SATA data phase, or
  // plain ATA command. The order matters, since the packet sector and the data phase share the
  // same signature bytes and differ in byte 5.
  std::optional<ScriptedReply> Answer(const RecordedCall& call) {
    const Bytes& cdb = call.cdb;
    if (cdb.size() >= 12 && cdb[0] == 0xFF) {  // USB command path: the block is the packet
      // On USB one call carries both packet and data, so direction, length and data are known at
      // once. On SATA they arrive with a second call and are filled in later.
      Command command{cdb, call.direction, call.dataLength, call.dataOut};
      if (!Begin(command)) return Outcome(CallOutcome::CallFailed);
      if (call.direction == DataDirection::In) return DataIn(commands_.back());
      return ScriptedReply{};
    }
    const bool vendor = cdb.size() == 12 && cdb[0] == 0xA1 && cdb[6] == 0x34 && cdb[7] == 0x12;
    // Byte 5 is 0xFF for the packet sector and repeats the sub-opcode for the data phase.
    if (vendor && cdb[5] == 0xFF) {  // the packet sector
      // Keeps bytes 0 to 16 of the sector, just enough to include the page mask in byte 16.
      Bytes packet(call.dataOut.begin(), call.dataOut.begin() + 17);
      // Recorded with no data phase. If none follows, length stays 0, which is what the erase and
      // register write rows expect.
      if (!Begin({packet, DataDirection::None, 0, {}})) return Outcome(CallOutcome::CallFailed);
      return ScriptedReply{};
    }
    if (vendor) {  // the data phase of the last packet
      // A data phase belongs to the packet sent just before it, so commands_ must not be empty
      // here. Clearing commands_ is fine between operations but not between a packet and its data.
      Command& command = commands_.back();
      EXPECT_EQ(cdb[5], command.SubOpcode());
      command.direction = call.direction;
      command.length = call.dataLength;
      command.dataOut = call.dataOut;
      if (call.direction == DataDirection::In) return DataIn(command);
      return ScriptedReply{};
    }
    // In an ATA PASS-THROUGH (12) block the command is byte 9, the feature byte 3 and the count
    // byte 4.
    trace_.push_back("ata " + Hex(cdb[9]) + " " + Hex(cdb[3]) + " " + Hex(cdb[4]));
    return failAta_ ? Outcome(CallOutcome::CallFailed) : ScriptedReply{};
  }
};

// --- Mode and program control ---

TEST_F(VendorOpsTest, EnableVendorCmdWaitsThenSwitchesVendorModeOn) {
  EXPECT_TRUE(VA_EnableVendorCmd(kSataPort, 11));
  // The order is part of the contract: the vendor command first, then 500 ms, and SET FEATURES
  // last.
  EXPECT_EQ(trace_, (Trace{"vendor 83", "sleep 500", "ata EF DC 4B"}));
  EXPECT_EQ(commands_[0].packet[3], 11);
  EXPECT_TRUE(DebugLines().empty());

  // The maker's USB device is always in vendor mode: no SET FEATURES.
  trace_.clear();
  EXPECT_TRUE(VA_EnableVendorCmd(kUsbPort, 1));
  EXPECT_EQ(trace_, (Trace{"vendor 83", "sleep 500"}));
}

TEST_F(VendorOpsTest, EnableVendorCmdRefusedLogsNothingOfItsOwnAndDoesNotWait) {
  // The first packet is refused, so neither the wait nor the mode switch may follow.
  failCommands_ = {0};
  EXPECT_FALSE(VA_EnableVendorCmd(kSataPort, 11));
  EXPECT_EQ(trace_, (Trace{"vendor 83"}));
  EXPECT_EQ(platform_.clock.TotalSleptMs(), 0u);
  EXPECT_FALSE(Logged("VA_EnableVendorCmd"));
}

TEST_F(VendorOpsTest, EnableVendorCmdFailsWhenVendorModeDoesNotSwitchOrTheWaitIsStopped) {
  // With failAta_ set, the vendor command and the wait succeed and the last step fails. The whole
  // operation must then report failure.
  failAta_ = true;
  EXPECT_FALSE(VA_EnableVendorCmd(kSataPort, 11));
  EXPECT_EQ(trace_, (Trace{"vendor 83", "sleep 500", "ata EF DC 4B"}));
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"FAILED(VA_EnableVendorCmd)\r\n"}));

  // A stop request during the wait: no vendor mode switch, a failure.
  failAta_ = false;
  trace_.clear();
  platform_.debug.Clear();
  // One wait has been counted by now, so this places the stop in the next one, the second of the
  // test.
  stopAfterSleeps_ = sleeps_ + 1;
  // The operation takes no token argument; it is reached through this scope, which must be open
  // before the call.
  platform::StopScope scope(stop_.get_token());
  EXPECT_FALSE(VA_EnableVendorCmd(kSataPort, 11));
  EXPECT_EQ(trace_, (Trace{"vendor 83", "sleep 500"}));
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"FAILED(VA_EnableVendorCmd)\r\n"}));
}

TEST_F(VendorOpsTest, VendorModeLetters) {
  // Switching off sends count 58 and switching on sends 4B, with the same command and feature.
  EXPECT_TRUE(VA_SetVendorMode(kSataPort, false));
  EXPECT_TRUE(VA_SetVendorMode(kSataPort, true));
  EXPECT_EQ(trace_, (Trace{"ata EF DC 58", "ata EF DC 4B"}));
  // The value bytes above the count stay 0.
  const auto calls = io_.Calls();
  EXPECT_EQ(Bytes(calls[0].cdb.begin() + 5, calls[0].cdb.begin() + 8), (Bytes{0, 0, 0}));
  trace_.clear();
  // USB reports success without sending anything, hence the empty trace.
  EXPECT_TRUE(VA_SetVendorMode(kUsbPort, true));
  EXPECT_TRUE(trace_.empty());
}

TEST_F(VendorOpsTest, JumpToPramIgnoresTheVendorModeAnswer) {
  // The mode switch is still sent and fails, yet the jump counts as done. This differs from
  // VA_EnableVendorCmd, which fails in the same situation.
  failAta_ = true;
  EXPECT_TRUE(VA_JumpToPRAM(kSataPort));
  EXPECT_EQ(trace_, (Trace{"vendor 82", "sleep 500", "ata EF DC 4B"}));
  EXPECT_TRUE(DebugLines().empty());

  trace_.clear();
  // Only the trace was cleared, so the size of commands_ is the index of the next packet.
  failCommands_ = {commands_.size()};
  EXPECT_FALSE(VA_JumpToPRAM(kSataPort));
  EXPECT_EQ(trace_, (Trace{"vendor 82"}));
  EXPECT_TRUE(Logged("FAILED(VA_JumpToPRAM)\r\n"));
}

TEST_F(VendorOpsTest, CodeMemoryAddressesProgramRam) {
  const Bytes code = Pattern(1024, 5);
  // The address goes out as 0x40008000 although 0x8000 is passed, while the read below passes
  // 0x40008000 and sends it unchanged. The base must therefore not be added a second time, which
  // would give 0x80008000.
  EXPECT_TRUE(VA_WriteCodeToMem(kSataPort, code, 2, 0x8000));
  Bytes back(1024, 0);
  EXPECT_TRUE(VA_ReadCodeFromMem(kSataPort, back, 2, 0x40008000));
  ASSERT_EQ(commands_.size(), 2u);
  EXPECT_EQ(commands_[0].SubOpcode(), 0x87);
  EXPECT_EQ(commands_[0].packet[3], 3);  // memory kind
  EXPECT_EQ(commands_[0].Be32(4), 0x40008000u);
  EXPECT_EQ(commands_[0].dataOut, code);
  EXPECT_EQ(commands_[1].SubOpcode(), 0x86);
  EXPECT_EQ(commands_[1].Be32(4), 0x40008000u);
  EXPECT_EQ(commands_[1].length, 1024u);
  EXPECT_TRUE(DebugLines().empty());

  // Two commands are already recorded, so these indexes hit the write and the read that follow.
  failCommands_ = {2, 3};
  EXPECT_FALSE(VA_WriteCodeToMem(kSataPort, code, 2, 0));
  EXPECT_FALSE(VA_ReadCodeFromMem(kSataPort, back, 2, 0));
  EXPECT_TRUE(Logged("FAILED(VA_WriteCodeToMem)\r\n"));
  EXPECT_TRUE(Logged("FAILED(VA_ReadCodeFromMem)\r\n"));
}

TEST_F(VendorOpsTest, ExecProgStartsEachKindWithItsSubOpcode) {
  // Kinds 1 to 4 equal their sub-opcode, but kind 5 is 0x0A, so the sub-opcode cannot simply be
  // taken from the kind.
  const std::map<int, uint8_t> kinds = {{1, 0x01}, {2, 0x02}, {3, 0x03}, {4, 0x04}, {5, 0x0A}};
  for (const auto& [kind, subOpcode] : kinds) {
    commands_.clear();
    // A status answer is the echo byte 0xE5 followed by the status. 0x0E is not the busy value
    // 0xAA, so one poll is enough.
    Reply(0x00, {Bytes{0xE5, 0x0E}});
    uint8_t status = 0;
    EXPECT_TRUE(VA_GDP_ExecProg(kSataPort, kind, 0x12, status, false)) << kind;
    ASSERT_EQ(commands_.size(), 2u) << kind;
    EXPECT_EQ(commands_[0].SubOpcode(), subOpcode) << kind;
    EXPECT_EQ(commands_[0].packet[3], 0x12) << kind;
    EXPECT_EQ(commands_[1].SubOpcode(), 0x00) << kind;
    EXPECT_EQ(status, 0x0E) << kind;
  }
  // Another kind: nothing sent, nothing logged.
  commands_.clear();
  // A marker value: the refused kinds 0 and 6 must leave the caller's status as it was.
  uint8_t status = 0x5C;
  EXPECT_FALSE(VA_GDP_ExecProg(kSataPort, 0, 0, status, true));
  EXPECT_FALSE(VA_GDP_ExecProg(kSataPort, 6, 0, status, true));
  EXPECT_TRUE(commands_.empty());
  EXPECT_TRUE(DebugLines().empty());
  EXPECT_EQ(status, 0x5C);
}

TEST_F(VendorOpsTest, ExecProgWithoutWaitFailsWhenBusyAtTheFirstPoll) {
  Reply(0x00, {Bytes{0xE5, 0xAA}});
  uint8_t status = 0;
  EXPECT_FALSE(VA_GDP_ExecProg(kSataPort, 1, 0, status, false));
  // Even without waiting, a busy answer costs one 3,000 ms sleep before the call fails. The status
  // the drive gave is still handed back.
  EXPECT_EQ(trace_, (Trace{"vendor 01", "sleep 30", "vendor 00", "sleep 3000"}));
  EXPECT_EQ(status, 0xAA);
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"FAILED(VA_GDP_ExecProg)\r\n"}));
}

TEST_F(VendorOpsTest, ExecProgWithWaitPollsUntilTheProgramIsDone) {
  const Bytes busy{0xE5, 0xAA};
  Reply(0x00, {busy, busy, busy, busy, Bytes{0xE5, 14}});
  uint8_t status = 0;
  EXPECT_TRUE(VA_GDP_ExecProg(kSataPort, 1, 0x02, status, true));
  EXPECT_EQ(status, kGdpDoneKind1);
  // Four busy answers cost four sleeps after the 30 ms start wait, 12,030 ms in total. The fifth
  // poll finds the program done and adds no sleep.
  EXPECT_EQ(platform_.clock.TotalSleptMs(), 30u + 4 * 3'000u);
  EXPECT_EQ(OfSubOpcode(0x00).size(), 5u);
  EXPECT_EQ(trace_.front(), "vendor 01");
  EXPECT_EQ(trace_[1], "sleep 30");
  EXPECT_TRUE(DebugLines().empty());
}

TEST_F(VendorOpsTest, ExecProgPollFailureLogsItsPlace) {
  struct Case {
    const char* name;
    std::optional<Bytes> reply;
    int nRet;
  };
  // Both cases break the second poll. An answer that does not begin with 0xE5 gives nRet 3, and a
  // failed transfer gives nRet 2.
  const Case cases[] = {{"missing echo", Bytes{0x0E, 0x00}, 3}, {"transfer failed", {}, 2}};
  for (const Case& c : cases) {
    platform_.debug.Clear();
    // The first poll answers busy, which sets status to 0xAA and makes the operation poll again.
    Reply(0x00, {Bytes{0xE5, 0xAA}, c.reply});
    uint8_t status = 0;
    EXPECT_FALSE(VA_GDP_ExecProg(kSataPort, 3, 0, status, true)) << c.name;
    EXPECT_EQ(status, 0xAA) << c.name;  // the failed poll leaves the last status
    const auto lines = DebugLines();
    ASSERT_GE(lines.size(), 2u) << c.name;
    // The place line comes directly before the closing FAILED line, so it is found from the end of
    // the log.
    const std::string& place = lines[lines.size() - 2];
    EXPECT_EQ(place.rfind("FileName = ", 0), 0u) << place;
    // The search leaves the directory in front of vendor_ops.cpp open but fixes the rest of the
    // text, the Line value included. A change to that logged value has to be matched here.
    EXPECT_NE(place.find("vendor_ops.cpp, Function = VA_GDP_ExecProg, Line = 131, nRet = " +
                         std::to_string(c.nRet) + "\r\n"),
              std::string::npos)
        << place;
    EXPECT_EQ(lines.back(), "FAILED(VA_GDP_ExecProg)\r\n") << c.name;
  }
}

TEST_F(VendorOpsTest, ExecProgStartRefusedDoesNotPoll) {
  // When the start packet is refused, even the 30 ms wait is skipped.
  failCommands_ = {0};
  uint8_t status = 0;
  EXPECT_FALSE(VA_GDP_ExecProg(kSataPort, 4, 0, status, true));
  EXPECT_EQ(trace_, (Trace{"vendor 04"}));
  EXPECT_TRUE(Logged("FAILED(VA_GDP_ExecProg)\r\n"));
}

TEST_F(VendorOpsTest, StopRequestEndsTheBusyPolling) {
  const Bytes busy{0xE5, 0xAA};
  // More busy answers than needed, so a poll after the stop would find the drive still busy and
  // show up in the trace.
  Reply(0x00, {busy, busy, busy, busy, busy});
  stopAfterSleeps_ = 2;  // the start wait, then one busy wait
  platform::StopScope scope(stop_.get_token());
  uint8_t status = 0;
  EXPECT_FALSE(VA_GDP_ExecProg(kSataPort, 1, 0, status, true));
  EXPECT_EQ(trace_, (Trace{"vendor 01", "sleep 30", "vendor 00", "sleep 3000"}));
  EXPECT_TRUE(Logged("FAILED(VA_GDP_ExecProg)\r\n"));
}

TEST_F(VendorOpsTest, TestProgramReturnPolling) {
  const Bytes busy{0xE5, 0xAA};
  // Polls a program that is already running: there is no start packet and no 30 ms wait. Status
  // 0x00 ends the polling successfully.
  Reply(0x00, {busy, busy, Bytes{0xE5, 0x00}});
  uint8_t status = 0x5C;
  EXPECT_TRUE(VA_ST_WaitReturn(kSataPort, status, true));
  EXPECT_EQ(status, 0x00);
  EXPECT_EQ(trace_, (Trace{"vendor 00", "sleep 3000", "vendor 00", "sleep 3000", "vendor 00"}));

  trace_.clear();
  Reply(0x00, {busy});
  EXPECT_FALSE(VA_ST_WaitReturn(kSataPort, status, false));
  EXPECT_EQ(trace_, (Trace{"vendor 00", "sleep 3000"}));
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"FAILED(VA_ST_WaitReturn)\r\n"}));

  platform_.debug.Clear();
  // The answer lacks the 0xE5 echo, so the call fails although waiting is allowed. Unlike
  // VA_GDP_ExecProg, it logs no place line.
  Reply(0x00, {Bytes{0x00}});
  EXPECT_FALSE(VA_ST_WaitReturn(kSataPort, status, true));
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"FAILED(VA_ST_WaitReturn)\r\n"}));
}

// --- Test program ---

TEST_F(VendorOpsTest, FlashDiagnosticPassesOnlyWithoutAFailureCode) {
  // The answer 00 00 passes and sets result to 0xFF, not to a byte of the answer. The answer 01 07
  // fails and hands back the code 0x07.
  Reply(0x21, {Bytes{0x00, 0x00}, Bytes{0x01, 0x07}});
  uint8_t result = 0;
  EXPECT_EQ(VA_FlashDiagnostic(kSataPort, 2, 0x0304, result), 1);
  EXPECT_EQ(result, 0xFF);
  EXPECT_TRUE(DebugLines().empty());
  EXPECT_EQ(commands_[0].packet[3], 2);
  EXPECT_EQ(commands_[0].Be16(4), 0x0304u);

  EXPECT_EQ(VA_FlashDiagnostic(kSataPort, 2, 0x0304, result), 0);
  EXPECT_EQ(result, 0x07);
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"FAILED(VA_FlashDiagnostic)\r\n"}));
}

TEST_F(VendorOpsTest, DramDiagnosticSendsItsRange) {
  const Bytes parameters = Pattern(512, 9);
  // The range start has its top bit set, so the check also covers an address that does not fit a
  // signed 32-bit number.
  EXPECT_TRUE(VA_DramDiagnostic(kSataPort, parameters, 0x80000000, 0x00100000));
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0].SubOpcode(), 0x25);
  EXPECT_EQ(commands_[0].Be32(4), 0x80000000u);
  EXPECT_EQ(commands_[0].Be32(8), 0x00100000u);
  EXPECT_EQ(commands_[0].dataOut, parameters);

  failCommands_ = {1};
  EXPECT_FALSE(VA_DramDiagnostic(kSataPort, parameters, 0, 0));
  EXPECT_TRUE(Logged("FAILED(VA_DramDiagnostic)\r\n"));
}

class BusTest : public VendorOpsTest {
 protected:
  void SetUp() override {
    VendorOpsTest::SetUp();
    // The test program's memory: a read answers what the last write left, with one word
    // corrupted in the round given.
    defaultReply_ = [this](const Command& c) {
      // Needs an earlier write: with no 0x24 command recorded, back() would have nothing to
      // return. The tests of this fixture write before they read.
      Bytes data = OfSubOpcode(0x24).back().dataOut;
      data.resize(c.length);
      // The current read is already recorded, so the number of reads minus one is the zero-based
      // round, and the initial -1 matches none. Byte 10,001 is the high byte of word 5,000, and
      // one flipped bit is enough to spoil it.
      if (corruptRound_ == int(OfSubOpcode(0x23).size()) - 1) data[2 * 5000 + 1] ^= 0x10;
      return data;
    };
  }
  int corruptRound_ = -1;
};

TEST_F(BusTest, TenRoundsWithTheirSeeds) {
  Bytes buffer(kTestBufferBytes + 100, 0x5C);
  EXPECT_TRUE(VA_TST_BusTest(kSataPort, buffer, 1));
  // Ten rounds of one write and one read each, so round r has its write at 2r and its read at 2r +
  // 1.
  ASSERT_EQ(commands_.size(), 20u);
  for (int round = 0; round < 10; ++round) {
    const Command& write = commands_[2 * round];
    const Command& read = commands_[2 * round + 1];
    // The seed grows by 11 a round, from 4,096 in round 0 to 4,195 in round 9. The latter is
    // checked again below as a literal.
    const auto seed = static_cast<uint16_t>(4'096 + 11 * round);
    EXPECT_EQ(write.SubOpcode(), 0x24) << round;
    EXPECT_EQ(write.packet[3], 1) << round;
    EXPECT_EQ(write.Be32(4), 0xB0084000u) << round;
    EXPECT_EQ(write.dataOut, Words(seed, 16'384)) << round;
    EXPECT_EQ(read.SubOpcode(), 0x23) << round;
    EXPECT_EQ(read.Be32(4), 0xB0084000u) << round;
    EXPECT_EQ(read.length, 32'768u) << round;
  }
  EXPECT_EQ(Words(4'195, 1),
            Bytes(commands_[18].dataOut.begin(), commands_[18].dataOut.begin() + 2));
  // Nothing past the 32,768 bytes is touched.
  EXPECT_EQ(Bytes(buffer.end() - 100, buffer.end()), Bytes(100, 0x5C));
  EXPECT_TRUE(DebugLines().empty());
}

TEST_F(BusTest, OneCorruptedWordFailsItsRound) {
  corruptRound_ = 3;
  Bytes buffer(kTestBufferBytes);
  EXPECT_FALSE(VA_TST_BusTest(kSataPort, buffer, 0));
  EXPECT_EQ(commands_.size(), 8u);  // rounds 0..3, then nothing more
  EXPECT_EQ(commands_.back().SubOpcode(), 0x23);
}

TEST_F(BusTest, BufferWordsWrapAndShortBuffersAreRefused) {
  Bytes buffer(kTestBufferBytes);
  EXPECT_TRUE(VC_TST_WriteBuffer(kSataPort, buffer, 0, 0xFFFF));
  // The seed is the largest 16-bit value, so the second word has already wrapped to 0.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{0xFF, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(VC_TST_VerifyBuffer(kSataPort, buffer, 0, 0xFFFF), 1);
  // The memory still holds the pattern for 0xFFFF, so a seed lower by one must fail on comparison.
  EXPECT_EQ(VC_TST_VerifyBuffer(kSataPort, buffer, 0, 0xFFFE), 0);

  // Remembered to show that a buffer one word too short is refused before any packet goes out. The
  // write logs its failure, the verify does not.
  const size_t sent = commands_.size();
  Bytes small(kTestBufferBytes - 2);
  EXPECT_FALSE(VC_TST_WriteBuffer(kSataPort, small, 0, 1));
  EXPECT_EQ(VC_TST_VerifyBuffer(kSataPort, small, 0, 1), 0);
  EXPECT_EQ(commands_.size(), sent);
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"FAILED(VC_TST_WriteBuffer)\r\n"}));

  // A failed read is a failed verify.
  Reply(0x23, {std::nullopt});
  EXPECT_EQ(VC_TST_VerifyBuffer(kSataPort, buffer, 0, 0xFFFF), 0);
}

// --- Flash page transfers ---

struct Chunk {
  uint32_t sectors;
  uint32_t offset;  // controller buffer offset
  // The first chunk has one low bit for each page slot it starts. 40 sectors of 16 are two and a
  // half slots, so three bits, 0x07; eight or more slots fill the byte to 0xFF. Later chunks carry
  // 0.
  uint8_t mask;
};

struct WriteCase {
  const char* name;
  uint8_t channel;
  uint16_t block;
  uint32_t sectors;
  uint8_t sectorsPerPage;
  std::vector<Chunk> chunks;
};

TEST_F(VendorOpsTest, WriteFlashPagesChunksAndMasks) {
  const WriteCase cases[] = {
      {"one page set of four slots", kChannels, 2, 64, 16, {{64, 0, 0x0F}}},
      {"two chunks, even block", kChannels, 2, 256, 16, {{128, 0, 0xFF}, {128, 65'536, 0x00}}},
      {"two chunks, odd block", kChannels, 3, 256, 16, {{128, 65'536, 0xFF}, {128, 131'072, 0x00}}},
      {"partial last slot", kChannels, 4, 40, 16, {{40, 0, 0x07}}},
      {"small pages", kChannels, 1, 136, 4, {{128, 16'384, 0xFF}, {8, 16'384 + 65'536, 0x00}}},
      {"one channel", 1, 6, 16, 16, {{16, 0, 0x01}}},
  };
  for (const WriteCase& c : cases) {
    commands_.clear();
    // The page size is both an argument and part of the port's geometry, so the two are kept equal
    // for each case.
    SetSectorsPerPage(c.sectorsPerPage);
    const Bytes data = Pattern(c.sectors * 512, 3);
    EXPECT_TRUE(VA_WriteFlashPages(kSataPort, c.channel, 1, c.block, 0x0123, 2, 3, data, c.sectors,
                                   c.sectorsPerPage))
        << c.name;
    ASSERT_EQ(commands_.size(), c.chunks.size()) << c.name;
    // Walks through the source data, so the chunks must follow each other without a gap or an
    // overlap.
    size_t at = 0;
    for (size_t k = 0; k < c.chunks.size(); ++k) {
      const Command& cmd = commands_[k];
      const Chunk& chunk = c.chunks[k];
      EXPECT_EQ(cmd.SubOpcode(), 0x8A) << c.name;
      // Bytes 3 to 11 repeat in every chunk unchanged, with block and page high byte first. Only
      // buffer offset and mask tell the chunks apart.
      EXPECT_EQ(Bytes(cmd.packet.begin() + 3, cmd.packet.begin() + 12),
                (Bytes{c.channel, 1, uint8_t(c.block >> 8), uint8_t(c.block), 0x01, 0x23, 2, 3,
                       c.sectorsPerPage}))
          << c.name << " chunk " << k;
      // An even block starts at 0 and an odd one at sectors per page times 4,096: 65,536 for 16
      // sectors, 16,384 for 4. Each further chunk adds the 65,536 bytes of a full 128-sector
      // chunk.
      EXPECT_EQ(cmd.BufferOffset(), chunk.offset) << c.name << " chunk " << k;
      EXPECT_EQ(cmd.PageMask(), chunk.mask) << c.name << " chunk " << k;
      ASSERT_EQ(cmd.dataOut.size(), chunk.sectors * 512u) << c.name << " chunk " << k;
      EXPECT_TRUE(std::equal(cmd.dataOut.begin(), cmd.dataOut.end(), data.begin() + at))
          << c.name << " chunk " << k;
      at += cmd.dataOut.size();
    }
  }
}

TEST_F(VendorOpsTest, WriteFlashPagesStopsAtTheFirstFailedChunk) {
  // 384 sectors make three chunks of 128. The second fails, so the third must not be sent.
  const Bytes data = Pattern(384 * 512, 1);
  failCommands_ = {1};
  EXPECT_FALSE(VA_WriteFlashPages(kSataPort, kChannels, 0, 2, 0, 0, 0, data, 384, 16));
  EXPECT_EQ(commands_.size(), 2u);

  // A buffer that does not hold the sectors, or no page size: nothing is sent.
  commands_.clear();
  EXPECT_FALSE(VA_WriteFlashPages(kSataPort, kChannels, 0, 2, 0, 0, 0,
                                  std::span(data).first(64 * 512 - 1), 64, 16));
  // The call still passes 16 sectors per page, so the refusal comes from the port's own geometry.
  SetSectorsPerPage(0);
  EXPECT_FALSE(VA_WriteFlashPages(kSataPort, kChannels, 0, 2, 0, 0, 0, data, 64, 16));
  EXPECT_TRUE(commands_.empty());
}

TEST_F(VendorOpsTest, ReadFlashPagesOfAllChannelsFillThePageSet) {
  for (const bool diagnostic : {false, true}) {
    commands_.clear();
    Bytes buffer(kChannels * kSlot + 64, 0x5C);
    // Passing the channel count as the channel means all channels, which are read with one command
    // each. The diagnostic flag changes the sub-opcode and nothing else that is checked here.
    EXPECT_EQ(VA_ReadFlashPages(kSataPort, kChannels, 1, 7, 0x0040, 3, 2, buffer, 16, diagnostic),
              1);
    ASSERT_EQ(commands_.size(), size_t{kChannels});
    for (uint8_t t = 0; t < kChannels; ++t) {
      const Command& cmd = commands_[t];
      EXPECT_EQ(cmd.SubOpcode(), diagnostic ? 0x0D : 0x89);
      EXPECT_EQ(cmd.packet[3], t);
      EXPECT_EQ(cmd.Be16(5), 7u);
      EXPECT_EQ(cmd.Be16(7), 0x0040u);
      EXPECT_EQ(cmd.BufferOffset(), 16u * 4'096 + t * kSlot);  // odd block: second plane
      EXPECT_EQ(cmd.length, kSlot);
      // The default answer differs by channel, so the first and last byte of a slot prove that it
      // was filled from its own command and to its full length.
      EXPECT_EQ(buffer[t * kSlot], 0x10 + t);
      EXPECT_EQ(buffer[(t + 1) * kSlot - 1], 0x10 + t);
    }
    EXPECT_EQ(buffer.back(), 0x5C);
  }
}

TEST_F(VendorOpsTest, ReadFlashPagesOfOneChannelAndFailures) {
  Bytes buffer(kChannels * kSlot, 0x5C);
  EXPECT_EQ(VA_ReadFlashPages(kSataPort, 2, 0, 8, 1, 3, 2, buffer, 16, false), 1);
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0].packet[3], 2);
  // Block 8 is even, so the offset is just the slot of channel 2, 16,384. The bytes land at the
  // same distance in the caller's buffer.
  EXPECT_EQ(commands_[0].BufferOffset(), 2 * kSlot);
  EXPECT_EQ(buffer[2 * kSlot], 0x12);  // the channel's place in the page set
  EXPECT_EQ(buffer[0], 0x5C);

  // The first failed command ends the read.
  commands_.clear();
  Reply(0x89, {Bytes(kSlot, 1), std::nullopt});
  EXPECT_EQ(VA_ReadFlashPages(kSataPort, kChannels, 0, 8, 1, 3, 2, buffer, 16, false), 0);
  EXPECT_EQ(commands_.size(), 2u);

  // A buffer too small for the page set, or no page size: nothing is sent.
  commands_.clear();
  // One byte short of the page set of all four channels.
  Bytes small(kChannels * kSlot - 1);
  EXPECT_EQ(VA_ReadFlashPages(kSataPort, kChannels, 0, 8, 1, 3, 2, small, 16, false), 0);
  SetSectorsPerPage(0);
  EXPECT_EQ(VA_ReadFlashPages(kSataPort, 0, 0, 8, 1, 3, 2, buffer, 16, false), 0);
  EXPECT_TRUE(commands_.empty());
}

TEST_F(VendorOpsTest, RawPageReadIsOneChannelOnly) {
  Bytes buffer(20 * 512 + 8, 0x5C);
  EXPECT_EQ(VA_ReadFlashPagesRaw(kSataPort, 1, 2, 9, 3, 1, 0, buffer, 20, 16), 1);
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0].SubOpcode(), 0x09);
  EXPECT_EQ(commands_[0].packet[3], 1);
  EXPECT_EQ(commands_[0].BufferOffset(), 32'768u);
  // 20 sectors are read although a page has 16, so the length follows the sector count and not the
  // page size.
  EXPECT_EQ(commands_[0].length, 20 * 512u);
  EXPECT_EQ(buffer[0], 0x11);
  EXPECT_EQ(buffer[20 * 512], 0x5C);
  EXPECT_TRUE(DebugLines().empty());

  commands_.clear();
  // The value that means all channels in VA_ReadFlashPages is refused here, and this refusal is
  // logged.
  EXPECT_EQ(VA_ReadFlashPagesRaw(kSataPort, kChannels, 2, 9, 3, 1, 0, buffer, 20, 16), 0);
  EXPECT_TRUE(commands_.empty());
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"FAILED(VA_ReadFlashPagesRaw)\r\n"}));
}

TEST_F(VendorOpsTest, LoaderBlockPagesStayInsideTheCallersBuffer) {
  // 70,000 bytes hold 136 whole sectors: chunks of 128 and 8, the rest cleared.
  Bytes buffer(70'000, 0x5C);
  // 256 sectors are requested, but 70,000 bytes hold only 136 whole ones, 69,632 bytes. The last
  // 368 bytes must read as 0.
  EXPECT_EQ(VA_ReadLoaderBlockPages(kSataPort, 1, 0x0102, 3, 0x0020, 3, 2, buffer, 256), 1);
  ASSERT_EQ(commands_.size(), 2u);
  // The start at 65,536 comes from the odd plane select 3. The block sent in the packet, 0x0102,
  // is even and would have given 0.
  const std::pair<uint32_t, uint32_t> chunks[] = {{128, 65'536}, {8, 65'536 + 65'536}};
  for (size_t k = 0; k < 2; ++k) {
    const Command& cmd = commands_[k];
    EXPECT_EQ(cmd.SubOpcode(), 0x04);
    EXPECT_EQ(Bytes(cmd.packet.begin() + 3, cmd.packet.begin() + 12),
              (Bytes{0xFF, 1, 0x01, 0x02, 0x00, 0x20, 3, 2, 0}));
    EXPECT_EQ(cmd.length, chunks[k].first * 512u);
    EXPECT_EQ(cmd.BufferOffset(), chunks[k].second);
  }
  EXPECT_EQ(buffer[0], uint8_t(0x10 + 0xFF));  // the reply fill of channel byte 0xFF
  EXPECT_TRUE(std::all_of(buffer.begin() + 136 * 512, buffer.end(), [](uint8_t b) { return !b; }));

  // A larger buffer is cleared only for its first 131,072 bytes; failed reads still give 1.
  commands_.clear();
  Bytes large(140'000, 0x5C);
  // The only data phase fails, yet the call returns 1. A caller sees the failure as zeros in the
  // buffer, not in the return value.
  Reply(0x04, {std::nullopt});
  EXPECT_EQ(VA_ReadLoaderBlockPages(kSataPort, 0, 4, 4, 0, 3, 2, large, 8), 1);
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0].BufferOffset(), 0u);  // even plane select
  EXPECT_TRUE(std::all_of(large.begin(), large.begin() + 131'072, [](uint8_t b) { return !b; }));
  EXPECT_TRUE(
      std::all_of(large.begin() + 131'072, large.end(), [](uint8_t b) { return b == 0x5C; }));
}

TEST_F(VendorOpsTest, OneCommandWrappers) {
  Bytes buffer(4 * 512, 0x5C);
  struct Row {
    const char* name;
    std::function<bool()> call;
    uint8_t subOpcode;
    size_t length;
  };
  // Where a sector count is passed, the expected length is that count times 512. Commands without
  // a data phase expect 0, and the result block is always four sectors.
  const Row rows[] = {
      {"EraseBlock", [&] { return VA_EraseBlock(kSataPort, 4, 1, 0x0203); }, 0x8B, 0},
      {"GDP_WriteEraseCount", [&] { return VA_GDP_WriteEraseCount(kSataPort, buffer, 2, 3, 1); },
       0x08, 1024},
      {"GDP_WriteSmartInfo", [&] { return VA_GDP_WriteSmartInfo(kSataPort, buffer, 1); }, 0x0E,
       512},
      {"GDP_ReadOnfiParamPage", [&] { return VA_GDP_ReadOnfiParamPage(kSataPort, buffer); }, 0x10,
       512},
      {"GDP_ReadFlashInfo", [&] { return VA_GDP_ReadFlashInfo(kSataPort, buffer, 2); }, 0x05, 1024},
      {"ReadFlashId", [&] { return VA_ReadFlashId(kSataPort, 2, 1, buffer, 1); }, 0x88, 512},
      {"GDP_ReadLoaderBlockList", [&] { return VA_GDP_ReadLoaderBlockList(kSataPort, buffer, 1); },
       0x07, 512},
      {"WriteRegister", [&] { return VA_WriteRegister(kSataPort, 0xB001041F, 0); }, 0x85, 0},
      {"GDP_ReadResult", [&] { return VA_GDP_ReadResult(kSataPort, buffer); }, 0x06, 2048},
  };
  for (const Row& row : rows) {
    commands_.clear();
    EXPECT_TRUE(row.call()) << row.name;
    ASSERT_EQ(commands_.size(), 1u) << row.name;
    EXPECT_EQ(commands_[0].SubOpcode(), row.subOpcode) << row.name;
    EXPECT_EQ(commands_[0].length, row.length) << row.name;
    // Index 0 refers to the list as cleared just below, so the second call of the row is the one
    // that is refused. The set is emptied afterwards so that the next row can succeed first.
    failCommands_ = {0};
    commands_.clear();
    EXPECT_FALSE(row.call()) << row.name;
    failCommands_.clear();
  }
  EXPECT_FALSE(Logged("FAILED(VA_"));  // the wrappers leave the reporting to the transport
}

TEST_F(VendorOpsTest, ResultBlockReadClearsItsFirstByteEvenWhenItFails) {
  Bytes buffer(4 * 512, 0x5C);
  // The packet is refused and no data arrives, so the 0 in the first byte comes from the operation
  // itself. A caller that looks there after a failure does not find the old byte.
  failCommands_ = {0};
  EXPECT_FALSE(VA_GDP_ReadResult(kSataPort, buffer));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 0x5C);
}

TEST_F(VendorOpsTest, RegisterAndControllerInformation) {
  // The register value is the second byte of the answer, after the 0xE5 echo.
  Reply(0x84, {Bytes{0xE5, 0x3C}});
  uint8_t value = 0;
  EXPECT_TRUE(VA_ReadRegister(kSataPort, 0xB0005040, value));
  EXPECT_EQ(value, 0x3C);
  // The address starts at packet byte 3, one earlier than in the memory commands.
  EXPECT_EQ(commands_[0].Be32(3), 0xB0005040u);

  Reply(0x80, {Pattern(512, 0x41)});
  Bytes info(200, 0x5C);
  EXPECT_TRUE(VA_GetControllerInfo(kSataPort, info));
  // The drive sends a whole sector of 512 bytes, but only its first 104 reach the caller. The
  // marker at index 104 shows that the copy ends there.
  const Bytes expected = Pattern(104, 0x41);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), info.begin()));
  EXPECT_EQ(info[104], 0x5C);
  EXPECT_EQ(commands_.back().length, 512u);
}

}  // namespace
}  // namespace kx
