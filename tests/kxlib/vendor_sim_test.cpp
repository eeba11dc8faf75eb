// The command builders against the simulated station: a drive behind a USB-to-SATA bridge and
// one of the maker's own USB devices, each on its own station port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "kxlib/bridge_chip.h"
#include "kxlib/station.h"
#include "kxlib/vendor_commands.h"
#include "platform/testing/test_platform.h"
#include "sim/sim_station.h"
#include "support/patterns.h"

namespace kx {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::FaultKind;
using sim::FaultRule;
using sim::FrontEndKind;
using sim::SimDriveConfig;

// Station port numbers, not hub ports: SetUp maps them to hub ports 1 and 2.
constexpr int kBridgePort = 0;
constexpr int kUsbPort = 1;
// The SET FEATURES subcommand that switches vendor mode; the value sent with it decides, 'K' for
// on and 'X' for off.
constexpr uint8_t kSetFeaturesVendorMode = 0xDC;
constexpr uint32_t kRegister = 0xB0005040;
constexpr uint32_t kProgramRam = 0x40000000;

const Bytes kFlashId = {0x98, 0x3A, 0x94, 0x93, 0x76, 0x51};

using kx::testing::Pattern;

// The page set tests depend on these numbers: 16 sectors of 512 bytes make the 8192 bytes of
// kPageBytes, and 4 channels make kAllChannels 4. A change here must be repeated there.
sim::FlashGeometry Geometry() {
  sim::FlashGeometry g;
  g.channels = 4;
  g.chipEnables = 2;
  g.blocks = 64;
  g.pagesPerBlock = 32;
  g.sectorsPerPage = 16;  // 8 KB pages
  return g;
}

// Both drives get the same flash, controller data and size and differ just in front end and chip
// ID. This lets the tests run one set of expectations on both ports and compare their SMART data.
SimDriveConfig DriveConfig(FrontEndKind frontEnd, const char* chipId) {
  SimDriveConfig config;
  config.frontEnd = frontEnd;
  config.inquiry.chipId = sim::ChipId(chipId);
  config.flash = Geometry();
  config.controller.flashId = kFlashId;
  // A preset value, so that a register read can be checked without a write before it.
  config.controller.registers[0xB0000010] = 0x3C;
  config.controller.info = Pattern(104, 0x61);
  // The largest address set in these tests is 0x1122334455, which fits below 0x2000000000. The
  // size also exceeds 32 bits, which the READ CAPACITY check relies on.
  config.userSectors = 0x2000000000;  // room for a 40-bit maximum address
  return config;
}

// Runs the real command builders against two simulated drives. SetUp finds each drive's command
// path from its chip, and a test can then look inside a drive with WithState or at its logged
// calls, without going through the builders it is testing.
class VendorSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const sim::HubId hub = station_.AddRootHub(4);
    bridge_ = station_.Plug(hub, 1, DriveConfig(FrontEndKind::SataBridge, "k704"));
    usb_ = station_.Plug(hub, 2, DriveConfig(FrontEndKind::MakerUsb, "R10X"));
    // The port matching's way: ask on the USB command path, then choose by the chip.
    for (const auto& [port, hubPort] : {std::pair{kBridgePort, 1}, std::pair{kUsbPort, 2}}) {
      const std::string path = station_.DevicePath(hub, hubPort);
      // The chip query needs the USB command path, so the route starts with flag 1 for both drives
      // and gets its final value after the answer.
      st_->SetRoute(port, {path, 1});
      const BridgeType type = GetBridgeChipType(port);
      // The bridge answers type 7 and gets flag 0. The maker's device answers 10, which is
      // kBridgeUsbCommandPath, and keeps flag 1.
      st_->SetRoute(port, {path, uint8_t(type == kBridgeUsbCommandPath ? 1 : 0), 0, type});
    }
  }

  sim::SimDrive& Drive(int port) { return port == kBridgePort ? *bridge_ : *usb_; }

  // Vendor mode on the SATA drive (the maker's USB device is always in it).
  void EnterVendorMode() {
    // The ASSERT macros return from the function they stand in, so this helper has to return void.
    ASSERT_EQ(VC_STD_SetFeatures(kBridgePort, kSetFeaturesVendorMode, 'K'), VcResult::Success);
    ASSERT_TRUE(bridge_->VendorMode());
  }

  ScopedStation st_;
  sim::SimStation station_;
  // Takes the address of station_, which must therefore be declared before it.
  platform::TestPlatform platform_{&station_};
  std::shared_ptr<sim::SimDrive> bridge_;
  std::shared_ptr<sim::SimDrive> usb_;
};

