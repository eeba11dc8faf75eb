// SCSI commands through the Linux DeviceIo on the real sg and block nodes of a USB disk
// (usb-storage) and of a SATA disk (libata's translation).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "command_blocks.h"
#include "guest.h"
#include "platform/linux/sg_device_io.h"

namespace kx::kernel_test {
namespace {

using platform::CallOutcome;
using platform::DataPhase;
using platform::PassThroughResult;
using platform::ScsiCommand;
using platform::linux_backend::SgDeviceIo;

struct Node {
  const char* name;
  const char* disk;
  bool sg;              // the sg character node, else the block node
  const char* vendor;   // INQUIRY vendor identification
  uint32_t scratchLba;  // where this case writes, apart from the others
};

void PrintTo(const Node& node, std::ostream* out) {
  *out << node.name;
}

class ScsiOnNode : public ::testing::TestWithParam<Node> {
 protected:
  void SetUp() override {
    if (!InTopology(GetParam().disk)) GTEST_SKIP() << "no " << GetParam().disk << " in this run";
    auto found = FindDisk(GetParam().disk);
    ASSERT_TRUE(found) << GetParam().disk << " is in the topology but not in sysfs";
    disk_ = *found;
    path_ = GetParam().sg ? disk_.sg : disk_.block;
  }

  PassThroughResult Send(std::span<const uint8_t> cdb, DataPhase data) {
    ScsiCommand command;
    command.cdb = cdb;
    command.data = data;
    command.timeoutMs = 10'000;
    return io_.Scsi(path_, command);
  }

  SgDeviceIo io_;
  GuestDisk disk_;
  std::string path_;
};

TEST_P(ScsiOnNode, Inquiry) {
  std::vector<uint8_t> data(96);
  const auto r = Send(Inquiry(96), DataPhase::In(data));
  ASSERT_TRUE(r.Good()) << path_ << ": " << Describe(r);
  EXPECT_GE(r.transferred, 36u);
  EXPECT_EQ(data[0] & 0x1F, 0) << "a direct-access device";
  EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 16), GetParam().vendor);
  EXPECT_EQ(std::string(data.begin() + 16, data.begin() + 29), "QEMU HARDDISK");
}

TEST_P(ScsiOnNode, ReadCapacity10) {
  std::vector<uint8_t> data(8);
  const auto r = Send(ReadCapacity10(), DataPhase::In(data));
  ASSERT_TRUE(r.Good()) << path_ << ": " << Describe(r);
  EXPECT_EQ(r.transferred, 8u);
  // A disk past 2 TiB answers with the largest value and leaves the rest to READ CAPACITY(16).
  const uint64_t last = disk_.sectors - 1;
  EXPECT_EQ(BigEndian32(data), last > 0xFFFFFFFF ? 0xFFFFFFFF : last);
  EXPECT_EQ(BigEndian32(std::span(data).subspan(4)), 512u);
}

TEST_P(ScsiOnNode, WriteThenReadBackThroughBothNodes) {
  constexpr uint16_t kBlocks = 16;
  std::vector<uint8_t> written(kBlocks * 512);
  for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(i * 7 + i / 512);
  std::memcpy(written.data(), GetParam().name, std::strlen(GetParam().name));
  const uint32_t lba = GetParam().scratchLba;

  const auto w = Send(ReadWrite10(kWrite10, lba, kBlocks), DataPhase::Out(written));
  ASSERT_TRUE(w.Good()) << path_ << ": " << Describe(w);
  EXPECT_EQ(w.transferred, written.size());

  for (const std::string& node : {disk_.sg, disk_.block}) {
    SCOPED_TRACE(node);
    std::vector<uint8_t> read(written.size(), 0xEE);
    const auto cdb = ReadWrite10(kRead10, lba, kBlocks);
    ScsiCommand command{cdb, DataPhase::In(read), 10'000};
    const auto r = io_.Scsi(node, command);
    ASSERT_TRUE(r.Good()) << Describe(r);
    EXPECT_EQ(r.transferred, read.size());
    EXPECT_EQ(read, written);
  }
}

// The kernel refuses a transfer larger than the queue takes; the call must say it failed and
// never pass for a complete one.
TEST_P(ScsiOnNode, TransferAboveTheQueueLimitFails) {
  ASSERT_GT(disk_.maxTransferBytes, 0u);
  const uint16_t blocks = static_cast<uint16_t>(disk_.maxTransferBytes / 512 + 8);
  std::vector<uint8_t> data(blocks * 512);
  const auto r = Send(ReadWrite10(kRead10, 0, blocks), DataPhase::In(data));
  EXPECT_FALSE(r.Good()) << path_ << ": " << data.size() << " bytes past the limit of "
                         << disk_.maxTransferBytes << " passed: " << Describe(r);
}

const Node kNodes[] = {
    {"UsbSg", "usb1", true, "QEMU    ", 1000},
    {"UsbBlock", "usb1", false, "QEMU    ", 2000},
    {"SataSg", "sata1", true, "ATA     ", 1000},
    {"SataBlock", "sata1", false, "ATA     ", 2000},
};

INSTANTIATE_TEST_SUITE_P(Nodes, ScsiOnNode, ::testing::ValuesIn(kNodes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::kernel_test
