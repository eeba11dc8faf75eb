// The vendor operations against the simulated station: a drive behind a USB-to-SATA bridge and
// one of the maker's own USB devices, with results, stored data and the packets each sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "kxlib/station.h"
#include "kxlib/vendor_ops.h"
#include "platform/testing/test_platform.h"
#include "sim/sim_station.h"
#include "sim/stand_in_images.h"
#include "support/patterns.h"
#include "support/sim_test_support.h"

namespace kx {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kBridgePort = 0;
constexpr int kUsbPort = 1;
constexpr uint8_t kChannels = 4;
constexpr uint32_t kSectorsPerPage = 16;
constexpr size_t kSlot = kSectorsPerPage * 512;
constexpr size_t kPageSet = kChannels * kSlot;
// The eight-channel drives (PlugWideDrives).
constexpr int kWideBridge = 2;
constexpr int kWideUsb = 3;
constexpr uint8_t kWide = 8;
constexpr uint32_t kWideSectors = 32;
constexpr size_t kWideSlot = kWideSectors * 512;
constexpr size_t kWideSet = kWide * kWideSlot;

using kx::testing::Pattern;

sim::SimDriveConfig DriveConfig(sim::FrontEndKind frontEnd, const char* chipId) {
  sim::SimDriveConfig config;
  config.frontEnd = frontEnd;
  config.inquiry.chipId = sim::ChipId(chipId);
  config.flash.channels = kChannels;
  config.flash.chipEnables = 2;
  config.flash.blocks = 64;
  config.flash.pagesPerBlock = 32;
  config.flash.sectorsPerPage = kSectorsPerPage;
  config.controller.info = Pattern(200, 0x31);
  // Diagnostic program tasks: kind 1 busy for four polls, kind 3 done at once, kind 4 ends with
  // a failure status, kind 5 busy for one poll.
  auto& tasks = config.controller.diagnostic.tasks;
  tasks[1].busyPolls = 4;
  tasks[4].finalStatus = 0x33;
  tasks[5].busyPolls = 1;
  // Test program: the DRAM diagnostic busy for two polls, one bad word in mode 1's bus-test
  // memory, and flash diagnostic kind 2 failing with code 7.
  config.controller.testProgram.dram.busyPolls = 2;
  config.controller.testProgram.memoryFaults = {{1, 5'000, 0x0100, 0}};
  config.controller.testProgram.flashDiagnosticFaults = {{2, 7, std::nullopt, 0}};
  return config;
}

// The packet sectors a bridge drive received (bytes 0..16).
std::vector<Bytes> BridgePackets(sim::SimDrive& drive) {
  return sim::testing::ReceivedVendorPackets(drive);
}

uint32_t Be32(const Bytes& packet, size_t at) {
  return (uint32_t{packet[at]} << 24) | (packet[at + 1] << 16) | (packet[at + 2] << 8) |
         packet[at + 3];
}

class VendorOpsSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const int port : {kBridgePort, kUsbPort}) {
      st_->RunContext(port).Flash.Channels = kChannels;
      st_->RunContext(port).Flash.SectorsPerPage = kSectorsPerPage;
    }
    const sim::HubId hub = station_.AddRootHub(2);
    bridge_ = station_.Plug(hub, 1, DriveConfig(sim::FrontEndKind::SataBridge, "k704"));
    usb_ = station_.Plug(hub, 2, DriveConfig(sim::FrontEndKind::MakerUsb, "R10X"));
    st_->SetRoute(kBridgePort, {station_.DevicePath(hub, 1), 0});
    st_->SetRoute(kUsbPort, {station_.DevicePath(hub, 2), 1});
  }

  sim::SimDrive& Drive(int port) { return port == kBridgePort ? *bridge_ : *usb_; }

