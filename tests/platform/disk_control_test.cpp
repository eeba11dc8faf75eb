// Disk controls: the MBR table codec both backends share, and the Linux backend on a sysfs
// fixture tree (names, partitions, kinds, device numbers, the system disk) and on a regular file
// standing in for a disk.
#include "platform/disk_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/block_disk_control.h"
#include "platform/platform.h"
#include "platform/stop.h"
#include "platform/testing/fake_clock.h"

namespace kx::platform {
namespace {

namespace fs = std::filesystem;
using Sector = std::array<uint8_t, kMbrBytes>;

uint32_t Load32(const Sector& s, size_t at) {
  return uint32_t{s[at]} | uint32_t{s[at + 1]} << 8 | uint32_t{s[at + 2]} << 16 |
         uint32_t{s[at + 3]} << 24;
}

MbrPartition Slot(uint64_t startSector, uint64_t sectors, uint8_t type, bool boot = false) {
  return {startSector * 512, sectors * 512, type, boot};
}

TEST(MbrCodec, EntriesSignatureAndChsFields) {
  Sector s{};
  for (size_t i = 0; i < 440; ++i) s[i] = static_cast<uint8_t>(i);  // boot code stays
  s[444] = 0x12;
  s[445] = 0x34;
  MbrLayout layout;
  layout.signature = 0xB1732E49;
  layout.partitions[0] = Slot(63, 20'000'000 - 63, 0x0B);
  layout.partitions[2] = Slot(2048, 1000, 0x83, true);
  ASSERT_TRUE(EncodeMbr(layout, 512, s));

  for (size_t i = 0; i < 440; ++i) ASSERT_EQ(s[i], static_cast<uint8_t>(i)) << i;
  EXPECT_EQ(s[444], 0x12);
  EXPECT_EQ(s[445], 0x34);
  EXPECT_EQ(Load32(s, 440), 0xB1732E49u);
  EXPECT_EQ(s[510], 0x55);
  EXPECT_EQ(s[511], 0xAA);
  struct Row {
    const char* name;
    size_t entry;
    std::array<uint8_t, 8> head;  // boot flag, start CHS, type, end CHS
    uint32_t start, count;
  };
  const Row rows[] = {
      // LBA 63 is cylinder 0, head 1, sector 1; the end lies past cylinder 1023.
      {"FAT32 at 63", 0, {0x00, 0x01, 0x01, 0x00, 0x0B, 0xFE, 0xFF, 0xFF}, 63, 20'000'000 - 63},
      {"empty slot", 1, {}, 0, 0},
      // LBA 2048: cylinder 0, head 32, sector 33; LBA 3047: head 48, sector 24.
      {"active", 2, {0x80, 0x20, 0x21, 0x00, 0x83, 0x30, 0x18, 0x00}, 2048, 1000},
      {"empty last", 3, {}, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t at = kMbrTableOffset + 16 * r.entry;
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(s[at + i], r.head[i]) << "byte " << i;
    EXPECT_EQ(Load32(s, at + 8), r.start);
    EXPECT_EQ(Load32(s, at + 12), r.count);
  }

  const MbrLayout back = DecodeMbr(s, 512);
  EXPECT_EQ(back.signature, layout.signature);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(back.partitions[i].startingOffset, layout.partitions[i].startingOffset) << i;
    EXPECT_EQ(back.partitions[i].length, layout.partitions[i].length) << i;
    EXPECT_EQ(back.partitions[i].type, layout.partitions[i].type) << i;
    EXPECT_EQ(back.partitions[i].bootable, layout.partitions[i].bootable) << i;
  }
}

TEST(MbrCodec, RefusesWhatTheTableCannotHoldAndReadsNoTableWithoutBootSignature) {
  Sector s{};
  MbrLayout unaligned;
  unaligned.partitions[0] = {32'256 + 100, 512 * 100, 0x0B, false};
  EXPECT_FALSE(EncodeMbr(unaligned, 512, s));
  MbrLayout tooLong;
  tooLong.partitions[0] = Slot(63, uint64_t{1} << 32, 0x0B);
  EXPECT_FALSE(EncodeMbr(tooLong, 512, s));
  EXPECT_EQ(s, Sector{}) << "a refused layout writes nothing";

  s[kMbrTableOffset + 4] = 0x0B;
  s[kMbrTableOffset + 12] = 0x10;
  s[440] = 0x49;
  const MbrLayout none = DecodeMbr(s, 512);
  EXPECT_EQ(none.signature, 0u);
  EXPECT_FALSE(none.partitions[0].Used());
}

TEST(MbrCodec, StandardGeometryCountsWholeCylinders) {
  const DiskGeometry g = StandardGeometry(uint64_t{16'065'000} * 512 + 512 * 16'064, 512);
  EXPECT_EQ(g.cylinders, 1000u);
  EXPECT_EQ(g.tracksPerCylinder, 255u);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  EXPECT_EQ(g.bytesPerSector, 512u);
}

// ---------------------------------------------------------------------------------------------
// Linux backend on a fixture tree

class BlockFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) /
            ("block_fixture_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // sdb: a USB disk with partitions 1 and 2, node of 1 made; sdc: removable, partition table
    // re-read but no node yet; sr0; zram0; nbd0; the system disk "vdz" holds "/".
    AddDisk("sdb", "8:16", "0");
    AddPartition("sdb", "sdb1", 1, "8:17");
    AddPartition("sdb", "sdb2", 2, "8:18");
    AddNode("sdb");
    AddNode("sdb1");
    AddDisk("sdc", "8:32", "1");
    AddPartition("sdc", "sdc1", 1, "8:33");
    AddNode("sdc");
    AddDisk("sr0", "11:0", "1");
    AddDisk("zram0", "252:0", "0");
    AddDisk("nbd0", "43:0", "0");
    AddDisk("vdz", "254:0", "0");
    AddPartition("vdz", "vdz1", 1, "254:1");
    AddNode("vdz1");
    fs::create_directories(Sys() / "class" / "scsi_generic" / "sg2" / "device" / "block" / "sdb");
    AddNode("sg2");
    PointRootAt("vdz1");
    control_ = std::make_unique<linux_backend::BlockDiskControl>(
        linux_backend::LinuxRoots{.sys = Sys(), .proc = root_ / "proc", .dev = Dev()}, "/");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Sys() const { return root_ / "sys"; }
  fs::path Dev() const { return root_ / "dev"; }
  std::string DevNode(const std::string& name) const { return (Dev() / name).string(); }
  // A USB disk's device path: its node behind the driver tag and the USB device.
  std::string Tagged(const std::string& name) const { return "usbstor:1-1.1:" + DevNode(name); }

  static void WriteFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }
  // The device number of "/" (the real one) names this block device in the tree.
  void PointRootAt(const std::string& name) {
    struct stat st {};
    ASSERT_EQ(::stat("/", &st), 0);
    const fs::path link =
        Sys() / "dev" / "block" /
        (std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
    fs::create_directories(link.parent_path());
    fs::remove(link);
    fs::create_symlink(Sys() / "class" / "block" / name, link);
  }
  void AddDisk(const std::string& name, const std::string& dev, const std::string& removable) {
    const fs::path dir = Sys() / "class" / "block" / name;
    WriteFile(dir / "dev", dev);
    WriteFile(dir / "removable", removable);
  }
  // As in sysfs: the partition's folder lies inside its disk's, class/block links to it.
  void AddPartition(const std::string& disk, const std::string& name, int number,
                    const std::string& dev) {
    const fs::path dir = Sys() / "class" / "block" / disk / name;
    WriteFile(dir / "partition", std::to_string(number));
    WriteFile(dir / "dev", dev);
    fs::create_symlink(dir, Sys() / "class" / "block" / name);
  }
  void AddNode(const std::string& name) const { WriteFile(Dev() / name, ""); }

  fs::path root_;
  std::unique_ptr<linux_backend::BlockDiskControl> control_;
};

TEST_F(BlockFixture, NamesDisksThroughBlockAndGenericNodes) {
  EXPECT_EQ(control_->BlockName(DevNode("sdb")), "sdb");
  EXPECT_EQ(control_->BlockName(DevNode("sdb1")), "sdb1");
  EXPECT_EQ(control_->BlockName(DevNode("sg2")), "sdb");
  EXPECT_EQ(control_->BlockName(Tagged("sg2")), "sdb");
  EXPECT_EQ(control_->DiskOf("sdb1"), "sdb");
  EXPECT_EQ(control_->DiskOf("sdb"), "sdb");
  EXPECT_EQ(control_->BlockName(DevNode("missing")), std::nullopt);
}

TEST_F(BlockFixture, FirstPartitionIsPartitionOneOnceItsNodeExists) {
  EXPECT_EQ(control_->FirstPartition(DevNode("sdb")), DevNode("sdb1"));
  EXPECT_EQ(control_->FirstPartition(DevNode("sg2")), DevNode("sdb1"));
  EXPECT_EQ(control_->FirstPartition(Tagged("sg2")), DevNode("sdb1"));
  EXPECT_EQ(control_->FirstPartition(DevNode("sdc")), std::nullopt) << "no node made yet";
  AddNode("sdc1");
  EXPECT_EQ(control_->FirstPartition(DevNode("sdc")), DevNode("sdc1"));
  EXPECT_EQ(control_->FirstPartition(DevNode("sr0")), std::nullopt);
}

// The kernel makes a new partition's node root's and udev hands it to the station's group a
// moment later; only then may the station's user open it. The user is a thread of its own with
// its credentials set by raw system calls (the C library would set them for every thread).
TEST_F(BlockFixture, AccessFollowsTheNodesOwnerAndModeForTheEffectiveUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  constexpr uid_t kUser = 64'000;
  constexpr gid_t kGroup = 64'001;
  const std::string volume = DevNode("sdb1");
  const auto asUser = [&] {
    int error = -1;
    std::thread([&] {
      const gid_t groups[] = {kGroup};
      if (::syscall(SYS_setgroups, 1, groups) == 0 &&
          ::syscall(SYS_setresgid, kGroup, kGroup, kGroup) == 0 &&
          ::syscall(SYS_setresuid, kUser, kUser, kUser) == 0)
        error = control_->AccessError(volume);
    }).join();
    return error;
  };
  struct Case {
    gid_t group;
    mode_t mode;
    int userError;
  };
  for (const Case c : {Case{0, 0600, EACCES}, Case{kGroup, 0660, 0}, Case{kGroup, 0640, EACCES}}) {
    SCOPED_TRACE(::testing::Message() << "group " << c.group << " mode " << std::oct << c.mode);
    ASSERT_EQ(::chown(volume.c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(volume.c_str(), c.mode), 0);
    EXPECT_EQ(asUser(), c.userError);
    EXPECT_EQ(control_->AccessError(volume), 0) << "root";
  }
  EXPECT_EQ(control_->AccessError(DevNode("sdc1")), ENOENT) << "no node yet";
}

TEST_F(BlockFixture, DeviceNumbersTieVolumesToTheirDisk) {
  const auto disk = control_->DeviceNumber(DevNode("sdb"));
  const auto viaGeneric = control_->DeviceNumber(DevNode("sg2"));
  const auto volume = control_->DeviceNumber(DevNode("sdb1"));
  const auto other = control_->DeviceNumber(DevNode("sdc"));
  ASSERT_TRUE(disk && viaGeneric && volume && other);
  EXPECT_EQ(disk->deviceType, kStorageDeviceTypeDisk);
  EXPECT_EQ(disk->deviceNumber, 8u << 20 | 16);
  EXPECT_EQ(disk->partitionNumber, 0u);
  EXPECT_EQ(volume->partitionNumber, 1u);
  EXPECT_TRUE(SameDisk(*volume, *disk));
  EXPECT_TRUE(SameDisk(*viaGeneric, *disk));
  const auto viaTag = control_->DeviceNumber(Tagged("sg2"));
  ASSERT_TRUE(viaTag);
  EXPECT_TRUE(SameDisk(*viaTag, *disk));
  EXPECT_FALSE(SameDisk(*other, *disk));
  EXPECT_EQ(control_->DeviceNumber(DevNode("missing")), std::nullopt);
}

TEST_F(BlockFixture, KindsOfVolumes) {
  AddNode("sr0");
  AddNode("zram0");
  AddNode("nbd0");
  const fs::path image = root_ / "image.bin";
  WriteFile(image, "x");
  struct Case {
    std::string path;
    VolumeKind kind;
  };
  const Case cases[] = {
      {DevNode("sdb1"), VolumeKind::Fixed},  {DevNode("sdc"), VolumeKind::Removable},
      {DevNode("sr0"), VolumeKind::CdRom},   {DevNode("zram0"), VolumeKind::RamDisk},
      {DevNode("nbd0"), VolumeKind::Remote}, {DevNode("missing"), VolumeKind::NoVolume},
      {image.string(), VolumeKind::Fixed},
  };
  for (const Case& c : cases) EXPECT_EQ(control_->KindOf(c.path), c.kind) << c.path;
}

TEST_F(BlockFixture, TheDiskHoldingTheRootIsTheSystemDisk) {
  EXPECT_TRUE(control_->IsSystemDisk(DevNode("vdz1")));
  EXPECT_FALSE(control_->IsSystemDisk(DevNode("sdb")));
  EXPECT_FALSE(control_->IsSystemDisk(DevNode("sdb1")));
  // Below a device mapper: the disks it is made of.
  AddDisk("dm-0", "253:0", "0");
  fs::create_directories(Sys() / "class" / "block" / "dm-0" / "slaves" / "sdc1");
  PointRootAt("dm-0");
  EXPECT_TRUE(control_->IsSystemDisk(DevNode("sdc")));
  EXPECT_FALSE(control_->IsSystemDisk(DevNode("vdz1")));
}

TEST_F(BlockFixture, AMountedVolumesSpaceIsItsFileSystems) {
  // sdb1 (8:17) is mounted on a folder whose name has a blank, as mountinfo escapes it.
  const fs::path mountPoint = root_ / "mnt" / "a b";
  fs::create_directories(mountPoint);
  std::string escaped = mountPoint.string();
  escaped.replace(escaped.find(' '), 1, "\\040");
  WriteFile(root_ / "proc" / "self" / "mountinfo",
            "22 1 254:1 / / rw - ext4 /dev/vdz1 rw\n"
            "40 22 8:17 / " +
                escaped + " rw,relatime - vfat /dev/sdb1 rw");
  struct statvfs expected {};
  ASSERT_EQ(::statvfs(mountPoint.c_str(), &expected), 0);
  const auto space = control_->SpaceOf(DevNode("sdb1"));
  ASSERT_TRUE(space);
  EXPECT_EQ(space->totalBytes, uint64_t{expected.f_blocks} * expected.f_frsize);
  EXPECT_GT(space->totalBytes, 0u);
  EXPECT_LE(space->freeBytes, space->totalBytes);
  EXPECT_EQ(control_->SpaceOf(DevNode("sdc")), std::nullopt) << "not mounted";
  EXPECT_EQ(control_->SpaceOf(DevNode("missing")), std::nullopt);
}

TEST_F(BlockFixture, ARegularFileStandsInForADisk) {
  const std::string image = (root_ / "disk.img").string();
  { std::ofstream(image, std::ios::binary).put(0); }
  fs::resize_file(image, 16'065 * 2 * 512 + 4096);

  auto disk = control_->Open(image, DiskAccess::ReadWrite, DiskShare::Exclusive);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->SizeBytes(), uint64_t{16'065 * 2 * 512 + 4096});
  const auto g = disk->Geometry();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->cylinders, 2u);
  EXPECT_EQ(g->bytesPerSector, 512u);

  std::vector<uint8_t> out(1024, 0x5A), in(1024);
  ASSERT_TRUE(disk->Write(512 * 7, out));
  ASSERT_TRUE(disk->Read(512 * 7, in));
  EXPECT_EQ(in, out);

  ASSERT_TRUE(disk->CreateMbrDisk(0x11223344));
  MbrLayout layout = *disk->Layout();
  EXPECT_EQ(layout.signature, 0x11223344u);
  EXPECT_FALSE(layout.partitions[0].Used());
  layout.partitions[0] = Slot(63, 16'065 - 63, 0x0B);
  ASSERT_TRUE(disk->SetLayout(layout));
  EXPECT_EQ(disk->Layout()->partitions[0].length, uint64_t{16'065 - 63} * 512);
  EXPECT_TRUE(disk->Lock());
  EXPECT_TRUE(disk->Unlock());
  EXPECT_FALSE(disk->Unlock()) << "nothing left to unlock";
  EXPECT_TRUE(disk->Close());
  EXPECT_FALSE(disk->Read(0, in)) << "a closed handle moves nothing";
  EXPECT_FALSE(disk->Close());

  EXPECT_EQ(control_->Open((root_ / "none.img").string(), DiskAccess::ReadOnly, DiskShare::Shared),
            nullptr);
  auto readOnly = control_->Open(image, DiskAccess::ReadOnly, DiskShare::Shared);
  ASSERT_NE(readOnly, nullptr);
  EXPECT_FALSE(readOnly->Write(0, out));
}

// udev takes a shared BSD lock on a disk's node while it handles an event of the disk (probing
// its new partitions among them) and leaves the disk alone while another program holds an
// exclusive one. A handle that changes the table waits out udev's event, then keeps udev off
// until it closes, so its own re-reads never meet udev's probe of a partition.
TEST_F(BlockFixture, ATableChangeKeepsUdevOffUntilTheHandleCloses) {
  const std::string image = (root_ / "disk.img").string();
  { std::ofstream(image, std::ios::binary).put(0); }
  fs::resize_file(image, 16'065 * 2 * 512);
  FakeClock clock;
  const ScopedPlatform platform({.clock = &clock, .sleeper = &clock});
  const auto udevTakes = [&](int fd) { return ::flock(fd, LOCK_SH | LOCK_NB) == 0; };
  const int udev = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(udev, 0);
  ASSERT_TRUE(udevTakes(udev)) << "udev handles an event of the disk";
  clock.OnSleep([&](uint32_t) {
    if (clock.TotalSleptMs() == 50) ::flock(udev, LOCK_UN);
  });

  MbrLayout layout;
  layout.partitions[0] = Slot(63, 16'065 - 63, 0x0B);
  auto disk = control_->Open(image, DiskAccess::ReadWrite, DiskShare::Shared);
  ASSERT_NE(disk, nullptr);
  ASSERT_TRUE(disk->CreateMbrDisk(0));
  EXPECT_EQ(clock.TotalSleptMs(), 50u) << "waited until udev was done";
  ASSERT_TRUE(disk->SetLayout(layout));
  ASSERT_TRUE(disk->RereadPartitions());
  EXPECT_FALSE(udevTakes(udev)) << "udev stays off while the handle is open";
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_TRUE(disk->Close());
  EXPECT_TRUE(udevTakes(udev)) << "udev's turn once the handle closed";

  // A lock that stays (a stuck rule) holds the change up for 2 s once, not at every step.
  clock.OnSleep(nullptr);
  auto stuck = control_->Open(image, DiskAccess::ReadWrite, DiskShare::Shared);
  ASSERT_NE(stuck, nullptr);
  EXPECT_TRUE(stuck->SetLayout(layout));
  EXPECT_TRUE(stuck->RereadPartitions());
  EXPECT_EQ(clock.TotalSleptMs(), 50u + 2'000u);
  stuck->Close();

  // A stopped port does not wait: the change fails before it writes.
  std::stop_source stop;
  stop.request_stop();
  const StopScope scope(stop.get_token());
  auto stopped = control_->Open(image, DiskAccess::ReadWrite, DiskShare::Shared);
  ASSERT_NE(stopped, nullptr);
  EXPECT_FALSE(stopped->CreateMbrDisk(0x55667788));
  EXPECT_NE(stopped->Layout()->signature, 0x55667788u);
  ::close(udev);
}

}  // namespace
}  // namespace kx::platform
