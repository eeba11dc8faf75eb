// Drive state reads and loader mode: the loader checks and the wait until a drive leaves loader
// mode against a scripted drive whose state the test steers, the erase-count tables and SMART
// block kept per port, capacity, and the read/write test against the simulated station.
#include "production/drive_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "kxlib/drive_data.h"
#include "kxlib/station.h"
#include "platform/stop.h"
#include "platform/testing/scripted_device_io.h"
#include "platform/testing/test_platform.h"
#include "sim/sim_station.h"

namespace kx {
namespace {

using platform::CallOutcome;
using platform::DataDirection;
using platform::RecordedCall;
using platform::ScriptedReply;
using Bytes = std::vector<uint8_t>;

constexpr int kSataPort = 2;
constexpr int kUsbPort = 4;
constexpr std::string_view kDriveModel = "KXR30X SATA SSD";

// The command a recorded call carries, as far as these tests tell calls apart.
enum class Cmd { Identify, Inquiry, SetFeatures, VendorPacket, ExitRead, TableRead, Smart, Other };

Cmd KindOf(const RecordedCall& c) {
  const Bytes& b = c.cdb;
  if (b.empty()) return Cmd::Other;
  if (b[0] == 0x12) return Cmd::Inquiry;
  if (b[0] == 0xFF) return Cmd::VendorPacket;  // USB command path: the packet is the block
  if (b[0] != 0xA1 || b.size() < 10) return Cmd::Other;
  if (b[6] == 0x34 && b[7] == 0x12) {  // vendor transfer on the SATA command path
    if (c.direction == DataDirection::Out && b[5] == 0xFF) return Cmd::VendorPacket;
    if (c.direction == DataDirection::In && b[5] == 0xFF) return Cmd::ExitRead;
    if (c.direction == DataDirection::In && b[5] == 0x01) return Cmd::TableRead;
    return Cmd::Other;
  }
  if (b[9] == 0xEC) return Cmd::Identify;
  if (b[9] == 0xEF) return Cmd::SetFeatures;
  if (b[9] == 0xB0) return Cmd::Smart;
  return Cmd::Other;
}

// A scripted drive that may sit in loader mode. IDENTIFY (SATA) and INQUIRY (USB) answer the
// loader text while `loader` is set; the vendor read at LBA low 0xFF answers E5 'K' 'X' once
// `answersExit` is set. Hooks let a test change the state as calls arrive.
class LoaderDrive {
 public:
  explicit LoaderDrive(platform::ScriptedDeviceIo& io) {
    io.SetResponder([this](const RecordedCall& call) { return Answer(call); });
  }

  bool loader = false;
  bool answersExit = false;
  std::string sataLoaderText{kKestrixSataLoaderModel};
  std::string usbLoaderText{kUsbLoaderModel};
  std::function<void(Cmd, const RecordedCall&)> onCall;
  std::function<std::optional<ScriptedReply>(Cmd, const RecordedCall&)> override;

  int Count(Cmd kind) const { return counts_.count(kind) ? counts_.at(kind) : 0; }

 private:
  std::optional<ScriptedReply> Answer(const RecordedCall& call) {
    const Cmd kind = KindOf(call);
    ++counts_[kind];
    if (onCall) onCall(kind, call);
    if (override)
      if (auto reply = override(kind, call)) return reply;
    ScriptedReply reply;
    switch (kind) {
      case Cmd::Identify: {
        reply.dataIn = Bytes(512, 0);
        std::string model = loader ? sataLoaderText : std::string(kDriveModel);
        model.resize(40, ' ');
        for (size_t k = 0; k < 40; ++k) reply.dataIn[54 + (k ^ 1)] = uint8_t(model[k]);
        break;
      }
      case Cmd::Inquiry: {
        reply.dataIn = Bytes(40, 0);
        std::string id = loader ? usbLoaderText : std::string("KESTRIX KX USB SSD");
        id.resize(24, ' ');
        std::copy(id.begin(), id.end(), reply.dataIn.begin() + 8);
        break;
      }
      case Cmd::ExitRead:
        if (answersExit) reply.dataIn = {0xE5, 'K', 'X'};
        break;
      default:
        break;
    }
    return reply;
  }

  std::map<Cmd, int> counts_;
};

ScriptedReply Fails() {
  ScriptedReply reply;
  reply.outcome = CallOutcome::CallFailed;
  return reply;
}

class ScriptedStateTest : public ::testing::Test {
 protected:
  ScriptedStateTest() {
    st->SetRoute(kSataPort, {"/dev/sg-sata", 0});
    st->SetRoute(kUsbPort, {"/dev/sg-usb", 1});
  }

  std::vector<Cmd> Kinds() const {
    std::vector<Cmd> kinds;
    for (const auto& c : io.Calls()) kinds.push_back(KindOf(c));
    return kinds;
  }
  uint64_t Elapsed() const { return platform.clock.TotalSleptMs(); }

