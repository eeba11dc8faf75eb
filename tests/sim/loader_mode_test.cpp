// Loader mode: entered with 0x83 mode 10 or at power-on, left with mode 1 after the configured
// number of loader checks (or never); the loader texts in IDENTIFY and INQUIRY and the
// loader-exit read E5 'K' 'X'.
#include <gtest/gtest.h>

#include "support/sim_test_support.h"

namespace kx::sim::testing {
namespace {

const Bytes kIdentify{0xA1, 0x08, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0xE0, 0xEC, 0x00, 0x00};
const Bytes kInquiry{0x12, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr char kKestrixLoader[] = "Kestrix KXR30X SATA SSD Loader Device";
constexpr char kGenericLoader[] = "Generic QDL SATA Loader Loader Device";

class LoaderModeTest : public SimStationTest {
 protected:
  // Plugs a drive on port 3 with this loader configuration; vendor mode on for a bridge drive.
  void PlugWith(const LoaderConfig& loader, bool usb = false, bool vendorMode = true) {
    SimDriveConfig config;
    config.frontEnd = usb ? FrontEndKind::MakerUsb : FrontEndKind::SataBridge;
    config.controller.loader = loader;
    drive = station.Plug(root, 3, config);
    path = station.DevicePath(root, 3);
    if (!usb && vendorMode) {
      ASSERT_TRUE(Send(station, path, VendorModeBlock(true)).Good());
    }
  }
  // The IDENTIFY model text (words 27..46 with their byte pairs swapped, blanks cut).
  std::string Model() {
    Bytes data(512);
    EXPECT_TRUE(Send(station, path, kIdentify, DataDirection::In, data).Good());
    std::string model;
    for (size_t i = 54; i < 94; i += 2) {
      model += static_cast<char>(data[i + 1]);
      model += static_cast<char>(data[i]);
    }
    return model.substr(0, model.find_last_not_of(' ') + 1);
  }
  // The INQUIRY vendor and product identification (bytes 8..31).
  std::string InquiryText() {
    Bytes data(40);
    EXPECT_TRUE(Send(station, path, kInquiry, DataDirection::In, data).Good());
    return std::string(data.begin() + 8, data.begin() + 32);
  }
  // The loader-exit read: one sector in with LBA low 0xFF (UDMA read command); the reply or
  // nothing when the drive refused it.
  std::optional<Bytes> ExitRead() {
    Bytes data(512, 0x77);
    if (!Send(station, path, VendorBlock(kUdma, false, 1, 0xFF), DataDirection::In, data).Good())
      return std::nullopt;
    return data;
  }
  bool EnableMode(uint8_t mode, bool usb = false) {
    if (usb)
      return UsbVendor(station, path, Packet(0x04, 0x83, {mode}), DataDirection::None, {}).Good();
    return SataVendor(station, path, Packet(0xE5, 0x83, {mode}), DataDirection::None, {}).Good();
  }
  RunningKind Running() { return drive->Running(); }

  std::shared_ptr<SimDrive> drive;
  std::string path;
};

const Bytes kExitReply{0xE5, 'K', 'X', 0x00};

TEST_F(LoaderModeTest, LoaderTakesVendorPacketsBeforeVendorModeIsOn) {
  LoaderConfig loader;
  loader.startInLoaderMode = true;
  loader.leaveAfterChecks = 0;
  PlugWith(loader, /*usb=*/false, /*vendorMode=*/false);
  ASSERT_TRUE(EnableMode(1));
  EXPECT_EQ(Running(), RunningKind::Firmware);
  // Out of the loader the framing needs vendor mode again: the exit read is aborted.
  EXPECT_FALSE(ExitRead());
  ASSERT_TRUE(Send(station, path, VendorModeBlock(true)).Good());
  EXPECT_EQ(ExitRead()->at(1), 'K');
}

TEST_F(LoaderModeTest, StartsInLoaderModeAndLeavesAfterTheConfiguredChecks) {
  LoaderConfig loader;
  loader.startInLoaderMode = true;
  loader.leaveAfterChecks = 2;
  PlugWith(loader);
  EXPECT_EQ(Running(), RunningKind::Loader);
  EXPECT_EQ(Model(), kKestrixLoader);  // checks before mode 1 do not count
  EXPECT_FALSE(ExitRead());
  ASSERT_TRUE(EnableMode(1));
  // The station's wait: loader checks, then exit reads until E5 'K' 'X'.
  EXPECT_EQ(Model(), kKestrixLoader);
  EXPECT_FALSE(ExitRead());
  EXPECT_EQ(Model(), "KXR30X SATA SSD");
  EXPECT_EQ(Running(), RunningKind::Firmware);
  const auto reply = ExitRead();
  ASSERT_TRUE(reply);
  EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 4), kExitReply);
  EXPECT_TRUE(std::all_of(reply->begin() + 3, reply->end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(LoaderModeTest, NeverLeavingLoaderKeepsRefusingTheExitRead) {
  LoaderConfig loader;
  loader.startInLoaderMode = true;
  loader.leaveAfterChecks = std::nullopt;
  loader.sataModel = kGenericLoader;
  PlugWith(loader);
  ASSERT_TRUE(EnableMode(1));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Model(), kGenericLoader);
  for (int i = 0; i < 11; ++i) EXPECT_FALSE(ExitRead());
  EXPECT_EQ(Running(), RunningKind::Loader);
}

TEST_F(LoaderModeTest, ModeTenEntersAndModeOneLeavesAtOnce) {
  PlugWith({});
  EXPECT_EQ(Model(), "KXR30X SATA SSD");
  ASSERT_TRUE(ExitRead());  // the firmware answers the exit read
  ASSERT_TRUE(EnableMode(10));
  EXPECT_EQ(Model(), kKestrixLoader);
  EXPECT_FALSE(ExitRead());
  // The loader reads loader-block pages (0x04) but knows none of the firmware's tables.
  Bytes pages(4 * 8192);
  EXPECT_TRUE(
      SataVendor(station, path, Packet(0xE5, 0x04, {0xFF, 0, 0, 4, 0, 0}), DataDirection::In, pages)
          .Good());
  Bytes table(512);
  EXPECT_FALSE(
      SataVendor(station, path, Packet(0xE5, 0x01, {0, 0}), DataDirection::In, table).Good());
  ASSERT_TRUE(EnableMode(1));  // leaveAfterChecks 0: at once
  EXPECT_EQ(Running(), RunningKind::Firmware);
  EXPECT_EQ(Model(), "KXR30X SATA SSD");
}

TEST_F(LoaderModeTest, ExitReadWithoutItsEcho) {
  PlugWith({});
  drive->AddFault(Fault(FaultKind::MissingEcho, OnSubOpcode(0xFF)));
  const auto reply = ExitRead();
  ASSERT_TRUE(reply);
  EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 3), (Bytes{'K', 'X', 0x00}));
  EXPECT_EQ(drive->LoggedCalls().back().fault, FaultKind::MissingEcho);
}

TEST_F(LoaderModeTest, MakersUsbDeviceNamesTheLoaderInInquiry) {
  LoaderConfig loader;
  loader.startInLoaderMode = true;
  loader.leaveAfterChecks = 1;
  PlugWith(loader, true);
  EXPECT_EQ(InquiryText(), "Generic QDL USB Loader  ");  // 23 characters, blank-padded
  EXPECT_FALSE(ExitRead());
  ASSERT_TRUE(EnableMode(1, true));
  EXPECT_EQ(InquiryText(), "Generic QDL USB Loader  ");  // the one check left
  EXPECT_EQ(InquiryText(), "KESTRIX KX USB SSD      ");
  const auto reply = ExitRead();
  ASSERT_TRUE(reply);
  EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 4), kExitReply);
  // Any other pass-through block stays an invalid command on this device.
  Bytes data(512);
  EXPECT_FALSE(Send(station, path, kIdentify, DataDirection::In, data).Good());
}