TEST_F(VendorSimTest, ChipIdentificationChoosesTheCommandPath) {
  EXPECT_EQ(st_->Route(kBridgePort)->UsbCmdPath, 0);
  EXPECT_EQ(st_->Route(kBridgePort)->Bridge, 7);
  EXPECT_EQ(st_->Route(kUsbPort)->UsbCmdPath, 1);
  // SetUp left this port on the bridge path, so the flag goes back to 1 before the chip is asked
  // again.
  st_->SetRoute(kBridgePort, {st_->Route(kBridgePort)->DevicePath, 1});
  EXPECT_EQ(GetBridgeChipType(kBridgePort), 7);
  EXPECT_TRUE(IsSupportedBridgeType(GetBridgeChipType(kBridgePort)));
  EXPECT_EQ(GetBridgeChipType(kUsbPort), 10);

  // The bridge keeps the value of its own command.
  EXPECT_TRUE(VC_BridgeCmd32(kBridgePort, 1));
  const auto values =
      bridge_->WithState([](sim::SimDriveState& s) { return s.bridge.command32Values; });
  EXPECT_EQ(values, Bytes{1});
}

TEST_F(VendorSimTest, VendorModeSwitchesOnlyTheBridgeDrive) {
  uint8_t value = 0x77;
  // Vendor mode off: the drive aborts the packet sector, so the read is never sent.
  bridge_->ClearLog();
  // Failed already at the packet sector: one logged call, and the caller's value stays 0x77.
  EXPECT_EQ(VC_SYS_ReadRegister(kBridgePort, kRegister, value), VcResult::Failed);
  EXPECT_EQ(bridge_->LoggedCalls().size(), 1u);
  EXPECT_EQ(value, 0x77);
  EnterVendorMode();
  EXPECT_EQ(VC_SYS_ReadRegister(kBridgePort, kRegister, value), VcResult::Success);
  EXPECT_EQ(VC_STD_SetFeatures(kBridgePort, kSetFeaturesVendorMode, 'X'), VcResult::Success);
  EXPECT_FALSE(bridge_->VendorMode());

  // Nothing reaches the maker's USB device, which is always in vendor mode.
  usb_->ClearLog();
  // Success on the USB command path does not mean that the device answered; the empty log shows
  // that nothing was sent.
  EXPECT_EQ(VC_STD_SetFeatures(kUsbPort, kSetFeaturesVendorMode, 'K'), VcResult::Success);
  EXPECT_TRUE(usb_->LoggedCalls().empty());
}

