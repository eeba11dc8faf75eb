// The firmware a simulated drive runs: booted from what its loader blocks hold (the header page
// as its configuration page and its IDENTIFY data), the factory firmware when they hold nothing
// bootable, the block numbers its loader-page reads take, and control coming back from a program
// with 0x83 mode 1.
#include <gtest/gtest.h>

#include <string>

#include "sim/loader_blocks.h"
#include "support/sim_test_support.h"

namespace kx::sim::testing {
namespace {

const Bytes kIdentify{0xA1, 0x08, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0xE0, 0xEC, 0x00, 0x00};
constexpr uint32_t kPageBytes = 16 * 512;  // the default geometry: 16 sectors per page
constexpr uint8_t kChannels = 4;

void PutLe16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// An information page naming one file whose first page is page-map entry 20 (page 20).
Bytes InfoPage(uint8_t files = 1) {
  Bytes page(kPageBytes, 0);
  const std::string signature = "LDBK BLOCKS V51";
  std::copy(signature.begin(), signature.end(), page.begin());
  page[560] = files;
  PutLe16(page, 568, 20);
  PutLe16(page, 570, 3);
  for (uint16_t k = 0; k < 48; ++k) PutLe16(page, 640 + 2 * k, k);
  return page;
}

// A header page: "KXSS", its IDENTIFY data at 80 with a stale checksum, a configuration block
// marker at 1283, and the page-mode bit in 1301 as asked.
Bytes HeaderPage(bool pageMode) {
  Bytes page(kPageBytes, 0);
  DriveIdentity identity;
  identity.model = "DOWNLOADED MODEL";
  identity.serial = "DL0001";
  const SectorBytes identify = BuildIdentifyData(identity, 0);
  std::copy(identify.begin(), identify.end(), page.begin() + 80);
  page[80 + 511] ^= 0x5A;  // word 255 no longer matches: the firmware makes it afresh
  std::copy_n("KXSS", 4, page.begin() + 768);
  page[1283] = kChannels;
  page[1301] = pageMode ? 0x04 : 0x00;
  return page;
}

// A USB image's header page: "KXSS", the vendor name at 118 and the product name at 126.
Bytes UsbHeaderPage() {
  Bytes page(kPageBytes, 0);
  const std::string names = "KXVENDORKX PRODUCT NAME ";
  std::copy(names.begin(), names.end(), page.begin() + 118);
  std::copy_n("KXSS", 4, page.begin() + 768);
  return page;
}

class FirmwareBootTest : public SimStationTest {
 protected:
  void Program(uint32_t block, uint32_t page, const Bytes& bytes, uint8_t channel = 0) {
    bridge->WithState([&](SimDriveState& s) {
      s.flash.ProgramPage({channel, 0, block, page}, bytes);
    });
  }
  // The same pages on both drives.
  void ProgramBoth(uint32_t block, uint32_t page, const Bytes& bytes) {
    for (const auto& drive : {bridge, usbDrive})
      drive->WithState([&](SimDriveState& s) { s.flash.ProgramPage({0, 0, block, page}, bytes); });
  }
  // The vendor and product identification of the maker's USB device's INQUIRY.
  std::string UsbInquiryNames() {
    Bytes reply(40);
    EXPECT_TRUE(Send(station, usbPath, {0x12, 0, 0, 0, 0x28, 0}, DataDirection::In, reply).Good());
    return std::string(reply.begin() + 8, reply.begin() + 32);
  }
  bool EnableMode(uint8_t mode) {
    return SataVendor(station, bridgePath, Packet(0xE5, 0x83, {mode}), DataDirection::None, {})
        .Good();
  }
  Bytes Identify() {
    Bytes data(512);
    EXPECT_TRUE(Send(station, bridgePath, kIdentify, DataDirection::In, data).Good());
    return data;
  }
  static std::string Model(const Bytes& identify) {
    std::string model;
    for (size_t i = 54; i < 94; i += 2) {
      model += static_cast<char>(identify[i + 1]);
      model += static_cast<char>(identify[i]);
    }
    return model.substr(0, model.find_last_not_of(' ') + 1);
  }
  // The firmware's loader-page read (0x04) of one channel's page: the first 16 bytes.
  Bytes LoaderRead(uint16_t block, uint16_t page) {
    Bytes data(kPageBytes);
    EXPECT_TRUE(
        Vendor(false, 0x04,
               {0, 0, uint8_t(block >> 8), uint8_t(block), uint8_t(page >> 8), uint8_t(page)},
               DataDirection::In, data)
            .Good());
    return Bytes(data.begin(), data.begin() + 16);
  }
};

TEST_F(FirmwareBootTest, TheDownloadedHeaderIsTheFirmwareThatRuns) {
  VendorModeOn();
  EXPECT_EQ(Model(Identify()), "KXR30X SATA SSD");  // the factory firmware
  // Block 8 holds nothing; block 9 an information page and its header page.
  Program(9, 0, InfoPage());
  Program(9, 20, HeaderPage(true));
  ASSERT_TRUE(EnableMode(1));  // the firmware starts afresh and boots

  const Bytes identify = Identify();
  EXPECT_EQ(Model(identify), "DOWNLOADED MODEL");
  const uint32_t sectors =
      identify[120] | identify[121] << 8 | identify[122] << 16 | uint32_t{identify[123]} << 24;
  EXPECT_EQ(sectors, 1u << 22);
  uint8_t sum = 0;
  for (uint8_t b : identify) sum = static_cast<uint8_t>(sum + b);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(identify[510], 0xA5);

  // The configuration page is the header page's first 4 KB.
  Bytes config(4096);
  ASSERT_TRUE(Vendor(false, 0x86, {3, 0, 0, 0, 0}, DataDirection::In, config).Good());
  EXPECT_EQ(Bytes(config.begin() + 768, config.begin() + 772), (Bytes{'K', 'X', 'S', 'S'}));
  EXPECT_EQ(config[1283], kChannels);
}

// The station writes the SATA image first and the USB image after it: each controller boots the
// image of its own interface, and the maker's USB device names itself as its image does.
TEST_F(FirmwareBootTest, WithTwoImagesEachControllerBootsItsOwn) {
  VendorModeOn();
  EXPECT_EQ(UsbInquiryNames(), "KESTRIX KX USB SSD      ");  // the factory firmware
  Bytes info = InfoPage(2);
  PutLe16(info, 572, 24);  // the second file from page-map entry 24
  PutLe16(info, 574, 2);
  ProgramBoth(9, 0, info);
  ProgramBoth(9, 20, HeaderPage(true));
  ProgramBoth(9, 24, UsbHeaderPage());
  ASSERT_TRUE(EnableMode(1));
  ASSERT_TRUE(Vendor(true, 0x83, {1}).Good());

  EXPECT_EQ(Model(Identify()), "DOWNLOADED MODEL");
  EXPECT_EQ(UsbInquiryNames(), "KXVENDORKX PRODUCT NAME ");
  for (const bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "USB" : "bridge");
    Bytes config(4096);
    ASSERT_TRUE(Vendor(usb, 0x86, {3, 0, 0, 0, 0}, DataDirection::In, config).Good());
    const Bytes header = usb ? UsbHeaderPage() : HeaderPage(true);
    EXPECT_EQ(config, Bytes(header.begin(), header.begin() + 4096));
  }
}

TEST_F(FirmwareBootTest, LoaderPageReadsCountBlocksAsTheStationHalvesThem) {
  VendorModeOn();
  Bytes marked(kPageBytes, 0);
  marked[0] = 0x42;
  Program(40, 5, marked);
  for (const bool pageMode : {true, false}) {
    SCOPED_TRACE(pageMode ? "page mode" : "halved");
    Program(8, 0, InfoPage());
    Program(8, 20, HeaderPage(pageMode));
    ASSERT_TRUE(EnableMode(1));
    EXPECT_EQ(LoaderRead(pageMode ? 40 : 20, 5)[0], 0x42);
  }
}

TEST_F(FirmwareBootTest, NothingBootableLeavesTheFactoryFirmware) {
  VendorModeOn();
  const struct {
    const char* name;
    Bytes info;
    bool header;
  } cases[] = {
      {"no file", InfoPage(0), true},
      {"three files", InfoPage(3), true},
      {"no header page", InfoPage(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bridge->WithState([](SimDriveState& s) { s.flash.EraseBlock(0, 0, 8); });
    Program(8, 0, c.info);
    if (c.header) Program(8, 20, HeaderPage(true));
    ASSERT_TRUE(EnableMode(1));
    EXPECT_EQ(Model(Identify()), "KXR30X SATA SSD");
    EXPECT_EQ(LoaderRead(8, 0)[0], c.info[0]);  // block numbers as they stand
  }
}

TEST_F(FirmwareBootTest, WhileAProgramRunsTheDriveAnswersAsItsLoaderUntilModeOne) {
  VendorModeOn();
  Program(8, 0, InfoPage());
  Program(8, 20, HeaderPage(true));
  ASSERT_TRUE(EnableMode(1));
  ASSERT_TRUE(EnableMode(11));
  Bytes image(1024, 0);
  std::copy_n("GDP_", 4, image.begin() + 768);
  LoadAndJump(false, image);
  EXPECT_EQ(bridge->Running(), RunningKind::DiagnosticProgram);
  EXPECT_EQ(Model(Identify()), "Kestrix KXR30X SATA SSD Loader Device");
  ASSERT_TRUE(EnableMode(1));
  EXPECT_EQ(bridge->Running(), RunningKind::Firmware);
  EXPECT_EQ(Model(Identify()), "DOWNLOADED MODEL");
}

}  // namespace
}  // namespace kx::sim::testing