  // Two drives of eight channels of 32-sector pages, so that a page set is two chunks: one
  // behind a bridge (vendor mode on) on kWideBridge, one of the maker's USB devices on kWideUsb.
  struct WideDrives {
    std::shared_ptr<sim::SimDrive> bridge;
    std::shared_ptr<sim::SimDrive> usb;
  };
  WideDrives PlugWideDrives() {
    const sim::HubId hub = station_.AddRootHub(2);
    WideDrives wide;
    for (const bool usb : {false, true}) {
      sim::SimDriveConfig config = DriveConfig(
          usb ? sim::FrontEndKind::MakerUsb : sim::FrontEndKind::SataBridge, usb ? "R10X" : "k704");
      config.flash.channels = kWide;
      config.flash.sectorsPerPage = kWideSectors;
      const int hubPort = usb ? 2 : 1;
      (usb ? wide.usb : wide.bridge) = station_.Plug(hub, hubPort, config);
      const int port = usb ? kWideUsb : kWideBridge;
      st_->SetRoute(port, {station_.DevicePath(hub, hubPort), uint8_t(usb)});
      st_->RunContext(port).Flash.Channels = kWide;
      st_->RunContext(port).Flash.SectorsPerPage = kWideSectors;
    }
    wide.bridge->SetVendorMode(true);
    return wide;
  }

