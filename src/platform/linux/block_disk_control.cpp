#include "platform/linux/block_disk_control.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include "platform/linux/positional_io.h"
#include "platform/linux/usb_device_path.h"
#include "platform/platform.h"

namespace kx::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFileSectorBytes = 512;
// How long a handle waits in all for udev to finish an event of its disk, in steps.
constexpr uint32_t kUdevWaitStepMs = 10;
constexpr uint32_t kUdevWaitMs = 2'000;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

class BlockDiskHandle final : public DiskHandle {
 public:
  BlockDiskHandle(BlockDiskControl& control, std::string node, int fd, bool block)
      : control_(control), node_(std::move(node)), fd_(fd), block_(block) {
    DropCache();
  }
  ~BlockDiskHandle() override { Close(); }

  bool Read(uint64_t offset, std::span<uint8_t> data) override {
    return InRange(offset, data.size()) && ReadAt(fd_, offset, data);
  }
  bool Write(uint64_t offset, std::span<const uint8_t> data) override {
    return InRange(offset, data.size()) && WriteAt(fd_, offset, data);
  }

  std::optional<uint64_t> SizeBytes() override {
    if (fd_ < 0) return std::nullopt;
    if (block_) {
      uint64_t size = 0;
      if (::ioctl(fd_, BLKGETSIZE64, &size) != 0) return std::nullopt;
      return size;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
  }

  std::optional<DiskGeometry> Geometry() override {
    const auto size = SizeBytes();
    const auto sector = SectorBytes();
    if (!size || !sector) return std::nullopt;
    return StandardGeometry(*size, *sector);
  }

  std::optional<MbrLayout> Layout() override {
    std::array<uint8_t, kMbrBytes> sector{};
    const auto bytes = SectorBytes();
    if (!bytes || !Read(0, sector)) return std::nullopt;
    return DecodeMbr(sector, *bytes);
  }

  bool CreateMbrDisk(uint32_t signature) override {
    std::array<uint8_t, kMbrBytes> sector{};
    const auto bytes = SectorBytes();
    MbrLayout empty;
    empty.signature = signature;
    return OwnTable() && bytes && Read(0, sector) && EncodeMbr(empty, *bytes, sector) &&
           Write(0, sector) && Flush();
  }

  bool SetLayout(const MbrLayout& layout) override {
    std::array<uint8_t, kMbrBytes> sector{};
    const auto bytes = SectorBytes();
    return OwnTable() && bytes && Read(0, sector) && EncodeMbr(layout, *bytes, sector) &&
           Write(0, sector) && Flush() && RereadPartitions();
  }

  bool RereadPartitions() override {
    if (!OwnTable()) return false;
    return !block_ || ::ioctl(fd_, BLKRRPART) == 0;
  }

  bool Flush() override {
    if (fd_ < 0 || ::fsync(fd_) != 0) return false;
    DropCache();
    return true;
  }

  bool Lock() override {
    if (fd_ < 0) return false;
    if (locked_) return true;
    if (block_) {
      lockFd_ = ::open(node_.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
      if (lockFd_ < 0) return false;
    }
    locked_ = true;
    return true;
  }

  bool Unlock() override {
    if (!locked_) return false;
    locked_ = false;
    if (lockFd_ < 0) return true;
    const int fd = std::exchange(lockFd_, -1);
    return ::close(fd) == 0;
  }

  std::optional<StorageDeviceNumber> DeviceNumber() override {
    if (fd_ < 0) return std::nullopt;
    return control_.DeviceNumber(node_);
  }

  bool Close() override {
    if (fd_ < 0) return false;
    if (locked_) Unlock();
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }

 private:
  std::optional<uint32_t> SectorBytes() {
    if (fd_ < 0) return std::nullopt;
    if (!block_) return kFileSectorBytes;
    int bytes = 0;
    if (::ioctl(fd_, BLKSSZGET, &bytes) != 0 || bytes <= 0) return std::nullopt;
    return static_cast<uint32_t>(bytes);
  }

  bool InRange(uint64_t offset, size_t size) {
    if (fd_ < 0) return false;
    if (!block_) return true;  // a file grows
    const auto total = SizeBytes();
    return total && offset <= *total && size <= *total - offset;
  }

  // udev takes a shared BSD lock on a disk's node while it handles an event of the disk or of
  // a partition, and leaves the disk alone while another program holds an exclusive one. Its
  // probe of a new partition opens the partition, and a re-read fails (EBUSY) while a partition
  // is open, so re-reads one after another would race udev's probes of the partitions the last
  // one made. A handle that changes the table therefore takes the exclusive lock first, waiting
  // out an event udev is handling, and keeps it until it closes; udev handles the new
  // partitions after that. A lock still held by another after the wait (a stuck udev rule, a
  // program that keeps it) does not stop the change: the re-read tells whether the disk is
  // busy. False only when the port was stopped during the wait.
  bool OwnTable() {
    if (fd_ < 0) return false;
    while (!ownsTable_) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        ownsTable_ = true;
      } else if (errno != EWOULDBLOCK || udevWaitedMs_ >= kUdevWaitMs) {
        break;
      } else if (!TheSleeper().SleepMs(kUdevWaitStepMs)) {
        return false;
      } else {
        udevWaitedMs_ += kUdevWaitStepMs;
      }
    }
    return true;
  }

  // Needs CAP_SYS_ADMIN; without it the cache stays, which only matters to a station that mixes
  // pass-through and block I/O on one disk (the station runs with that right).
  void DropCache() {
    if (block_ && fd_ >= 0) ::ioctl(fd_, BLKFLSBUF, 0);
  }

