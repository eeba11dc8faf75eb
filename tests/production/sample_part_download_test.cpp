// The sample flash part that the program-step tests and the round rig give the station,
// downloaded onto a drive of the sample flash: when the firmware starts again the drive runs what
// was written, with the identity handed to the download, and its configuration page names the
// loader blocks the download wrote.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kxlib/vendor_ops.h"
#include "production/drive_state.h"
#include "production/firmware_download.h"
#include "production/preformat.h"
#include "production/sim_drive_fixture.h"
#include "production/system_tables.h"
#include "sim/loader_blocks.h"

namespace kx {
namespace {

constexpr int kPort = 2;

std::string AtaText(const std::vector<uint8_t>& identify, size_t at, size_t bytes) {
  std::string text;
  for (size_t i = at; i < at + bytes; i += 2) {
    text += static_cast<char>(identify[i + 1]);
    text += static_cast<char>(identify[i]);
  }
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

class SamplePartDownloadTest : public testing::SimDriveFixture {
 protected:
  SamplePartDownloadTest() : SimDriveFixture("sample_part_download") {}

  FirmwareFileList Files() {
    std::string error;
    EXPECT_TRUE(sim::WriteStandInImages(dir_.Path(),
                                        sim::StandInFirmwareImages("SATA.bin", "USB.bin"), error))
        << error;
    FirmwareFileList files;
    files.FileCount = 1;
    files.FilePath[0] = dir_.File("SATA.bin");
    files.FileSizeKB[0] = 64;
    return files;
  }

  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(131'072);
};

TEST_F(SamplePartDownloadTest, TheDriveBootsTheDownloadedFirmware) {
  auto drive = Plug(kPort);
  ASSERT_TRUE(CheckLoaderBlock(kPort, buffer_, 0));
  sim::PreformatLayout layout;
  layout.defects.resize(drive->Config().flash.channels);
  layout.earlyBad.resize(drive->Config().flash.channels);
  drive->WithState([&](sim::SimDriveState& s) { sim::PlantPreformat(s.flash, layout); });
  Settings(kPort).ModelNum = "KX SAMPLE PART SSD";
  Settings(kPort).FirmwareVer = "KXS2.00";

  ASSERT_EQ(DownloadFirmware(kPort, buffer_, "KX0000000042", 0, "1A2B3C4D5", "", 21, Files()), 1);
  ASSERT_TRUE(VA_EnableVendorCmd(kPort, 1));  // the firmware starts again from its loader blocks

  std::vector<uint8_t> identify(512);
  ASSERT_TRUE(GetIdentifyData(kPort, identify, 1));
  EXPECT_EQ(AtaText(identify, 20, 20), "KX0000000042");
  EXPECT_EQ(AtaText(identify, 46, 8), "KXS2.00");
  EXPECT_EQ(AtaText(identify, 54, 40), "KX SAMPLE PART SSD");
  ASSERT_TRUE(ReadSystemConfigPage(kPort, buffer_));
  EXPECT_EQ(Device(kPort).LoaderBlock, (std::array<uint16_t, 4>{8, 9, 10, 11}));
  EXPECT_TRUE(CheckTables(kPort, buffer_));
}

}  // namespace
}  // namespace kx
