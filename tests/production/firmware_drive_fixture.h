// A simulated station for the firmware steps: drives of a chosen geometry on ports of their own,
// each port's run context holding the flash part applied for that geometry, the stand-in
// diagnostic program and firmware images in a folder of the test (also the raw-dump folder), and
// the code pages a pre-format leaves planted in the loader blocks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "production/code_pages.h"
#include "production/firmware_download.h"
#include "production/flash_part_apply.h"
#include "production/system_image.h"
#include "sim/loader_blocks.h"
#include "sim/sim_station.h"
#include "sim/stand_in_images.h"
#include "support/temp_dir.h"

namespace kx::testing {

using Bytes = std::vector<uint8_t>;

// A flash part the simulated drive can model: 1,024 blocks, one die, one chip enable per bank.
struct SimGeometry {
  uint8_t channels = 4;
  uint8_t banks = 2;
  uint8_t sectorsPerPage = 8;   // 4, 8, 16 or 32
  uint16_t pagesPerBlock = 64;  // 64, 128, 256 or 512
  bool pageMode = true;         // block numbers unchanged in the firmware's reads
};

inline uint16_t InfoWordOf(const SimGeometry& g) {
  const unsigned spp = g.sectorsPerPage == 4    ? 0
                       : g.sectorsPerPage == 8  ? 1
                       : g.sectorsPerPage == 16 ? 2
                                                : 3;
  const unsigned pages = g.pagesPerBlock == 64    ? 0
                         : g.pagesPerBlock == 128 ? 1
                         : g.pagesPerBlock == 256 ? 2
                                                  : 3;
  return static_cast<uint16_t>(spp | pages << 3 | 4u << 6);  // 1,024 blocks, one die
}

inline constexpr uint32_t kSimBlocks = 1024;
inline const std::vector<uint16_t> kLoaderBlocks = {8, 9, 10, 11};

class FirmwareDriveTest : public ::testing::Test {
 protected:
  FirmwareDriveTest() {
    hub_ = station_.AddRootHub(8);
    st_->RawDumpFolder = dir_.Path();
    std::string error;
    EXPECT_TRUE(sim::WriteStandInProgramImages(dir_.Path(), error)) << error;
    st_->GdpProgramPath = dir_.File("GDP.bin");
    st_->TestProgramPath = dir_.File("satatest.bin");
    EXPECT_TRUE(sim::WriteStandInImages(dir_.Path(),
                                        sim::StandInFirmwareImages("SATA.bin", "USB.bin"), error))
        << error;
  }

  // The flash part and settings of a geometry, as a flash choice applies them.
  static void ApplyGeometry(const SimGeometry& g, SettingBlockRecord& settings,
                            FlashParamRecord& flash) {
    settings.Channel = g.channels;
    settings.Bank = g.banks;
    settings.FwBankSet0 = 0;
    settings.FwBankSet1 = 1;
    settings.FwBankSet2 = 2;
    settings.FwBankSet3 = 3;
    settings.ModelNum = "KX SIMULATED SSD 256G";
    settings.FirmwareVer = "KXFW0021";
    settings.OUI = "0A1B2C";
    settings.IdleFlushTime = 300;
    FlashPart part;
    part.UniName = "SIM";
    part.PartNo = "KXSIM-NAND-0001";
    part.InfoWord = InfoWordOf(g);
    part.CECount = g.banks;
    part.EccMode = 2;
    part.FlashId = {0xAD, 0xDE, 0x94, 0xEB, 0x74};
    part.FlashType = 4;
    part.CellType = 1;
    part.PageMode = g.pageMode ? 1 : 0;
    ApplyFlashPart(part, settings, flash, "");
    flash.SetFeature = {0x11, 0x22, 0x33, 0x44};
  }

  static sim::SimDriveConfig DriveConfig(const SimGeometry& g, sim::FrontEndKind frontEnd) {
    sim::SimDriveConfig config;
    config.frontEnd = frontEnd;
    config.userSectors = 1 << 20;
    config.flash.channels = g.channels;
    config.flash.chipEnables = g.banks;
    config.flash.blocks = kSimBlocks;
    config.flash.pagesPerBlock = g.pagesPerBlock;
    config.flash.sectorsPerPage = g.sectorsPerPage;
    config.controller.diagnostic.loaderBlocks = kLoaderBlocks;
    return config;
  }

