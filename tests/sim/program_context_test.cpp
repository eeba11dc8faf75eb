// The running code behind the controller's own: firmware at power-on, programs started by a jump
// from program RAM, the status polling of their tasks, and the diagnostic program's replies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "platform/testing/test_platform.h"
#include "sim/raw_codewords.h"
#include "sim/stand_in_images.h"
#include "support/sim_test_support.h"

namespace kx::sim::testing {
namespace {

Bytes Image(std::string_view magic) {
  return BuildStandInProgramImage(magic, "V00001", "08CB");
}

class ProgramContextTest : public SimStationTest {
 protected:
  void SetUp() override { VendorModeOn(); }

  RunningKind RunningOn(bool usb) { return DriveOf(usb)->Running(); }
  // A status poll (0x00): the reply sector.
  Bytes Poll(bool usb) {
    Bytes reply(512, 0x77);
    EXPECT_TRUE(Vendor(usb, 0x00, {}, DataDirection::In, reply).Good());
    return reply;
  }
  // The status byte of a poll: after the echo on the SATA path, byte 0 on the USB path.
  uint8_t Status(bool usb) {
    const Bytes reply = Poll(usb);
    if (usb) return reply[0];
    EXPECT_EQ(reply[0], 0xE5);
    return reply[1];
  }
};

class BothPaths : public ProgramContextTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Paths, BothPaths, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "usb" : "sata"; });

TEST_P(BothPaths, JumpStartsTheProgramNamedByTheMagic) {
  const bool usb = GetParam();
  struct Case {
    const char* name;
    Bytes image;
    RunningKind expected;
  } cases[] = {
      {"diagnostic program", Image("GDP_"), RunningKind::DiagnosticProgram},
      {"test program", Image("TST_"), RunningKind::TestProgram},
      // Unknown content starts nothing: the test program from before keeps running.
      {"other magic", Image("GDPX"), RunningKind::TestProgram},
  };
  EXPECT_EQ(RunningOn(usb), RunningKind::Firmware);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadAndJump(usb, c.image);
    EXPECT_EQ(RunningOn(usb), c.expected);
  }
  EXPECT_EQ(DriveOf(usb)->WithState([](SimDriveState& s) { return s.controller.JumpCount(); }), 3u);
}

