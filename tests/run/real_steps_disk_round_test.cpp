// Rounds on simulated drives with the station's own disk steps, nothing stood in: the partition
// and FAT32 format, the copy of an image dumped from a master drive, the partial, percentage,
// full write and full read/write tests, the erase of all data and the zero-value test; what the
// host finds on the drives afterwards; and a drive whose format fails on the way.
//
// The drives have five cylinders (80,325 sectors), the smallest whole-cylinder drive that takes
// a FAT32 volume. The erase of all data fills the drive with 0xFF, so the zero-value test, which
// expects a drive that reads zeros, has a round of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kxlib/disk_layout.h"
#include "kxlib/disk_test_support.h"
#include "kxlib/fat32_format.h"
#include "run/disk_image.h"
#include "run/log_rows.h"
#include "run/production_worker.h"
#include "run/real_steps_rig.h"
#include "support/fat32_volume.h"

namespace kx {
namespace {

using testing::Fat32Volume;
using testing::ItemField;
using testing::kResultField;
using testing::Rows;
using testing::StationRig;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kCylinder = 255 * 63;
constexpr uint64_t kDriveSectors = 5 * kCylinder;
constexpr uint64_t kPartitionSectors = kDriveSectors - 63;
constexpr const char* kFileName = "KXSSD   TXT";
constexpr int kDrives = 2;

// The items that bring a drive to its own firmware (the image copy runs only with the download).
constexpr int kBringUp[] = {1, 3, 4, 5, 7, 8, 9, 10};

std::vector<int> With(std::initializer_list<int> items) {
  std::vector<int> all(std::begin(kBringUp), std::end(kBringUp));
  all.insert(all.end(), items);
  return all;
}

// The master drive's file: a few clusters of text.
Bytes FileContent() {
  std::string text;
  for (int line = 0; text.size() < 3'000; ++line)
    text += "KXR30X production image, line " + std::to_string(line) + "\r\n";
  return Bytes(text.begin(), text.end());
}

class RealStepsDiskRoundTest : public ::testing::Test {
 protected:
  void TearDown() override { FormatRetryLimit = 0; }

  void Use(const std::vector<int>& items) {
    real_.reset();  // one rig at a time: each installs the platform and the station
    real_ = std::make_unique<testing::RealStepsRig>(
        items, kDrives, "real_disk_round",
        [](testing::StationRig::Options& o) { o.userSectors = kDriveSectors; });
    real_->EnableErase();
    Rig().Settings().DiskLabel = "KXSSD";
  }
  StationRig& Rig() { return **real_; }

  Fat32Volume::ReadSectors Reader(int port) {
    return [this, port](uint64_t lba, uint32_t count) {
      return Rig().Drive(port).ReadUserSectors(lba, count);
    };
  }
  Fat32Volume::WriteSectors Writer(int port) {
    return [this, port](uint64_t lba, std::span<const uint8_t> data) {
      Rig().Drive(port).WriteUserSectors(lba, data);
    };
  }
  std::optional<Fat32Volume> Volume(int port) {
    std::string problem;
    auto volume = Fat32Volume::Open(Reader(port), Writer(port), kDriveSectors, problem);
    EXPECT_TRUE(volume) << "port " << port << ": " << problem;
    return volume;
  }

  // The image the way the station makes one: a master drive on port 0 partitioned and
  // formatted by the station's own routines, a file put on its volume, the used part dumped by
  // the "GenImage" button. Port 0 then gets a fresh drive. The image file's path.
  std::string MakeImage() {
    StationRig& rig = Rig();
    const std::string master = rig.Record(0).DevicePath;
    FormatRetryLimit = 5;
    EXPECT_EQ(CreateSinglePartition(master, 0), 1);
    EXPECT_TRUE(FormatDiskFAT32(master, "KXIMAGE", 0));
    auto volume = Volume(0);
    const Bytes content = FileContent();
    EXPECT_TRUE(volume && volume->AddFile(kFileName, content));
    const std::string image = real_->Folder() + "/KXSSD.img";
    testing::RecordingWindow& operatorUi = rig.Window();
    operatorUi.messages.clear();
    operatorUi.inputs.push_back(image);
    testing::RunToEnd(GenImageBnClick(operatorUi));
    EXPECT_EQ(operatorUi.messages,
              std::vector<std::string>{": Dump 1MB image to " + image + " successfully"});
    operatorUi.messages.clear();
    rig.Replug(0);
    rig.Refresh();
    rig.Settings().CopyImagePath = image;
    return image;
  }

  // Starts the round; every drive's row passes every item.
  void RoundPasses(const std::vector<int>& items) {
    StationRig& rig = Rig();
    rig.Start();
    ASSERT_TRUE(rig.Window().messages.empty()) << rig.Window().messages.front();
    const auto rows = Rows(rig.LogText());
    ASSERT_EQ(rows.size(), size_t{kDrives});
    for (int port = 0; port < kDrives; ++port) {
      SCOPED_TRACE(port);
      EXPECT_EQ(rig.Record(port).FinalResult, RunPass) << rig.Record(port).ErrorCode;
      const auto& row = rows[static_cast<size_t>(port)];
      for (int id : items) EXPECT_EQ(row[ItemField(id)], "Pass") << "item " << id;
      EXPECT_EQ(row[kResultField], "Pass");
    }
  }

  std::unique_ptr<testing::RealStepsRig> real_;
};

TEST_F(RealStepsDiskRoundTest, DiskFormatLeavesOneFat32VolumeInOnePartition) {
  const auto items = With({14});
  Use(items);
  RoundPasses(items);
  for (int port = 0; port < kDrives; ++port) {
    SCOPED_TRACE(port);
    const auto volume = Volume(port);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->PartitionType(), 0x0B);
    EXPECT_EQ(volume->PartitionStart(), 63u);
    EXPECT_EQ(volume->PartitionSectors(), kPartitionSectors);
    EXPECT_EQ(volume->SectorsPerCluster(), 1u);
    EXPECT_EQ(volume->Label(), "KXSSD      ");
    EXPECT_EQ(volume->FreeCount(), volume->Clusters() - 1) << "only the root's cluster is used";
    EXPECT_EQ(Rig().Record(port).Formatted, 1u);
    EXPECT_EQ(Rig().Record(port).DriveLetter,
              sim::HostDisks::VolumePath(Rig().Record(port).DevicePath));
  }
}

// The host hands a new partition's node to the station's group a while after making it: the
// format waits for that within the item's wait for the volume; a node still refused at the
// wait's last look fails the item, and the debug channel names the node and the reason.
TEST_F(RealStepsDiskRoundTest, DiskFormatWaitsUntilTheProgramMayOpenTheVolume) {
  const auto items = With({14});
  struct Case {
    int refusals;  // looks at each new volume the host refuses
    bool formats;
  };
  for (const Case c : {Case{3, true}, Case{int{kDriveLetterTries} - 1, true},
                       Case{int{kDriveLetterTries}, false}}) {
    SCOPED_TRACE(c.refusals);
    Use(items);
    Rig().HostDisks().SetVolumeRefusals(c.refusals);
    Rig().Start();
    for (int port = 0; port < kDrives; ++port) {
      SCOPED_TRACE(port);
      const PortRecord& r = Rig().Record(port);
      const std::string refusal =
          "Cannot open " + sim::HostDisks::VolumePath(r.DevicePath) + " (Permission denied)";
      EXPECT_EQ(Rig().Debug().Contains(refusal), !c.formats);
      if (c.formats) {
        EXPECT_EQ(r.FinalResult, RunPass) << r.ErrorCode;
        EXPECT_EQ(r.Formatted, 1u);
        const auto volume = Volume(port);
        ASSERT_TRUE(volume);
        EXPECT_EQ(volume->Label(), "KXSSD      ");
      } else {
        EXPECT_EQ(r.ErrorCode, 14u);
        EXPECT_EQ(r.ItemStatus[14], ItemFail);
        EXPECT_EQ(r.Formatted, 0u);
      }
    }
  }
}

TEST_F(RealStepsDiskRoundTest, CopyImagePutsTheMastersVolumeAndFileOnEveryDrive) {
  const auto items = With({14, 15});
  Use(items);
  const std::string image = MakeImage();
  std::ifstream in(image, std::ios::binary);
  const Bytes imageBytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(imageBytes.size(), size_t{kMiB});

  // Outside readers find the file in the image's volume too.
  if (const auto run = testing::RunTool("mtype", "-i " + image + "@@32256 ::KXSSD.TXT")) {
    const Bytes content = FileContent();
    EXPECT_EQ(run->output, std::string(content.begin(), content.end()));
  }

  RoundPasses(items);
  for (int port = 0; port < kDrives; ++port) {
    SCOPED_TRACE(port);
    EXPECT_EQ(Rig().Drive(port).ReadUserSectors(0, kMiB / 512), imageBytes);
    const auto volume = Volume(port);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->Label(), "KXIMAGE    ");
    EXPECT_EQ(volume->ReadFile(kFileName), FileContent());
  }
}

TEST_F(RealStepsDiskRoundTest, HostTestsAndTheEraseOfAllDataCoverTheWholeDrive) {
  const auto items = With({14, 15, 24, 25, 26, 27, 28});
  Use(items);
  MakeImage();
  RoundPasses(items);
  // The erase left 0xFF in every sector, the last included.
  for (int port = 0; port < kDrives; ++port) {
    const Bytes all = Rig().Drive(port).ReadUserSectors(0, static_cast<uint32_t>(kDriveSectors));
    EXPECT_EQ(std::count(all.begin(), all.end(), 0xFF), static_cast<ptrdiff_t>(all.size()))
        << "port " << port;
  }
}

TEST_F(RealStepsDiskRoundTest, ZeroValueTestReadsTheWholeDrive) {
  const auto items = With({32});
  Use(items);
  // Drive 1 carries one word of old data in its second-last sector.
  constexpr uint64_t kOldData = kDriveSectors - 2;
  Bytes sector(512, 0);
  sector[10] = 0x01;  // word 5
  Rig().Drive(1).WriteUserSectors(kOldData, sector);
  StationRig& rig = Rig();
  rig.Start();
  const auto rows = Rows(rig.LogText());
  ASSERT_EQ(rows.size(), 2u);
  for (int id : items) EXPECT_EQ(rows[0][ItemField(id)], "Pass") << "item " << id;
  EXPECT_EQ(rows[0][kResultField], "Pass");
  const Bytes all = rig.Drive(0).ReadUserSectors(0, static_cast<uint32_t>(kDriveSectors));
  EXPECT_EQ(std::count(all.begin(), all.end(), 0), static_cast<ptrdiff_t>(all.size()));

  EXPECT_EQ(rows[1][ItemField(32)], "Fail");
  EXPECT_EQ(rows[1][kResultField], "Q12");
  EXPECT_EQ(rig.Record(1).ErrorCode, 32u);
  // The read of the last 128-sector transfer found it: kind 3, its LBA plus the word's index
  // in the transfer, expected 0, actual 1, the index.
  const uint64_t transfer = (kDriveSectors - 1) / 128 * 128;
  const uint32_t index = static_cast<uint32_t>((kOldData - transfer) * 256 + 5);
  const auto detail = rig.TheRigStation().PortErrorDetail.Slot(1, 32);
  const auto word = [&](size_t k) {
    return uint32_t{detail[4 * k]} | uint32_t{detail[4 * k + 1]} << 8 |
           uint32_t{detail[4 * k + 2]} << 16 | uint32_t{detail[4 * k + 3]} << 24;
  };
  EXPECT_EQ(word(0), 3u);
  EXPECT_EQ(word(1), transfer + index);
  EXPECT_EQ(word(2), 0u);
  EXPECT_EQ(word(3), 1u);
  EXPECT_EQ(word(4), index);
}

TEST_F(RealStepsDiskRoundTest, AWriteFailingMidFormatFailsThatDriveAlone) {
  struct Case {
    const char* name;
    uint64_t lba;
  };
  // The partition table goes through the host's disk, the file system's system area through
  // WRITE(10) of the formatter. (No R/W test here: it writes the first sectors too.)
  const Case cases[] = {{"partition table", 0}, {"system area", 63 + 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int> items = {1, 3, 4, 5, 7, 8, 9, 14};
    Use(items);
    StationRig& rig = Rig();
    rig.Drive(1).AddUserAreaFault({sim::UserAreaFaultKind::WriteError, c.lba});
    rig.Start();
    const auto rows = Rows(rig.LogText());
    ASSERT_EQ(rows.size(), 2u);
    for (int id : items) EXPECT_EQ(rows[0][ItemField(id)], "Pass") << "item " << id;
    EXPECT_EQ(rows[0][kResultField], "Pass");
    EXPECT_TRUE(Volume(0));
    EXPECT_EQ(rows[1][ItemField(14)], "Fail");
    EXPECT_EQ(rows[1][kResultField], "F00");
    EXPECT_EQ(rig.Record(1).ErrorCode, 14u);
    EXPECT_EQ(rig.Record(1).Formatted, 0u);
  }
}

}  // namespace
}  // namespace kx
