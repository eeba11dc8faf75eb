// The drive detail window's reads on simulated drives: the identity, capacity and firmware
// information of both command paths, a drive in loader mode, a failing drive, the USB identity
// of a configuration page, and the flash id rows with their bounds.
#include "console/detail_window.h"

#include <gtest/gtest.h>

#include "kxlib/vendor_commands.h"
#include "production/sim_drive_fixture.h"

namespace kx::console {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kBridgePort = 0;
constexpr int kUsbPort = 1;

// A configuration page (USB image layout) with the fields the window shows.
Bytes UsbConfigPage() {
  Bytes page(4096, 0);
  auto put = [&](size_t at, std::string_view text) {
    std::copy(text.begin(), text.end(), page.begin() + static_cast<std::ptrdiff_t>(at));
  };
  auto descriptor = [&](size_t at, std::string_view text, uint8_t length) {
    page[at] = length;
    page[at + 1] = 3;
    for (size_t i = 0; i < text.size(); ++i) page[at + 2 + 2 * i] = static_cast<uint8_t>(text[i]);
  };
  page[100] = 0x34;  // VID 0x1234
  page[101] = 0x12;
  page[102] = 0xCD;  // PID 0xABCD
  page[103] = 0xAB;
  put(118, "KESTRIX ");
  put(126, "PORTABLE SSD 1TB");
  descriptor(158, "KestrixCorp", 10);  // length byte 10: four characters
  descriptor(192, "Portable", 18);
  descriptor(242, "SN0042", 14);
  put(768, "FW KX 2.05 build 7");
  return page;
}

TEST(DetailWindow, UsbIdentityOfAConfigurationPage) {
  DetailPage page;
  TakeUsbIdentity(UsbConfigPage(), page);
  EXPECT_EQ(page.vendorName, "KESTRIX ");
  EXPECT_EQ(page.productName, "PORTABLE SSD 1TB");
  EXPECT_EQ(page.manufacturerString, "Kest");
  EXPECT_EQ(page.productString, "Portable");
  EXPECT_EQ(page.serialNumber, "SN0042");
  EXPECT_EQ(page.fwInfo, "FW KX 2.05 build 7");
  EXPECT_EQ(page.vid, "1234");
  EXPECT_EQ(page.pid, "ABCD");

  // A descriptor's length byte never takes the read past the page or its limit.
  Bytes page2(200, 0);
  page2[190] = 0xFF;
  EXPECT_EQ(DescriptorChars(page2, 190, 24).size(), 4u);  // bytes 192, 194, 196, 198
  EXPECT_EQ(DescriptorChars(page2, 300, 24), "");
  page2[10] = 1;
  EXPECT_EQ(DescriptorChars(page2, 10, 24), "");
}

TEST(DetailWindow, FlashIdColumns) {
  const struct {
    Bytes reply;
    std::vector<std::string> columns;
  } cases[] = {
      {{0x98, 0xDE, 0x94, 0x93, 0x76, 0xD0, 0x00, 0x55},
       {"0x98", "0xDE", "0x94", "0x93", "0x76", "0xD0"}},
      {{0x98, 0x00, 0x94, 0x00, 0x00, 0x00, 0x00}, {"0x98", "0x94"}},
      {{0x00, 0x00}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(FlashIdColumns(c.reply), c.columns);
}

class DetailWindowTest : public testing::SimDriveFixture {
 protected:
  DetailWindowTest() : SimDriveFixture("detail_window") {}
};

TEST_F(DetailWindowTest, SataDriveDetail) {
  auto config = DriveConfig();
  config.identity.model = "KXR30X SATA SSD 512GB";
  config.identity.serial = "KX2612000077";
  config.identity.firmware = "KX1.07";
  config.userSectors = 2048 * 1000;
  Plug(kBridgePort, config);
  const DetailPage page = ReadDetailPage(kBridgePort);
  EXPECT_EQ(page.modelNumber.substr(0, 21), "KXR30X SATA SSD 512GB");
  EXPECT_EQ(page.serialNumber.substr(0, 12), "KX2612000077");
  EXPECT_EQ(page.fwVersion.substr(0, 6), "KX1.07");
  EXPECT_EQ(page.capacity, "1000 MB");
  EXPECT_FALSE(page.loaderMode);
  // The configuration read back lands in the port's own flash parameters only.
  EXPECT_EQ(st_->FlashParam.Channels, 4);
}

TEST_F(DetailWindowTest, SataDriveInLoaderMode) {
  auto config = DriveConfig();
  config.controller.loader.startInLoaderMode = true;
  config.controller.loader.leaveAfterChecks = std::nullopt;
  config.userSectors = 2048 * 3;
  Plug(kBridgePort, config);
  const DetailPage page = ReadDetailPage(kBridgePort);
  EXPECT_TRUE(page.loaderMode);
  EXPECT_EQ(page.modelNumber.substr(0, 36), "Kestrix KXR30X SATA SSD Loader Devic");
  EXPECT_EQ(page.fwInfo, "");
}

TEST_F(DetailWindowTest, FailingDriveShowsFail) {
  for (const int port : {kBridgePort, kUsbPort}) {
    auto drive = Plug(port, DriveConfig(port == kUsbPort));
    drive->AddFault(sim::Fault(sim::FaultKind::CallFailed, {}, 0));
    const DetailPage page = ReadDetailPage(port);
    EXPECT_EQ(page.serialNumber, kFailText) << port;
    EXPECT_EQ(page.fwVersion, kFailText);
    EXPECT_EQ(page.modelNumber, kFailText);
    EXPECT_EQ(page.capacity, kFailText);
  }
  // A port without a drive (removed) reads the same.
  station_.Unplug(hub_, kBridgePort + 1);
  EXPECT_EQ(ReadDetailPage(kBridgePort).capacity, kFailText);
}

TEST_F(DetailWindowTest, UsbDriveDetail) {
  auto drive = Plug(kUsbPort, DriveConfig(true));
  Bytes config = UsbConfigPage();
  ASSERT_EQ(VC_SYS_WriteCodeToMem(kUsbPort, 3, 0, config, 8), VcResult::Success);
  const DetailPage page = ReadDetailPage(kUsbPort);
  EXPECT_FALSE(page.loaderMode);
  EXPECT_EQ(page.serialNumber, "SN0042");
  EXPECT_EQ(page.vid, "1234");
  EXPECT_EQ(page.fwInfo, "FW KX 2.05 build 7");
  EXPECT_EQ(page.modelNumber, "");  // the SATA fields stay empty

  // The configuration read fails: only the capacity.
  drive->AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnSubOpcode(0x86), 0));
  const DetailPage bare = ReadDetailPage(kUsbPort);
  EXPECT_NE(bare.capacity, kFailText);
  EXPECT_EQ(bare.serialNumber, "");
  EXPECT_EQ(bare.vid, "");
}

TEST_F(DetailWindowTest, FlashIdRowsOfEveryChannelAndBank) {
  auto config = DriveConfig();
  config.controller.flashId = {0x98, 0xDE, 0x94, 0x93, 0x76, 0xD0, 0x00, 0x00};
  Plug(kBridgePort, config);
  const std::vector<FlashIdRow> rows = ReadFlashIdPage(kBridgePort);
  ASSERT_EQ(rows.size(), 16u);  // 4 channels x 4 chip enables
  EXPECT_EQ(rows[0].number, 1u);
  EXPECT_EQ(rows[5].channel, 1u);
  EXPECT_EQ(rows[5].bank, 1u);
  EXPECT_EQ(rows[15].number, 16u);
  EXPECT_EQ(rows[3].ids,
            (std::vector<std::string>{"0x98", "0xDE", "0x94", "0x93", "0x76", "0xD0"}));
}

TEST_F(DetailWindowTest, FlashIdTableCountsAreBounded) {
  auto config = DriveConfig();
  config.controller.diagnostic.flashInfo = Bytes(16, 0);
  config.controller.diagnostic.flashInfo[7] = 200;  // channels
  config.controller.diagnostic.flashInfo[8] = 2;
  auto drive = Plug(kBridgePort, config);
  EXPECT_TRUE(ReadFlashIdPage(kBridgePort).empty());
  bool named = false;
  for (const auto& line : platform_.debug.Lines())
    named = named || line.find("200 channels") != line.npos;
  EXPECT_TRUE(named);
}

TEST_F(DetailWindowTest, FailedIdReadAddsNoRow) {
  auto drive = Plug(kBridgePort);
  drive->AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnSubOpcode(0x88), 2));
  EXPECT_EQ(ReadFlashIdPage(kBridgePort).size(), 14u);
}

}  // namespace
}  // namespace kx::console
