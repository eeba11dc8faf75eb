// A station of simulated drives for the production steps that run programs in a drive: stand-in
// program images in a folder of the test's own, drives plugged one per port on a root hub, and a
// flash part that matches the drives' flash.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kxlib/device_options.h"
#include "kxlib/flash_param.h"
#include "kxlib/port_device.h"
#include "kxlib/setting_block.h"
#include "platform/testing/test_platform.h"
#include "production/program_image.h"
#include "production/temp_dir.h"
#include "sim/sim_station.h"
#include "sim/stand_in_images.h"

namespace kx::testing {

class SimDriveFixture : public ::testing::Test {
 protected:
  static constexpr int kHubPorts = 8;

  explicit SimDriveFixture(const char* folderName = "sim_drive") : dir_(folderName) {}

  void SetUp() override {
    ResetDeviceOptions();
    ResetPortDevices();
    ResetFlashParam();
    ResetSettingBlock();
    ResetProgramPaths();
    std::string error;
    ASSERT_TRUE(sim::WriteStandInProgramImages(dir_.Path(), error)) << error;
    SetProgramPaths(dir_.File("GDP.bin"), dir_.File("satatest.bin"));
    hub_ = station_.AddRootHub(kHubPorts);
    SetFlashPart(FlashParam);
  }
  void TearDown() override {
    ResetPortDevices();
    ResetFlashParam();
    ResetSettingBlock();
    ResetProgramPaths();
    ResetDeviceOptions();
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

  // Plugs a drive on hub port `port` + 1 and gives the port its path; a bridge drive starts in
  // vendor mode, as a refreshed drive is.
  std::shared_ptr<sim::SimDrive> Plug(int port, const sim::SimDriveConfig& config = DriveConfig()) {
    auto drive = station_.Plug(hub_, port + 1, config);
    PortDevice[port].DevicePath = station_.DevicePath(hub_, port + 1);
    PortDevice[port].UsbCmdPath = config.frontEnd == sim::FrontEndKind::MakerUsb ? 1 : 0;
    if (config.frontEnd == sim::FrontEndKind::SataBridge) drive->SetVendorMode(true);
    return drive;
  }

  // The port's own records.
  FlashParamRecord& Flash(int) { return FlashParam; }
  SettingBlockRecord& Settings(int) { return SettingBlock; }
  PortDeviceRecord& Device(int port) { return PortDevice[port]; }

  sim::SimStation station_;
  platform::TestPlatform platform_{&station_};
  TempDir dir_;
  sim::HubId hub_ = 0;
};

}  // namespace kx::testing