  ScopedStation st;
  platform::TestPlatform platform;
  platform::ScriptedDeviceIo io{&platform.clock};
  platform::ScopedPlatform scope{platform.With(&io)};
  LoaderDrive drive{io};
  Bytes buffer = Bytes(131072, 0);
};

// ---------------------------------------------------------------------------------------------
// Loader detection

TEST_F(ScriptedStateTest, SataLoaderTextsAreComparedOnTheirFirst36Characters) {
  struct Case {
    const char* name;
    std::string model;
    bool identifyFails;
    bool loader;
    bool kestrixLoader;
  };
  const Case cases[] = {
      {"drive's own model", std::string(kDriveModel), false, false, false},
      {"generic loader", std::string(kGenericSataLoaderModel), false, true, false},
      {"maker's loader", std::string(kKestrixSataLoaderModel), false, true, true},
      {"37th character differs", "Kestrix KXR30X SATA SSD Loader DevicX", false, true, true},
      {"36th character differs", "Kestrix KXR30X SATA SSD Loader DeviXe", false, false, false},
      {"identify fails", std::string(kKestrixSataLoaderModel), true, false, false},
  };
  drive.loader = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive.sataLoaderText = c.model;
    drive.override = [&](Cmd kind, const RecordedCall&) -> std::optional<ScriptedReply> {
      if (c.identifyFails && kind == Cmd::Identify) return Fails();
      return std::nullopt;
    };
    io.ClearCalls();
    EXPECT_EQ(IsLoaderDevice(kSataPort), c.loader);
    EXPECT_EQ(IsSataLoaderDevice(kSataPort), c.kestrixLoader);
    EXPECT_EQ(Kinds(), (std::vector<Cmd>{Cmd::Identify, Cmd::Identify}));
  }
  drive.override = nullptr;
}

TEST_F(ScriptedStateTest, UsbLoaderIsTheInquiryText) {
  drive.loader = true;
  EXPECT_TRUE(IsLoaderDevice(kUsbPort));
  EXPECT_EQ(io.Last().cdb, (Bytes{0x12, 0, 0, 0, 0x28, 0, 0, 0, 0, 0, 0, 0}));
  // The blank at the end belongs to the text.
  drive.usbLoaderText = "Generic QDL USB Loader!";
  EXPECT_FALSE(IsLoaderDevice(kUsbPort));
  drive.loader = false;
  EXPECT_FALSE(IsLoaderDevice(kUsbPort));
  drive.loader = true;
  drive.usbLoaderText = std::string(kUsbLoaderModel);
  io.Push(Fails());
  EXPECT_FALSE(IsLoaderDevice(kUsbPort));

  // The SATA-only check asks nothing of a USB-command-path port.
  io.ClearCalls();
  EXPECT_FALSE(IsSataLoaderDevice(kUsbPort));
  EXPECT_EQ(io.CallCount(), 0u);
  EXPECT_TRUE(platform.debug.Contains("######### - USB Command Path!"));
}

// ---------------------------------------------------------------------------------------------
// Leaving loader mode

TEST_F(ScriptedStateTest, DriveOutOfLoaderModeIsNotWaitedFor) {
  EXPECT_TRUE(WaitLeaveLoaderMode(kSataPort, buffer));
  EXPECT_EQ(Kinds(), std::vector<Cmd>{Cmd::Identify});  // the check, nothing else
  EXPECT_EQ(Elapsed(), 0u);
}

TEST_F(ScriptedStateTest, LoaderThatNeverAnswersGivesUpAfterAbout20Seconds) {
  drive.loader = true;
  EXPECT_FALSE(WaitLeaveLoaderMode(kSataPort, buffer));
  EXPECT_EQ(drive.Count(Cmd::Identify), 1 + 3);  // the first check, then three while waiting
  EXPECT_EQ(drive.Count(Cmd::ExitRead), 11);
  EXPECT_EQ(drive.Count(Cmd::SetFeatures), 1 + 11);  // the enable's vendor mode, each try's
  EXPECT_EQ(drive.Count(Cmd::VendorPacket), 1);
  // The enable's 500 ms, 3 x 3,000 ms of checks, 11 x 1,000 ms after the reads.
  EXPECT_EQ(Elapsed(), 500u + 9'000 + 11'000);

  // The enable asked for mode 1; each try is vendor mode on, then the one-sector read.
  const auto calls = io.Calls();
  EXPECT_EQ(Bytes(calls[1].dataOut.begin(), calls[1].dataOut.begin() + 4),
            (Bytes{0xFF, 0xE5, 0x83, 0x01}));
  const RecordedCall& read = calls[calls.size() - 1];
  EXPECT_EQ(read.cdb, (Bytes{0xA1, 0x14, 0x0B, 0, 1, 0xFF, 0x34, 0x12, 0xE0, 0x86, 0, 0}));
  EXPECT_EQ(calls[calls.size() - 2].cdb,
            (Bytes{0xA1, 0x06, 0x00, 0xDC, 'K', 0, 0, 0, 0xE0, 0xEF, 0, 0}));
}

TEST_F(ScriptedStateTest, LoaderLeftAfterTheEnableIsFoundByTheChecksAndTheRead) {
  drive.loader = true;
  // The drive leaves loader mode at the second check after the enable, and its firmware answers
  // the third vendor read.
  drive.onCall = [&](Cmd kind, const RecordedCall&) {
    if (kind == Cmd::Identify && drive.Count(Cmd::Identify) == 3) drive.loader = false;
    if (kind == Cmd::ExitRead && drive.Count(Cmd::ExitRead) == 3) drive.answersExit = true;
  };
  EXPECT_TRUE(WaitLeaveLoaderMode(kSataPort, buffer));
  EXPECT_EQ(drive.Count(Cmd::Identify), 3);
  EXPECT_EQ(drive.Count(Cmd::ExitRead), 3);
  EXPECT_EQ(Elapsed(), 500u + 3'000 + 2 * 1'000);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{0xE5, 'K', 'X'}));
}