TEST_F(LoaderModeTest, OnlyTheFirmwareAnswersAsTheDrive) {
  // A program started from loader mode ends it, but the drive still answers as its loader until
  // firmware mode returns to the firmware.
  LoaderConfig loader;
  loader.startInLoaderMode = true;
  PlugWith(loader);
  ASSERT_TRUE(EnableMode(11));
  EXPECT_EQ(Running(), RunningKind::Loader);  // preparing to load keeps the loader
  Bytes image(1024, 0);
  std::copy_n("GDP_", 4, image.begin() + 768);
  ASSERT_TRUE(
      SataVendor(station, path, Packet(0xE5, 0x87, {3, 0x40, 0, 0, 0}), DataDirection::Out, image)
          .Good());
  ASSERT_TRUE(SataVendor(station, path, Packet(0xE5, 0x82), DataDirection::None, {}).Good());
  EXPECT_EQ(Running(), RunningKind::DiagnosticProgram);
  EXPECT_EQ(Model(), "Kestrix KXR30X SATA SSD Loader Device");
  ASSERT_TRUE(EnableMode(1));
  EXPECT_EQ(Running(), RunningKind::Firmware);
  EXPECT_EQ(Model(), "KXR30X SATA SSD");
}

}  // namespace
}  // namespace kx::sim::testing