TEST_F(VendorSimTest, RegistersOnBothPaths) {
  EnterVendorMode();
  for (const uint8_t mode : {2, 1, 0}) {  // every vendor transfer kind of the bridge
    for (const int port : {kBridgePort, kUsbPort}) {
      st_->RunContext(port).TransferMode = mode;
      SCOPED_TRACE("port " + std::to_string(port) + ", transfer mode " + std::to_string(mode));
      // Gives each port a new value in each pass: the bridge gets 0x52, 0x51, 0x50 and the USB
      // device 0x53, 0x52, 0x51. A write that does nothing would leave the previous pass's value
      // and fail the check.
      const uint8_t written = static_cast<uint8_t>(0x50 + mode + port);
      EXPECT_EQ(VC_SYS_WriteRegister(port, kRegister, written), VcResult::Success);
      // Looks at the register inside the drive, so a write and a read that are wrong in the same
      // way cannot hide each other.
      EXPECT_EQ(Drive(port).Register(kRegister), written);
      uint8_t value = 0;
      EXPECT_EQ(VC_SYS_ReadRegister(port, kRegister, value), VcResult::Success);
      EXPECT_EQ(value, written);
      EXPECT_EQ(VC_SYS_ReadRegister(port, 0xB0000010, value), VcResult::Success);
      EXPECT_EQ(value, 0x3C);  // preset
    }
  }
}

TEST_F(VendorSimTest, BridgeRegisterReadIsPacketSectorThenReplySector) {
  EnterVendorMode();
  // Drops the calls of SetUp and EnterVendorMode, which would otherwise be counted below.
  bridge_->ClearLog();
  uint8_t value = 0;
  ASSERT_EQ(VC_SYS_ReadRegister(kBridgePort, kRegister, value), VcResult::Success);
  const auto log = bridge_->LoggedCalls();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].cdb, (Bytes{0xA1, 0x16, 0x03, 0x00, 0x01, 0xFF, 0x34, 0x12, 0xE0, 0x88, 0, 0}));
  ASSERT_EQ(log[0].dataOut.size(), 512u);
  // The register address 0xB0005040 stands big-endian in bytes 3 to 6, after 0xFF, the bridge form
  // byte 0xE5 and the sub-opcode 0x84.
  EXPECT_EQ(Bytes(log[0].dataOut.begin(), log[0].dataOut.begin() + 8),
            (Bytes{0xFF, 0xE5, 0x84, 0xB0, 0x00, 0x50, 0x40, 0x00}));
  EXPECT_EQ(log[1].cdb, (Bytes{0xA1, 0x14, 0x0B, 0x00, 0x01, 0x84, 0x34, 0x12, 0xE0, 0x86, 0, 0}));
  EXPECT_EQ(log[1].dataLength, 512u);

  usb_->ClearLog();
  ASSERT_EQ(VC_SYS_ReadRegister(kUsbPort, kRegister, value), VcResult::Success);
  ASSERT_EQ(usb_->LoggedCalls().size(), 1u);
  // The same request fits into the command block itself, so one call carries both the packet and
  // the reply.
  EXPECT_EQ(usb_->LoggedCalls()[0].cdb,
            (Bytes{0xFF, 0x04, 0x84, 0xB0, 0x00, 0x50, 0x40, 0, 0, 0, 0, 0}));
}

TEST_F(VendorSimTest, MissingEchoAndFailedCalls) {
  EnterVendorMode();
  // Puts a known value, 0x21, into the register from inside the drive, so no vendor command is
  // used up before the fault is armed.
  bridge_->WithState([](sim::SimDriveState& s) {
    s.controller.SetRegister(kRegister, 0x21);
    return 0;
  });
  FaultRule noEcho;
  noEcho.kind = FaultKind::MissingEcho;
  noEcho.match = sim::OnSubOpcode(0x84);
  bridge_->AddFault(noEcho);
  uint8_t value = 0x77;
  // NoEcho differs from Failed: the calls went through, but the reply did not carry the expected
  // echo. The data is then not handed on, and value keeps 0x77.
  EXPECT_EQ(VC_SYS_ReadRegister(kBridgePort, kRegister, value), VcResult::NoEcho);
  EXPECT_EQ(value, 0x77);
  // The fault has been used up by the read before, so the same read now works and shows that a
  // missing echo leaves no lasting state.
  EXPECT_EQ(VC_SYS_ReadRegister(kBridgePort, kRegister, value), VcResult::Success);
  EXPECT_EQ(value, 0x21);

  // A failed packet sector: Failed, and no data phase follows.
  FaultRule failed;
  failed.kind = FaultKind::CallFailed;
  failed.match = sim::OnSubOpcode(0x84);
  bridge_->AddFault(failed);
  bridge_->ClearLog();
  EXPECT_EQ(VC_SYS_ReadRegister(kBridgePort, kRegister, value), VcResult::Failed);
  // The rule matches the sub-opcode inside the packet sector, so it strikes at the first of the
  // two calls and the reply sector is not requested.
  EXPECT_EQ(bridge_->LoggedCalls().size(), 1u);
  EXPECT_TRUE(platform_.debug.Contains("FAILED(VC_SATA_WriteCmd)"));

  usb_->AddFault(failed);
  EXPECT_EQ(VC_SYS_ReadRegister(kUsbPort, kRegister, value), VcResult::Failed);
}

