// ATA commands through the Linux DeviceIo: on the SATA disk libata carries them to the drive
// and returns its registers; QEMU's USB disks have no ATA translation and must refuse them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "guest.h"
#include "platform/linux/sg_device_io.h"

namespace kx::kernel_test {
namespace {

using platform::AtaAddressing;
using platform::AtaCommand;
using platform::CallOutcome;
using platform::DataPhase;
using platform::linux_backend::SgDeviceIo;

constexpr uint8_t kIdentifyDevice = 0xEC;
constexpr uint8_t kReadNativeMaxExt = 0x27;
constexpr uint8_t kStatusDeviceReady = 0x40;
constexpr uint8_t kStatusError = 0x01;
constexpr uint8_t kLbaMode = 0x40;

// An ATA string: two characters per word, the first in the high byte.
std::string AtaString(const std::vector<uint8_t>& identify, int firstWord, int words) {
  std::string text;
  for (int w = firstWord; w < firstWord + words; ++w) {
    text += static_cast<char>(identify[2 * w + 1]);
    text += static_cast<char>(identify[2 * w]);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

uint64_t Word64(const std::vector<uint8_t>& identify, int firstWord) {
  uint64_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 16 | identify[2 * (firstWord + i)] | identify[2 * (firstWord + i) + 1] << 8;
  return value;
}

// IDENTIFY DEVICE into data (512 bytes), as the station sends it: PIO data-in.
AtaCommand Identify(std::span<uint8_t> data) {
  AtaCommand c;
  c.registers.current.Command = kIdentifyDevice;
  c.data = DataPhase::In(data);
  return c;
}

class AtaOnSata : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!InTopology("sata1")) GTEST_SKIP() << "no SATA disk in this run";
    auto found = FindDisk("sata1");
    ASSERT_TRUE(found) << "sata1 is in the topology but not in sysfs";
    disk_ = *found;
    path_ = GetParam() ? disk_.sg : disk_.block;
  }
  SgDeviceIo io_;
  GuestDisk disk_;
  std::string path_;
};

// QEMU's disk leaves DRQ set after a PIO data-in command with CK_COND, so libata ends the call
// with ABORTED COMMAND where a real drive answers RECOVERED ERROR (and the backend then counts
// no bytes moved). The data and the returned registers are the drive's all the same: Status
// 0x58, Error 0 in libata's fixed-format sense.
TEST_P(AtaOnSata, IdentifyDeviceReturnsTheDriveAndItsRegisters) {
  std::vector<uint8_t> identify(512);
  AtaCommand c = Identify(identify);
  const auto r = io_.Ata(path_, c);
  ASSERT_EQ(r.outcome, CallOutcome::Done) << path_ << ": " << Describe(r);
  EXPECT_EQ(AtaString(identify, 10, 10), disk_.serial);
  EXPECT_EQ(AtaString(identify, 27, 20), "QEMU HARDDISK");
  EXPECT_EQ(Word64(identify, 100), disk_.sectors) << "the 48-bit sector count";
  EXPECT_EQ(c.registers.current.Status() & (kStatusDeviceReady | kStatusError), kStatusDeviceReady)
      << "status " << int(c.registers.current.Status()) << " error "
      << int(c.registers.current.Error()) << ", " << Describe(r);
  EXPECT_EQ(c.registers.current.Error(), 0);
}

TEST_P(AtaOnSata, ReadNativeMaxExtReturnsAll48Bits) {
  AtaCommand c;
  c.registers.current.Command = kReadNativeMaxExt;
  c.registers.current.Device = kLbaMode;
  c.addressing = AtaAddressing::Lba48;
  const auto r = io_.Ata(path_, c);
  ASSERT_EQ(r.outcome, CallOutcome::Done) << path_ << ": " << Describe(r);
  EXPECT_EQ(c.registers.current.Status() & (kStatusDeviceReady | kStatusError), kStatusDeviceReady)
      << "status " << int(c.registers.current.Status()) << " error "
      << int(c.registers.current.Error()) << ", " << Describe(r);
  const uint64_t maxLba = c.registers.Lba48();
  // The disk is larger than 2 TiB, so the high-order bytes are not zero.
  ASSERT_GT(disk_.sectors, uint64_t{1} << 32);
  EXPECT_EQ(maxLba, disk_.sectors - 1);
}

INSTANTIATE_TEST_SUITE_P(Nodes, AtaOnSata, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Sg" : "Block"; });

// An ATA call takes its node exclusively, so it never queues behind another user's command:
// while something holds the sg node open at all, or the block node exclusively, the call fails
// at once; a shared holder of the block node does not keep it out. Once the holder has gone the
// call goes through.
TEST(AtaExclusive, AnotherHolderOfTheNode) {
  if (!InTopology("sata1")) GTEST_SKIP() << "no SATA disk in this run";
  const auto disk = FindDisk("sata1");
  ASSERT_TRUE(disk);
  struct Case {
    const char* name;
    std::string path;
    int holderFlags;
    CallOutcome whileHeld;
  };
  const Case cases[] = {
      {"sg node held", disk->sg, O_RDWR, CallOutcome::OpenFailed},
      {"block node held exclusively", disk->block, O_RDWR | O_EXCL, CallOutcome::OpenFailed},
      {"block node held shared", disk->block, O_RDWR, CallOutcome::Done},
  };
  SgDeviceIo io;
  const auto readNativeMax = [&](const std::string& path) {
    AtaCommand c;
    c.registers.current.Command = kReadNativeMaxExt;
    c.registers.current.Device = kLbaMode;
    c.addressing = AtaAddressing::Lba48;
    return io.Ata(path, c);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int holder = ::open(c.path.c_str(), c.holderFlags | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0) << std::strerror(errno);
    const auto held = readNativeMax(c.path);
    ::close(holder);
    EXPECT_EQ(held.outcome, c.whileHeld) << Describe(held);
    const auto after = readNativeMax(c.path);
    EXPECT_TRUE(after.Completed()) << Describe(after);
  }
}

// usb-storage passes the command to a SCSI disk without ATA translation: the call completes
// with CHECK CONDITION, ILLEGAL REQUEST, and the registers must read as a rejected command.
TEST(AtaOnUsb, WithoutTranslationTheCommandIsRejected) {
  if (!InTopology("usb1")) GTEST_SKIP() << "no USB disk in this run";
  const auto disk = FindDisk("usb1");
  ASSERT_TRUE(disk);
  SgDeviceIo io;
  for (const std::string& path : {disk->sg, disk->block}) {
    SCOPED_TRACE(path);
    std::vector<uint8_t> identify(512);
    AtaCommand c = Identify(identify);
    const auto r = io.Ata(path, c);
    ASSERT_EQ(r.outcome, CallOutcome::Done);
    EXPECT_EQ(r.scsiStatus, platform::kScsiStatusCheckCondition);
    EXPECT_EQ(r.SenseKey(), 0x05);
    EXPECT_TRUE(c.registers.current.Status() & kStatusError);
  }
}

}  // namespace
}  // namespace kx::kernel_test
