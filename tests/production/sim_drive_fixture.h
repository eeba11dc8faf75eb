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
#include "support/sample_flash_part.h"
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

  // The drives' flash and the flash part that matches it (support/sample_flash_part.h).
  static sim::SimDriveConfig DriveConfig(bool usb = false) {
    sim::SimDriveConfig config;
    config.frontEnd = usb ? sim::FrontEndKind::MakerUsb : sim::FrontEndKind::SataBridge;
    config.inquiry.chipId = sim::ChipId(usb ? "R10X" : "k704");
    SetSampleDriveFlash(config);
    return config;
  }
  static void SetFlashPart(FlashParamRecord& flash) { SetSampleFlashPart(flash); }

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
