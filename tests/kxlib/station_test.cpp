// The station object: a fresh one per scope, the routes the main thread replaces, the run
// contexts a run starts with, and ports running at once on their own threads.
#include "kxlib/station.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kxlib/vendor_commands.h"
#include "kxlib/vendor_ops.h"
#include "platform/testing/test_platform.h"
#include "sim/sim_station.h"
#include "support/patterns.h"

namespace kx {
namespace {

using testing::Bytes;
using testing::Pattern;

TEST(Station, EachScopeHasAFreshStationAndGivesTheOuterOneBack) {
  ScopedStation outer;
  outer->FlashParam.Channels = 4;
  outer->SettingBlock.ModelNum = "OUTER";
  outer->SetRoute(3, {"/dev/sg3", 1});
  outer->RunContext(3).TransferMode = 1;
  {
    ScopedStation inner;
    EXPECT_EQ(&TheStation(), &*inner);
    EXPECT_EQ(TheStation().FlashParam.Channels, 0);
    EXPECT_EQ(TheStation().SettingBlock.ModelNum, "");
    EXPECT_EQ(TheStation().Route(3)->DevicePath, "");
    EXPECT_EQ(TheStation().RunContext(3).TransferMode, 2);
    EXPECT_EQ(TheStation().TransferMode, 2);
    EXPECT_EQ(TheStation().DeviceOptions.CheckFlashMask.load(), 31);
    EXPECT_EQ(TheStation().GdpProgramPath, "GDP.bin");
    EXPECT_EQ(TheStation().TestProgramPath, "satatest.bin");
    EXPECT_EQ(TheStation().RawDumpFolder, ".");
  }
  EXPECT_EQ(&TheStation(), &*outer);
  EXPECT_EQ(TheStation().SettingBlock.ModelNum, "OUTER");
  EXPECT_EQ(TheStation().Route(3)->DevicePath, "/dev/sg3");
}

TEST(Station, PortLookupsAreBounded) {
  ScopedStation st;
  EXPECT_EQ(FindPort(0), &st->PortDevice[0]);
  EXPECT_EQ(FindPort(kPortCount - 1), &st->PortDevice[kPortCount - 1]);
  EXPECT_EQ(FindRunContext(7), &st->RunContext(7));
  for (const int port : {-1, kPortCount, 1000}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(FindPort(port), nullptr);
    EXPECT_EQ(FindRunContext(port), nullptr);
    EXPECT_THROW(st->RunContext(port), std::out_of_range);
    ASSERT_NE(st->Route(port), nullptr);
    EXPECT_EQ(st->Route(port)->DevicePath, "");
    st->SetRoute(port, {"/dev/sg0"});  // ignored
    EXPECT_EQ(PortRouteOf(port)->DevicePath, "");
  }
}

TEST(Station, ARouteIsReplacedWholeAndAReaderKeepsTheOneItTook) {
  ScopedStation st;
  ASSERT_NE(st->Route(5), nullptr);
  EXPECT_EQ(st->Route(5)->DevicePath, "");
  st->SetRoute(5, {"/dev/sg5", 1, 0, kBridgeUsbCommandPath});
  const std::shared_ptr<const PortRoute> taken = PortRouteOf(5);
  st->SetRoute(5, {"/dev/sg9", 0, 1, 7});
  EXPECT_EQ(taken->DevicePath, "/dev/sg5");
  EXPECT_EQ(taken->UsbCmdPath, 1);
  EXPECT_EQ(taken->Bridge, kBridgeUsbCommandPath);
  const auto now = PortRouteOf(5);
  EXPECT_EQ(now->DevicePath, "/dev/sg9");
  EXPECT_EQ(now->UsbCmdPath, 0);
  EXPECT_EQ(now->NativeAta, 1);
  EXPECT_EQ(now->Bridge, 7);
  EXPECT_EQ(st->Route(6)->DevicePath, "");  // other ports keep theirs
}

TEST(Station, ARunStartsWithCopiesAndPinsItsRoute) {
  ScopedStation st;
  st->FlashParam.Channels = 4;
  st->FlashParam.SectorsPerPage = 16;
  st->SettingBlock.ModelNum = "MODEL A";
  st->IdentifyOverride[7] = "Z0007";
  st->BinHeaderInfo.ControllerId = "T72";
  st->TransferMode = 1;
  st->SetRoute(2, {"/dev/sg2"});
  st->BeginPortRun(2);

  // Later changes of the station-wide records and of the route do not reach the run.
  st->FlashParam.Channels = 8;
  st->SettingBlock.ModelNum = "MODEL B";
  st->IdentifyOverride[7].clear();
  st->BinHeaderInfo.ControllerId = "T76";
  st->TransferMode = 2;
  st->SetRoute(2, {"/dev/sg20"});
  const PortRunContext& run = st->RunContext(2);
  EXPECT_EQ(run.Flash.Channels, 4);
  EXPECT_EQ(run.Flash.SectorsPerPage, 16);
  EXPECT_EQ(run.Settings.ModelNum, "MODEL A");
  EXPECT_EQ(run.IdentifyOverride[7], "Z0007");
  EXPECT_EQ(run.BinHeader.ControllerId, "T72");
  EXPECT_EQ(run.TransferMode, 1);
  EXPECT_EQ(PortRouteOf(2)->DevicePath, "/dev/sg2");
  EXPECT_EQ(st->Route(2)->DevicePath, "/dev/sg20");

  // After the run the port takes the current route; the next run copies afresh.
  st->EndPortRun(2);
  EXPECT_EQ(PortRouteOf(2)->DevicePath, "/dev/sg20");
  st->BeginPortRun(2);
  EXPECT_EQ(st->RunContext(2).Flash.Channels, 8);
  EXPECT_EQ(st->RunContext(2).TransferMode, 2);
}

// Two ports run at once on their own threads, each with its own geometry and transfer mode and
// both different from the station-wide records: every command each port sends follows its own
// run context, and the page sets land where that geometry puts them.
class TwoPortsAtOnce : public ::testing::Test {
 protected:
  struct PortSetup {
    int port;
    uint8_t channels;
    uint8_t sectorsPerPage;
    uint8_t transferMode;
    uint8_t writeCommand, readCommand;  // of the vendor data phases in that mode
  };
  static constexpr PortSetup kA{4, 4, 16, 2, 0x88, 0x86};  // UDMA
  static constexpr PortSetup kB{9, 2, 32, 1, 0x8F, 0x8A};  // vendor PIO

