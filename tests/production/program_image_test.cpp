// Program images: reading, patching, loading with read-back and the jump, against the simulated
// station (a drive behind a USB-to-SATA bridge and one of the maker's own USB devices), plus the
// first diagnostic task of LoadAndRunGDP on a scripted drive. Images are made in a temp folder.
#include "production/program_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kxlib/config_page.h"
#include "kxlib/station.h"
#include "platform/testing/scripted_device_io.h"
#include "platform/testing/test_platform.h"
#include "sim/sim_station.h"
#include "sim/stand_in_images.h"
#include "support/patterns.h"
#include "support/temp_dir.h"

namespace kx {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::DataDirection;

constexpr int kBridgePort = 0;
constexpr int kUsbPort = 1;
constexpr uint32_t kProgramRam = 0x40000000;

using kx::testing::Pattern;

// A program image of `size` bytes with the magic at 768 and a version at 772.
std::string Image(const std::string& magic, size_t size, uint8_t seed = 1) {
  Bytes bytes = Pattern(size, seed);
  if (size >= 778) {
    std::copy(magic.begin(), magic.end(), bytes.begin() + kImageMagicOffset);
    std::copy_n("120044", 6, bytes.begin() + kProgramVersionOffset);
  }
  return {bytes.begin(), bytes.end()};
}

// The image the controller should receive: the file's bytes, padded or cut, and patched when
// it carries a program magic.
Bytes Expected(const std::string& file, int port, bool patched) {
  Bytes image(kProgramImageSize, kProgramImageFill);
  std::copy_n(file.begin(), std::min(file.size(), image.size()), image.begin());
  if (patched) {
    const FlashParamRecord& flash = TheStation().RunContext(port).Flash;
    BuildProgramConfig(flash, PortConfigValues(port), image);
    BuildProgramPortParams(flash, PortConfigValues(port), image, kProgramParamsVariant);
  }
  return image;
}

// The station's flash part, copied into the ports' run contexts as a run start does.
void SetFlashPart(Station& st, std::initializer_list<int> ports) {
  FlashParamRecord& flash = st.FlashParam;
  flash.InfoWord = 0x0289;
  flash.TotalBlocks = 8192;
  flash.PagesPerBlock = 128;
  flash.Dies = 2;
  flash.SectorsPerPage = 16;
  flash.Channels = 4;
  flash.Banks = 2;
  flash.CeCount = 2;
  flash.EccMode = 2;
  flash.ResPercentage = 68;
  flash.DefPercentage = 3;
  for (const int port : ports) st.BeginPortRun(port);
}

// Runs the test in another current folder.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

sim::SimDriveConfig DriveConfig(sim::FrontEndKind frontEnd, const char* chipId) {
  sim::SimDriveConfig config;
  config.frontEnd = frontEnd;
  config.inquiry.chipId = sim::ChipId(chipId);
  return config;
}

// One vendor command as a sim drive logged it: the sub-opcode, packet byte 3 (memory kind,
// mode), the memory address (bytes 4..7) and the data length.
struct Logged {
  uint8_t subOpcode;
  uint8_t byte3;
  uint32_t address;
  uint32_t length;
  bool operator==(const Logged&) const = default;
};

class ProgramImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const sim::HubId hub = station_.AddRootHub(2);
    bridge_ = station_.Plug(hub, 1, DriveConfig(sim::FrontEndKind::SataBridge, "k704"));
    // The USB drive's diagnostic task 1 is still busy at its first status poll.
    sim::SimDriveConfig usbConfig = DriveConfig(sim::FrontEndKind::MakerUsb, "R10X");
    usbConfig.controller.diagnostic.tasks[1].busyPolls = 1;
    usb_ = station_.Plug(hub, 2, usbConfig);
    st_->SetRoute(kBridgePort, {station_.DevicePath(hub, 1), 0});
    st_->SetRoute(kUsbPort, {station_.DevicePath(hub, 2), 1});
    st_->PortDevice[kBridgePort].BadBlockTotal = 37;
    // Vendor mode is on once a drive has been refreshed (the maker's USB device is always in it).
    bridge_->SetVendorMode(true);
    st_->GdpProgramPath = dir_.File("GDP.bin");
    st_->TestProgramPath = dir_.File("satatest.bin");
    st_->RawDumpFolder = dir_.Path();
    SetFlashPart(*st_, {kBridgePort, kUsbPort});
  }

  Bytes ProgramRam(sim::SimDrive& drive, size_t bytes = kProgramImageSize) {
    Bytes ram(bytes);
    EXPECT_TRUE(drive.WithState(
        [&](sim::SimDriveState& s) { return s.controller.ReadMemory(3, kProgramRam, ram); }));
    return ram;
  }

  // The USB drive's vendor commands (there each call is one packet).
  std::vector<Logged> UsbCommands() {
    std::vector<Logged> commands;
    for (const auto& call : usb_->LoggedCalls()) {
      if (call.cdb.size() < 12 || call.cdb[0] != 0xFF) continue;
      const uint32_t address =
          (uint32_t{call.cdb[4]} << 24) | (call.cdb[5] << 16) | (call.cdb[6] << 8) | call.cdb[7];
      commands.push_back({call.cdb[2], call.cdb[3], address, call.dataLength});
    }
    return commands;
  }

  uint64_t NextUsbCall() {
    const auto calls = usb_->LoggedCalls();
    return calls.empty() ? 0 : calls.back().index + 1;
  }

  testing::TempDir dir_{"program_image"};
  ScopedStation st_;
  sim::SimStation station_;
  platform::TestPlatform platform_{&station_};
  std::shared_ptr<sim::SimDrive> bridge_;
  std::shared_ptr<sim::SimDrive> usb_;
};