  // Loads a stand-in program as the program loader does (enable, write, jump) and starts it.
  void StartProgram(int port, std::string_view magic) {
    const Bytes image = sim::BuildStandInProgramImage(magic, "120044", "08CB");
    ASSERT_TRUE(VA_EnableVendorCmd(port, 11));
    for (size_t offset = 0; offset < image.size(); offset += 65'536)
      ASSERT_TRUE(VA_WriteCodeToMem(port, std::span(image).subspan(offset, 65'536), 128,
                                    static_cast<uint32_t>(offset)));
    ASSERT_TRUE(VA_JumpToPRAM(port));
    const auto expected =
        magic == "GDP_" ? sim::RunningKind::DiagnosticProgram : sim::RunningKind::TestProgram;
    ASSERT_EQ(Running(port), expected);
  }
  sim::RunningKind Running(int port) {
    return Drive(port).WithState([](sim::SimDriveState& s) { return s.controller.Running(); });
  }
  std::vector<sim::TaskStart> TasksStarted(int port) {
    return Drive(port).WithState([](sim::SimDriveState& s) {
      auto* program = s.controller.RunningAs<sim::DiagnosticProgram>();
      return program ? program->Started() : std::vector<sim::TaskStart>{};
    });
  }
  uint64_t SleptSince(uint64_t before) { return platform_.clock.TotalSleptMs() - before; }

  ScopedStation st_;
  sim::SimStation station_;
  platform::TestPlatform platform_{&station_};
  std::shared_ptr<sim::SimDrive> bridge_;
  std::shared_ptr<sim::SimDrive> usb_;
};

TEST_F(VendorOpsSimTest, EnableVendorCmdAndJump) {
  ASSERT_TRUE(VA_SetVendorMode(kBridgePort, true));
  EXPECT_TRUE(bridge_->VendorMode());
  EXPECT_TRUE(VA_SetVendorMode(kBridgePort, false));
  EXPECT_FALSE(bridge_->VendorMode());

  bridge_->SetVendorMode(true);
  for (const int port : {kBridgePort, kUsbPort}) {
    EXPECT_TRUE(VA_EnableVendorCmd(port, 11)) << port;
    EXPECT_TRUE(VA_JumpToPRAM(port)) << port;
    Drive(port).WithState([&](sim::SimDriveState& s) {
      EXPECT_EQ(s.controller.LastEnableMode(), 11) << port;
      EXPECT_EQ(s.controller.JumpCount(), 1u) << port;
    });
  }
  EXPECT_TRUE(bridge_->VendorMode());
  EXPECT_EQ(platform_.clock.TotalSleptMs(), 4 * 500u);
}

TEST_F(VendorOpsSimTest, CodeMemoryRoundTrip) {
  bridge_->SetVendorMode(true);
  for (const int port : {kBridgePort, kUsbPort}) {
    const Bytes code = Pattern(8 * 512, static_cast<uint8_t>(port + 3));
    EXPECT_TRUE(VA_WriteCodeToMem(port, code, 8, 0x1000)) << port;
    Bytes back(8 * 512);
    EXPECT_TRUE(VA_ReadCodeFromMem(port, back, 8, 0x1000)) << port;
    EXPECT_EQ(back, code) << port;
    Bytes ram(8 * 512);
    Drive(port).WithState(
        [&](sim::SimDriveState& s) { EXPECT_TRUE(s.controller.ReadMemory(3, 0x40001000, ram)); });
    EXPECT_EQ(ram, code) << port;
  }
}

TEST_F(VendorOpsSimTest, PageSetWrittenAndReadBack) {
  bridge_->SetVendorMode(true);
  for (const int port : {kBridgePort, kUsbPort}) {
    for (const uint16_t block : {4, 5}) {  // both planes
      const Bytes set = Pattern(kPageSet, static_cast<uint8_t>(block + port));
      ASSERT_TRUE(VA_EraseBlock(port, kChannels, 1, block));
      ASSERT_TRUE(VA_WriteFlashPages(port, kChannels, 1, block, 3, 2, 0, set, 64, 16));
      Bytes back(kPageSet, 0x5C);
      ASSERT_EQ(VA_ReadFlashPages(port, kChannels, 1, block, 3, 2, 0, back, 16, false), 1);
      EXPECT_EQ(back, set) << port << " block " << block;
      for (uint8_t c = 0; c < kChannels; ++c)
        EXPECT_TRUE(std::equal(set.begin() + c * kSlot, set.begin() + (c + 1) * kSlot,
                               Drive(port).ReadFlashPage({c, 1, block, 3}).begin()))
            << port << " channel " << int(c);
    }
  }
  // The bridge drive got one masked chunk per write, in the block's plane.
  std::vector<Bytes> writes;
  for (const auto& p : BridgePackets(*bridge_))
    if (p[2] == 0x8A) writes.push_back(p);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0][16], 0x0F);
  EXPECT_EQ(Be32(writes[0], 12), 0u);
  EXPECT_EQ(writes[1][16], 0x0F);
  EXPECT_EQ(Be32(writes[1], 12), 65'536u);
}

TEST_F(VendorOpsSimTest, TwoChunkWriteCarriesItsMasks) {
  bridge_->SetVendorMode(true);
  const Bytes data = Pattern(256 * 512, 7);
  ASSERT_TRUE(VA_EraseBlock(kBridgePort, kChannels, 0, 9));
  ASSERT_TRUE(VA_WriteFlashPages(kBridgePort, kChannels, 0, 9, 0, 2, 0, data, 256, 16));
  std::vector<Bytes> writes;
  for (const auto& p : BridgePackets(*bridge_))
    if (p[2] == 0x8A) writes.push_back(p);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0][16], 0xFF);
  EXPECT_EQ(Be32(writes[0], 12), 65'536u);
  EXPECT_EQ(writes[1][16], 0x00);  // slots 8..15 have no bit
  EXPECT_EQ(Be32(writes[1], 12), 131'072u);
  for (const auto& w : writes) EXPECT_EQ(Be32(w, 5) >> 16, 9u);  // same block, same page 0
  for (const auto& w : writes) EXPECT_EQ((w[7] << 8) | w[8], 0);

  // The first page set of the call is what the drive stored.
  Bytes back(kPageSet);
  ASSERT_EQ(VA_ReadFlashPages(kBridgePort, kChannels, 0, 9, 0, 2, 0, back, 16, false), 1);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
}

// Eight channels of 32-sector pages: a page set is 256 sectors, two chunks. Behind the bridge
// each chunk carries its offset and mask; the maker's USB device would get neither, so there the
// write is refused before anything is sent.
TEST_F(VendorOpsSimTest, EightChannelPageSetNeedsTheSataCommandPath) {
  const WideDrives wide = PlugWideDrives();
  const Bytes set = Pattern(kWideSet, 0x21);

  ASSERT_TRUE(VA_WriteFlashPages(kWideBridge, kWide, 0, 2, 1, 2, 0, set, 256, 0));
  std::vector<Bytes> writes;
  for (const auto& p : BridgePackets(*wide.bridge))
    if (p[2] == 0x8A) writes.push_back(p);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0][16], 0x0F);
  EXPECT_EQ(writes[1][16], 0xF0);
  EXPECT_EQ(Be32(writes[1], 12), 128u * 512);
  for (uint8_t c = 0; c < kWide; ++c)
    EXPECT_TRUE(std::equal(set.begin() + c * kWideSlot, set.begin() + (c + 1) * kWideSlot,
                           wide.bridge->ReadFlashPage({c, 0, 2, 1}).begin()))
        << "channel " << int(c);

  wide.usb->ClearLog();
  EXPECT_FALSE(VA_WriteFlashPages(kWideUsb, kWide, 0, 2, 1, 2, 0, set, 256, 0));
  EXPECT_TRUE(platform_.debug.Contains("FAILED(VA_WriteFlashPages)\r\n"));
  EXPECT_TRUE(wide.usb->LoggedCalls().empty());
  EXPECT_EQ(wide.usb->ReadFlashPage({0, 0, 2, 1}), Bytes(kWideSlot, 0xFF));  // still erased
  // A transfer of one chunk still goes through on that path.
  EXPECT_TRUE(VA_WriteFlashPages(kWideUsb, 3, 0, 2, 1, 2, 0, set, kWideSectors, 0));
}

