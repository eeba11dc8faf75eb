// Vendor packets reaching the controller on both command paths: framing, echo, the system
// sub-opcodes 0x80..0x8B and the flash array behind them.
#include <gtest/gtest.h>

#include <numeric>

#include "support/sim_test_support.h"

namespace kx::sim::testing {
namespace {

// Sends vendor packets to two simulated drives, one behind a SATA bridge and one on the USB path,
// and checks both the reply and the state left in the drive. On SATA a packet goes out first in a
// sector of its own and a second transfer carries the data; over USB the packet travels inside the
// command block. Many tests go round the command path on one side, seeding or inspecting
// registers, memory or flash directly, so an error made alike in writing and reading still shows.
// Refusals carry sense key 0x0B on SATA and 0x05 on USB.
class VendorCommandTest : public SimStationTest {
 protected:
  // The switch is itself a command in the bridge's log, so a test that counts logged calls has to
  // include it.
  void SetUp() override { VendorModeOn(); }
};

// TEST_P needs the parameter interface; inheriting from the fixture as well keeps the vendor mode
// set-up for each mode.
class EachTransferMode : public VendorCommandTest,
                         public ::testing::WithParamInterface<TransferMode> {};

// The arguments are a big-endian register address, here 0xB0005040, followed for sub-opcode 0x85
// by the value to store, 0x02. Reading the register back proves the write took effect, not just
// that it was accepted.
TEST_P(EachTransferMode, RegisterWriteThenEchoedRead) {
  const TransferMode& m = GetParam();
  Bytes none;
  ASSERT_TRUE(SataVendor(station, bridgePath, Packet(0xE5, 0x85, {0xB0, 0x00, 0x50, 0x40, 0x02}),
                         DataDirection::None, none, m)
                  .Good());
  // The 0x77 fill makes untouched bytes visible: the zeros expected from byte 2 on must have come
  // from the drive.
  Bytes reply(512, 0x77);
  ASSERT_TRUE(SataVendor(station, bridgePath, Packet(0xE5, 0x84, {0xB0, 0x00, 0x50, 0x40}),
                         DataDirection::In, reply, m)
                  .Good());
  // On SATA a register read echoes the packet's form byte first, which moves the value to byte 1.
  EXPECT_EQ(reply[0], 0xE5);
  EXPECT_EQ(reply[1], 0x02);
  EXPECT_TRUE(std::all_of(reply.begin() + 2, reply.end(), [](uint8_t b) { return b == 0; }));
  // The second transfer carried the sub-opcode in LBA low with the mode's read command.
  const auto log = bridge->LoggedCalls();
  // Stops the test before back() is called on a log too short to hold both transfers.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.back().cdb, VendorBlock(m, false, 1, 0x84));
}

// The mode's name becomes the suffix of the test name, so names must be unique and hold only
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Modes, EachTransferMode, ::testing::Values(kUdma, kPio, kPlain),
                         [](const auto& info) { return std::string(info.param.name); });

// The register is set directly in the controller, so this read does not depend on the vendor
// write. Unlike the SATA reply there is no echo, and the value sits at byte 0. The logged block
// shows the framing: 0xFF, then the packet from its form byte 0x04 on, padded with zeros to 12
// bytes.
TEST_F(VendorCommandTest, RegisterReadOnUsbPathHasValueAtByteZero) {
  usbDrive->WithState([](SimDriveState& s) { s.controller.SetRegister(0xB0005040, 0x5A); });
  Bytes reply(512, 0x77);
  ASSERT_TRUE(Vendor(true, 0x84, {0xB0, 0x00, 0x50, 0x40}, DataDirection::In, reply).Good());
  EXPECT_EQ(reply[0], 0x5A);
  EXPECT_EQ(reply[1], 0x00);
  EXPECT_EQ(usbDrive->LoggedCalls().back().cdb,
            (Bytes{0xFF, 0x04, 0x84, 0xB0, 0x00, 0x50, 0x40, 0, 0, 0, 0, 0}));
}

// The preset has to be in the configuration before Plug, which builds the drive from it. An
// address nobody has set reads as 0 instead of failing.
TEST_F(VendorCommandTest, UnsetRegisterReadsDefaultAndPresetReadsItsValue) {
  SimDriveConfig config;
  config.controller.registers[0xB001041F] = 0x33;
  auto drive = station.Plug(root, 3, config);
  EXPECT_EQ(drive->Register(0xB001041F), 0x33);
  EXPECT_EQ(drive->Register(0x12345678), 0x00);
}

// The echo belongs to particular sub-opcodes, not to the SATA path as a whole: 0x80 and 0x88 put
// their data at byte 0 on both paths, so a caller must not skip a byte for these.
TEST_F(VendorCommandTest, NonEchoingRepliesStartAtByteZeroOnBothPaths) {
  for (bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "usb" : "sata");
    Bytes info(512, 0x77);
    ASSERT_TRUE(Vendor(usb, 0x80, {}, DataDirection::In, info).Good());
    EXPECT_EQ(std::string(info.begin(), info.begin() + 6), "KXR30X");
    EXPECT_EQ(info[6], 0);
    Bytes id(512, 0x77);
    ASSERT_TRUE(Vendor(usb, 0x88, {1, 1}, DataDirection::In, id).Good());
    EXPECT_EQ(Bytes(id.begin(), id.begin() + 8),
              (Bytes{0xAD, 0xDE, 0x94, 0xEB, 0x74, 0x44, 0x00, 0x00}));
  }
}

