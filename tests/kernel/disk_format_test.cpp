// The Disk Format steps on real disks through the Linux backends: the one-partition layout
// (CreateSinglePartition, WriteDefaultMBR) and the FAT32 formatter on a usb-storage disk, under
// the tagged path the enumeration lists for it, and on a small disk of the AHCI controller,
// under its bare sg node; fsck.fat checks each volume inside the guest. Then the volume lock:
// while it is held, no other exclusive opener gets the volume or its disk, and neither a new
// layout nor a new format gets through. And udev's probes of new partitions, which make a
// re-read fail while they hold a partition open, never make a layout writer fail.
//
// The USB disk's port is routed as the maker's own USB device: QEMU's usb-storage disk is a plain
// SCSI disk with no ATA translation, so the drive's capacity comes from READ CAPACITY, not from
// IDENTIFY through a bridge. Each check leaves its disk blank (no partition table) again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fsck_check.h"
#include "guest.h"
#include "kxlib/disk_layout.h"
#include "kxlib/drive_data.h"
#include "kxlib/fat32_format.h"
#include "kxlib/station.h"
#include "kxlib/usb_enumeration.h"
#include "platform/linux/usb_device_path.h"
#include "platform/platform.h"
#include "platform/testing/capture_console.h"
#include "platform/testing/capture_debug_sink.h"

namespace kx::kernel_test {
namespace {

using namespace std::chrono_literals;
using platform::DiskAccess;
using platform::DiskShare;
using Bytes = std::vector<uint8_t>;

constexpr int kPort = 0;
constexpr uint64_t kCylinderSectors = 255 * 63;
constexpr uint32_t kVolumeStart = 63;
constexpr const char* kLabel = "KXSSD";
constexpr auto kVolumeWait = 10s;  // the host making the new partition's node

enum class Writer { SinglePartition, DefaultMbr };

struct DiskCase {
  const char* name;
  const char* disk;  // QEMU's id
  Writer writer;
};

void PrintTo(const DiskCase& c, std::ostream* out) {
  *out << c.name;
}

// sata2 is the harness's small AHCI disk (sata1 lies above 2 TiB, past what FAT32 holds).
const DiskCase kFormatCases[] = {
    {"UsbStorageSinglePartition", "usb1", Writer::SinglePartition},
    {"UsbStorageDefaultMbr", "usb1", Writer::DefaultMbr},
    {"AhciSinglePartition", "sata2", Writer::SinglePartition},
    {"AhciDefaultMbr", "sata2", Writer::DefaultMbr},
};

const DiskCase kLockCases[] = {
    {"UsbStorage", "usb1", Writer::SinglePartition},
    {"Ahci", "sata2", Writer::SinglePartition},
};

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// The partition the kernel shows for a volume node ("/dev/sdb1"): its start and size in
// sectors, from sysfs.
struct KernelPartition {
  uint64_t start = 0;
  uint64_t sectors = 0;
  bool operator==(const KernelPartition&) const = default;
};
std::optional<KernelPartition> KernelView(const std::string& volume) {
  const std::filesystem::path dir =
      "/sys/class/block/" + std::filesystem::path(volume).filename().string();
  const std::string start = ReadText(dir / "start");
  const std::string size = ReadText(dir / "size");
  if (start.empty() || size.empty()) return std::nullopt;
  return KernelPartition{std::stoull(start), std::stoull(size)};
}

// The station on the guest's disks: the Linux backends that main() installed, with the
// formatter's console and debug lines captured (shown when a check fails), and a station of
// its own with one port routed to the disk.
class GuestStation : public ::testing::TestWithParam<DiskCase> {
 protected:
  void SetUp() override {
    const char* id = GetParam().disk;
    if (!InTopology(id)) GTEST_SKIP() << "no " << id << " in this run";
    const auto found = FindDisk(id);
    ASSERT_TRUE(found) << id << " is in the topology but not in sysfs";
    disk_ = *found;
    ASSERT_NO_FATAL_FAILURE(FindDevicePath());
    station_->SetRoute(kPort, {path_, uint8_t(usb_ ? 1 : 0)});
    FormatRetryLimit = 5;
    ASSERT_TRUE(Blank()) << "could not clear " << disk_.block;
  }