// The loader-page read of a whole eight-channel page set: behind the bridge both chunks arrive
// with their offsets; on the maker's USB device the second chunk would answer the first one's
// data again, so that read is refused, while a read of one chunk still works.
TEST_F(VendorOpsSimTest, EightChannelLoaderPagesNeedTheSataCommandPath) {
  const WideDrives wide = PlugWideDrives();
  const Bytes set = Pattern(kWideSet, 0x35);
  ASSERT_TRUE(VA_WriteFlashPages(kWideBridge, kWide, 0, 6, 0, 2, 0, set, 256, 0));
  for (uint8_t c = 0; c < kWide; ++c)  // one chunk per channel on the USB path
    ASSERT_TRUE(VA_WriteFlashPages(kWideUsb, c, 0, 6, 0, 2, 0,
                                   std::span(set).subspan(c * kWideSlot, kWideSlot), kWideSectors,
                                   0));

  Bytes buffer(kLoaderReadClearBytes, 0x5C);
  EXPECT_EQ(VA_ReadLoaderBlockPages(kWideBridge, 0, 6, 6, 0, 2, 0, buffer, 256), 1);
  EXPECT_TRUE(std::equal(set.begin(), set.end(), buffer.begin()));
  std::vector<uint32_t> offsets;
  for (const auto& p : BridgePackets(*wide.bridge))
    if (p[2] == 0x04) offsets.push_back(Be32(p, 12));
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 128 * 512}));

  wide.usb->ClearLog();
  std::fill(buffer.begin(), buffer.end(), 0x5C);
  EXPECT_EQ(VA_ReadLoaderBlockPages(kWideUsb, 0, 6, 6, 0, 2, 0, buffer, 256), 0);
  EXPECT_TRUE(platform_.debug.Contains("FAILED(VA_ReadLoaderBlockPages)\r\n"));
  EXPECT_TRUE(wide.usb->LoggedCalls().empty());
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return !b; }));

  std::fill(buffer.begin(), buffer.end(), 0x5C);
  EXPECT_EQ(VA_ReadLoaderBlockPages(kWideUsb, 0, 6, 6, 0, 2, 0, buffer, 128), 1);
  EXPECT_TRUE(std::equal(set.begin(), set.begin() + 128 * 512, buffer.begin()));
  EXPECT_TRUE(std::all_of(buffer.begin() + 128 * 512, buffer.end(), [](uint8_t b) { return !b; }));
}

TEST_F(VendorOpsSimTest, OneChannelPageAndItsPlaceInThePageSet) {
  bridge_->SetVendorMode(true);
  const Bytes page = Pattern(kSlot, 0x42);
  ASSERT_TRUE(VA_EraseBlock(kBridgePort, 2, 0, 6));
  ASSERT_TRUE(VA_WriteFlashPages(kBridgePort, 2, 0, 6, 1, 2, 0, page, 16, 16));
  EXPECT_EQ(bridge_->ReadFlashPage({2, 0, 6, 1}), page);
  EXPECT_EQ(bridge_->ReadFlashPage({1, 0, 6, 1}), Bytes(kSlot, 0xFF));

  Bytes set(kPageSet, 0x5C);
  ASSERT_EQ(VA_ReadFlashPages(kBridgePort, 2, 0, 6, 1, 2, 0, set, 16, false), 1);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), set.begin() + 2 * kSlot));
  EXPECT_EQ(set[0], 0x5C);
}

TEST_F(VendorOpsSimTest, FailedPageReadAndErase) {
  bridge_->SetVendorMode(true);
  const Bytes set = Pattern(kPageSet, 1);
  ASSERT_TRUE(VA_WriteFlashPages(kBridgePort, kChannels, 0, 2, 0, 2, 0, set, 64, 16));
  ASSERT_TRUE(VA_EraseBlock(kBridgePort, kChannels, 0, 2));
  Bytes back(kPageSet);
  ASSERT_EQ(VA_ReadFlashPages(kBridgePort, kChannels, 0, 2, 0, 2, 0, back, 16, false), 1);
  EXPECT_EQ(back, Bytes(kPageSet, 0xFF));

  bridge_->AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnSubOpcode(0x89)));
  bridge_->ClearLog();
  EXPECT_EQ(VA_ReadFlashPages(kBridgePort, kChannels, 0, 2, 0, 2, 0, back, 16, false), 0);
  EXPECT_EQ(BridgePackets(*bridge_).size(), 1u);  // nothing after the first failed channel
}