// The replacement ID has three bytes, while the default one has 0xEB as its fourth. Reading 0x00
// there shows that a short ID is padded with zeros and not laid over the old one. The buffer is
// reused for the absent chip, so its zeros must overwrite the ID just read; the status stays good.
TEST_F(VendorCommandTest, FlashIdPerChipAndAbsentChipAnswersZeros) {
  const Bytes other{0x2C, 0x64, 0x44};
  bridge->WithState([&](SimDriveState& s) { s.controller.SetFlashId(2, 1, other); });
  Bytes id(512);
  ASSERT_TRUE(Vendor(false, 0x88, {2, 1}, DataDirection::In, id).Good());
  EXPECT_EQ(Bytes(id.begin(), id.begin() + 4), (Bytes{0x2C, 0x64, 0x44, 0x00}));
  ASSERT_TRUE(Vendor(false, 0x88, {7, 0}, DataDirection::In, id).Good());  // 4 channels
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; }));
}

// The address follows the memory kind, high byte first: 0x40, 0x00, 0x10, 0x00 is 0x40001000 in
// program RAM, and address 0 is the config page.
TEST_F(VendorCommandTest, ControllerMemoryRoundTripsInProgramRamAndConfigPage) {
  for (bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "usb" : "sata");
    Bytes code(4096);
    // The start value differs by path: the SATA drive gets 0, 1, 2... and the USB drive 1, 2, 3...
    std::iota(code.begin(), code.end(), uint8_t{usb});
    ASSERT_TRUE(Vendor(usb, 0x87, {3, 0x40, 0x00, 0x10, 0x00}, DataDirection::Out, code).Good());
    Bytes back(4096);
    ASSERT_TRUE(Vendor(usb, 0x86, {3, 0x40, 0x00, 0x10, 0x00}, DataDirection::In, back).Good());
    EXPECT_EQ(back, code);
    Bytes page(4096);
    ASSERT_TRUE(Vendor(usb, 0x87, {3, 0, 0, 0, 0}, DataDirection::Out, code).Good());
    ASSERT_TRUE(Vendor(usb, 0x86, {3, 0, 0, 0, 0}, DataDirection::In, page).Good());
    EXPECT_EQ(page, code);
  }
  // Looks at the SATA drive after the USB pass. Byte 1 is still 1; it would be 2 if the USB write
  // had landed in this drive.
  Bytes probe(512);
  bridge->WithState([&](SimDriveState& s) {
    EXPECT_TRUE(s.controller.ReadMemory(3, 0x40001000, probe));
    EXPECT_EQ(probe[1], 1);
  });
}