TEST_F(ScriptedStateTest, StopRequestEndsTheWait) {
  drive.loader = true;
  std::stop_source stop;
  platform::StopScope bound(stop.get_token());
  platform.clock.OnSleep([&](uint32_t ms) {
    if (ms == 3'000) stop.request_stop();
  });
  EXPECT_FALSE(WaitLeaveLoaderMode(kSataPort, buffer));
  EXPECT_EQ(Elapsed(), 500u + 3'000);  // the enable's wait and one check's
}

// ---------------------------------------------------------------------------------------------
// Erase-count tables

class EraseCountTest : public ScriptedStateTest {
 protected:
  EraseCountTest() {
    st->PortDevice[kSataPort].EraseCountBuf.AllocateZeroed(kEraseCountBufSize);
    flash.Channels = 2;
    flash.Banks = 2;
    flash.Dies = 2;
    flash.TotalBlocks = 1001;  // rounded down to 1,000: (1,000 + 515) / 512 = 2 sectors
    flash.BlocksPerPlane = 4;
    // Every table read answers distinct bytes: byte k of answer n is n x 16 + k x 7.
    drive.override = [this](Cmd kind, const RecordedCall& call) -> std::optional<ScriptedReply> {
      if (kind != Cmd::TableRead) return std::nullopt;
      ScriptedReply reply;
      reply.dataIn.resize(call.dataLength);
      for (size_t k = 0; k < reply.dataIn.size(); ++k)
        reply.dataIn[k] = uint8_t(answers * 16 + k * 7);
      ++answers;
      tableSectors.push_back(call.cdb[4]);
      ceIndexes.push_back(lastPacket[4]);
      return reply;
    };
    drive.onCall = [this](Cmd kind, const RecordedCall& call) {
      if (kind == Cmd::VendorPacket)
        lastPacket.assign(call.dataOut.begin(), call.dataOut.begin() + 17);
    };
  }

  std::span<const uint8_t> Slot(size_t slot) {
    return st->PortDevice[kSataPort].EraseCountBuf.Span().subspan(slot * kEraseCountSlotBytes,
                                                                  kEraseCountSlotBytes);
  }
  // Answer n as the drive sent it (its first sectors x 512 bytes), the rest of the buffer as
  // the previous, longer answers left it.
  static uint8_t AnswerByte(int n, size_t k) { return uint8_t(n * 16 + k * 7); }

  FlashParamRecord& flash = st->RunContext(kSataPort).Flash;
  int answers = 0;  // answer 0 is the priming read
  std::vector<uint8_t> tableSectors;
  std::vector<uint8_t> ceIndexes;
  Bytes lastPacket;
};

TEST_F(EraseCountTest, NthAnswerOfACeGoesToChannelNsSlot) {
  EXPECT_TRUE(ReadEraseCountTables(kSataPort, buffer, false));
  // Priming read of one sector, then CE 0..3 (banks x dies), two channels each.
  EXPECT_EQ(tableSectors, (std::vector<uint8_t>{1, 2, 2, 2, 2, 2, 2, 2, 2}));
  EXPECT_EQ(ceIndexes, (std::vector<uint8_t>{0, 0, 0, 1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(lastPacket[2], 0x01);
  for (unsigned ce = 0; ce < 4; ++ce) {
    for (unsigned channel = 0; channel < 2; ++channel) {
      SCOPED_TRACE(testing::Message() << "ce " << ce << " channel " << channel);
      const int n = 1 + ce * 2 + channel;
      const auto slot = Slot(channel * 16 + ce);
      EXPECT_EQ(slot[0], AnswerByte(n, 0));
      EXPECT_EQ(slot[1023], AnswerByte(n, 1023));
    }
  }
  EXPECT_EQ(Slot(4)[0], 0);  // CE 4 and up do not exist here
  EXPECT_EQ(Slot(20)[0], 0);

  // Bit 2 of the feature flags doubles the table.
  flash.FeatureFlags = 0x04;
  tableSectors.clear();
  ReadEraseCountTables(kSataPort, buffer, false);
  EXPECT_EQ(tableSectors[1], 4);
}

TEST_F(EraseCountTest, TableSizeFollowsTheEvenBlockCount) {
  struct Case {
    uint16_t totalBlocks;
    uint8_t featureFlags;
    uint8_t sectors;  // of each table read
  };
  const Case cases[] = {
      {509, 0, 1},        // rounded down to 508: (508 + 515) / 512 = 1
      {510, 0, 2},        // (510 + 515) / 512 = 2
      {8'192, 0, 17},     // 8,707 / 512
      {8'193, 0, 17},     // rounded down to 8,192
      {8'192, 0x04, 34},  // bit 2 doubles the table
      {509, 0xFB, 1},     // the other bits do not
      // Never above 64 KB in one read: 129 sectors, or 258 doubled, would pass a device's
      // transfer limit.
      {65'535, 0, 128},
      {65'535, 0x04, 128},
  };
  flash.Channels = 1;
  flash.Banks = 1;
  flash.Dies = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.totalBlocks << " blocks, flags " << int(c.featureFlags));
    flash.TotalBlocks = c.totalBlocks;
    flash.FeatureFlags = c.featureFlags;
    tableSectors.clear();
    Bytes large(c.sectors * 512u);
    EXPECT_TRUE(ReadEraseCountTables(kSataPort, large, false));
    EXPECT_EQ(tableSectors, (std::vector<uint8_t>{1, c.sectors}));
  }
}

TEST_F(EraseCountTest, PerBankTablesAreStoredTwice) {
  EXPECT_TRUE(ReadEraseCountTables(kSataPort, buffer, true));
  EXPECT_EQ(ceIndexes, (std::vector<uint8_t>{0, 0, 0, 1, 1}));  // banks only
  for (unsigned ce = 0; ce < 2; ++ce) {
    for (unsigned channel = 0; channel < 2; ++channel) {
      SCOPED_TRACE(testing::Message() << "ce " << ce << " channel " << channel);
      const int n = 1 + ce * 2 + channel;
      const auto first = Slot(channel * 16 + ce);
      EXPECT_EQ(first[0], AnswerByte(n, 0));
      EXPECT_EQ(first[8], AnswerByte(n, 8));
      // The second half: byte 0 = banks + CE; 16 bytes from byte 24 moved down to byte 8.
      const auto second = Slot(channel * 16 + 2 + ce);
      EXPECT_EQ(second[0], 2 + ce);
      EXPECT_EQ(second[7], AnswerByte(n, 7));
      for (size_t k = 0; k < 16; ++k) EXPECT_EQ(second[8 + k], AnswerByte(n, 24 + k)) << k;
      EXPECT_EQ(second[24], AnswerByte(n, 24));
    }
  }
}

TEST_F(EraseCountTest, CeIndexesWithoutASlotAreSkippedWithADebugLine) {
  // CE 0..16 on two channels: channel 0's CE 16 would land in channel 1's slot of CE 0.
  flash.Channels = 2;
  flash.Banks = 17;
  flash.Dies = 1;
  EXPECT_TRUE(ReadEraseCountTables(kSataPort, buffer, false));
  EXPECT_EQ(answers, 1 + 16 * 2);  // CE 16 is not read
  EXPECT_EQ(ceIndexes.back(), 15);
  EXPECT_EQ(Slot(16)[0], AnswerByte(1 + 0 * 2 + 1, 0));   // channel 1, CE 0
  EXPECT_EQ(Slot(31)[0], AnswerByte(1 + 15 * 2 + 1, 0));  // channel 1, CE 15
  EXPECT_TRUE(platform.debug.Contains("slot 16 does not fit"));
  EXPECT_TRUE(platform.debug.Contains("slot 32 does not fit"));

  // The per-bank copy of a bank half whose index passes 15 is skipped the same way.
  flash.Banks = 9;
  answers = 0;
  ceIndexes.clear();
  platform.debug.Clear();
  EXPECT_TRUE(ReadEraseCountTables(kSataPort, buffer, true));
  EXPECT_EQ(answers, 1 + 9 * 2);
  EXPECT_EQ(Slot(16 + 9 + 6)[0], 9 + 6);  // channel 1, CE 6: its half 15 is the last to fit
  EXPECT_TRUE(platform.debug.Contains("slot 16 does not fit"));  // channel 0, half of CE 7
  EXPECT_EQ(Slot(16)[0], AnswerByte(1 + 0 * 2 + 1, 0));

  // Every channel of a station with more CEs than slots.
  flash.Channels = 4;
  flash.Banks = 8;
  flash.Dies = 4;  // CE 0..31
  platform.debug.Clear();
  answers = 0;
  EXPECT_TRUE(ReadEraseCountTables(kSataPort, buffer, false));
  EXPECT_EQ(answers, 1 + 16 * 4);
  int skipped = 0;
  for (const auto& line : platform.debug.Lines())
    if (line.find("does not fit the erase-count buffer") != std::string::npos) ++skipped;
  EXPECT_EQ(skipped, 16 * 4);

  // Without a buffer nothing is stored, and the call still ends normally.
  st->PortDevice[kSataPort].EraseCountBuf.Free();
  platform.debug.Clear();
  EXPECT_TRUE(ReadEraseCountTables(kSataPort, buffer, false));
  EXPECT_TRUE(platform.debug.Contains("slot 0 does not fit"));
}

TEST_F(EraseCountTest, FailedReadLeavesTheBufferInTheSlot) {
  flash.Channels = 1;
  flash.Banks = 1;
  flash.Dies = 1;
  std::fill(buffer.begin(), buffer.end(), 0x3C);
  const auto table = drive.override;
  drive.override = [&](Cmd kind, const RecordedCall& call) -> std::optional<ScriptedReply> {
    if (kind == Cmd::TableRead && answers == 1) return Fails();
    return table(kind, call);
  };
  EXPECT_TRUE(ReadEraseCountTables(kSataPort, buffer, false));
  // The priming read's answer was left in the buffer; the failed read changed nothing.
  EXPECT_EQ(Slot(0)[0], AnswerByte(0, 0));
  EXPECT_EQ(Slot(0)[600], 0x3C);
}

// ---------------------------------------------------------------------------------------------
// Against the simulated station

class SimStateTest : public ::testing::Test {
 protected:
  static constexpr int kBridge = 0;
  static constexpr int kUsb = 1;

  SimStateTest() { hub = station.AddRootHub(4); }

  std::shared_ptr<sim::SimDrive> Plug(int port, uint64_t sectors,
                                      sim::FrontEndKind frontEnd = sim::FrontEndKind::SataBridge) {
    sim::SimDriveConfig config;
    config.frontEnd = frontEnd;
    config.userSectors = sectors;
    auto drive = station.Plug(hub, port + 1, config);
    st->SetRoute(port, {station.DevicePath(hub, port + 1),
                        uint8_t(frontEnd == sim::FrontEndKind::MakerUsb ? 1 : 0)});
    return drive;
  }

  ScopedStation st;
  platform::TestPlatform platform;
  sim::SimStation station;
  platform::ScopedPlatform scope{platform.With(&station)};
  sim::HubId hub = 0;
  Bytes buffer = Bytes(65536, 0);
};

TEST_F(SimStateTest, CapacityInThreeUnits) {
  Plug(kBridge, 500'118'192);
  Plug(kUsb, 30'277'632, sim::FrontEndKind::MakerUsb);
  EXPECT_EQ(GetCapacitySectors(kBridge), 500'118'192u);
  EXPECT_EQ(GetCapacityMB(kBridge), 244'198u);
  EXPECT_EQ(GetCapacityBytes(kBridge), 256'060'514'304u);
  EXPECT_EQ(GetCapacitySectors(kUsb), 30'277'632u);  // READ CAPACITY's last LBA + 1
  Bytes identify(8192, 0);
  EXPECT_TRUE(GetIdentifyData(kBridge, identify, 1));
  EXPECT_FALSE(GetIdentifyData(kUsb, identify, 1));
}

TEST_F(SimStateTest, VendorSwitchesReachTheController) {
  auto drive = Plug(kBridge, 1 << 20);
  EXPECT_TRUE(SetVendorMode(kBridge, true));
  EXPECT_TRUE(drive->VendorMode());
  EXPECT_TRUE(SetVendorMode(kBridge, false));
  EXPECT_FALSE(drive->VendorMode());
  // The controller takes the enable through the vendor framing, so vendor mode goes on first.
  ASSERT_TRUE(SetVendorMode(kBridge, true));
  EXPECT_TRUE(EnableVendorCmd(kBridge, 11, 1));
  EXPECT_EQ(drive->WithState([](sim::SimDriveState& s) { return s.controller.LastEnableMode(); }),
            11);
  EXPECT_TRUE(drive->VendorMode());
}

TEST_F(SimStateTest, SmartBlockIsKeptPerPort) {
  const Bytes expected = [] {
    const auto block = sim::BuildSmartData(sim::SmartState{});
    return Bytes(block.begin(), block.end());
  }();
  for (const int port : {kBridge, kUsb}) {
    SCOPED_TRACE(port);
    auto drive = Plug(port, 1 << 20,
                      port == kUsb ? sim::FrontEndKind::MakerUsb : sim::FrontEndKind::SataBridge);
    st->PortDevice[port].SmartBuf.AllocateZeroed(kSmartBufSize);
    EXPECT_TRUE(GetSmartInfo(port, buffer));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 512), expected);
    const auto kept = st->PortDevice[port].SmartBuf.Span();
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), expected);
  }
}

TEST_F(SimStateTest, FailedSmartReadSaysWhyAndKeepsTheOldBlock) {
  struct Case {
    int port;
    sim::FrontEndKind frontEnd;
    sim::FaultMatch match;
    const char* message;
  };
  const Case cases[] = {
      {kBridge, sim::FrontEndKind::SataBridge, sim::OnAtaCommand(0xB0),
       "Please make sure that BIOS enable the S.M.A.R.T function!\n"},
      {kUsb, sim::FrontEndKind::MakerUsb, sim::OnCdbOpcode(0x00),
       "VC_SYS_USB_GetSMARTInfo Fail!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto drive = Plug(c.port, 1 << 20, c.frontEnd);
    st->PortDevice[c.port].SmartBuf.AllocateZeroed(kSmartBufSize);
    std::fill_n(st->PortDevice[c.port].SmartBuf.data(), kSmartBufSize, 0x42);
    drive->AddFault(sim::Fault(sim::FaultKind::CallFailed, c.match));
    platform.console.Clear();
    EXPECT_FALSE(GetSmartInfo(c.port, buffer));
    EXPECT_EQ(platform.console.Lines(), std::vector<std::string>{c.message});
    EXPECT_EQ(st->PortDevice[c.port].SmartBuf.data()[511], 0x42);
  }
}

// A DeviceIo in front of the station that notes every sector transfer and flush, so a test can
// follow a long run without the drive's command log.
class TransferCounter final : public platform::DeviceIo {
 public:
  explicit TransferCounter(platform::DeviceIo& inner) : inner_(inner) {}
  struct Transfer {
    char kind;  // 'W' write, 'R' read, 'F' flush
    uint32_t lba;
    uint16_t sectors;
  };
  std::vector<Transfer> transfers;

  platform::PassThroughResult Scsi(std::string_view path,
                                   const platform::ScsiCommand& command) override {
    const auto& b = command.cdb;
    if (b[0] == 0x2A || b[0] == 0x28)
      transfers.push_back({b[0] == 0x2A ? 'W' : 'R',
                           uint32_t{b[2]} << 24 | uint32_t{b[3]} << 16 | uint32_t{b[4]} << 8 | b[5],
                           uint16_t(b[7] << 8 | b[8])});
    if (b[0] == 0xA1 && b[9] == 0xE7) transfers.push_back({'F', 0, 0});
    return inner_.Scsi(path, command);
  }
  platform::PassThroughResult Ata(std::string_view path, platform::AtaCommand& command) override {
    return inner_.Ata(path, command);
  }

 private:
  platform::DeviceIo& inner_;
};

class RWTestTest : public SimStateTest {
 protected:
  static constexpr uint32_t kGiB = 2'097'152;
  TransferCounter counter{station};
  platform::ScopedPlatform counting{platform.With(&counter)};

  std::map<uint32_t, int> WritesPerGiB() const {
    std::map<uint32_t, int> writes;
    for (const auto& t : counter.transfers)
      if (t.kind == 'W') ++writes[t.lba / kGiB];
    return writes;
  }
};

TEST_F(RWTestTest, DriveBelowOneGiBChecksOnlyTheFirstAndLastSector) {
  const uint32_t sectors = 2'000'000;
  auto drive = Plug(kBridge, sectors);
  drive->WriteUserSectors(0, Bytes(512, 0xEE));
  drive->WriteUserSectors(sectors - 1, Bytes(512, 0xEE));

  EXPECT_TRUE(RWTest(kBridge, buffer));
  const uint32_t last = sectors - 1;
  const std::vector<std::tuple<char, uint32_t, uint16_t>> expected = {
      {'W', 0, 1}, {'W', last, 1}, {'F', 0, 0}, {'R', last, 1}, {'W', last, 1}, {'F', 0, 0}};
  std::vector<std::tuple<char, uint32_t, uint16_t>> seen;
  for (const auto& t : counter.transfers) seen.emplace_back(t.kind, t.lba, t.sectors);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(drive->ReadUserSectors(0, 1), Bytes(512, 0));
  EXPECT_EQ(drive->ReadUserSectors(last, 1), Bytes(512, 0));
  EXPECT_EQ(platform.clock.TotalSleptMs(), 10u);
}

TEST_F(RWTestTest, EachTestedGiBRunsTheCallTableInOrder) {
  // One whole GiB: GiB 0 is tested, then the first and the last sector.
  const uint32_t sectors = kGiB + 10'000;
  Plug(kBridge, sectors);
  struct Call {
    bool verify;  // pattern write, flush, read back; else a zero write
    uint16_t sectors;
    uint32_t offset;
  };
  const bool V = true, Z = false;
  const std::vector<std::vector<Call>> rows = {
      {{V, 128, 0}, {V, 128, 0}, {Z, 128, 0}},
      {{V, 128, 128}, {V, 128, 128}, {Z, 128, 128}},
      {{V, 128, 256}, {V, 128, 256}, {Z, 128, 256}},
      {{V, 1, 150}, {V, 1, 150}, {Z, 1, 150}},
      {{V, 1, 180'000}, {Z, 1, 180'000}},
      {{V, 5, 100'033}, {Z, 5, 100'033}},
      {{V, 4, 80'058}, {Z, 4, 80'058}},
      {{V, 26, 5'000}, {Z, 26, 5'000}},
      {{V, 5, 100'033}, {Z, 5, 100'033}},
      {{V, 1, 180'000}, {Z, 1, 180'000}},
      {{V, 26, 5'000}, {Z, 26, 5'000}},
      {{V, 126, 15'000}, {Z, 126, 15'000}},
      {{V, 33, 154'900}, {Z, 33, 154'900}},
      {{V, 4, 80'058}, {Z, 4, 80'058}},
      {{V, 126, 15'000}, {Z, 126, 15'000}},
      {{V, 33, 154'900}, {Z, 33, 154'900}},
  };
  using Seen = std::tuple<char, uint32_t, uint16_t>;
  std::vector<Seen> expected;
  const auto add = [&](const Call& c) {
    expected.emplace_back('W', c.offset, c.sectors);
    if (!c.verify) return;
    expected.emplace_back('F', 0, 0);
    expected.emplace_back('R', c.offset, c.sectors);
  };
  for (const auto& row : rows)
    for (const Call& c : row) add(c);
  const uint32_t last = sectors - 1;
  add({Z, 1, 0});
  add({V, 1, last});
  add({Z, 1, last});
  expected.emplace_back('F', 0, 0);

  EXPECT_TRUE(RWTest(kBridge, buffer));
  std::vector<Seen> seen;
  for (const auto& t : counter.transfers) seen.emplace_back(t.kind, t.lba, t.sectors);
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << "transfer " << i;
}

TEST_F(RWTestTest, ThousandGiBDriveTestsEverySixtyThirdGiB) {
  const uint32_t sectors = 1000 * kGiB;
  auto drive = Plug(kBridge, sectors);
  drive->SetLogEnabled(false);
  // Old data in the ranges the test touches, so their zeroing shows.
  for (const uint32_t base : {0u, 945 * kGiB}) {
    drive->WriteUserSectors(base, Bytes(384 * 512, 0xEE));
    drive->WriteUserSectors(base + 154'900, Bytes(33 * 512, 0xEE));
  }
  drive->WriteUserSectors(sectors - 1, Bytes(512, 0xEE));

  EXPECT_TRUE(RWTest(kBridge, buffer));

  std::map<uint32_t, int> expected;
  for (uint32_t k = 0; k < 1000; k += 63) expected[k] = 20 + 16;  // WRV and WZ calls per GiB
  EXPECT_EQ(expected.size(), 16u);
  expected[0] += 1;   // the first sector
  expected[999] = 2;  // the last sector: pattern, then zeros
  EXPECT_EQ(WritesPerGiB(), expected);
  EXPECT_EQ(platform.clock.TotalSleptMs(), (16u * 20 + 1) * 10);

  // Every range written is zero again.
  for (const auto& t : counter.transfers) {
    if (t.kind == 'W') {
      ASSERT_EQ(drive->ReadUserSectors(t.lba, t.sectors), Bytes(t.sectors * 512u, 0)) << t.lba;
    }
  }
  EXPECT_EQ(drive->ReadUserSectors(945 * kGiB + 154'900, 1), Bytes(512, 0));
}

TEST_F(RWTestTest, ExactlyEightThousandSectorsFails) {
  Plug(kBridge, 8'192);
  EXPECT_FALSE(RWTest(kBridge, buffer));
  EXPECT_TRUE(WritesPerGiB().empty());
}

TEST_F(RWTestTest, MiscompareInALaterGiBEndsTheRunThere) {
  auto drive = Plug(kBridge, 40 * kGiB);      // stride 3: GiB 0, 3, 6, ...
  const uint32_t lba = 6 * kGiB + 5'000 + 7;  // the 26-sector range at offset 5,000
  drive->AddUserAreaFault({sim::UserAreaFaultKind::Miscompare, lba, 20, 0x04, 1});
  EXPECT_FALSE(RWTest(kBridge, buffer));
  const uint32_t first = 6 * kGiB + 5'000;
  const uint16_t expected = static_cast<uint16_t>((first << 8) + 7 * 256 + 10);
  EXPECT_EQ(RWErrorRecord::From(buffer),
            (RWErrorRecord{3, first, expected, expected ^ 0x0004u, 7 * 256 + 10}));
  EXPECT_EQ(WritesPerGiB().rbegin()->first, 6u);
}

TEST_F(RWTestTest, FailedPatternTestEndsTheRunWithItsRecord) {
  auto drive = Plug(kBridge, 3 * kGiB);
  // The first read back fails.
  drive->AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnCdbOpcode(0x28)));
  EXPECT_FALSE(RWTest(kBridge, buffer));
  EXPECT_EQ(RWErrorRecord::From(buffer), (RWErrorRecord{RWErrorRecord::kReadFailed, 0, 0, 0, 0}));
  EXPECT_EQ(counter.transfers.size(), 3u);  // write, flush, the failed read
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

class LoaderSimTest : public SimStateTest {
 protected:
  std::shared_ptr<sim::SimDrive> PlugLoader(int port, sim::FrontEndKind frontEnd,
                                            std::optional<uint32_t> leaveAfterChecks,
                                            bool startInLoader) {
    sim::SimDriveConfig config;
    config.frontEnd = frontEnd;
    config.userSectors = 1 << 22;
    config.controller.loader.startInLoaderMode = startInLoader;
    config.controller.loader.leaveAfterChecks = leaveAfterChecks;
    auto drive = station.Plug(hub, port + 1, config);
    st->SetRoute(port, {station.DevicePath(hub, port + 1),
                        uint8_t(frontEnd == sim::FrontEndKind::MakerUsb ? 1 : 0)});
    return drive;
  }
};

// What the drive received, as the tests name the commands.
std::vector<Cmd> Received(sim::SimDrive& drive) {
  std::vector<Cmd> kinds;
  for (const auto& logged : drive.LoggedCalls()) {
    RecordedCall call;
    call.cdb = logged.cdb;
    call.direction = logged.direction;
    call.dataOut = logged.dataOut;
    kinds.push_back(KindOf(call));
  }
  return kinds;
}

int CountOf(const std::vector<Cmd>& kinds, Cmd kind) {
  return static_cast<int>(std::count(kinds.begin(), kinds.end(), kind));
}

TEST_F(LoaderSimTest, LoaderModeEnteredAndLeft) {
  auto drive = PlugLoader(kBridge, sim::FrontEndKind::SataBridge, 0, false);
  EXPECT_FALSE(IsLoaderDevice(kBridge));
  // Into loader mode the way the detail window asks for it (vendor mode is on by then).
  ASSERT_TRUE(SetVendorMode(kBridge, true));
  ASSERT_TRUE(EnableVendorCmd(kBridge, 10, 0));
  EXPECT_TRUE(IsLoaderDevice(kBridge));
  EXPECT_TRUE(IsSataLoaderDevice(kBridge));

  drive->ClearLog();
  const uint64_t start = platform.clock.TotalSleptMs();
  EXPECT_TRUE(WaitLeaveLoaderMode(kBridge, buffer));
  EXPECT_EQ(platform.clock.TotalSleptMs() - start, 500u);  // the enable's wait only
  EXPECT_EQ(Received(*drive), (std::vector<Cmd>{Cmd::Identify, Cmd::VendorPacket, Cmd::SetFeatures,
                                                Cmd::Identify, Cmd::SetFeatures, Cmd::ExitRead}));
  EXPECT_EQ(drive->WithState([](sim::SimDriveState& s) { return s.controller.LastEnableMode(); }),
            1);
  EXPECT_FALSE(IsLoaderDevice(kBridge));
  EXPECT_FALSE(IsSataLoaderDevice(kBridge));
}

TEST_F(LoaderSimTest, SlowLoaderIsWaitedForAndAStuckOneGivesUp) {
  struct Case {
    const char* name;
    std::optional<uint32_t> leaveAfterChecks;
    bool left;
    uint64_t sleptMs;
    int identifies;
    int exitReads;
  };
  const Case cases[] = {
      // Two more checks in loader mode, the third sees the firmware.
      {"leaves after two checks", 2, true, 500 + 2 * 3'000, 1 + 3, 1},
      {"never leaves", std::nullopt, false, 500 + 3 * 3'000 + 11 * 1'000, 1 + 3, 11},
  };
  int port = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto drive = PlugLoader(port, sim::FrontEndKind::SataBridge, c.leaveAfterChecks, true);
    drive->SetVendorMode(true);  // as the port refresh leaves it
    // An old loader-exit answer in the buffer must not count for this drive.
    std::copy_n(Bytes{0xE5, 'K', 'X'}.begin(), 3, buffer.begin());
    const uint64_t start = platform.clock.TotalSleptMs();
    EXPECT_EQ(WaitLeaveLoaderMode(port, buffer), c.left);
    EXPECT_EQ(platform.clock.TotalSleptMs() - start, c.sleptMs);
    const auto kinds = Received(*drive);
    EXPECT_EQ(CountOf(kinds, Cmd::Identify), c.identifies);
    EXPECT_EQ(CountOf(kinds, Cmd::ExitRead), c.exitReads);
    EXPECT_EQ(IsLoaderDevice(port), !c.left);
    ++port;
  }
}

TEST_F(LoaderSimTest, UsbDriveLeavesLoaderModeToo) {
  auto drive = PlugLoader(kUsb, sim::FrontEndKind::MakerUsb, 1, true);
  EXPECT_TRUE(IsLoaderDevice(kUsb));
  EXPECT_FALSE(IsSataLoaderDevice(kUsb));  // asks nothing of the drive
  drive->ClearLog();
  EXPECT_TRUE(WaitLeaveLoaderMode(kUsb, buffer));
  const auto kinds = Received(*drive);
  EXPECT_EQ(CountOf(kinds, Cmd::Inquiry), 1 + 2);
  EXPECT_EQ(CountOf(kinds, Cmd::ExitRead), 1);
  EXPECT_EQ(CountOf(kinds, Cmd::SetFeatures), 0);  // a USB port is always in vendor mode
  EXPECT_FALSE(IsLoaderDevice(kUsb));
}

TEST_F(LoaderSimTest, StateReadsLeaveLoaderModeFirst) {
  auto drive = PlugLoader(kBridge, sim::FrontEndKind::SataBridge, 0, true);
  drive->SetVendorMode(true);
  st->PortDevice[kBridge].SmartBuf.AllocateZeroed(kSmartBufSize);
  EXPECT_TRUE(GetSmartInfo(kBridge, buffer));
  EXPECT_FALSE(IsLoaderDevice(kBridge));
}

// Erase-count tables from the simulated firmware: the reads of one CE index take the channels in
// turn, and the one-sector priming read does not move the turn on.
TEST_F(LoaderSimTest, EraseCountTablesFromTheFirmware) {
  sim::SimDriveConfig config;
  config.flash.channels = 2;
  config.flash.chipEnables = 2;
  config.userSectors = 1 << 22;
  auto drive = station.Plug(hub, 1, config);
  st->SetRoute(kBridge, {station.DevicePath(hub, 1)});
  drive->SetVendorMode(true);
  st->PortDevice[kBridge].EraseCountBuf.AllocateZeroed(kEraseCountBufSize);
  FlashParamRecord& flash = st->RunContext(kBridge).Flash;
  flash.Channels = 2;
  flash.Banks = 2;
  flash.Dies = 1;
  flash.TotalBlocks = 1024;
  Bytes work(kEraseCountSlotBytes, 0);
  EXPECT_TRUE(ReadEraseCountTables(kBridge, work, false));
  for (uint8_t ce = 0; ce < 2; ++ce) {
    for (uint8_t channel = 0; channel < 2; ++channel) {
      SCOPED_TRACE(testing::Message() << "ce " << int(ce) << " channel " << int(channel));
      const auto slot = st->PortDevice[kBridge].EraseCountBuf.Span().subspan(
          (channel * 16 + ce) * kEraseCountSlotBytes, kEraseCountSlotBytes);
      EXPECT_EQ(slot[0], ce);
      EXPECT_EQ(slot[1], channel);
      for (uint32_t k : {0u, 1u, 511u}) {
        const uint16_t count = static_cast<uint16_t>(slot[8 + 2 * k] | slot[9 + 2 * k] << 8);
        EXPECT_EQ(count, sim::GeneratedEraseCount(ce, channel, k)) << k;
      }
    }
  }
}

}  // namespace
}  // namespace kx