TEST_F(VendorSimTest, ControllerMemoryRoundTrips) {
  EnterVendorMode();
  for (const int port : {kBridgePort, kUsbPort}) {
    SCOPED_TRACE(port);
    // Program RAM and the 4 KB configuration page at address 0.
    for (const uint32_t address : {kProgramRam + 0x200, 0u}) {
      // Eight sectors are 4096 bytes, which covers the configuration page exactly.
      const Bytes code = Pattern(8 * 512, static_cast<uint8_t>(address + port));
      EXPECT_EQ(VC_SYS_WriteCodeToMem(port, 3, address, code, 8), VcResult::Success);
      Bytes back(8 * 512, 0);
      EXPECT_EQ(VC_SYS_ReadCodeFromMem(port, 3, address, back, 8), VcResult::Success);
      EXPECT_EQ(back, code);
      // Compares with the controller's own memory as well, since a wrong address used by both
      // write and read would still round-trip. ReadMemory must succeed before the contents count.
      EXPECT_TRUE(Drive(port).WithState([&](sim::SimDriveState& s) {
        Bytes inside(code.size());
        return s.controller.ReadMemory(3, address, inside) && inside == code;
      }));
    }
  }
}

TEST_F(VendorSimTest, ControllerInfoAndFlashId) {
  EnterVendorMode();
  bridge_->WithState([](sim::SimDriveState& s) {
    // Gives position (1, 1) of the bridge drive its own ID. The read of (0, 0) must still return
    // kFlashId, which shows that the two position arguments reach the drive.
    s.controller.SetFlashId(1, 1, Bytes{0xEC, 0xD7, 0x10, 0x95});
    return 0;
  });
  for (const int port : {kBridgePort, kUsbPort}) {
    SCOPED_TRACE(port);
    // Filled with 0xAB so that bytes the command did not write cannot pass for an ID.
    Bytes id(512, 0xAB);
    EXPECT_EQ(VC_SYS_ReadFlashId(port, 0, 0, id, 1), VcResult::Success);
    EXPECT_EQ(Bytes(id.begin(), id.begin() + kFlashId.size()), kFlashId);
    Bytes info(512, 0xAB);
    EXPECT_EQ(VC_SYS_GetControllerInfo(port, info, 1), VcResult::Success);
    EXPECT_EQ(Bytes(info.begin(), info.begin() + 104), Pattern(104, 0x61));
  }
  Bytes id(512);
  EXPECT_EQ(VC_SYS_ReadFlashId(kBridgePort, 1, 1, id, 1), VcResult::Success);
  EXPECT_EQ(Bytes(id.begin(), id.begin() + 4), (Bytes{0xEC, 0xD7, 0x10, 0x95}));
}

// A page set: one page per channel, channel c's page at c x the page size.
constexpr size_t kPageBytes = 16 * 512;
constexpr uint32_t kPageSectors = 16;
// One past the last channel number, 3: as a channel it means the whole page set, one page from
// each channel.
constexpr uint8_t kAllChannels = 4;