  // A drive on USB port `port + 1`, station port `port`, its run begun with the geometry's part;
  // `tweak` may change the drive's configuration before it is plugged.
  std::shared_ptr<sim::SimDrive> Plug(int port, const SimGeometry& g,
                                      sim::FrontEndKind frontEnd = sim::FrontEndKind::SataBridge,
                                      const std::function<void(sim::SimDriveConfig&)>& tweak = {}) {
    sim::SimDriveConfig config = DriveConfig(g, frontEnd);
    if (tweak) tweak(config);
    auto drive = station_.Plug(hub_, port + 1, config);
    const bool usb = frontEnd == sim::FrontEndKind::MakerUsb;
    st_->SetRoute(port, {station_.DevicePath(hub_, port + 1), static_cast<uint8_t>(usb ? 1 : 0)});
    st_->BeginPortRun(port);
    PortRunContext& context = st_->RunContext(port);
    ApplyGeometry(g, context.Settings, context.Flash);
    context.BinHeader.ControllerId = "T72";
    context.BinHeader.SysFwVersion = "02110101";
    PortDeviceRecord& record = st_->PortDevice[static_cast<size_t>(port)];
    std::copy(kLoaderBlocks.begin(), kLoaderBlocks.end(), record.LoaderBlock.begin());
    record.LoaderBlockCount = 4;
    record.BadBlockTable.AllocateZeroed(kBadBlockTableCounts);
    record.DefectTableBuf.AllocateZeroed(kDefectTableBufSize);
    record.EarlyTableBuf.AllocateZeroed(kEarlyTableBufSize);
    record.BlockTableBuf.AllocateZeroed(kBlockTableBufSize);
    record.EraseCountBuf.AllocateZeroed(kEraseCountBufSize);
    if (!usb) drive->SetVendorMode(true);
    return drive;
  }

  // The code pages of a pre-format in the drive's loader blocks.
  static sim::PreformatLayout Preformat(const SimGeometry& g) {
    sim::PreformatLayout layout;
    layout.loaderBlocks.assign(kLoaderBlocks.begin(), kLoaderBlocks.end());
    layout.defects.resize(g.channels);
    layout.earlyBad.resize(g.channels);
    for (uint8_t c = 0; c < g.channels; ++c) {
      layout.defects[c] = {{0xA0FB, 0, 0}, {static_cast<uint16_t>(0x120 + c), 0x12, 3}};
      layout.earlyBad[c] = {static_cast<uint16_t>(0x0300 + c), 0xFB00, 0x0310};  // 2 counted
    }
    layout.unitBlocks = {{0x0040, 0x0041}};
    return layout;
  }
  static void PlantPreformat(sim::SimDrive& drive, const sim::PreformatLayout& layout) {
    drive.WithState([&](sim::SimDriveState& s) { sim::PlantPreformat(s.flash, layout); });
  }

  // The stand-in SATA image (and the USB image) as START lists them.
  FirmwareFileList Files(bool withUsb = false) const {
    FirmwareFileList files;
    files.FileCount = withUsb ? 2 : 1;
    files.FilePath[0] = dir_.File("SATA.bin");
    files.FilePath[1] = dir_.File("USB.bin");
    files.FileSizeKB = {64, 32};
    return files;
  }

  // A drive with a pre-format's code pages and then the stand-in SATA image downloaded; the
  // diagnostic program still runs, as it does after a download.
  std::shared_ptr<sim::SimDrive> Downloaded(
      int port, const SimGeometry& g, sim::FrontEndKind frontEnd = sim::FrontEndKind::SataBridge,
      const std::function<void(sim::SimDriveConfig&)>& tweak = {}) {
    auto drive = Plug(port, g, frontEnd, tweak);
    PlantPreformat(*drive, Preformat(g));
    EXPECT_EQ(DownloadFirmware(port, buffer_, "KX2612A0001", 0, "1A2B3C4D5", "", 21, Files()), 1);
    return drive;
  }

  PortRunContext& Context(int port) { return st_->RunContext(port); }
  PortDeviceRecord& Record(int port) { return st_->PortDevice[static_cast<size_t>(port)]; }

  // One page of every channel of a drive's flash, channel c at c x page bytes.
  static Bytes FlashPageSet(sim::SimDrive& drive, uint8_t ce, uint32_t block, uint32_t page) {
    Bytes set;
    const uint8_t channels = drive.Config().flash.channels;
    for (uint8_t c = 0; c < channels; ++c) {
      const Bytes one = drive.ReadFlashPage({c, ce, block, page});
      set.insert(set.end(), one.begin(), one.end());
    }
    return set;
  }

  sim::SimStation station_;
  platform::TestPlatform platform_{&station_};
  ScopedStation st_;
  TempDir dir_{"firmware_drive"};
  sim::HubId hub_ = 0;
  Bytes buffer_ = Bytes(131'072);
};

}  // namespace kx::testing
