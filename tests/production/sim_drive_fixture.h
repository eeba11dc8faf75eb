// A station of simulated drives for the production steps that run programs in a drive: stand-in
// program images in a folder of the test's own, drives plugged one per port on a root hub, and a
// flash part that matches the drives' flash.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "sim/sim_station.h"
#include "sim/stand_in_images.h"
#include "support/temp_dir.h"

namespace kx::testing {

// A station of its own whose ports are in a run: the flash part below is in every port's run
// context, and every step a test calls works on that context (a test changes it there).
class SimDriveFixture : public ::testing::Test {
 public:
  void SetProgramPaths(const std::string& gdp, const std::string& test) {
    st_->GdpProgramPath = gdp;
    st_->TestProgramPath = test;
  }

 protected:
  static constexpr int kHubPorts = 8;

  explicit SimDriveFixture(const char* folderName = "sim_drive") : dir_(folderName) {}

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim::WriteStandInProgramImages(dir_.Path(), error)) << error;
    st_->GdpProgramPath = dir_.File("GDP.bin");
    st_->TestProgramPath = dir_.File("satatest.bin");
    st_->RawDumpFolder = dir_.Path();
    hub_ = station_.AddRootHub(kHubPorts);
    SetFlashPart(st_->FlashParam);
    for (int port = 0; port < kHubPorts; ++port) st_->BeginPortRun(port);
  }

  // The drives' flash: 4 channels of 4 chip enables, 64 blocks of 64 pages of 4 KiB.
  static sim::SimDriveConfig DriveConfig(bool usb = false) {
    sim::SimDriveConfig config;
    config.frontEnd = usb ? sim::FrontEndKind::MakerUsb : sim::FrontEndKind::SataBridge;
    config.inquiry.chipId = sim::ChipId(usb ? "R10X" : "k704");
    config.flash.channels = 4;
    config.flash.chipEnables = 4;
    config.flash.blocks = 64;
    config.flash.pagesPerBlock = 64;
    config.flash.sectorsPerPage = 8;
    config.controller.flashId = {0x2C, 0x84, 0x64, 0x54, 0xA9, 0x00, 0x00, 0x00};
    return config;
  }
  // The flash part that matches DriveConfig: 4 banks on 2 chip enables per package.
  static void SetFlashPart(FlashParamRecord& flash) {
    flash.TotalBlocks = 64;
    flash.PagesPerBlock = 64;
    flash.SectorsPerPage = 8;
    flash.BlocksPerPlane = 32;
    flash.Dies = 1;
    flash.Channels = 4;
    flash.Banks = 4;
    flash.CeCount = 2;
    flash.EccMode = 2;
    flash.PageModeHigh = 1;
    flash.InfoWord = 0x0001;  // 8 sectors per page, 64 pages per block, 1 die
    flash.BankMap = {0, 1, 2, 3, 4, 5, 6, 7};
    flash.FlashId = {0x2C, 0x84, 0x64, 0x54, 0xA9};
  }

  // Plugs a drive on hub port `port` + 1 and routes the port to it; the port's run keeps its
  // records and takes the new route. A bridge drive starts in vendor mode, as a refreshed drive
  // is.
  std::shared_ptr<sim::SimDrive> Plug(int port, const sim::SimDriveConfig& config = DriveConfig()) {
    auto drive = station_.Plug(hub_, port + 1, config);
    const bool usb = config.frontEnd == sim::FrontEndKind::MakerUsb;
    st_->SetRoute(port, {station_.DevicePath(hub_, port + 1), static_cast<uint8_t>(usb ? 1 : 0)});
    st_->RunContext(port).Route = st_->Route(port);
    if (!usb) drive->SetVendorMode(true);
    return drive;
  }

  // The port's own records.
  FlashParamRecord& Flash(int port) { return st_->RunContext(port).Flash; }
  SettingBlockRecord& Settings(int port) { return st_->RunContext(port).Settings; }
  PortDeviceRecord& Device(int port) { return st_->PortDevice[static_cast<size_t>(port)]; }

  ScopedStation st_;
  sim::SimStation station_;
  platform::TestPlatform platform_{&station_};
  TempDir dir_;
  sim::HubId hub_ = 0;
};

}  // namespace kx::testing