TEST_F(VendorSimTest, PageSetReadsBackAfterMaskedWriteAndErase) {
  EnterVendorMode();
  FlashAddress address;
  // With channel 4 a transfer covers four pages, hence 4 x 16 = 64 sectors in the calls below.
  address.Channel = kAllChannels;
  address.Ce = 1;
  address.Block = 10;
  address.Page = 3;
  address.Option3 = static_cast<uint8_t>(kPageSectors);
  const Bytes pages = Pattern(4 * kPageBytes, 0x41);

  // Only channels 0 and 2 are present in this transfer.
  ASSERT_EQ(VC_SYS_WriteFlashPages(kBridgePort, address, 0b0101, pages, 4 * kPageSectors),
            VcResult::Success);
  Bytes back(4 * kPageBytes, 0);
  ASSERT_EQ(VC_SYS_ReadFlashPage(kBridgePort, address, back, 4 * kPageSectors), VcResult::Success);
  for (size_t c = 0; c < 4; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    const Bytes page(back.begin() + c * kPageBytes, back.begin() + (c + 1) * kPageBytes);
    // Mask 0b0101 has bits 0 and 2 set, so the even channels were programmed. The buffer still
    // holds all four pages, and the masked-out ones keep their place: channel 2 lies at 2 x 8192 =
    // 16384.
    if (c % 2 == 0)
      EXPECT_EQ(page, Bytes(pages.begin() + c * kPageBytes, pages.begin() + (c + 1) * kPageBytes));
    else
      EXPECT_EQ(page, Bytes(kPageBytes, 0xFF));  // never programmed: erased
  }

  // One channel's page alone.
  FlashAddress one = address;
  one.Channel = 2;
  Bytes single(kPageBytes, 0);
  // For a single channel the page starts at offset 0 of the buffer and the count is that of one
  // page, 16 sectors.
  ASSERT_EQ(VC_SYS_ReadFlashPage(kBridgePort, one, single, kPageSectors), VcResult::Success);
  EXPECT_EQ(single, Bytes(pages.begin() + 2 * kPageBytes, pages.begin() + 3 * kPageBytes));

  // Erasing the block on every channel leaves erased pages.
  ASSERT_EQ(VC_SYS_EraseBlock(kBridgePort, kAllChannels, 1, 10), VcResult::Success);
  // The buffer still holds the pattern of channels 0 and 2 from the first read, so the 0xFF bytes
  // must really come from the drive.
  ASSERT_EQ(VC_SYS_ReadFlashPage(kBridgePort, address, back, 4 * kPageSectors), VcResult::Success);
  EXPECT_EQ(back, Bytes(back.size(), 0xFF));
}

TEST_F(VendorSimTest, PageSetRoundTripOnTheUsbPath) {
  FlashAddress address;
  address.Channel = kAllChannels;
  address.Block = 6;
  address.Page = 1;
  const Bytes pages = Pattern(4 * kPageBytes, 0x17);
  // Needs no EnterVendorMode, as the maker's device is always in it. Mask 0x0F has one bit for
  // each of the four channels.
  ASSERT_EQ(VC_SYS_WriteFlashPages(kUsbPort, address, 0x0F, pages, 4 * kPageSectors),
            VcResult::Success);
  Bytes back(4 * kPageBytes, 0);
  ASSERT_EQ(VC_SYS_ReadFlashPage(kUsbPort, address, back, 4 * kPageSectors), VcResult::Success);
  EXPECT_EQ(back, pages);
  // Reads channel 3, chip enable 0, block 6, page 1 directly in the drive. It must equal the last
  // quarter of the buffer, which proves the order of the channels and not just a matching round
  // trip.
  EXPECT_EQ(usb_->ReadFlashPage({3, 0, 6, 1}), Bytes(pages.begin() + 3 * kPageBytes, pages.end()));

  address.Page = 2;  // never written
  ASSERT_EQ(VC_SYS_ReadFlashPage(kUsbPort, address, back, 4 * kPageSectors), VcResult::Success);
  EXPECT_EQ(back, Bytes(back.size(), 0xFF));
}

