// Bridge chip identification from the INQUIRY reply, and the command to the bridge itself.
#include "kxlib/bridge_chip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxlib/station.h"
#include "platform/testing/scripted_device_io.h"
#include "platform/testing/test_platform.h"

namespace kx {
namespace {

using platform::CallOutcome;
using platform::DataDirection;
using platform::ScriptedReply;
using Bytes = std::vector<uint8_t>;

constexpr int kPort = 31;

// A scripted device answers in place of a real one, so a test sets the reply, makes the call and
// then looks at the command that was recorded.
class BridgeChipTest : public ::testing::Test {
 protected:
  BridgeChipTest() {
    st_->SetRoute(kPort, {"/dev/sg31", 1});  // the matching asks on the USB command path
  }

  // An INQUIRY answer: a plausible standard head, then `id` from byte 36.
  void AnswerInquiryWith(const std::string& id) {
    // The reply is 40 bytes, so byte 4, the additional length, is 40 - 5 = 35. Only four id bytes
    // fit; a shorter id is filled up with blanks, so "k70" arrives as "k70 " and "" as four
    // blanks.
    ScriptedReply reply;
    reply.dataIn = Bytes(40, 0x20);
    reply.dataIn[0] = 0x00;
    reply.dataIn[4] = 35;
    for (size_t i = 0; i < id.size() && 36 + i < reply.dataIn.size(); ++i)
      reply.dataIn[36 + i] = static_cast<uint8_t>(id[i]);
    io_.SetDefault(reply);
  }

  ScopedStation st_;
  platform::TestPlatform platform_;
  platform::ScriptedDeviceIo io_{&platform_.clock};
  // The order of these members matters: io_ needs the platform's clock, and scope_ needs both, so
  // it is made last and goes first.
  platform::ScopedPlatform scope_{platform_.With(&io_)};
};

TEST_F(BridgeChipTest, EveryRowOfTheChipTableWithAndWithoutTheBridgeCheck) {
  struct Case {
    std::string id;  // bytes 36..39 of the reply
    BridgeType type;
    BridgeType unchecked;  // with EnNoCheckBridge
  };
  // Without the check the answer is 7 for known and unknown ids alike, except for the three
  // patterns of type 10, which keep their type. "B91 " fails because its letters sit one byte too
  // early for the comparison of bytes 37..39. The "\x01" literal is split since B94 would
  // otherwise be read as more hex digits.
  const Case cases[] = {
      {"k701", 1, 7},
      {"k702", 9, 7},
      {"k703", 4, 7},
      {"k704", 7, 7},
      {"k705", 8, 7},
      {"k706", 11, 7},
      {"k707", 12, 7},
      {"k708", 12, 7},
      {"k709", 13, 7},
      {"\x3C\x91\x5A\x22", 14, 7},
      {"XB91", 13, 7},  // only bytes 37..39 compared
      {"XB92", 13, 7},
      {"kB93", 13, 7},
      {"\x01"
       "B94",
       13, 7},
      {"k710", 13, 7},
      {"k711", 13, 7},
      {"k712", 10, 10},
      {"R10X", 10, 10},
      {"k11x", 10, 10},
      {"R11X", 10, 10},
      // Near misses and unknown ids.
      {"K701", 0, 7},
      {"k70", 0, 7},
      {"B91 ", 0, 7},
      {"\x3C\x91\x5A\x23", 0, 7},
      {"r10x", 0, 7},
      {"", 0, 7},
  };
  for (const bool unchecked : {false, true}) {
    st_->DeviceOptions.EnNoCheckBridge = unchecked ? 1 : 0;
    for (const Case& c : cases) {
      SCOPED_TRACE("id \"" + c.id + "\"" + (unchecked ? " with EnNoCheckBridge" : ""));
      AnswerInquiryWith(c.id);
      // Forgets the calls of the earlier cases, so the count below is this case's alone.
      io_.ClearCalls();
      EXPECT_EQ(GetBridgeChipType(kPort), unchecked ? c.unchecked : c.type);
      ASSERT_EQ(io_.CallCount(), 1u);
      // Opcode 0x12 is INQUIRY, and 0x28 asks for 40 bytes, just enough to reach the id's last
      // byte, 39.
      EXPECT_EQ(io_.Last().cdb, (Bytes{0x12, 0, 0, 0, 0x28, 0, 0, 0, 0, 0, 0, 0}));
      EXPECT_EQ(io_.Last().direction, DataDirection::In);
      EXPECT_EQ(io_.Last().dataLength, 40u);
    }
  }
}

// EnNoCheckBridge yields 7 even when the device gave no reply to identify.
TEST_F(BridgeChipTest, FailedInquiryIsUnknown) {
  ScriptedReply failed;
  failed.outcome = CallOutcome::CallFailed;
  io_.SetDefault(failed);
  EXPECT_EQ(GetBridgeChipType(kPort), 0);
  st_->DeviceOptions.EnNoCheckBridge = 1;
  EXPECT_EQ(GetBridgeChipType(kPort), 7);
}

TEST_F(BridgeChipTest, NoStaleBytesAreReadAsAnId) {
  // A short answer fills only the head of the reply; the id bytes stay cleared.
  ScriptedReply reply;
  // The data ends at byte 35, right before the id.
  reply.dataIn = Bytes(36, 0x20);
  io_.SetDefault(reply);
  EXPECT_EQ(GetBridgeChipType(kPort), 0);

  // A SATA-command-path port sends no INQUIRY at all.
  st_->SetRoute(kPort, {"/dev/sg31", 0});
  io_.ClearCalls();
  EXPECT_EQ(GetBridgeChipType(kPort), 0);
  EXPECT_EQ(io_.CallCount(), 0u);
}

TEST_F(BridgeChipTest, SupportedTypesAreTheSataBridges) {
  for (BridgeType type = -1; type <= 16; ++type) {
    // Type 10 is left out although the chip table yields it, and so is 0, the unknown type. The
    // loop starts at -1 and ends at 16 to try values beyond both ends of the list.
    const bool expected =
        type == 1 || type == 4 || (type >= 7 && type <= 9) || (type >= 11 && type <= 14);
    EXPECT_EQ(IsSupportedBridgeType(type), expected) << type;
  }
}

TEST_F(BridgeChipTest, BridgeCommandIsNeverWrapped) {
  for (const uint8_t usbCmdPath : {0, 1}) {
    // Converted to int because a uint8_t would be printed as a character.
    SCOPED_TRACE(int{usbCmdPath});
    st_->SetRoute(kPort, {"/dev/sg31", usbCmdPath});
    io_.ClearCalls();
    io_.SetDefault({});
    EXPECT_TRUE(VC_BridgeCmd32(kPort, 1));
    ASSERT_EQ(io_.CallCount(), 1u);
    // The same bytes are expected on both command paths, which is what shows that no path adds a
    // wrapper.
    EXPECT_EQ(io_.Last().cdb, (Bytes{0xFF, 0x04, 0x32, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(io_.Last().direction, DataDirection::None);
    EXPECT_EQ(io_.Last().dataLength, 0u);
    EXPECT_EQ(io_.Last().timeoutMs, 10'000u);
  }
  // Set only after the loop, whose rounds each install an empty reply that counts as success.
  ScriptedReply failed;
  failed.outcome = CallOutcome::CallFailed;
  io_.SetDefault(failed);
  EXPECT_FALSE(VC_BridgeCmd32(kPort, 1));
  st_->SetRoute(kPort, {});
  EXPECT_FALSE(VC_BridgeCmd32(kPort, 1));
}

}  // namespace
}  // namespace kx