  BlockDiskControl& control_;
  std::string node_;
  int fd_;
  bool block_;
  int lockFd_ = -1;
  bool locked_ = false;
  bool ownsTable_ = false;     // the BSD lock against udev, released with fd_
  uint32_t udevWaitedMs_ = 0;  // of kUdevWaitMs, for the handle's life
};

}  // namespace

std::optional<std::string> BlockDiskControl::BlockName(std::string_view path) const {
  const auto node = Canonical(fs::path(std::string(DeviceNodeOf(path))));
  if (!node) return std::nullopt;
  const std::string name = node->filename().string();
  std::error_code ec;
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (fs::exists(ClassBlock(name), ec)) return name;
  const auto disks = ListNames(roots_.sys / "class" / "scsi_generic" / name / "device" / "block");
  if (disks.empty()) return std::nullopt;
  return disks.front();
}

std::optional<std::string> BlockDiskControl::DiskOf(const std::string& blockName) const {
  std::error_code ec;
  const fs::path dir = ClassBlock(blockName);
  if (!fs::exists(dir, ec)) return std::nullopt;
  if (!fs::exists(dir / "partition", ec)) return blockName;
  const auto canonical = Canonical(dir);
  if (!canonical) return std::nullopt;
  return canonical->parent_path().filename().string();
}

std::unique_ptr<DiskHandle> BlockDiskControl::Open(std::string_view path, DiskAccess access,
                                                   DiskShare share) {
  std::string node(DeviceNodeOf(path));
  // A generic node stands for its disk's block node.
  if (const auto name = BlockName(path)) {
    const auto canonical = Canonical(node);
    if (canonical && canonical->filename() != *name) node = (roots_.dev / *name).string();
  }
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0) return nullptr;
  const bool block = S_ISBLK(st.st_mode);
  if (!block && !S_ISREG(st.st_mode)) return nullptr;
  int flags = O_CLOEXEC | (access == DiskAccess::ReadWrite ? O_RDWR : O_RDONLY);
  if (block && share == DiskShare::Exclusive) flags |= O_EXCL;
  const int fd = ::open(node.c_str(), flags);
  if (fd < 0) return nullptr;
  return std::make_unique<BlockDiskHandle>(*this, node, fd, block);
}

std::optional<std::string> BlockDiskControl::FirstPartition(std::string_view diskPath) {
  const auto name = BlockName(diskPath);
  const auto disk = name ? DiskOf(*name) : std::nullopt;
  if (!disk) return std::nullopt;
  std::error_code ec;
  for (const std::string& entry : ListNames(ClassBlock(*disk))) {
    if (ReadDecimal(ClassBlock(*disk) / entry / "partition") != 1L) continue;
    const fs::path node = roots_.dev / entry;
    if (fs::exists(node, ec)) return node.string();
  }
  return std::nullopt;
}

int BlockDiskControl::AccessError(std::string_view path) {
  const std::string node(DeviceNodeOf(path));
  return ::faccessat(AT_FDCWD, node.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

VolumeKind BlockDiskControl::KindOf(std::string_view volumePath) {
  const auto name = BlockName(volumePath);
  const auto disk = name ? DiskOf(*name) : std::nullopt;
  if (!disk) {
    struct stat st {};
    const std::string node(DeviceNodeOf(volumePath));
    return ::stat(node.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? VolumeKind::Fixed
                                                                 : VolumeKind::NoVolume;
  }
  if (StartsWith(*disk, "sr")) return VolumeKind::CdRom;
  for (std::string_view ram : {"ram", "zram", "pmem"})
    if (StartsWith(*disk, ram)) return VolumeKind::RamDisk;
  for (std::string_view remote : {"nbd", "rbd", "drbd"})
    if (StartsWith(*disk, remote)) return VolumeKind::Remote;
  return ReadDecimal(ClassBlock(*disk) / "removable") == 1L ? VolumeKind::Removable
                                                            : VolumeKind::Fixed;
}

bool BlockDiskControl::IsSystemDisk(std::string_view path) {
  const auto name = BlockName(path);
  const auto disk = name ? DiskOf(*name) : std::nullopt;
  struct stat st {};
  if (!disk || ::stat(systemRoot_.c_str(), &st) != 0) return false;
  // The disk of the system root and, below a device mapper or RAID device, the disks it is
  // made of.
  const auto root =
      Canonical(roots_.sys / "dev" / "block" /
                (std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev))));
  if (!root) return false;
  std::set<std::string> seen;
  std::vector<std::string> pending{root->filename().string()};
  while (!pending.empty()) {
    const auto system = DiskOf(pending.back());
    pending.pop_back();
    if (!system || !seen.insert(*system).second) continue;
    if (*system == *disk) return true;
    for (const std::string& slave : ListNames(ClassBlock(*system) / "slaves"))
      pending.push_back(slave);
  }
  return false;
}

std::optional<StorageDeviceNumber> BlockDiskControl::DeviceNumber(std::string_view path) {
  return numbers_.StorageNumber(path);
}

std::optional<VolumeSpace> BlockDiskControl::SpaceOf(std::string_view volumePath) {
  const auto name = BlockName(volumePath);
  const auto dev = name ? ReadDevNumber(ClassBlock(*name)) : std::nullopt;
  const auto mountPoint =
      dev ? MountPointOf(roots_.proc / "self" / "mountinfo", *dev) : std::nullopt;
  struct statvfs fs {};
  if (!mountPoint || ::statvfs(mountPoint->c_str(), &fs) != 0) return std::nullopt;
  return VolumeSpace{uint64_t{fs.f_blocks} * fs.f_frsize, uint64_t{fs.f_bfree} * fs.f_frsize};
}

}  // namespace kx::platform::linux_backend