TEST_F(VendorSimTest, AtaCommandsOnTheBridge) {
  Bytes identify(512, 0);
  ASSERT_EQ(VC_STD_IdentifyDevice(kBridgePort, 1, identify), VcResult::Success);
  // Byte 510 holds the signature that makes the last byte a valid checksum: the sum of the 512
  // bytes is then 0 modulo 256.
  EXPECT_EQ(identify[510], 0xA5);
  EXPECT_EQ(std::accumulate(identify.begin(), identify.end(), 0u) % 256, 0u);

  Bytes smart(512, 0);
  ASSERT_EQ(VC_STD_SmartReadData(kBridgePort, 1, smart), VcResult::Success);
  EXPECT_EQ(std::accumulate(smart.begin(), smart.end(), 0u) % 256, 0u);

  EXPECT_EQ(VC_STD_FlushCache(kBridgePort), VcResult::Success);
  EXPECT_EQ(VC_STD_Standby(kBridgePort), VcResult::Success);
  // Packs two counters into one number: one flush x 10 plus one standby is 11.
  EXPECT_EQ(bridge_->WithState([](sim::SimDriveState& s) {
    return s.ata.FlushCount() * 10 + s.ata.StandbyCount();
  }),
            11u);

  // Maximum address: SET MAX only right after READ NATIVE MAX of the same size.
  auto maxLba = [this] {
    return bridge_->WithState([](sim::SimDriveState& s) { return s.ata.MaxLba(); });
  };
  // Failed because no READ NATIVE MAX ADDRESS came just before; the same call succeeds two lines
  // further on, directly after it.
  EXPECT_EQ(VC_STD_SetMaxAddress(kBridgePort, 0x0ABCDEF0), VcResult::Failed);
  EXPECT_EQ(VC_STD_ReadNativeMaxAddress(kBridgePort), VcResult::Success);
  EXPECT_EQ(VC_STD_SetMaxAddress(kBridgePort, 0x0ABCDEF0), VcResult::Success);
  EXPECT_EQ(maxLba(), 0x0ABCDEF0u);
  ASSERT_EQ(VC_STD_IdentifyDevice(kBridgePort, 1, identify), VcResult::Success);
  // Words 60 and 61 are bytes 120 to 123, low byte first. They hold a count of sectors, so the
  // value is one more than the maximum address: 0x0ABCDEF0 + 1.
  EXPECT_EQ(identify[120] | identify[121] << 8 | identify[122] << 16 | identify[123] << 24,
            0x0ABCDEF1);  // words 60..61: the sectors now accessible
  EXPECT_EQ(VC_STD_ReadNativeMaxAddressExt(kBridgePort), VcResult::Success);
  // The 40-bit address comes in two parts, the low 32 bits and then the high 8: 0x22334455 and
  // 0x11 make 0x1122334455. The Ext form needs the Ext read before it.
  EXPECT_EQ(VC_STD_SetMaxAddressExt(kBridgePort, 0x22334455, 0x11), VcResult::Success);
  EXPECT_EQ(maxLba(), 0x1122334455u);

  // A host-specific log written and read back, both transfer kinds.
  for (const bool dma : {false, true}) {
    SCOPED_TRACE(dma ? "DMA" : "PIO");
    // A different pattern per transfer kind, so the log left by the PIO pass cannot satisfy the
    // DMA pass.
    const Bytes log = Pattern(2 * 512, dma ? 5 : 9);
    EXPECT_EQ(VC_STD_WriteLogExt(kBridgePort, 2, 0x80, 4, dma, log), VcResult::Success);
    Bytes back(2 * 512, 0);
    EXPECT_EQ(VC_STD_ReadLogExt(kBridgePort, 2, 0x80, 4, dma, back), VcResult::Success);
    EXPECT_EQ(back, log);
  }
}