  void TearDown() override {
    FormatRetryLimit = 0;
    if (!path_.empty()) {
      EXPECT_TRUE(Blank()) << disk_.block << " keeps a partition";
    }
    if (HasFailure()) {
      Show("console", console_.Lines());
      Show("debug", debug_.Lines());
    }
  }

  static void Show(const char* channel, const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
      std::printf("  %s: %s%s", channel, line.c_str(), line.ends_with('\n') ? "" : "\n");
  }

  // A USB disk goes by the path the enumeration lists it under: its sg node behind the
  // usb-storage tag and its USB device. An AHCI disk has no tag: its sg node.
  void FindDevicePath() {
    usb_ = !disk_.usbDevice.empty();
    if (!usb_) {
      path_ = disk_.sg;
      return;
    }
    const std::string usbDevice = std::filesystem::path(disk_.usbDevice).filename();
    std::vector<DiskInterfaceRecord> records(kDiskInterfaceMax);
    auto count = static_cast<uint32_t>(records.size());
    ASSERT_EQ(EnumDiskDevicePaths(records, &count), 1);
    for (uint32_t i = 0; i < count; ++i) {
      if (records[i].ParentId == usbDevice) path_ = records[i].InterfacePath;
    }
    ASSERT_EQ(path_, platform::linux_backend::UsbDiskPath(platform::linux_backend::kUsbStorageTag,
                                                          usbDevice, disk_.sg))
        << "the listing of " << disk_.id << " (" << count << " disks)";
  }

  // Clears the partition table and the first sectors of a volume at sector 63, and has the
  // kernel drop the disk's partitions.
  bool Blank() {
    auto disk = platform::Disks().Open(path_, DiskAccess::ReadWrite, DiskShare::Shared);
    const Bytes zeros(64 * 1024);
    return disk && disk->Write(0, zeros) && disk->Flush() && disk->RereadPartitions() &&
           disk->Close() &&
           WaitFor([&] { return !platform::Disks().FirstPartition(path_); }, kVolumeWait);
  }

  Bytes ReadDisk(uint64_t sector, size_t count) {
    Bytes data(count * 512);
    auto disk = platform::Disks().Open(path_, DiskAccess::ReadOnly, DiskShare::Shared);
    if (!disk || !disk->Read(sector * 512, data)) return {};
    return data;
  }

  // The sectors of the partition the writer makes: whole cylinders of the capacity it goes by,
  // less the 63 sectors in front.
  uint64_t PartitionSectors(Writer writer) const {
    const uint64_t capacity =
        writer == Writer::SinglePartition ? GetDriveCapacity(kPort) : disk_.sectors;
    return capacity / kCylinderSectors * kCylinderSectors - kVolumeStart;
  }

  // Lays out, waits for the volume as the Disk Format item does (found, and the program may
  // open it) and formats it; the volume's node in `volume_`.
  void LayOutAndFormat(Writer writer) {
    const int laidOut = writer == Writer::SinglePartition ? CreateSinglePartition(path_, kPort)
                                                          : WriteDefaultMBR(path_);
    ASSERT_EQ(laidOut, 1);
    std::string refused;
    ASSERT_TRUE(WaitFor(
        [&] {
          refused.clear();
          return GetDriveLetterOfDisk(path_, volume_) == 1 &&
                 VolumeAccessible(volume_, refused) == 1;
        },
        kVolumeWait))
        << "no volume of " << disk_.block << " after the new layout " << refused;
    EXPECT_EQ(volume_, disk_.block + "1");
    ASSERT_TRUE(FormatDiskFAT32(path_, kLabel, kPort));
  }