// Each case breaks one bound. The first starts inside the 4096-byte config page but ends at 3584 +
// 1024 = 4608; the third has its first 512 bytes inside the 256 KB of RAM and the rest past it.
// The last uses an address that is valid for kind 3. A range that fits only in part is refused as
// a whole.
TEST_F(VendorCommandTest, MemoryOutsideTheMapIsRefused) {
  struct Case {
    const char* name;
    uint8_t kind;
    uint32_t address;
    size_t bytes;
  } cases[] = {
      {"config page overrun", 3, 3584, 1024},
      {"between the areas", 3, 0x1000, 512},
      {"past program RAM", 3, 0x40000000 + 256 * 1024 - 512, 1024},
      {"other memory kind", 2, 0x40000000, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data(c.bytes, 0xAB);
    // High byte first, as the packet wants it: 0x4003FE00 becomes 0x40, 0x03, 0xFE, 0x00.
    const uint8_t a[4] = {static_cast<uint8_t>(c.address >> 24),
                          static_cast<uint8_t>(c.address >> 16),
                          static_cast<uint8_t>(c.address >> 8), static_cast<uint8_t>(c.address)};
    auto usb = Vendor(true, 0x87, {c.kind, a[0], a[1], a[2], a[3]}, DataDirection::Out, data);
    EXPECT_EQ(usb.scsiStatus, platform::kScsiStatusCheckCondition);
    EXPECT_EQ(usb.SenseKey(), 0x05);
    auto sata = Vendor(false, 0x87, {c.kind, a[0], a[1], a[2], a[3]}, DataDirection::Out, data);
    EXPECT_EQ(sata.scsiStatus, platform::kScsiStatusCheckCondition);
    EXPECT_EQ(sata.SenseKey(), 0x0B);  // the ATA command was aborted
  }
}

// Sub-opcode 0x83 carries the mode, 0x82 is the jump. The state is read after both, so the jump
// must leave the stored mode at 11.
TEST_F(VendorCommandTest, JumpIsCountedAndEnableKeepsItsMode) {
  Bytes none;
  ASSERT_TRUE(Vendor(false, 0x83, {11}, DataDirection::None, none).Good());
  ASSERT_TRUE(Vendor(false, 0x82, {}, DataDirection::None, none).Good());
  bridge->WithState([](SimDriveState& s) {
    EXPECT_EQ(s.controller.LastEnableMode(), std::optional<uint8_t>(11));
    EXPECT_EQ(s.controller.JumpCount(), 1u);
  });
  // A packet without data is the packet sector alone.
  EXPECT_EQ(bridge->LoggedCalls().size(), 3u);  // SET FEATURES + two packet sectors
}

// Page set: 4 channels x 16 sectors per page (8 KB pages) by default.
constexpr uint32_t kPage = 16 * 512;

// A page is a multiple of 256 bytes, so the running index starts afresh in each page and the step
// of 31 sets pages apart: with seed 9 they begin with 9, 40, 71 and 102. Sectors within one page
// are alike.
Bytes PageSet(uint8_t seed, int pages) {
  Bytes b(size_t(pages) * kPage);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed + i / kPage * 31 + i);
  return b;
}