TEST_F(ProgramImageTest, DiagnosticProgramLoadsWithReadBackAndJump) {
  const std::string file = Image("GDP_", kProgramImageSize);
  dir_.Write("GDP.bin", file);
  Bytes buffer(kProgramImageSize, 0x5C);
  uint8_t flags = 0x77;
  EXPECT_TRUE(LoadGDPToPRAM(kBridgePort, buffer, flags, 0));
  EXPECT_EQ(flags, 0);

  const Bytes expected = Expected(file, kBridgePort, true);
  EXPECT_EQ(ProgramRam(*bridge_), expected);
  // The patch carries the flash part and the port's values.
  EXPECT_EQ(expected[config_offset::kChannels], 4);
  EXPECT_EQ(expected[config_offset::kBanks], 2);
  EXPECT_NE(Bytes(expected.begin() + 1280, expected.begin() + 1448),
            Bytes(file.begin() + 1280, file.begin() + 1448));
  // The caller's buffer receives the first 64 KB of the patched image.
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 65'536, expected.begin()));
  EXPECT_EQ(Bytes(buffer.begin() + 65'536, buffer.end()), Bytes(65'536, 0x5C));

  bridge_->WithState([](sim::SimDriveState& s) {
    EXPECT_EQ(s.controller.JumpCount(), 1u);
    EXPECT_EQ(s.controller.LastEnableMode(), 11);
  });
  EXPECT_EQ(bridge_->Register(kProgramRegister), 0);
  EXPECT_TRUE(bridge_->VendorMode());
  EXPECT_EQ(platform_.clock.TotalSleptMs(), 1'000u);  // after the enable and after the jump
}

TEST_F(ProgramImageTest, ChunkSizeFollowsTheTransferMode) {
  struct Case {
    uint8_t mode;
    int writes;
    uint32_t bytes;
  };
  const std::string file = Image("TST_", kProgramImageSize);
  dir_.Write("satatest.bin", file);
  for (const Case& c : {Case{2, 2, 65'536}, Case{1, 4, 32'768}, Case{0, 4, 32'768}}) {
    st_->RunContext(kUsbPort).TransferMode = c.mode;
    st_->RunContext(kBridgePort).TransferMode = c.mode;
    usb_->ClearLog();
    Bytes buffer(kProgramImageSize);
    ASSERT_TRUE(LoadTestProgram(kUsbPort, buffer, 0)) << int(c.mode);
    std::vector<Logged> expected = {{0x83, 11, 0, 0}};
    for (int k = 0; k < c.writes; ++k) {
      const uint32_t at = kProgramRam + k * c.bytes;
      expected.push_back({0x87, 3, at, c.bytes});
      expected.push_back({0x86, 3, at, c.bytes});
    }
    expected.push_back({0x82, 0, 0, 0});
    EXPECT_EQ(UsbCommands(), expected) << int(c.mode);
    EXPECT_EQ(ProgramRam(*usb_), Expected(file, kUsbPort, true)) << int(c.mode);

    // The same load through the bridge in this transfer mode.
    ASSERT_TRUE(LoadTestProgram(kBridgePort, buffer, 0)) << int(c.mode);
    EXPECT_EQ(ProgramRam(*bridge_), Expected(file, kBridgePort, true)) << int(c.mode);
  }
}

TEST_F(ProgramImageTest, ShortFileWithoutMagicIsPaddedAndSentUnchanged) {
  const std::string file(Image("", 100));
  const std::string path = dir_.Write("short.bin", file);
  Bytes buffer(kProgramImageSize, 0x5C);
  EXPECT_TRUE(LoadProgramImage(kBridgePort, buffer, path, 0));
  Bytes expected(kProgramImageSize, 0x66);
  std::copy(file.begin(), file.end(), expected.begin());
  EXPECT_EQ(ProgramRam(*bridge_), expected);
  EXPECT_EQ(buffer, Bytes(kProgramImageSize, 0x5C));  // the caller's buffer is left as it was

  // A longer file is cut at 128 KB.
  const std::string longFile = Image("GDP_", kProgramImageSize + 4096, 9);
  EXPECT_TRUE(LoadProgramImage(kBridgePort, buffer, dir_.Write("long.bin", longFile), 0));
  EXPECT_EQ(ProgramRam(*bridge_), Expected(longFile, kBridgePort, true));
}

TEST_F(ProgramImageTest, AFailedSecondWriteEndsTheLoadWithoutAJump) {
  const std::string file = Image("GDP_", kProgramImageSize);
  dir_.Write("GDP.bin", file);
  st_->RunContext(kUsbPort).TransferMode = 1;  // four chunks
  // The calls of the load on the USB drive: register write, enable, write, read-back, write ...
  usb_->AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnCall(NextUsbCall() + 4)));
  Bytes buffer(kProgramImageSize);
  uint8_t flags = 0;
  EXPECT_FALSE(LoadGDPToPRAM(kUsbPort, buffer, flags, 0));

  const Bytes ram = ProgramRam(*usb_);
  const Bytes expected = Expected(file, kUsbPort, true);
  EXPECT_TRUE(std::equal(ram.begin(), ram.begin() + 32'768, expected.begin()));
  EXPECT_TRUE(std::all_of(ram.begin() + 32'768, ram.end(), [](uint8_t b) { return b == 0; }));
  usb_->WithState([](sim::SimDriveState& s) { EXPECT_EQ(s.controller.JumpCount(), 0u); });
  const auto commands = UsbCommands();
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                          [](const Logged& c) { return c.subOpcode == 0x87; }),
            2);
  EXPECT_TRUE(platform_.debug.Contains("FAILED(VA_WriteCodeToMem)\r\n"));
}

TEST_F(ProgramImageTest, MissingFileSendsNothing) {
  Bytes buffer(kProgramImageSize);
  usb_->ClearLog();
  EXPECT_FALSE(LoadProgramImage(kUsbPort, buffer, dir_.File("none.bin"), 0));
  EXPECT_TRUE(UsbCommands().empty());
  // A folder in the file's place is no image either: it fails as a missing file does.
  std::filesystem::create_directory(dir_.File("folder.bin"));
  EXPECT_FALSE(LoadProgramImage(kUsbPort, buffer, dir_.File("folder.bin"), 0));
  EXPECT_FALSE(LoadProgramImage(kUsbPort, buffer, dir_.Path().string(), 0));
  EXPECT_TRUE(UsbCommands().empty());
  // The whole diagnostic load from a folder stops before the jump.
  st_->GdpProgramPath = dir_.File("folder.bin");
  uint8_t flags = 0;
  EXPECT_FALSE(LoadGDPToPRAM(kUsbPort, buffer, flags, 0));
  const auto commands = UsbCommands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].subOpcode, 0x85);
  EXPECT_EQ(commands[1].subOpcode, 0x83);
}

// "GDP_OLD.bin" is taken beside the diagnostic program; one in the process's current folder is
// never looked at.
TEST_F(ProgramImageTest, OldDiagnosticProgramComesFromTheProgramFolder) {
  std::filesystem::create_directories(dir_.File("station"));
  std::filesystem::create_directories(dir_.File("elsewhere"));
  st_->GdpProgramPath = dir_.File("station/GDP.bin");
  const std::string file = Image("GDP_", 65'536, 4);
  dir_.Write("station/GDP_OLD.bin", file);
  dir_.Write("elsewhere/GDP_OLD.bin", Image("GDP_", 65'536, 9));
  InFolder folder(dir_.File("elsewhere"));
  st_->RunContext(kUsbPort).Flash.HalfPagesPerBlock = 1;
  Bytes buffer(kProgramImageSize);
  uint8_t flags = 0;
  usb_->ClearLog();
  EXPECT_TRUE(LoadOldGDPToPRAM(kUsbPort, buffer, flags, 0));
  EXPECT_EQ(flags, 0x02);
  EXPECT_EQ(ProgramRam(*usb_), Expected(file, kUsbPort, true));
  EXPECT_EQ(UsbCommands().front().subOpcode, 0x83);  // no register write first
}

TEST_F(ProgramImageTest, SmallCallerBufferGetsOnlyWhatFits) {
  st_->DeviceOptions.DumpDebugFile = 1;
  dir_.Write("GDP.bin", Image("GDP_", kProgramImageSize));
  Bytes buffer(1'000, 0x5C);
  uint8_t flags = 0;
  EXPECT_TRUE(LoadGDPToPRAM(kBridgePort, buffer, flags, 0));
  const Bytes expected = Expected(Image("GDP_", kProgramImageSize), kBridgePort, true);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin()));
  EXPECT_EQ(std::filesystem::file_size(dir_.File("11_WCM_00.raw")), 1'000u);
}

TEST_F(ProgramImageTest, DumpsOfALoad) {
  const std::string file = Image("GDP_", kProgramImageSize);
  dir_.Write("GDP.bin", file);
  const Bytes expected = Expected(file, kBridgePort, true);
  const auto read = [&](const char* name) {
    const std::string content = testing::TempDir::Read(dir_.File(name));
    return Bytes(content.begin(), content.end());
  };
  Bytes buffer(kProgramImageSize, 0x5C);
  uint8_t flags = 0;

  // Dumping off: nothing, but the running number still advances.
  ASSERT_TRUE(LoadGDPToPRAM(kBridgePort, buffer, flags, 0));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("11_WCM.raw")));
  EXPECT_EQ(st_->DeviceOptions.ProgramDumpIndex.load(), 1u);

  st_->DeviceOptions.DumpDebugFile = 1;
  ASSERT_TRUE(LoadGDPToPRAM(kBridgePort, buffer, flags, 0));
  EXPECT_EQ(read("11_WCM_01.raw"), buffer);
  EXPECT_EQ(read("11_WCM.raw"), expected);
  EXPECT_EQ(read("11_RCO.raw"), Bytes(expected.begin() + 65'536, expected.end()));
  EXPECT_EQ(read("12_RCI.raw"), Bytes(expected.begin() + 65'536, expected.end()));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("M_GDP.raw")));

  // The running number wraps after 255.
  st_->DeviceOptions.ProgramDumpIndex = 255;
  ASSERT_TRUE(LoadGDPToPRAM(kBridgePort, buffer, flags, 0));
  EXPECT_TRUE(std::filesystem::exists(dir_.File("11_WCM_255.raw")));
  EXPECT_EQ(st_->DeviceOptions.ProgramDumpIndex.load(), 0u);

  // The modified program copy is written even with dumping off, and leaves the option alone.
  st_->DeviceOptions.DumpDebugFile = 0;
  st_->RunContext(kBridgePort).Settings.EnBuildModifiedGDP = 1;
  ASSERT_TRUE(LoadGDPToPRAM(kBridgePort, buffer, flags, 0));
  EXPECT_EQ(read("M_GDP.raw"), expected);
  EXPECT_EQ(st_->DeviceOptions.DumpDebugFile.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("11_WCM_00.raw")));
}

TEST_F(ProgramImageTest, StandInProgramsStartAndRunTheFirstTask) {
  for (const auto& image : sim::StandInProgramImages())
    dir_.Write(image.fileName, std::string(image.bytes.begin(), image.bytes.end()));
  const auto running = [](sim::SimDrive& drive) {
    return drive.WithState([](sim::SimDriveState& s) { return s.controller.Running(); });
  };
  Bytes buffer(kProgramImageSize);
  ASSERT_TRUE(LoadTestProgram(kBridgePort, buffer, 0));
  EXPECT_EQ(running(*bridge_), sim::RunningKind::TestProgram);

  st_->RunContext(kBridgePort).Flash.HalfPagesPerBlock = 1;
  EXPECT_EQ(LoadAndRunGDP(kBridgePort, buffer, 0x10, 0), 1);
  EXPECT_EQ(running(*bridge_), sim::RunningKind::DiagnosticProgram);
  bridge_->WithState([](sim::SimDriveState& s) {
    const auto& started = s.controller.RunningAs<sim::DiagnosticProgram>()->Started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].kind, 1);
    EXPECT_EQ(started[0].option, 0x12);
  });

  // Task 1 runs without the wait flag: still busy 30 ms after its start is a failure.
  const uint64_t before = platform_.clock.TotalSleptMs();
  EXPECT_EQ(LoadAndRunGDP(kUsbPort, buffer, 0, 0), 0);
  EXPECT_EQ(platform_.clock.TotalSleptMs() - before, 500u + 500u + 30u + 3'000u);
}

// LoadAndRunGDP's first task, on a scripted USB-command-path drive that answers every command
// and reports the final status given.
class LoadAndRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st_->SetRoute(kUsbPort, {"/dev/sg9", 1});
    st_->GdpProgramPath = dir_.Write("GDP.bin", Image("GDP_", kProgramImageSize));
    SetFlashPart(*st_, {kUsbPort});
    io_.SetResponder([this](const platform::RecordedCall& call) {
      platform::ScriptedReply reply;
      if (call.cdb[2] == 0x01) taskOption_ = call.cdb[3];
      if (call.cdb[2] == 0x00) reply.dataIn = {status_};
      return reply;
    });
  }

  uint8_t status_ = 14;
  int taskOption_ = -1;
  testing::TempDir dir_{"load_and_run"};
  ScopedStation st_;
  platform::ScriptedDeviceIo io_;
  platform::TestPlatform platform_{&io_};
};

TEST_F(LoadAndRunTest, TaskOneGetsTheLoadFlagsAndMustFinishWith14) {
  struct Case {
    const char* name;
    uint8_t halfPages;
    uint8_t option;
    uint8_t status;
    int taskOption;
    int result;
  };
  const Case cases[] = {
      {"defect table writer, half pages", 1, 0x10, 14, 0x12, 1},
      {"table mode", 0, 0x00, 14, 0x00, 1},
      {"other final status", 0, 0x10, 15, 0x10, 0},
      {"still busy", 1, 0x00, 0xAA, 0x02, 0},
  };
  for (const Case& c : cases) {
    st_->RunContext(kUsbPort).Flash.HalfPagesPerBlock = c.halfPages;
    status_ = c.status;
    taskOption_ = -1;
    Bytes buffer(kProgramImageSize);
    EXPECT_EQ(LoadAndRunGDP(kUsbPort, buffer, c.option, 0), c.result) << c.name;
    EXPECT_EQ(taskOption_, c.taskOption) << c.name;
  }
}

TEST_F(LoadAndRunTest, FailedLoadRunsNoTask) {
  st_->GdpProgramPath = dir_.File("missing.bin");
  Bytes buffer(kProgramImageSize);
  EXPECT_EQ(LoadAndRunGDP(kUsbPort, buffer, 0x10, 0), 0);
  EXPECT_EQ(taskOption_, -1);
}

}  // namespace
}  // namespace kx
