// The host side of the simulated station: drives as disks, the volume of partition 1 with its
// delayed appearance, storage numbers, sharing and locks, and the user area in a sparse file.
#include "sim/host_disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/sim_test_support.h"

namespace kx::sim::testing {
namespace {

using platform::DiskAccess;
using platform::DiskShare;
using platform::MbrLayout;
using platform::VolumeKind;

// 16'065 is 255 heads times 63 sectors, so this is 642'700 sectors. The 100 left over show that
// the reported cylinder count is rounded down: 642'700 / 16'065 gives 40.
constexpr uint64_t kSectors = 16'065 * 40 + 100;  // 40 whole cylinders and a bit

// Takes sectors while the layout holds bytes, so a start of 63 becomes offset 32'256. The fixed
// signature lets a test recognise this table when it reads sector 0 back.
MbrLayout OnePartition(uint64_t startSector, uint64_t sectors) {
  MbrLayout layout;
  layout.signature = 0xCAFEF00D;
  layout.partitions[0] = {startSector * 512, sectors * 512, 0x0B, false};
  return layout;
}

// Two blank drives of equal size, one per front end, sit on ports 1 and 2 of one root hub. A test
// that needs a volume must call Partition() first, since a blank drive has none.
class HostDiskTest : public ::testing::Test {
 protected:
  HostDiskTest() {
    // The tests name this hub by the literal 0 in Unplug(0, 1) and Plug(0, 1), so it has to stay
    // the first one added.
    const HubId root = station_.AddRootHub(4);
    SimDriveConfig bridge;
    bridge.userSectors = kSectors;
    // Copied after userSectors is set, so both drives get the same size and one set of
    // expectations fits both.
    SimDriveConfig usb = bridge;
    usb.frontEnd = FrontEndKind::MakerUsb;
    drive_ = station_.Plug(root, 1, bridge);
    other_ = station_.Plug(root, 2, usb);
    path_ = station_.DevicePath(root, 1);
    otherPath_ = station_.DevicePath(root, 2);
    // Derived from the disk's path alone, so tests can ask about the volume before it exists.
    volume_ = HostDisks::VolumePath(path_);
  }

  // Writes a one-partition table through a disk handle (the host re-reads it).
  void Partition(uint64_t start = 63, uint64_t sectors = 16'065 * 40 - 63) {
    // The handle is closed on return; left open, it would make a later exclusive open of the disk
    // fail. A failed ASSERT here ends this helper but not the calling test.
    auto disk = disks_.Open(path_, DiskAccess::ReadWrite, DiskShare::Shared);
    ASSERT_NE(disk, nullptr);
    // With the default arguments the partition runs from sector 63 up to 642'600, the end of the
    // 40th cylinder.
    ASSERT_TRUE(disk->SetLayout(OnePartition(start, sectors)));
  }