// Block and page are two bytes each, high byte first, after the channel and CE bytes. Each chunk's
// data begins with its own first slot, so offset and mask must agree on where that slot lies in
// the page set.
TEST_F(VendorCommandTest, MaskedPageSetWriteThenReadBack) {
  // All channels (channel byte = 4), CE 1, block 7 (odd: plane base 8 slots), page 3. Two chunks
  // like a chunked write: slots 0..1 with mask 0x03, slots 2..3 at offset +2 slots, mask 0x0C.
  const Bytes set = PageSet(9, 4);
  // 8 * 8192 = 0x10000, so the chunks go to offsets 0x10000 and 0x14000.
  const uint32_t plane = 8 * kPage;
  for (int chunk = 0; chunk < 2; ++chunk) {
    const uint32_t offset = plane + chunk * 2 * kPage;
    Bytes packet = Packet(0xE5, 0x8A,
                          {4, 1, 0, 7, 0, 3, 1, 0, 16, uint8_t(offset >> 24), uint8_t(offset >> 16),
                           uint8_t(offset >> 8), uint8_t(offset)});
    packet[16] = chunk == 0 ? 0x03 : 0x0C;
    Bytes data(set.begin() + chunk * 2 * kPage, set.begin() + (chunk + 1) * 2 * kPage);
    ASSERT_TRUE(SataVendor(station, bridgePath, packet, DataDirection::Out, data).Good());
  }
  // Checks the flash array directly before reading through the controller, which separates a
  // misplaced write from a misplaced read. Channel 3 is read at 0x10000 + 3 * 0x2000 = 0x16000.
  for (uint8_t ch = 0; ch < 4; ++ch) {
    SCOPED_TRACE(int(ch));
    EXPECT_EQ(bridge->ReadFlashPage({ch, 1, 7, 3}),
              Bytes(set.begin() + ch * kPage, set.begin() + (ch + 1) * kPage));
    // Read back each channel through the controller, as the station does.
    const uint32_t offset = plane + ch * kPage;
    Bytes page(kPage);
    ASSERT_TRUE(Vendor(false, 0x89,
                       {ch, 1, 0, 7, 0, 3, 1, 0, 16, uint8_t(offset >> 24), uint8_t(offset >> 16),
                        uint8_t(offset >> 8), uint8_t(offset)},
                       DataDirection::In, page)
                    .Good());
    EXPECT_EQ(page, Bytes(set.begin() + ch * kPage, set.begin() + (ch + 1) * kPage));
  }
  // The neighbouring page 4 must stay unprogrammed.
  EXPECT_FALSE(bridge->WithState([](SimDriveState& s) {
    return s.flash.IsProgrammed({0, 1, 7, 4});
  }));
}

// Bit n of the mask stands for slot n, so 0x05 marks slots 0 and 2, although the data holds all
// four. Block 2 is even and needs no plane offset.
TEST_F(VendorCommandTest, MaskLeavesUnmarkedSlotsUnwritten) {
  Bytes packet = Packet(0xE5, 0x8A, {4, 0, 0, 2, 0, 0});
  packet[16] = 0x05;  // channels 0 and 2 only
  Bytes set = PageSet(1, 4);
  ASSERT_TRUE(SataVendor(station, bridgePath, packet, DataDirection::Out, set).Good());
  bridge->WithState([](SimDriveState& s) {
    EXPECT_TRUE(s.flash.IsProgrammed({0, 0, 2, 0}));
    EXPECT_FALSE(s.flash.IsProgrammed({1, 0, 2, 0}));
    EXPECT_TRUE(s.flash.IsProgrammed({2, 0, 2, 0}));
    EXPECT_FALSE(s.flash.IsProgrammed({3, 0, 2, 0}));
  });
}

// The mask set here would allow only channel 0 if it arrived; finding all four pages programmed
// shows that the length of the data decides.
TEST_F(VendorCommandTest, UsbPathWriteProgramsTheSlotsItCarries) {
  // Bytes 12..16 (offset, mask) never reach the USB device: every slot of the data is written.
  Bytes set = PageSet(5, 4);
  Bytes packet = Packet(0x04, 0x8A, {4, 0, 0, 9, 0, 1, 1, 0, 16});
  packet[16] = 0x01;  // cut off with byte 12 onwards
  ASSERT_TRUE(UsbVendor(station, usbPath, packet, DataDirection::Out, set).Good());
  for (uint8_t ch = 0; ch < 4; ++ch)
    EXPECT_EQ(usbDrive->ReadFlashPage({ch, 0, 9, 1}),
              Bytes(set.begin() + ch * kPage, set.begin() + (ch + 1) * kPage));
  // Single channel: slot 0 goes to the channel named.
  Bytes one = PageSet(77, 1);
  ASSERT_TRUE(
      UsbVendor(station, usbPath, Packet(0x04, 0x8A, {2, 1, 0, 9, 0, 2}), DataDirection::Out, one)
          .Good());
  EXPECT_EQ(usbDrive->ReadFlashPage({2, 1, 9, 2}), one);
  Bytes back(kPage);
  ASSERT_TRUE(Vendor(true, 0x89, {2, 1, 0, 9, 0, 2}, DataDirection::In, back).Good());
  EXPECT_EQ(back, one);
}