TEST_P(BothPaths, SubOpcodesMeanWhatTheRunningCodeSays) {
  const bool usb = GetParam();
  Bytes info(512);
  // The firmware has no 0x05; the diagnostic program answers it; the controller's own 0x80
  // answers under every code.
  EXPECT_FALSE(Vendor(usb, 0x05, {}, DataDirection::In, info).Good());
  LoadAndJump(usb, Image("GDP_"));
  ASSERT_TRUE(Vendor(usb, 0x05, {}, DataDirection::In, info).Good());
  EXPECT_EQ(info[7], 4);  // channels of the default geometry
  ASSERT_TRUE(Vendor(usb, 0x80, {}, DataDirection::In, info).Good());
  EXPECT_EQ(std::string(info.begin(), info.begin() + 6), "KXR30X");
  // 0x04 starts task 4 in the diagnostic program (no data phase) ...
  EXPECT_TRUE(Vendor(usb, 0x04, {0x21}).Good());
  // ... and reads loader-block pages under the firmware (data in).
  ASSERT_TRUE(Vendor(usb, 0x83, {1}).Good());
  EXPECT_EQ(RunningOn(usb), RunningKind::Firmware);
  Bytes pages(4 * 8192);
  EXPECT_TRUE(Vendor(usb, 0x04, {0xFF, 0, 0, 9, 0, 0}, DataDirection::In, pages).Good());
  EXPECT_TRUE(std::all_of(pages.begin(), pages.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(ProgramContextTest, EnableModesMoveControlBetweenTheCodes) {
  struct Step {
    const char* name;
    uint8_t mode;
    bool jumpGdp;
    RunningKind expected;
  } steps[] = {
      {"prepare to load stops the firmware", 11, false, RunningKind::OwnCodeOnly},
      {"jump starts the program", 0, true, RunningKind::DiagnosticProgram},
      {"firmware mode returns control", 1, false, RunningKind::Firmware},
      {"prepare to load again", 11, false, RunningKind::OwnCodeOnly},
      {"firmware mode from own code", 1, false, RunningKind::Firmware},
      {"other modes change nothing", 7, false, RunningKind::Firmware},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.jumpGdp)
      LoadAndJump(false, Image("GDP_"));
    else
      ASSERT_TRUE(Vendor(false, 0x83, {s.mode}).Good());
    EXPECT_EQ(RunningOn(false), s.expected);
  }
  // With only the controller's own code running, 0x00..0x7F are refused.
  ASSERT_TRUE(Vendor(false, 0x83, {11}).Good());
  Bytes reply(512);
  EXPECT_FALSE(Vendor(false, 0x00, {}, DataDirection::In, reply).Good());
  // Vendor mode off and on leaves the running code as it is.
  LoadAndJump(false, Image("GDP_"));
  ASSERT_TRUE(Send(station, bridgePath, VendorModeBlock(false)).Good());
  VendorModeOn();
  EXPECT_EQ(RunningOn(false), RunningKind::DiagnosticProgram);
}

TEST_P(BothPaths, TaskStaysBusyForItsPollsThenAnswersItsDoneCode) {
  const bool usb = GetParam();
  platform::TestPlatform platform;
  struct Case {
    uint8_t subOpcode, kind, done;
  } cases[] = {{0x01, 1, 14}, {0x02, 2, 12}, {0x03, 3, 10}, {0x04, 4, 18}, {0x0A, 5, 23}};
  SimDriveConfig config;
  config.frontEnd = usb ? FrontEndKind::MakerUsb : FrontEndKind::SataBridge;
  for (const auto& c : cases) config.controller.diagnostic.tasks[c.kind].busyPolls = 4;
  station.Unplug(root, usb ? 2 : 1);
  (usb ? usbDrive : bridge) = station.Plug(root, usb ? 2 : 1, config);
  if (!usb) VendorModeOn();
  LoadAndJump(usb, Image("GDP_"));
  EXPECT_EQ(Status(usb), 0x00);  // no task yet

  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.kind));
    ASSERT_TRUE(Vendor(usb, c.subOpcode, {0x12}).Good());
    // The station's polling: a busy answer means another 3 s wait on the clock.
    const uint64_t sleptBefore = platform.clock.TotalSleptMs();
    uint8_t status = kBusyStatus;
    int polls = 0;
    while ((status = Status(usb)) == kBusyStatus && polls < 10) {
      ++polls;
      platform::TheSleeper().SleepMs(3000);
    }
    EXPECT_EQ(polls, 4);
    EXPECT_EQ(status, c.done);
    EXPECT_EQ(platform.clock.TotalSleptMs() - sleptBefore, 12'000u);
    EXPECT_EQ(Status(usb), c.done);  // stays done
  }
  auto started = DriveOf(usb)->WithState(
      [](SimDriveState& s) { return s.controller.RunningAs<DiagnosticProgram>()->Started(); });
  ASSERT_EQ(started.size(), 5u);
  EXPECT_EQ(started[4].kind, 5);
  EXPECT_EQ(started[4].option, 0x12);
}

TEST_F(ProgramContextTest, ConfiguredFailureStatusAndMissingEcho) {
  SimDriveConfig config;
  config.controller.diagnostic.tasks[3].finalStatus = 9;
  bridge = station.Plug(root, 3, config);
  bridgePath = station.DevicePath(root, 3);
  VendorModeOn();
  LoadAndJump(false, Image("GDP_"));
  ASSERT_TRUE(Vendor(false, 0x03, {0x08}).Good());
  bridge->AddFault(Fault(FaultKind::MissingEcho, OnSubOpcode(0x00)));
  const Bytes reply = Poll(false);
  EXPECT_EQ(reply[0], 9);  // the status where the echo should be
  EXPECT_EQ(Status(false), 9);
}

