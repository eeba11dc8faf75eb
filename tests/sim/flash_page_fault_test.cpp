// Fault rules on the flash page a vendor packet names: on both command paths they pick the page
// command for that block and page alone, and leave other pages and other commands alone.
#include <gtest/gtest.h>

#include "support/sim_test_support.h"

namespace kx::sim::testing {
namespace {

class FlashPageFaultTest : public SimStationTest {
 protected:
  void SetUp() override { VendorModeOn(); }
  // A page read (sub-opcode 0x89) of channel 0, CE 0, block and page; one page of 8 KB.
  PassThroughResult ReadPage(bool usb, uint16_t block, uint16_t page) {
    Bytes data(16 * 512);
    return Vendor(
        usb, 0x89,
        {0, 0, uint8_t(block >> 8), uint8_t(block), uint8_t(page >> 8), uint8_t(page), 2, 2, 16},
        DataDirection::In, data);
  }
};

TEST_F(FlashPageFaultTest, PicksThePageCommandOfOneBlockAndPage) {
  for (bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "USB command path" : "SATA command path");
    DriveOf(usb)->AddFault(Fault(FaultKind::CallFailed, OnFlashPage(0x89, 0x0102, 7), 0));
    EXPECT_TRUE(ReadPage(usb, 0x0102, 6).Good());
    EXPECT_TRUE(ReadPage(usb, 0x0101, 7).Good());
    EXPECT_TRUE(ReadPage(usb, 0x0002, 7).Good());
    EXPECT_EQ(ReadPage(usb, 0x0102, 7).outcome, CallOutcome::CallFailed);
    EXPECT_EQ(ReadPage(usb, 0x0102, 7).outcome, CallOutcome::CallFailed);  // every time
    // Another command whose bytes 5..8 happen to hold the same values is not picked.
    Bytes reply(512);
    EXPECT_TRUE(Vendor(usb, 0x80, {0, 0, 0x01, 0x02, 0, 7}, DataDirection::In, reply).Good());
  }
}

}  // namespace
}  // namespace kx::sim::testing