// Block bytes 0x01, 0x00 name block 256, which this test does not program. The buffers start as
// zeros, so the 0xFF bytes must come from the drive.
TEST_F(VendorCommandTest, ErasedPagesReadFF) {
  Bytes page(kPage, 0);
  ASSERT_TRUE(Vendor(false, 0x89, {1, 0, 0x01, 0x00, 0, 5}, DataDirection::In, page).Good());
  EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](uint8_t b) { return b == 0xFF; }));
  // All channels in one read: the whole page set, erased.
  Bytes set(4 * kPage, 0);
  ASSERT_TRUE(Vendor(false, 0x89, {4, 0, 0x01, 0x00, 0, 5}, DataDirection::In, set).Good());
  EXPECT_TRUE(std::all_of(set.begin(), set.end(), [](uint8_t b) { return b == 0xFF; }));
}

// Both blocks are programmed on all four channels first, so a page found unprogrammed later was
// erased. Channel byte 4, equal to the channel count, means all channels; 5 is the first value
// refused.
TEST_F(VendorCommandTest, EraseOneChannelOrAll) {
  const Bytes data = PageSet(3, 1);
  bridge->WithState([&](SimDriveState& s) {
    for (uint8_t ch = 0; ch < 4; ++ch)
      for (uint32_t block : {20u, 21u}) s.flash.ProgramPage({ch, 0, block, 0}, data);
  });
  Bytes none;
  ASSERT_TRUE(Vendor(false, 0x8B, {1, 0, 0, 20}, DataDirection::None, none).Good());
  bridge->WithState([](SimDriveState& s) {
    EXPECT_FALSE(s.flash.IsProgrammed({1, 0, 20, 0}));
    EXPECT_TRUE(s.flash.IsProgrammed({0, 0, 20, 0}));
    EXPECT_TRUE(s.flash.IsProgrammed({1, 0, 21, 0}));  // the next block is untouched
  });
  ASSERT_TRUE(Vendor(false, 0x8B, {4, 0, 0, 21}, DataDirection::None, none).Good());
  bridge->WithState([](SimDriveState& s) {
    for (uint8_t ch = 0; ch < 4; ++ch) EXPECT_FALSE(s.flash.IsProgrammed({ch, 0, 21, 0}));
    EXPECT_TRUE(s.flash.IsProgrammed({0, 0, 20, 0}));
  });
  // A channel above the channel count, or a block past the array, is refused.
  EXPECT_EQ(Vendor(true, 0x8B, {5, 0, 0, 21}, DataDirection::None, none).SenseKey(), 0x05);
  // Block bytes 0x08, 0x00 name block 2048.
  EXPECT_EQ(Vendor(false, 0x8B, {0, 0, 0x08, 0x00}, DataDirection::None, none).SenseKey(), 0x0B);
}

