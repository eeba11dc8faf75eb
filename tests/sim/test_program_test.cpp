// The test program started from program RAM: bus-test memory per mode, flash diagnostics, the
// DRAM diagnostic with its status polling, and the faults each can be given.
#include <gtest/gtest.h>

#include "sim/stand_in_images.h"
#include "support/sim_test_support.h"

namespace kx::sim::testing {
namespace {

// The window runs from here to 0xB008BFFF; a transfer has to fit in it whole.
constexpr uint32_t kWindow = 0xB0084000;
constexpr size_t kWindowBytes = 32768;

// The bus test's buffer: 16,384 little-endian words (seed + index).
Bytes Words(uint16_t seed) {
  Bytes b(kWindowBytes);
  for (size_t i = 0; i < b.size() / 2; ++i) {
    // The sum wraps at 16 bits. With seed 4096, word 1 is 0x1001 and is stored as 01 10.
    const auto w = static_cast<uint16_t>(seed + i);
    b[2 * i] = static_cast<uint8_t>(w);
    b[2 * i + 1] = static_cast<uint8_t>(w >> 8);
  }
  return b;
}

// Runs each test on both command paths: the parameter is false for the SATA bridge and true for
// the USB device. A test must call Start before any helper, since usb and drive are set there.
class TestProgramTest : public SimStationTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Plugs a drive of the path under test with this test-program configuration and starts it.
  void Start(const TestProgramConfig& program = {}) {
    usb = GetParam();
    SimDriveConfig config;
    config.frontEnd = usb ? FrontEndKind::MakerUsb : FrontEndKind::SataBridge;
    // The configuration goes in with the plug, so a test has to fill in its faults before it calls
    // Start.
    config.controller.testProgram = program;
    drive = station.Plug(root, 3, config);
    (usb ? usbDrive : bridge) = drive;
    (usb ? usbPath : bridgePath) = station.DevicePath(root, 3);
    // Only the bridge path is switched to vendor mode, and this comes before the program is
    // loaded, which already uses that path.
    if (!usb) VendorModeOn();
    LoadAndJump(usb, BuildStandInProgramImage("TST_", "ST0001", "08CB"));
  }
  // Sub-opcode 0x24 writes and 0x23 reads. The mode is followed by the address, most significant
  // byte first: kWindow is sent as B0 08 40 00. The size of data sets the length.
  PassThroughResult Memory(bool write, uint8_t mode, uint32_t address, std::span<uint8_t> data) {
    return Vendor(usb, write ? 0x24 : 0x23,
                  {mode, uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                   uint8_t(address)},
                  write ? DataDirection::Out : DataDirection::In, data);
  }
  Bytes FlashDiagnostic(uint8_t kind, uint16_t argument) {
    // Filled with 0x77 so that a byte the reply leaves unwritten can't pass for a zero.
    Bytes reply(512, 0x77);
    EXPECT_TRUE(Vendor(usb, 0x21, {kind, uint8_t(argument >> 8), uint8_t(argument)},
                       DataDirection::In, reply)
                    .Good());
    return reply;
  }
  uint8_t Status() {
    Bytes reply(512);
    EXPECT_TRUE(Vendor(usb, 0x00, {}, DataDirection::In, reply).Good());
    // The status is the first byte on the USB path and the second on the bridge. Each call is one
    // poll, which matters where busy answers are counted.
    return usb ? reply[0] : reply[1];
  }

  bool usb = false;
  std::shared_ptr<SimDrive> drive;
};

INSTANTIATE_TEST_SUITE_P(Paths, TestProgramTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "usb" : "sata"; });

TEST_P(TestProgramTest, EachModeHasItsOwnMemoryWindow) {
  Start();
  Bytes zero(kWindowBytes, 0x77);
  ASSERT_TRUE(Memory(false, 1, kWindow, zero).Good());
  EXPECT_EQ(zero, Bytes(kWindowBytes, 0));  // zero at the program's start
  // Both modes are written, with seeds 4096 and 4097, before either is read. If they shared
  // memory, mode 0 would read back mode 1's words.
  for (uint8_t mode : {0, 1}) {
    Bytes words = Words(4096 + mode);
    ASSERT_TRUE(Memory(true, mode, kWindow, words).Good());
  }
  for (uint8_t mode : {0, 1}) {
    Bytes back(kWindowBytes);
    ASSERT_TRUE(Memory(false, mode, kWindow, back).Good());
    EXPECT_EQ(back, Words(4096 + mode)) << int(mode);
  }
  // A part of the window at an offset.
  Bytes part(512);
  ASSERT_TRUE(Memory(false, 0, kWindow + 1024, part).Good());
  const Bytes mode0 = Words(4096);
  EXPECT_EQ(part, Bytes(mode0.begin() + 1024, mode0.begin() + 1536));

  // The second case starts inside the window and ends 512 bytes past it, so checking the start
  // address alone would let it through.
  struct Case {
    const char* name;
    uint8_t mode;
    uint32_t address;
    size_t bytes;
  } refused[] = {
      {"below the window", 0, kWindow - 512, 512},
      {"past the window", 0, kWindow + kWindowBytes - 512, 1024},
      {"mode 8", 8, kWindow, 512},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Bytes data(c.bytes);
    EXPECT_FALSE(Memory(true, c.mode, c.address, data).Good());
    EXPECT_FALSE(Memory(false, c.mode, c.address, data).Good());
  }
}