TEST_P(BothPaths, DiagnosticProgramBlocks) {
  const bool usb = GetParam();
  SimDriveConfig config;
  config.frontEnd = usb ? FrontEndKind::MakerUsb : FrontEndKind::SataBridge;
  config.controller.diagnostic.resultBlock = {0x09, 0x01, 0x02};
  config.controller.diagnostic.loaderBlocks = {12, 7, 0x1234};
  config.controller.diagnostic.spiState = 0xA7;
  config.controller.diagnostic.onfiModel = "KX29F512G08";
  auto drive = station.Plug(root, 3, config);
  (usb ? usbDrive : bridge) = drive;
  (usb ? usbPath : bridgePath) = station.DevicePath(root, 3);
  if (!usb) VendorModeOn();
  LoadAndJump(usb, Image("GDP_"));

  Bytes sector(512, 0x77);
  ASSERT_TRUE(Vendor(usb, 0x06, {}, DataDirection::In, sector).Good());
  EXPECT_EQ(Bytes(sector.begin(), sector.begin() + 4), (Bytes{0x09, 0x01, 0x02, 0x00}));
  ASSERT_TRUE(Vendor(usb, 0x07, {}, DataDirection::In, sector).Good());
  EXPECT_EQ(Bytes(sector.begin(), sector.begin() + 10),
            (Bytes{12, 0, 7, 0, 0x34, 0x12, 0xFF, 0xFF, 0, 0}));
  ASSERT_TRUE(Vendor(usb, 0x0F, {}, DataDirection::In, sector).Good());
  EXPECT_EQ(sector[0], 0xA7);  // no echo on either path
  ASSERT_TRUE(Vendor(usb, 0x10, {}, DataDirection::In, sector).Good());
  EXPECT_EQ(std::string(sector.begin(), sector.begin() + 4), "ONFI");
  EXPECT_EQ(std::string(sector.begin() + 44, sector.begin() + 64), "KX29F512G08         ");
  // Flash information built from the drive: id of (0, 0), channels, banks, CEs, bank map.
  ASSERT_TRUE(Vendor(usb, 0x05, {}, DataDirection::In, sector).Good());
  EXPECT_EQ(Bytes(sector.begin(), sector.begin() + 18),
            (Bytes{0xAD, 0xDE, 0x94, 0xEB, 0x74, 0, 0, 4, 2, 2, 0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ProgramContextTest, NonOnfiFlashAnswersAZeroParameterPage) {
  LoadAndJump(false, Image("GDP_"));
  Bytes page(512, 0x77);
  ASSERT_TRUE(Vendor(false, 0x10, {}, DataDirection::In, page).Good());
  EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(ProgramContextTest, SpiWritesAndTheSpiEraseTask) {
  LoadAndJump(false, Image("GDP_"));
  Bytes header(512);
  std::iota(header.begin(), header.end(), uint8_t{1});
  // 64 bytes at address 0, then 1 byte at 0x2000 (only `length` bytes of the sector count).
  ASSERT_TRUE(Vendor(false, 0x0C, {0, 0, 0, 0, 0, 0, 0, 64}, DataDirection::Out, header).Good());
  ASSERT_TRUE(Vendor(false, 0x0C, {0, 0, 0x20, 0, 0, 0, 0, 1}, DataDirection::Out, header).Good());
  // Past the end of the SPI flash (256 KB): refused.
  EXPECT_FALSE(Vendor(false, 0x0C, {0, 0x04, 0, 0, 0, 0, 0, 1}, DataDirection::Out, header).Good());
  auto spi = bridge->WithState([](SimDriveState& s) { return s.controller.Store().spi; });
  ASSERT_EQ(spi.size(), 256u * 1024);
  EXPECT_EQ(Bytes(spi.begin(), spi.begin() + 64), Bytes(header.begin(), header.begin() + 64));
  EXPECT_EQ(spi[64], 0xFF);
  EXPECT_EQ(spi[0x2000], 1);
  EXPECT_EQ(spi[0x2001], 0xFF);
  ASSERT_TRUE(Vendor(false, 0x0A, {0}).Good());
  spi = bridge->WithState([](SimDriveState& s) { return s.controller.Store().spi; });
  EXPECT_TRUE(std::all_of(spi.begin(), spi.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(ProgramContextTest, ProgramPageReadsMatchTheSystemReadAndRawReadsOneChannel) {
  constexpr uint32_t kPage = 16 * 512;
  Bytes page(kPage);
  std::iota(page.begin(), page.end(), uint8_t{5});
  bridge->WithState([&](SimDriveState& s) { s.flash.ProgramPage({2, 1, 5, 3}, page); });
  LoadAndJump(false, Image("GDP_"));
  Bytes viaSystem(kPage), viaProgram(kPage);
  ASSERT_TRUE(
      Vendor(false, 0x89, {2, 1, 0, 5, 0, 3, 1, 0, 16, 0, 1, 0, 0}, DataDirection::In, viaSystem)
          .Good());
  ASSERT_TRUE(
      Vendor(false, 0x0D, {2, 1, 0, 5, 0, 3, 1, 0, 16, 0, 1, 0, 0}, DataDirection::In, viaProgram)
          .Good());
  EXPECT_EQ(viaSystem, page);
  EXPECT_EQ(viaProgram, page);
  // Raw: the page's codewords by the ECC mode of byte 9 (0: 14 parity bytes), then 0xFF; the
  // all-channels form and an ECC mode without a layout are refused.
  Bytes raw(kPage + 1024, 0);
  ASSERT_TRUE(Vendor(false, 0x09, {2, 1, 0, 5, 0, 3, 0}, DataDirection::In, raw).Good());
  Bytes expected(raw.size());
  LayOutRawPage(page, 14, expected);
  EXPECT_EQ(raw, expected);
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 1024), Bytes(page.begin(), page.begin() + 1024));
  EXPECT_FALSE(Vendor(false, 0x09, {4, 1, 0, 5, 0, 3}, DataDirection::In, raw).Good());
  EXPECT_FALSE(Vendor(false, 0x09, {2, 1, 0, 5, 0, 3, 4}, DataDirection::In, raw).Good());
}

TEST(StandInImages, CarryTheirFieldsAndPassTheByteSum) {
  const auto images = StandInProgramImages("08AC");
  ASSERT_EQ(images.size(), 3u);
  const struct {
    const char* file;
    const char* magic;
    const char* version;
  } expected[] = {{"GDP.bin", "GDP_", "GD2401"},
                  {"GDP_OLD.bin", "GDP_", "GD2312"},
                  {"satatest.bin", "TST_", "ST2401"}};
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(expected[i].file);
    const Bytes& b = images[i].bytes;
    EXPECT_EQ(images[i].fileName, expected[i].file);
    ASSERT_EQ(b.size(), 131072u);
    EXPECT_EQ(std::string(b.begin() + 768, b.begin() + 772), expected[i].magic);
    EXPECT_EQ(std::string(b.begin() + 772, b.begin() + 778), expected[i].version);
    EXPECT_EQ(std::string(b.begin() + 800, b.begin() + 804), "08AC");
    // The byte at size - 2 is 0xA5 and all other bytes add up to 0 modulo 256.
    EXPECT_EQ(b[b.size() - 2], 0xA5);
    uint8_t sum = 0;
    for (size_t k = 0; k < b.size(); ++k)
      if (k != b.size() - 2) sum = static_cast<uint8_t>(sum + b[k]);
    EXPECT_EQ(sum, 0);
  }
}

TEST(StandInImages, WrittenIntoAFolderByteForByte) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("kx_stand_in_" + std::to_string(::getpid()));
  std::string error;
  ASSERT_TRUE(WriteStandInProgramImages(folder / "programs", error)) << error;
  for (const auto& image : StandInProgramImages()) {
    std::ifstream in(folder / "programs" / image.fileName, std::ios::binary);
    const Bytes read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read, image.bytes) << image.fileName;
  }
  // A folder path that is a file cannot be created.
  EXPECT_FALSE(WriteStandInProgramImages(folder / "programs" / "GDP.bin" / "x", error));
  EXPECT_FALSE(error.empty());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kx::sim::testing
