// The firmware upload after a download on a simulated drive: the files it writes hold what the
// download wrote, page for page and channel for channel.
#include "production/firmware_upload.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "production/firmware_download.h"
#include "production/firmware_drive_fixture.h"

namespace kx {
namespace {

using testing::Bytes;
using testing::kLoaderBlocks;
using testing::SimGeometry;

constexpr int kPort = 5;

class UploadTest : public testing::FirmwareDriveTest {};

// The pages a download writes for a firmware file: the file in pages completed with 0x11, the
// header page as the drive holds it (merged with the drive's configuration and identity), the
// last page's last four bytes 55 AA EC 31.
std::string DownloadedPages(const std::string& file, const Bytes& header, size_t pageBytes,
                            size_t pages) {
  std::string pagesText = file;
  pagesText.resize(pages * pageBytes, 0x11);
  pagesText.replace(0, pageBytes, std::string(header.begin(), header.end()));
  pagesText.replace(pagesText.size() - 4, 4, "\x55\xAA\xEC\x31");
  return pagesText;
}

TEST_F(UploadTest, UploadedFilesEqualWhatWasDownloaded) {
  const SimGeometry g;
  auto drive = Plug(kPort, g);
  PlantPreformat(*drive, Preformat(g));
  const FirmwareFileList files = Files(true);
  ASSERT_EQ(DownloadFirmware(kPort, buffer_, "KX2612A0001", 0, "1A2B3C4D5", "", 21, files), 1);
  EXPECT_EQ(st_->DeviceOptions.DumpDebugFile.load(), 0);

  ASSERT_TRUE(UploadFirmware(kPort, buffer_, files));
  EXPECT_EQ(st_->DeviceOptions.DumpDebugFile.load(), 1);  // stays on
  const size_t pageBytes = PageBytes(Context(kPort).Flash);
  const struct {
    int index;
    size_t pages;
    uint16_t headerPage;
  } laidOut[] = {{0, 17, 20}, {1, 9, 37}};
  for (uint32_t block : kLoaderBlocks) {
    for (const auto& f : laidOut) {
      const Bytes header = drive->ReadFlashPage({0, 0, block, f.headerPage});
      const std::string expected = DownloadedPages(testing::TempDir::Read(files.FilePath[f.index]),
                                                   header, pageBytes, f.pages);
      const std::string expectedPath = dir_.Write("expected.raw", expected);
      for (unsigned c = 0; c < g.channels; ++c) {
        char name[32];
        std::snprintf(name, sizeof name, "UP%2.2X%2.2X%2.2X.raw", f.index, block, c);
        const std::string uploaded = dir_.File(name);
        ASSERT_TRUE(std::filesystem::exists(uploaded)) << name;
        EXPECT_EQ(std::system(("cmp -s " + uploaded + " " + expectedPath).c_str()), 0) << name;
      }
    }
  }
  // Pages 0, 1, 2, 4, 6, 7, 8, 9 of four blocks: 32 dumps; the information page among them.
  int dumps = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
    if (entry.path().filename().string().starts_with("10_TPR_")) ++dumps;
  EXPECT_EQ(dumps, 32);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "10_TPR_00_03.raw"));
  EXPECT_EQ(testing::TempDir::Read(dir_.File("10_TPR_02_00.raw")).substr(0, 15), "LDBK BLOCKS V51");
}

TEST_F(UploadTest, AFailedReadFailsTheUpload) {
  const SimGeometry g;
  auto drive = Plug(kPort, g);
  PlantPreformat(*drive, Preformat(g));
  ASSERT_EQ(DownloadFirmware(kPort, buffer_, "KX2612A0001", 0, "1A2B3C4D5", "", 21, Files()), 1);
  drive->AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnSubOpcode(0x0D)));
  EXPECT_FALSE(UploadFirmware(kPort, buffer_, Files()));
}

}  // namespace
}  // namespace kx