TEST_F(VendorSimTest, ScsiCommandsOnTheUsbDevice) {
  // Standard inquiry data ends at byte 35. The chip ID follows in bytes 36 to 39, so a buffer
  // shorter than 40 bytes would miss it.
  Bytes inquiry(40, 0);
  ASSERT_EQ(VC_STD_Inquiry(kUsbPort, inquiry), VcResult::Success);
  EXPECT_EQ(Bytes(inquiry.begin() + 36, inquiry.end()), (Bytes{'R', '1', '0', 'X'}));

  Bytes capacity(512, 0);
  ASSERT_EQ(VC_STD_ReadCapacity(kUsbPort, 1, capacity), VcResult::Success);
  // READ CAPACITY (10) has 32 bits for the last address and reports 0xFFFFFFFF when the drive is
  // larger. The second half is the block length, 0x200 = 512.
  EXPECT_EQ(Bytes(capacity.begin(), capacity.begin() + 8),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00}));  // larger than 32 bits

  // The SMART block through the all-zero packet equals the SATA drive's SMART READ DATA.
  Bytes usbSmart(512, 0);
  ASSERT_EQ(VC_SYS_USB_GetSMARTInfo(kUsbPort, usbSmart, 1), VcResult::Success);
  Bytes sataSmart(512, 0);
  ASSERT_EQ(VC_STD_SmartReadData(kBridgePort, 1, sataSmart), VcResult::Success);
  EXPECT_EQ(usbSmart, sataSmart);
}

TEST_F(VendorSimTest, SectorIoOnBothPaths) {
  for (const int port : {kBridgePort, kUsbPort}) {
    SCOPED_TRACE(port);
    // The seed differs per port, 1 and 2, so data from one drive cannot be taken for the other's.
    Bytes data = Pattern(32 * 512, static_cast<uint8_t>(port + 1));
    ASSERT_EQ(VC_STD_WriteSectors(port, 32, 0x00012345, data), VcResult::Success);
    // Checks the written sectors inside the drive before the read command is used. Vendor mode
    // stays off on the bridge here, since sector transfers do not need it.
    EXPECT_EQ(Drive(port).ReadUserSectors(0x00012345, 32), data);
    Bytes back(32 * 512, 0);
    ASSERT_EQ(VC_STD_ReadSectors(port, 32, 0x00012345, back), VcResult::Success);
    EXPECT_EQ(back, data);
  }
  // A rejected transfer leaves the error head (kind, LBA) in the caller's buffer.
  FaultRule rejected;
  rejected.kind = FaultKind::CheckCondition;
  // READ(10), the command behind VC_STD_ReadSectors; the write below is matched by WRITE(10),
  // 0x2A.
  rejected.match = sim::OnCdbOpcode(0x28);
  bridge_->AddFault(rejected);
  Bytes buffer(8 * 512, 0xEE);
  EXPECT_EQ(VC_STD_ReadSectors(kBridgePort, 8, 100, buffer), VcResult::Failed);
  uint32_t head[2];
  // The head is two 32-bit numbers in host byte order, hence the plain copy: kind 2 for a read,
  // then the start address 100.
  std::memcpy(head, buffer.data(), sizeof head);
  EXPECT_EQ(head[0], 2u);
  EXPECT_EQ(head[1], 100u);
  rejected.match = sim::OnCdbOpcode(0x2A);
  usb_->AddFault(rejected);
  // A rejected write also overwrites the first eight bytes of the caller's buffer, here with kind
  // 1 and address 200. The caller must refill the buffer before trying again.
  EXPECT_EQ(VC_STD_WriteSectors(kUsbPort, 8, 200, buffer), VcResult::Failed);
  std::memcpy(head, buffer.data(), sizeof head);
  EXPECT_EQ(head[0], 1u);
  EXPECT_EQ(head[1], 200u);
}

}  // namespace
}  // namespace kx