// Sends the two SATA steps by hand where they must disagree. A failed data phase also uses up the
// waiting packet, so a caller has to send the packet again before retrying.
TEST_F(VendorCommandTest, FramingRulesOnTheSataPath) {
  Bytes reply(512);
  // A data phase whose LBA low differs from the waiting packet's sub-opcode is aborted.
  Bytes sector(512, 0);
  const Bytes p = Packet(0xE5, 0x84, {0, 0, 0, 1});
  std::copy(p.begin(), p.end(), sector.begin());
  ASSERT_TRUE(
      Send(station, bridgePath, VendorBlock(kUdma, true, 1, 0xFF), DataDirection::Out, sector)
          .Good());
  EXPECT_EQ(Send(station, bridgePath, VendorBlock(kUdma, false, 1, 0x80), DataDirection::In, reply)
                .SenseKey(),
            0x0B);
  // ... and the packet is gone: the right data phase now finds none.
  EXPECT_EQ(Send(station, bridgePath, VendorBlock(kUdma, false, 1, 0x84), DataDirection::In, reply)
                .SenseKey(),
            0x0B);
  // A packet with the USB form byte, or an unknown sub-opcode, is refused at the packet sector.
  EXPECT_EQ(
      SataVendor(station, bridgePath, Packet(0x04, 0x80), DataDirection::In, reply).SenseKey(),
      0x0B);
  // The form byte is right here and only the sub-opcode is unknown; the case before it has the
  // reverse, so each refusal has a single cause.
  EXPECT_EQ(
      SataVendor(station, bridgePath, Packet(0xE5, 0x81), DataDirection::In, reply).SenseKey(),
      0x0B);
  // A data phase in the wrong direction is refused.
  Bytes packetSector(512, 0);
  // 0x80 returns data. The data phase below names the matching sub-opcode, leaving its direction
  // as the only thing wrong.
  const Bytes rd = Packet(0xE5, 0x80);
  std::copy(rd.begin(), rd.end(), packetSector.begin());
  ASSERT_TRUE(
      Send(station, bridgePath, VendorBlock(kPio, true, 1, 0xFF), DataDirection::Out, packetSector)
          .Good());
  EXPECT_EQ(Send(station, bridgePath, VendorBlock(kPio, true, 1, 0x80), DataDirection::Out, reply)
                .SenseKey(),
            0x0B);
}

// Undoes the mode switch made in SetUp. The UDMA form is then refused, while the plain form uses
// an ordinary write command that succeeds, so good status alone does not prove a packet was taken
// as one.
TEST_F(VendorCommandTest, WithoutVendorModeVendorCommandsAbortAndPlainWritesHitTheUserArea) {
  ASSERT_TRUE(Send(station, bridgePath, VendorModeBlock(false)).Good());
  EXPECT_FALSE(bridge->VendorMode());
  Bytes sector(512, 0);
  // Taken as a packet, this would store 9 in register 1; the last check finds the register still
  // 0.
  const Bytes p = Packet(0xE5, 0x85, {0, 0, 0, 1, 9});
  std::copy(p.begin(), p.end(), sector.begin());
  EXPECT_EQ(Send(station, bridgePath, VendorBlock(kUdma, true, 1, 0xFF), DataDirection::Out, sector)
                .SenseKey(),
            0x0B);
  // WRITE SECTORS at LBA 0x1234FF is an ordinary write now.
  ASSERT_TRUE(
      Send(station, bridgePath, VendorBlock(kPlain, true, 1, 0xFF), DataDirection::Out, sector)
          .Good());
  EXPECT_EQ(bridge->ReadUserSectors(0x1234FF, 1), sector);
  EXPECT_EQ(bridge->Register(1), 0);
}

// Each refused block differs in one respect from the form byte 0x04, sub-opcode 0x80, data-in
// command that succeeds at the end.
TEST_F(VendorCommandTest, UsbVendorBlockRules) {
  Bytes reply(512);
  // Wrong form byte, unknown sub-opcode, wrong direction: ILLEGAL REQUEST.
  EXPECT_EQ(UsbVendor(station, usbPath, Packet(0xE5, 0x80), DataDirection::In, reply).SenseKey(),
            0x05);
  EXPECT_EQ(UsbVendor(station, usbPath, Packet(0x04, 0x81), DataDirection::In, reply).SenseKey(),
            0x05);
  EXPECT_EQ(UsbVendor(station, usbPath, Packet(0x04, 0x80), DataDirection::Out, reply).SenseKey(),
            0x05);
  // Vendor commands on the USB device need no vendor mode switch.
  EXPECT_TRUE(UsbVendor(station, usbPath, Packet(0x04, 0x80), DataDirection::In, reply).Good());
}

}  // namespace
}  // namespace kx::sim::testing
