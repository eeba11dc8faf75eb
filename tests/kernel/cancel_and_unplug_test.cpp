// Calls that do not come back by themselves: a command QEMU holds back (reads throttled to a
// trickle) is ended by the port's stop token on an sg node, and by pulling the disk out of its
// USB port (QEMU's device_del) on either node. Neither may hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "command_blocks.h"
#include "guest.h"
#include "platform/linux/sg_device_io.h"
#include "platform/stop.h"

namespace kx::kernel_test {
namespace {

using namespace std::chrono_literals;
using platform::CallOutcome;
using platform::DataPhase;
using platform::PassThroughResult;
using platform::ScsiCommand;
using platform::linux_backend::SgDeviceIo;

constexpr uint16_t kBlocks = 128;  // 64 KiB: after one such read the throttled disk waits

PassThroughResult Read(const std::string& path, uint32_t lba, uint32_t timeoutMs = 60'000) {
  std::vector<uint8_t> data(kBlocks * 512);
  const auto cdb = ReadWrite10(kRead10, lba, kBlocks);
  ScsiCommand command{cdb, DataPhase::In(data), timeoutMs};
  return SgDeviceIo().Scsi(path, command);
}

// A read on its own thread under a stop token, as a worker makes it.
class HeldRead {
 public:
  HeldRead(std::string path, uint32_t lba)
      : result_(std::async(std::launch::async, [this, path, lba] {
          const platform::StopScope scope(stop_.get_token());
          return Read(path, lba);
        })) {}
  bool Finished(std::chrono::milliseconds within) {
    return result_.wait_for(within) == std::future_status::ready;
  }
  void Stop() { stop_.request_stop(); }
  PassThroughResult Result() { return result_.get(); }

 private:
  std::stop_source stop_;
  std::future<PassThroughResult> result_;
};

class HeldCommand : public ::testing::Test {
 protected:
  enum class Then { Stop, Pull };
  // Throttles the disk's reads and spends the allowance, so the next read is held back. A test
  // goes on only when Ready() afterwards (the run may lack the disk).
  void Hold(const char* id, Then then) {
    if (!InTopology(id)) GTEST_SKIP() << "no " << id << " in this run (--drives)";
    auto found = FindDisk(id);
    ASSERT_TRUE(found) << id << " is in the topology but not in sysfs";
    disk_ = *found;
    // QEMU 7.2 aborts ("canceled usb packet not found") when a usb-uas disk goes mid-command.
    if (then == Then::Pull && disk_.plug.empty()) GTEST_SKIP() << id << " cannot be pulled";
    ASSERT_TRUE(ThrottleReads(disk_, 1024));
    throttled_ = true;
    ASSERT_TRUE(Read(disk_.block, 0).Good()) << "the read that spends the allowance";
  }
  bool Ready() const { return !IsSkipped() && !HasFailure(); }
  void TearDown() override {
    if (throttled_) ThrottleReads(disk_, 0);
  }
  GuestDisk disk_;
  bool throttled_ = false;
};

TEST_F(HeldCommand, StopEndsTheCallOnAnSgNodeAtOnce) {
  Hold("usb1", Then::Stop);
  if (!Ready()) return;
  HeldRead read(disk_.sg, 4096);
  ASSERT_FALSE(read.Finished(500ms)) << "the read was not held back";
  const auto stopped = std::chrono::steady_clock::now();
  read.Stop();
  ASSERT_TRUE(read.Finished(2s)) << "the stop did not end the call";
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  EXPECT_EQ(read.Result().outcome, CallOutcome::Cancelled);

  // The command stays with the kernel until it completes; the disk serves the next call.
  ASSERT_TRUE(ThrottleReads(disk_, 0));
  throttled_ = false;
  EXPECT_TRUE(Read(disk_.sg, 8192, 20'000).Good());
}

TEST(StopToken, AStoppedPortSendsNothingOnEitherNode) {
  if (!InTopology("usb1")) GTEST_SKIP() << "no USB disk in this run";
  const auto disk = FindDisk("usb1");
  ASSERT_TRUE(disk);
  std::stop_source stop;
  stop.request_stop();
  const platform::StopScope scope(stop.get_token());
  for (const std::string& path : {disk->sg, disk->block}) {
    EXPECT_EQ(Read(path, 0).outcome, CallOutcome::Cancelled) << path;
  }
}

// Pulls the held disk out of its hub port; the call must end as failed, not hang or pass. The
// disk goes back in afterwards, so later checks find the topology whole.
void PullMidCall(const GuestDisk& disk, const std::string& path) {
  HeldRead read(path, 4096);
  ASSERT_FALSE(read.Finished(500ms)) << "the read was not held back";
  ASSERT_TRUE(Monitor("device_del " + disk.id));
  ASSERT_TRUE(read.Finished(30s)) << "the call hangs after the disk was pulled";
  const auto r = read.Result();
  std::printf("  %s pulled mid-call: %s\n", path.c_str(), Describe(r).c_str());
  EXPECT_FALSE(r.Good()) << "a pulled disk's call passed";
  EXPECT_NE(r.outcome, CallOutcome::Cancelled);

  // Once the kernel has let go of the disk its nodes are gone and a call fails at once.
  EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(disk.usbDevice); }, 10s));
  EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(path); }, 10s));
  EXPECT_EQ(Read(path, 0).outcome, CallOutcome::OpenFailed);
  EXPECT_TRUE(Replug(disk)) << disk.id << " did not come back";
}

TEST_F(HeldCommand, PulledDiskEndsTheCallOnAnSgNode) {
  Hold("usb2", Then::Pull);
  if (!Ready()) return;
  PullMidCall(disk_, disk_.sg);
}

TEST_F(HeldCommand, PulledDiskEndsTheCallOnABlockNode) {
  Hold("usb3", Then::Pull);
  if (!Ready()) return;
  PullMidCall(disk_, disk_.block);
}

}  // namespace
}  // namespace kx::kernel_test