  SimStation station_;
  // Built from station_, so it must be declared after it: members are initialised in declaration
  // order.
  HostDisks disks_{station_};
  std::shared_ptr<SimDrive> drive_, other_;
  std::string path_, otherPath_, volume_;
};

TEST_F(HostDiskTest, BytesGoToTheUserAreaAndTheSizeIsTheDrives) {
  for (const std::string& path : {path_, otherPath_}) {
    SCOPED_TRACE(path);
    auto disk = disks_.Open(path, DiskAccess::ReadWrite, DiskShare::Shared);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->SizeBytes(), kSectors * 512);
    EXPECT_EQ(disk->Geometry()->cylinders, 40u);
    const Bytes data(1024, 0x3C);
    // Sectors 642'698 and 642'699, the last two. Reading them back from the drive itself shows
    // that the bytes really reached the user area.
    ASSERT_TRUE(disk->Write(512 * (kSectors - 2), data));
    auto drive = station_.DriveByPath(path);
    EXPECT_EQ(drive->ReadUserSectors(kSectors - 2, 2), data);
    Bytes back(1024);
    ASSERT_TRUE(disk->Read(512 * (kSectors - 2), back));
    EXPECT_EQ(back, data);
    // Past the end, part sectors and a faulty sector move nothing.
    EXPECT_FALSE(disk->Write(512 * (kSectors - 1), data));
    EXPECT_FALSE(disk->Read(100, back));
    // The read below covers sectors 4 and 5, so a fault on its second sector must fail the whole
    // transfer.
    drive->AddUserAreaFault({UserAreaFaultKind::ReadError, 5, 0, 0, 1});
    EXPECT_FALSE(disk->Read(512 * 4, back));
    // Same idea for writing: sector 6 is good and sector 7 is faulty, yet sector 6 must stay zero
    // too.
    drive->AddUserAreaFault({UserAreaFaultKind::WriteError, 7, 0, 0, 1});
    EXPECT_FALSE(disk->Write(512 * 6, data));
    EXPECT_EQ(drive->ReadUserSectors(6, 2), Bytes(1024, 0)) << "a failed write writes nothing";
    EXPECT_TRUE(disk->Write(512 * 6, data)) << "the fault was used up";
  }
  EXPECT_EQ(disks_.Open("sim/usbstor/9-9", DiskAccess::ReadOnly, DiskShare::Shared), nullptr);
}

TEST_F(HostDiskTest, TheVolumeAppearsAfterTheConfiguredPollsAndCoversItsPartition) {
  EXPECT_EQ(disks_.FirstPartition(path_), std::nullopt) << "a blank drive has no volume";
  // With 2 set, two FirstPartition calls find nothing and the third returns the volume. The Open
  // and KindOf calls in between do not count as polls, or the volume would show up one call
  // sooner.
  disks_.SetVolumePolls(2);
  Partition(63, 16'065 * 10 - 63);
  EXPECT_EQ(disks_.FirstPartition(path_), std::nullopt);
  EXPECT_EQ(disks_.Open(volume_, DiskAccess::ReadOnly, DiskShare::Shared), nullptr);
  EXPECT_EQ(disks_.KindOf(volume_), VolumeKind::NoVolume);
  EXPECT_EQ(disks_.FirstPartition(path_), std::nullopt);
  EXPECT_EQ(disks_.FirstPartition(path_), volume_);
  EXPECT_EQ(disks_.KindOf(volume_), VolumeKind::Fixed);

  auto volume = disks_.Open(volume_, DiskAccess::ReadWrite, DiskShare::Shared);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->SizeBytes(), uint64_t{16'065 * 10 - 63} * 512);
  const Bytes data(512, 0x77);
  ASSERT_TRUE(volume->Write(0, data));
  EXPECT_EQ(drive_->ReadUserSectors(63, 1), data) << "volume offsets start at the partition";
  // This offset is drive sector 160'650, which exists on the disk, so it is the partition's length
  // that refuses the write.
  EXPECT_FALSE(volume->Write(uint64_t{16'065 * 10 - 63} * 512, data));
  EXPECT_EQ(volume->Layout(), std::nullopt) << "a volume has no partition table";

  // The table on the drive is the host's: signature and entry as written.
  const MbrLayout onDisk = platform::DecodeMbr(
      std::span<const uint8_t, 512>(drive_->ReadUserSectors(0, 1).data(), 512), 512);
  EXPECT_EQ(onDisk.signature, 0xCAFEF00Du);
  EXPECT_EQ(onDisk.partitions[0].startingOffset, 63u * 512);
}

TEST_F(HostDiskTest, AVolumesSpaceIsKnownWhileItIsMounted) {
  const platform::VolumeSpace space{100 << 20, 30 << 20};
  // Set by the disk's path but queried by the volume's. The value is kept from before the
  // partition exists, and is reported as given, not worked out from the partition's size.
  disks_.SetVolumeSpace(path_, space);
  EXPECT_EQ(disks_.SpaceOf(volume_), std::nullopt) << "no volume yet";
  Partition();
  EXPECT_EQ(disks_.SpaceOf(volume_), std::nullopt) << "not mounted";
  disks_.Mount(path_, true);
  ASSERT_TRUE(disks_.SpaceOf(volume_));
  EXPECT_EQ(disks_.SpaceOf(volume_)->totalBytes, space.totalBytes);
  EXPECT_EQ(disks_.SpaceOf(volume_)->freeBytes, space.freeBytes);
  EXPECT_EQ(disks_.SpaceOf(path_), std::nullopt) << "a disk is no volume";
}

TEST_F(HostDiskTest, StorageNumbersAreTheStationsWithTheVolumeAsPartitionOne) {
  Partition();
  const auto station = station_.StorageNumber(path_);
  const auto disk = disks_.DeviceNumber(path_);
  const auto volume = disks_.DeviceNumber(volume_);
  const auto other = disks_.DeviceNumber(otherPath_);
  ASSERT_TRUE(station && disk && volume && other);
  EXPECT_EQ(disk->deviceType, platform::kStorageDeviceTypeDisk);
  EXPECT_EQ(disk->deviceNumber, station->deviceNumber);
  EXPECT_EQ(disk->partitionNumber, 0u);
  EXPECT_TRUE(platform::SameDisk(*volume, *station));
  EXPECT_EQ(volume->partitionNumber, 1u);
  EXPECT_FALSE(platform::SameDisk(*other, *disk));

  // An override on the disk carries over to its volume, which then no longer matches the station's
  // number.
  disks_.SetDeviceNumber(path_, station->deviceNumber + 100);
  EXPECT_FALSE(platform::SameDisk(*disks_.DeviceNumber(volume_), *station));
  // An empty value takes the number away; it does not bring back the station's own.
  disks_.SetDeviceNumber(path_, std::nullopt);
  EXPECT_EQ(disks_.DeviceNumber(volume_), std::nullopt);
  // Plugged again on the same port: a new disk with the station's new number and the default
  // flags.
  disks_.SetSystemDisk(path_, true);
  station_.Unplug(0, 1);
  auto again = station_.Plug(0, 1, drive_->Config());
  // Had the empty override outlived the unplugging, this would have no value.
  const auto renewed = disks_.DeviceNumber(path_);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->deviceNumber, station_.StorageNumber(path_)->deviceNumber);
  EXPECT_NE(renewed->deviceNumber, disk->deviceNumber);
  EXPECT_FALSE(disks_.IsSystemDisk(path_));
}

TEST_F(HostDiskTest, ClaimsExcludeEachOtherAndAMountedVolumeHoldsTheDisk) {
  Partition();
  {
    // The inner blocks close their handles at the brace, so each claim starts without the one
    // before.
    auto shared = disks_.Open(path_, DiskAccess::ReadOnly, DiskShare::Shared);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(disks_.Open(path_, DiskAccess::ReadWrite, DiskShare::Exclusive), nullptr)
        << "another opener is there";
  }
  {
    auto exclusive = disks_.Open(path_, DiskAccess::ReadWrite, DiskShare::Exclusive);
    ASSERT_NE(exclusive, nullptr);
    EXPECT_EQ(disks_.Open(path_, DiskAccess::ReadOnly, DiskShare::Shared), nullptr);
    auto volume = disks_.Open(volume_, DiskAccess::ReadWrite, DiskShare::Shared);
    ASSERT_NE(volume, nullptr) << "the volume node has no exclusive opener";
    EXPECT_FALSE(volume->Lock()) << "the disk is held";
  }

  disks_.Mount(path_, true);
  EXPECT_EQ(disks_.Open(path_, DiskAccess::ReadWrite, DiskShare::Exclusive), nullptr);
  auto volume = disks_.Open(volume_, DiskAccess::ReadWrite, DiskShare::Shared);
  ASSERT_NE(volume, nullptr);
  EXPECT_FALSE(volume->Lock()) << "the host's file system has it";
  {
    auto disk = disks_.Open(path_, DiskAccess::ReadWrite, DiskShare::Shared);
    ASSERT_NE(disk, nullptr);
    EXPECT_FALSE(disk->RereadPartitions()) << "a mounted volume keeps the table";
  }
  disks_.Mount(path_, false);

  // The same handle that was refused while mounted can lock now, without being reopened.
  ASSERT_TRUE(volume->Lock());
  auto second = disks_.Open(volume_, DiskAccess::ReadWrite, DiskShare::Shared);
  ASSERT_NE(second, nullptr) << "a lock leaves shared opens alone";
  EXPECT_FALSE(second->Lock());
  // No disk handle is open here, so the refusal comes from the volume's side.
  EXPECT_EQ(disks_.Open(path_, DiskAccess::ReadWrite, DiskShare::Exclusive), nullptr);
  EXPECT_TRUE(volume->Unlock());
  EXPECT_FALSE(volume->Unlock());
  EXPECT_TRUE(second->Lock());
  EXPECT_TRUE(second->Close()) << "closing releases the lock";
  EXPECT_FALSE(second->Close());
  // With second already closed, this drops the last volume handle, and the exclusive open of the
  // disk succeeds.
  volume.reset();
  EXPECT_NE(disks_.Open(path_, DiskAccess::ReadWrite, DiskShare::Exclusive), nullptr);
}

TEST_F(HostDiskTest, AnUnpluggedDrivesHandleFails) {
  auto disk = disks_.Open(path_, DiskAccess::ReadWrite, DiskShare::Shared);
  ASSERT_NE(disk, nullptr);
  // The handle object outlives the drive; its calls report failure from here on.
  station_.Unplug(0, 1);
  Bytes sector(512);
  EXPECT_FALSE(disk->Read(0, sector));
  EXPECT_EQ(disk->SizeBytes(), std::nullopt);
  EXPECT_FALSE(disk->Flush());
  EXPECT_EQ(disks_.FirstPartition(path_), std::nullopt);
}

TEST_F(HostDiskTest, AReadOnlyHandleNeitherWritesNorChangesTheLayout) {
  auto disk = disks_.Open(path_, DiskAccess::ReadOnly, DiskShare::Shared);
  ASSERT_NE(disk, nullptr);
  EXPECT_FALSE(disk->Write(0, Bytes(512, 1)));
  EXPECT_FALSE(disk->SetLayout(OnePartition(63, 1000)));
  EXPECT_FALSE(disk->CreateMbrDisk(1));
  // Sector 0 is still zero, so none of the three refused calls left a partial change.
  EXPECT_EQ(drive_->ReadUserSectors(0, 1), Bytes(512, 0));
}

TEST_F(HostDiskTest, TheUserAreaInASparseFileKeepsWhatItHeldAndShowsWhatIsWritten) {
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / ("host_disk_" + std::to_string(::getpid()));
  drive_->WriteUserSectors(130, Bytes(512, 0x11));  // before the file: copied in
  ASSERT_TRUE(disks_.BackWithFile(path_, file));
  EXPECT_EQ(std::filesystem::file_size(file), kSectors * 512);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // st_blocks counts 512-byte units actually allocated: under 1 MiB here, against a file size of
  // 329'062'400 bytes.
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{1} << 20) << "sparse";

  drive_->WriteUserSectors(kSectors - 1, Bytes(512, 0x22));
  // Opened after the write above, so the stream cannot hold older buffered content.
  std::ifstream in(file, std::ios::binary);
  auto byteAt = [&](uint64_t offset) {
    in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<uint8_t>(in.get());
  };
  EXPECT_EQ(byteAt(130 * 512), 0x11);
  // Offset 329'062'399, the very last byte of the file.
  EXPECT_EQ(byteAt((kSectors - 1) * 512 + 511), 0x22);
  EXPECT_EQ(drive_->ReadUserSectors(130, 1), Bytes(512, 0x11));
  EXPECT_EQ(drive_->ReadUserSectors(129, 1), Bytes(512, 0)) << "holes read as zeros";
  EXPECT_FALSE(disks_.BackWithFile("sim/usbstor/9-9", file));
  EXPECT_FALSE(disks_.BackWithFile(otherPath_, "/nonexistent-folder/file"));
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace kx::sim::testing