  TwoPortsAtOnce() {
    hub_ = station_.AddRootHub(4);
    for (const PortSetup& p : {kA, kB}) {
      sim::SimDriveConfig config;
      config.flash.channels = p.channels;
      config.flash.chipEnables = 1;
      config.flash.blocks = 32;
      config.flash.pagesPerBlock = 16;
      config.flash.sectorsPerPage = p.sectorsPerPage;
      const int hubPort = p.port == kA.port ? 1 : 2;
      auto drive = station_.Plug(hub_, hubPort, config);
      drive->SetVendorMode(true);
      drives_.push_back(drive);
      st_->SetRoute(p.port, {station_.DevicePath(hub_, hubPort)});
    }
    // The station-wide records fit neither drive: a port that read them would fail.
    st_->FlashParam.Channels = 1;
    st_->FlashParam.SectorsPerPage = 8;
    st_->TransferMode = 0;
    for (const PortSetup& p : {kA, kB}) {
      st_->BeginPortRun(p.port);
      st_->RunContext(p.port).Flash.Channels = p.channels;
      st_->RunContext(p.port).Flash.SectorsPerPage = p.sectorsPerPage;
      st_->RunContext(p.port).TransferMode = p.transferMode;
    }
  }

  // Writes and reads back a page set on every channel of a few blocks; true when all went well.
  static bool Work(const PortSetup& p) {
    const uint32_t sectors = uint32_t{p.channels} * p.sectorsPerPage;
    for (uint16_t block = 0; block < 6; ++block) {
      const Bytes set = Pattern(sectors * 512, static_cast<uint8_t>(p.port * 16 + block));
      if (!VA_WriteFlashPages(p.port, p.channels, 0, block, 1, 2, 0, set, sectors, 0)) return false;
      Bytes back(set.size());
      if (VA_ReadFlashPages(p.port, p.channels, 0, block, 1, 2, 0, back, 0, false) != 1)
        return false;
      if (back != set) return false;
    }
    return true;
  }

  ScopedStation st_;
  sim::SimStation station_;
  platform::TestPlatform platform_{&station_};
  sim::HubId hub_ = 0;
  std::vector<std::shared_ptr<sim::SimDrive>> drives_;
};

TEST_F(TwoPortsAtOnce, EachPortsCommandsFollowItsOwnContext) {
  std::atomic<bool> okA{false}, okB{false};
  std::thread a([&] { okA = Work(kA); });
  std::thread b([&] { okB = Work(kB); });
  a.join();
  b.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);

  for (size_t d = 0; d < 2; ++d) {
    const PortSetup& p = d == 0 ? kA : kB;
    SCOPED_TRACE(p.port);
    size_t dataPhases = 0;
    for (const auto& call : drives_[d]->LoggedCalls()) {
      ASSERT_EQ(call.cdb.size(), 12u);
      ASSERT_EQ(call.cdb[0], 0xA1);
      const uint8_t command = call.cdb[9];
      if (call.cdb[5] == 0xFF) {  // the packet sector, always written in the port's mode
        EXPECT_EQ(command, p.writeCommand);
        continue;
      }
      ++dataPhases;
      // Writes carry the whole page set at once, reads one channel's page each.
      const bool write = command == p.writeCommand;
      EXPECT_TRUE(write || command == p.readCommand) << int(command);
      EXPECT_EQ(call.cdb[4], write ? p.channels * p.sectorsPerPage : p.sectorsPerPage);
    }
    EXPECT_EQ(dataPhases, 6u * (1 + p.channels));
  }
}

// The main thread keeps replacing the routes of other ports while the two ports run.
TEST_F(TwoPortsAtOnce, RoutesOfOtherPortsChangeWhileTheyRun) {
  std::atomic<int> running{2};
  std::atomic<bool> okA{false}, okB{false};
  std::thread a([&] {
    okA = Work(kA) && Work(kA);
    --running;
  });
  std::thread b([&] {
    okB = Work(kB) && Work(kB);
    --running;
  });
  std::thread reader([&] {
    while (running > 0)
      for (int port = 0; port < kPortCount; ++port) (void)PortRouteOf(port)->DevicePath.size();
  });
  int round = 0;
  for (; running > 0 || round < 50; ++round) {
    for (int port = 0; port < kPortCount; ++port) {
      if (port == kA.port || port == kB.port) continue;
      st_->SetRoute(port, {"/dev/sg" + std::to_string(round), uint8_t(round & 1)});
    }
  }
  a.join();
  b.join();
  reader.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
  EXPECT_EQ(st_->Route(0)->DevicePath, "/dev/sg" + std::to_string(round - 1));
  EXPECT_NE(st_->Route(kA.port)->DevicePath, st_->Route(0)->DevicePath);
}

}  // namespace
}  // namespace kx