TEST_F(VendorOpsSimTest, RegistersFlashIdAndControllerInformation) {
  bridge_->SetVendorMode(true);
  for (const int port : {kBridgePort, kUsbPort}) {
    EXPECT_TRUE(VA_WriteRegister(port, 0xB001041F, 0x5A));
    uint8_t value = 0;
    EXPECT_TRUE(VA_ReadRegister(port, 0xB001041F, value));
    EXPECT_EQ(value, 0x5A);

    Bytes id(512);
    EXPECT_TRUE(VA_ReadFlashId(port, 1, 1, id, 1));
    const auto expected = Drive(port).Config().controller.flashId;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), id.begin()));

    Bytes info(kControllerInfoBytes + 8, 0x5C);
    EXPECT_TRUE(VA_GetControllerInfo(port, info));
    const Bytes pattern = Pattern(kControllerInfoBytes, 0x31);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), info.begin()));
    EXPECT_EQ(info.back(), 0x5C);
  }
}

TEST_F(VendorOpsSimTest, DiagnosticProgramTasksAndStatusPolling) {
  bridge_->SetVendorMode(true);
  struct Case {
    const char* name;
    int kind;
    bool wait;
    bool result;
    uint8_t status;
    uint64_t sleptMs;
  };
  const Case cases[] = {
      {"kind 1 busy at the first poll, no wait", 1, false, false, 0xAA, 30 + 3'000},
      {"kind 1 busy four polls, waited", 1, true, true, 14, 30 + 4 * 3'000},
      {"kind 3 done at once", 3, false, true, 10, 30},
      {"kind 4 ends with its failure status", 4, true, true, 0x33, 30},
      {"kind 5 busy for one poll", 5, true, true, 23, 30 + 3'000},
  };
  for (const int port : {kBridgePort, kUsbPort}) {
    for (const Case& c : cases) {
      StartProgram(port, "GDP_");
      const uint64_t before = platform_.clock.TotalSleptMs();
      uint8_t status = 0;
      EXPECT_EQ(VA_GDP_ExecProg(port, c.kind, 0x12, status, c.wait), c.result)
          << c.name << " port " << port;
      EXPECT_EQ(status, c.status) << c.name << " port " << port;
      EXPECT_EQ(SleptSince(before), c.sleptMs) << c.name << " port " << port;
      const auto started = TasksStarted(port);
      ASSERT_EQ(started.size(), 1u) << c.name;
      EXPECT_EQ(started[0].kind, c.kind) << c.name;
      EXPECT_EQ(started[0].option, 0x12) << c.name;
    }
  }
}

TEST_F(VendorOpsSimTest, MissingEchoWhilePolling) {
  bridge_->SetVendorMode(true);
  StartProgram(kBridgePort, "GDP_");
  bridge_->AddFault(sim::Fault(sim::FaultKind::MissingEcho, sim::OnSubOpcode(0x00)));
  uint8_t status = 0;
  EXPECT_FALSE(VA_GDP_ExecProg(kBridgePort, 3, 0, status, true));
  EXPECT_TRUE(platform_.debug.Contains("Function = VA_GDP_ExecProg, Line = 131, nRet = 3\r\n"));
  EXPECT_TRUE(platform_.debug.Contains("FAILED(VA_GDP_ExecProg)\r\n"));
}

TEST_F(VendorOpsSimTest, BusTestInBothModes) {
  bridge_->SetVendorMode(true);
  for (const int port : {kBridgePort, kUsbPort}) {
    StartProgram(port, "TST_");
    Bytes buffer(kTestBufferBytes);
    EXPECT_TRUE(VA_TST_BusTest(port, buffer, 0)) << port;
    // Mode 1's memory answers one word with a flipped bit: its first round fails.
    Drive(port).ClearLog();
    EXPECT_FALSE(VA_TST_BusTest(port, buffer, 1)) << port;
    size_t writes = 0;
    size_t reads = 0;
    for (const auto& call : Drive(port).LoggedCalls()) {
      const bool usbPacket = !call.cdb.empty() && call.cdb[0] == 0xFF;
      const bool packetSector = call.cdb.size() == 12 && call.cdb[0] == 0xA1 &&
                                call.cdb[5] == 0xFF && call.dataOut.size() >= 3;
      const uint8_t sub = usbPacket ? call.cdb[2] : packetSector ? call.dataOut[2] : 0;
      writes += sub == 0x24;
      reads += sub == 0x23;
    }
    EXPECT_EQ(writes, 1u) << port;
    EXPECT_EQ(reads, 1u) << port;
  }
}

TEST_F(VendorOpsSimTest, TestProgramDiagnostics) {
  bridge_->SetVendorMode(true);
  for (const int port : {kBridgePort, kUsbPort}) {
    StartProgram(port, "TST_");
    uint8_t result = 0;
    EXPECT_EQ(VA_FlashDiagnostic(port, 1, 0x0010, result), 1) << port;
    EXPECT_EQ(result, 0xFF) << port;
    EXPECT_EQ(VA_FlashDiagnostic(port, 2, 0x0010, result), 0) << port;
    EXPECT_EQ(result, 7) << port;

    // The DRAM diagnostic, then the test program's return: two busy polls, then done.
    const Bytes parameters(512, 0);
    ASSERT_TRUE(VA_DramDiagnostic(port, parameters, 0x80000000, 0x00400000)) << port;
    const uint64_t before = platform_.clock.TotalSleptMs();
    uint8_t status = 0;
    EXPECT_TRUE(VA_ST_WaitReturn(port, status, true)) << port;
    EXPECT_EQ(status, sim::kDramDiagnosticDone) << port;
    EXPECT_EQ(SleptSince(before), 2 * 3'000u) << port;
    Drive(port).WithState([&](sim::SimDriveState& s) {
      const auto& calls = s.controller.RunningAs<sim::TestProgram>()->DramDiagnostics();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].start, 0x80000000u);
      EXPECT_EQ(calls[0].length, 0x00400000u);
    });
  }
}

TEST_F(VendorOpsSimTest, DiagnosticProgramPageReads) {
  bridge_->SetVendorMode(true);
  StartProgram(kBridgePort, "GDP_");
  const Bytes set = Pattern(kPageSet, 0x21);
  ASSERT_TRUE(VA_EraseBlock(kBridgePort, kChannels, 1, 11));
  ASSERT_TRUE(VA_WriteFlashPages(kBridgePort, kChannels, 1, 11, 2, 2, 0, set, 64, 16));
  Bytes back(kPageSet);
  ASSERT_EQ(VA_ReadFlashPages(kBridgePort, kChannels, 1, 11, 2, 2, 0, back, 16, true), 1);
  EXPECT_EQ(back, set);

  // The raw read of one channel: its codewords, each 1,024 page bytes, 4 erased spare bytes
  // and the 42 parity bytes of ECC mode 2; erased bytes after the last codeword.
  constexpr size_t kCodeword = 1024 + 4 + 42;
  const size_t codewords = kSlot / 1024;
  Bytes raw((codewords * kCodeword + 511) / 512 * 512 + 512, 0x5C);
  ASSERT_EQ(VA_ReadFlashPagesRaw(kBridgePort, 3, 1, 11, 2, 2, 0, raw, raw.size() / 512, 16), 1);
  for (size_t c = 0; c < codewords; ++c) {
    const auto at = raw.begin() + static_cast<std::ptrdiff_t>(c * kCodeword);
    EXPECT_TRUE(std::equal(at, at + 1024, set.begin() + 3 * kSlot + c * 1024)) << c;
    EXPECT_EQ(Bytes(at + 1024, at + 1028), Bytes(4, 0xFF)) << c;
  }
  EXPECT_TRUE(std::all_of(raw.begin() + codewords * kCodeword, raw.end(),
                          [](uint8_t b) { return b == 0xFF; }));
}

// The diagnostic program refuses a raw read it cannot lay out or of a page the flash lacks; on
// both command paths that refusal is a failed read, never the caller's buffer passed off as data.
TEST_F(VendorOpsSimTest, RefusedRawPageReadFailsOnBothPaths) {
  bridge_->SetVendorMode(true);
  const struct {
    const char* name;
    uint8_t ce;
    uint8_t eccMode;
  } cases[] = {{"ECC mode without a raw layout", 1, 7}, {"chip enable the drive lacks", 5, 2}};
  for (const int port : {kBridgePort, kUsbPort}) {
    StartProgram(port, "GDP_");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", port " + std::to_string(port));
      Drive(port).ClearLog();
      Bytes raw(18 * 512, 0x5C);
      EXPECT_EQ(VA_ReadFlashPagesRaw(port, 3, c.ce, 11, 2, c.eccMode, 4, raw, 18, 16), 0);
      // The one raw read packet: FF, the path's form byte, 09, then the flash address with
      // the ECC mode and the buffer offset of channel 3.
      const Bytes expected = {0xFF, uint8_t(port == kUsbPort ? 0x04 : 0xE5),
                              0x09, 3,
                              c.ce, 0,
                              11,   0,
                              2,    c.eccMode,
                              4,    16,
                              0x00, 0x01,
                              0x80, 0x00};
      const auto calls = Drive(port).LoggedCalls();
      if (port == kUsbPort) {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].cdb, Bytes(expected.begin(), expected.begin() + 12));
        EXPECT_EQ(calls[0].dataLength, 18u * 512);
      } else {
        // Packet sector, then the data phase the drive aborts.
        const std::vector<Bytes> packets = BridgePackets(*bridge_);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(Bytes(packets[0].begin(), packets[0].begin() + 16), expected);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].direction, platform::DataDirection::In);
        EXPECT_EQ(calls[1].dataLength, 18u * 512);
      }
    }
  }
}