  ScopedStation station_;
  platform::CaptureConsole console_;
  platform::CaptureDebugSink debug_;
  platform::ScopedPlatform platform_{[this] {
    auto backends = platform::Installed();
    backends.console = &console_;
    backends.debug = &debug_;
    return backends;
  }()};
  GuestDisk disk_;
  bool usb_ = false;
  std::string path_;
  std::string volume_;
};

using DiskFormat = GuestStation;

TEST_P(DiskFormat, TheKernelTakesTheLayoutAndFsckTheVolume) {
  ASSERT_NO_FATAL_FAILURE(LayOutAndFormat(GetParam().writer));
  const uint64_t sectors = PartitionSectors(GetParam().writer);

  // The table on the disk and the kernel's partition agree.
  const Bytes mbr = ReadDisk(0, 1);
  ASSERT_EQ(mbr.size(), 512u);
  const auto layout = platform::DecodeMbr(std::span<const uint8_t, 512>(mbr.data(), 512), 512);
  EXPECT_EQ(layout.partitions[0].startingOffset, kPartitionStartBytes);
  EXPECT_EQ(layout.partitions[0].length, sectors * 512);
  EXPECT_EQ(layout.partitions[0].type, kPartitionTypeFat32);
  EXPECT_FALSE(layout.partitions[1].Used());
  if (GetParam().writer == Writer::DefaultMbr) {
    EXPECT_TRUE(std::equal(mbr.begin(), mbr.begin() + 440, MbrTemplate.begin())) << "boot code";
    EXPECT_EQ(layout.signature, kMbrTemplateSignature);
  }
  EXPECT_EQ(KernelView(volume_), (KernelPartition{kVolumeStart, sectors}));

  // fsck.fat finds nothing but the label the boot sector carries zero-padded.
  const ToolRun fsck = RunTool("fsck.fat -n " + volume_);
  ASSERT_NE(fsck.exitCode, 127) << "no fsck.fat in the guest (kernel-test.sh --tool fsck.fat)";
  SCOPED_TRACE(fsck.output);
  EXPECT_LE(fsck.exitCode, 1);
  for (const std::string& fault : FsckFaults(fsck.output, kLabel))
    ADD_FAILURE() << "fsck.fat reports: " << fault;
  EXPECT_NE(fsck.output.find(": 1 files, 1/"), std::string::npos) << "the label's entry alone";
  // The drive's capacity chooses the cluster; the partition sizes the volume.
  const uint64_t capacityBytes = uint64_t{GetDriveCapacity(kPort)} * 512;
  const Fat32Sizes sizes =
      ComputeFat32Sizes(static_cast<uint32_t>(sectors), choose_cluster_sectors(capacityBytes, 512));
  std::smatch clusters;
  ASSERT_TRUE(std::regex_search(fsck.output, clusters, std::regex("1/([0-9]+) clusters")));
  EXPECT_EQ(std::stoul(clusters[1].str()), sizes.freeClusters + 1) << "data clusters";
}

INSTANTIATE_TEST_SUITE_P(Disks, DiskFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

using VolumeLock = GuestStation;

TEST_P(VolumeLock, KeepsOtherOpenersLayoutsAndFormatsOff) {
  ASSERT_NO_FATAL_FAILURE(LayOutAndFormat(GetParam().writer));
  const auto partition = KernelView(volume_);
  const Bytes bootSector = ReadDisk(kVolumeStart, 1);

  VolumeHandle held = OpenVolumeByLetter(volume_);
  ASSERT_TRUE(held);
  ASSERT_TRUE(LockVolume(held));

  // A second exclusive open and a second lock of the volume, and the exclusive open of its disk
  // that the formatter makes, are refused; a shared open is not.
  EXPECT_EQ(platform::Disks().Open(volume_, DiskAccess::ReadWrite, DiskShare::Exclusive), nullptr);
  VolumeHandle second = OpenVolumeByLetter(volume_);
  ASSERT_TRUE(second) << "a shared open";
  EXPECT_FALSE(LockVolume(second));
  EXPECT_TRUE(CloseDeviceHandle(second));
  EXPECT_EQ(platform::Disks().Open(path_, DiskAccess::ReadWrite, DiskShare::Exclusive), nullptr);
  FormatRetryLimit = 1;
  EXPECT_FALSE(FormatDiskFAT32(path_, "OTHER", kPort));

  // Neither layout writer gets a new table past the kernel (its re-read fails while the volume
  // is open): the kernel keeps the volume, the table on the disk still holds it, and its
  // content is as the formatter left it.
  EXPECT_EQ(CreateSinglePartition(path_, kPort), 0);
  EXPECT_EQ(WriteDefaultMBR(path_), 0);
  EXPECT_EQ(KernelView(volume_), partition);
  const Bytes mbr = ReadDisk(0, 1);
  ASSERT_EQ(mbr.size(), 512u);
  const auto table = platform::DecodeMbr(std::span<const uint8_t, 512>(mbr.data(), 512), 512);
  ASSERT_TRUE(partition);
  EXPECT_EQ(table.partitions[0].startingOffset, partition->start * 512);
  EXPECT_EQ(table.partitions[0].length, partition->sectors * 512);
  EXPECT_EQ(ReadDisk(kVolumeStart, 1), bootSector);
  Bytes seen(512);
  ASSERT_TRUE(held->Read(0, seen)) << "the holder reads on";
  EXPECT_EQ(seen, bootSector);
  EXPECT_EQ(platform::Disks().Open(volume_, DiskAccess::ReadWrite, DiskShare::Exclusive), nullptr)
      << "the lock holds";

  // Unlocked, the volume is free for the next exclusive opener.
  EXPECT_TRUE(UnlockVolume(held));
  EXPECT_TRUE(CloseDeviceHandle(held));
  auto after = platform::Disks().Open(volume_, DiskAccess::ReadWrite, DiskShare::Exclusive);
  EXPECT_TRUE(after);
}

INSTANTIATE_TEST_SUITE_P(Disks, VolumeLock, ::testing::ValuesIn(kLockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What udev does with each event of a disk, as often as it can: under a shared BSD lock on the
// disk's node (the event waits while another program holds an exclusive one) it probes the
// disk's partition, which holds the partition open for a moment.
class UdevLikeProber {
 public:
  explicit UdevLikeProber(const std::string& block)
      : thread_([this, block](std::stop_token stop) { Run(stop, block); }) {}
  int Probes() const { return probes_.load(); }

 private:
  void Run(const std::stop_token& stop, const std::string& block) {
    const std::string partition = block + "1";
    while (!stop.stop_requested()) {
      const int disk = ::open(block.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (disk >= 0 && ::flock(disk, LOCK_SH | LOCK_NB) == 0) {
        const int probe = ::open(partition.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (probe >= 0) {
          ++probes_;
          std::this_thread::sleep_for(2ms);
          ::close(probe);
        }
      }
      if (disk >= 0) ::close(disk);
      std::this_thread::sleep_for(1ms);
    }
  }
  std::atomic<int> probes_{0};
  std::jthread thread_;
};

// A re-read fails while a partition of the disk is open, and both layout writers re-read right
// after the kernel made a new partition, when udev probes it. The writers' handle keeps udev
// off until it closes.
using UdevProbes = GuestStation;

TEST_P(UdevProbes, NeverMakeALayoutWriterFail) {
  UdevLikeProber udev(disk_.block);
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(CreateSinglePartition(path_, kPort), 1) << "round " << round;
    ASSERT_EQ(WriteDefaultMBR(path_), 1) << "round " << round;
  }
  EXPECT_GT(udev.Probes(), 0) << "the prober never found the partition";
}

INSTANTIATE_TEST_SUITE_P(Disks, UdevProbes,
                         ::testing::Values(DiskCase{"UsbStorage", "usb1", Writer::SinglePartition}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::kernel_test