TEST_P(TestProgramTest, CorruptedWordShowsInReadsOnlyWhereInjected) {
  TestProgramConfig program;
  program.memoryFaults.push_back({1, 300, 0x0100, 1});  // mode 1, word 300, once
  Start(program);
  Bytes words = Words(4107);
  for (uint8_t mode : {0, 1}) ASSERT_TRUE(Memory(true, mode, kWindow, words).Good());
  Bytes back(kWindowBytes);
  // Mode 0 is read first to show that this neither meets the fault nor uses up its single count.
  ASSERT_TRUE(Memory(false, 0, kWindow, back).Good());
  EXPECT_EQ(back, Words(4107));  // other mode untouched
  ASSERT_TRUE(Memory(false, 1, kWindow, back).Good());
  Bytes expected = Words(4107);
  // Word 300 lies in bytes 600 and 601, low byte first, so mask 0x0100 flips bit 0 of byte 601:
  // 4107 + 300 = 0x1137 reads as 0x1037.
  expected[601] ^= 0x01;  // high byte of word 300
  EXPECT_EQ(back, expected);
  ASSERT_TRUE(Memory(false, 1, kWindow, back).Good());
  EXPECT_EQ(back, Words(4107));  // used up; the stored word was right all along
}

TEST_P(TestProgramTest, FlashDiagnosticsAnswerOneAndTheCodeOnAFailure) {
  TestProgramConfig program;
  // No argument means that any argument fails, and a count of 0 means that the fault never runs
  // out.
  program.flashDiagnosticFaults = {
      {2, 0x07, std::nullopt, 0},  // diagnostic 2 always fails with 7
      {3, 0x09, std::nullopt, 3},  // diagnostic 3 fails three times
      {1, 0x05, 1000, 0},          // diagnostic 1 fails only with argument 1000
  };
  Start(program);
  // The order matters: diagnostic 3's three failures are used up call by call, so its fourth call
  // passes. Its arguments differ to show that the fault ignores them.
  struct Case {
    const char* name;
    uint8_t kind;
    uint16_t argument;
    uint8_t byte0, byte1;
  } cases[] = {
      {"diagnostic 1 passes", 1, 602, 0, 0},        {"diagnostic 1 argument 1000", 1, 1000, 1, 5},
      {"diagnostic 2 fails", 2, 602, 1, 7},         {"diagnostic 3 first", 3, 256, 1, 9},
      {"diagnostic 3 second", 3, 1790, 1, 9},       {"diagnostic 3 third", 3, 900, 1, 9},
      {"diagnostic 3 fourth passes", 3, 902, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes reply = FlashDiagnostic(c.kind, c.argument);
    EXPECT_EQ(reply[0], c.byte0);  // no echo on either path
    EXPECT_EQ(reply[1], c.byte1);
    EXPECT_TRUE(std::all_of(reply.begin() + 2, reply.end(), [](uint8_t b) { return b == 0; }));
  }
  const auto calls = drive->WithState(
      [](SimDriveState& s) { return s.controller.RunningAs<TestProgram>()->FlashDiagnostics(); });
  // The log keeps passing and failing calls alike, in order; index 4 is diagnostic 3's second
  // call.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[4].kind, 3);
  EXPECT_EQ(calls[4].argument, 1790);
}

TEST_P(TestProgramTest, DramDiagnosticRunsAsATaskWithItsStatus) {
  struct Case {
    const char* name;
    std::optional<uint8_t> final;
    uint8_t expected;
  } cases[] = {{"passes", std::nullopt, 21}, {"second DRAM fails", 26, 26}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgramConfig program;
    // The diagnostic answers busy three times and then gives its final status, 21 when none is
    // set.
    program.dram = {3, c.final};
    // Start plugs into port 3, which the previous case still holds. In the first round the port is
    // empty and this does nothing.
    station.Unplug(root, 3);
    Start(program);
    Bytes pattern(512);
    for (size_t i = 0; i < pattern.size(); i += 4)
      std::copy_n(Bytes{0x00, 0xFF, 0x00, 0xFF}.begin(), 4, pattern.begin() + i);
    // The last four parameter bytes are the length, most significant byte first: 04 00 00 00 is
    // the 0x4000000 checked below. The start before it is 0.
    ASSERT_TRUE(
        Vendor(usb, 0x25, {0, 0, 0, 0, 0, 0x04, 0, 0, 0}, DataDirection::Out, pattern).Good());
    // Exactly three polls: one more or one fewer Status call here would shift the final answer.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Status(), kBusyStatus);
    EXPECT_EQ(Status(), c.expected);
    const auto calls = drive->WithState(
        [](SimDriveState& s) { return s.controller.RunningAs<TestProgram>()->DramDiagnostics(); });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].start, 0u);
    EXPECT_EQ(calls[0].length, 0x4000000u);
  }
}

TEST_P(TestProgramTest, ResultListAndUnknownSubOpcodes) {
  TestProgramConfig program;
  program.resultList = {0x40, 0x02, 0x03};
  Start(program);
  Bytes reply(512, 0x77);
  ASSERT_TRUE(Vendor(usb, 0x22, {}, DataDirection::In, reply).Good());
  // The fourth byte must be 0, not the 0x77 filled in before, so the reply is cleared beyond the
  // three listed bytes.
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), (Bytes{0x40, 0x02, 0x03, 0x00}));
  // The diagnostic program's flash information is not the test program's.
  EXPECT_FALSE(Vendor(usb, 0x05, {}, DataDirection::In, reply).Good());
  // The controller's own registers answer under the test program (the DRAM test's check).
  ASSERT_TRUE(Vendor(usb, 0x85, {0, 0, 0, 7, 7}).Good());
  ASSERT_TRUE(Vendor(usb, 0x84, {0, 0, 0, 7}, DataDirection::In, reply).Good());
  // As with Status, the value is the first byte on the USB path and the second on the bridge.
  EXPECT_EQ(usb ? reply[0] : reply[1], 7);
}

}  // namespace
}  // namespace kx::sim::testing