TEST_F(VendorOpsSimTest, DiagnosticProgramWrappers) {
  bridge_->SetVendorMode(true);
  StartProgram(kBridgePort, "GDP_");
  Bytes list(512);
  ASSERT_TRUE(VA_GDP_ReadLoaderBlockList(kBridgePort, list, 1));
  EXPECT_EQ(Bytes(list.begin(), list.begin() + 10), (Bytes{8, 0, 9, 0, 10, 0, 11, 0, 0xFF, 0xFF}));

  Bytes info(512);
  ASSERT_TRUE(VA_GDP_ReadFlashInfo(kBridgePort, info, 1));
  EXPECT_EQ(info[7], kChannels);

  const Bytes smart = Pattern(512, 0x19);
  ASSERT_TRUE(VA_GDP_WriteSmartInfo(kBridgePort, smart, 1));
  const Bytes counts = Pattern(1024, 0x44);
  ASSERT_TRUE(VA_GDP_WriteEraseCount(kBridgePort, counts, 2, 1, 0));
  bridge_->WithState([&](sim::SimDriveState& s) {
    EXPECT_EQ(s.controller.Store().smartInfo, smart);
    const auto table = s.controller.Store().eraseCounts.find({1, 0});
    ASSERT_NE(table, s.controller.Store().eraseCounts.end());
    EXPECT_EQ(table->second, counts);
  });

  Bytes result(4 * 512, 0x5C);
  EXPECT_TRUE(VA_GDP_ReadResult(kBridgePort, result));
  Bytes onfi(512);
  EXPECT_TRUE(VA_GDP_ReadOnfiParamPage(kBridgePort, onfi));
}

TEST_F(VendorOpsSimTest, LoaderBlockPagesThroughTheFirmware) {
  bridge_->SetVendorMode(true);
  ASSERT_EQ(Running(kBridgePort), sim::RunningKind::Firmware);
  const Bytes set = Pattern(kPageSet, 0x63);
  ASSERT_TRUE(VA_EraseBlock(kBridgePort, kChannels, 0, 13));
  ASSERT_TRUE(VA_WriteFlashPages(kBridgePort, kChannels, 0, 13, 0, 2, 0, set, 64, 16));

  // A buffer smaller than 128 KB: the page set, then zeros up to its end.
  Bytes buffer(kPageSet + 3'000, 0x5C);
  EXPECT_EQ(VA_ReadLoaderBlockPages(kBridgePort, 0, 13, 13, 0, 2, 0, buffer, 64), 1);
  EXPECT_TRUE(std::equal(set.begin(), set.end(), buffer.begin()));
  EXPECT_TRUE(std::all_of(buffer.begin() + kPageSet, buffer.end(), [](uint8_t b) { return !b; }));
}

}  // namespace
}  // namespace kx
