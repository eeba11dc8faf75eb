#include "platform/linux/block_disk_control.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <set>
#include <utility>
#include <vector>

#include "platform/linux/positional_io.h"

namespace kx::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFileSectorBytes = 512;

std::optional<std::string> ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::optional<uint32_t> ReadNumber(const fs::path& file) {
  const auto text = ReadText(file);
  if (!text) return std::nullopt;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// "8:16" as major and minor.
std::optional<std::pair<uint32_t, uint32_t>> ReadDevNumbers(const fs::path& file) {
  const auto text = ReadText(file);
  if (!text) return std::nullopt;
  const size_t colon = text->find(':');
  if (colon == std::string::npos) return std::nullopt;
  uint32_t major = 0, minor = 0;
  const char* s = text->data();
  if (std::from_chars(s, s + colon, major).ec != std::errc() ||
      std::from_chars(s + colon + 1, s + text->size(), minor).ec != std::errc())
    return std::nullopt;
  return std::pair{major, minor};
}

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
    return bytes && Read(0, sector) && EncodeMbr(empty, *bytes, sector) && Write(0, sector) &&
           Flush();
  }

  bool SetLayout(const MbrLayout& layout) override {
    std::array<uint8_t, kMbrBytes> sector{};
    const auto bytes = SectorBytes();
    return bytes && Read(0, sector) && EncodeMbr(layout, *bytes, sector) && Write(0, sector) &&
           Flush() && RereadPartitions();
  }

  bool RereadPartitions() override {
    if (fd_ < 0) return false;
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
};

}  // namespace

std::optional<std::string> BlockDiskControl::BlockName(std::string_view path) const {
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) return std::nullopt;
  const std::string name = canonical.filename().string();
  if (name.empty()) return std::nullopt;
  if (fs::exists(ClassBlock(name), ec)) return name;
  const fs::path sgBlock = paths_.sys / "class" / "scsi_generic" / name / "device" / "block";
  for (const auto& entry : fs::directory_iterator(sgBlock, ec)) return entry.path().filename();
  return std::nullopt;
}

std::optional<std::string> BlockDiskControl::DiskOf(const std::string& blockName) const {
  std::error_code ec;
  const fs::path dir = ClassBlock(blockName);
  if (!fs::exists(dir, ec)) return std::nullopt;
  if (!fs::exists(dir / "partition", ec)) return blockName;
  const fs::path canonical = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  return canonical.parent_path().filename().string();
}

std::unique_ptr<DiskHandle> BlockDiskControl::Open(std::string_view path, DiskAccess access,
                                                   DiskShare share) {
  std::string node(path);
  // A generic node stands for its disk's block node.
  if (const auto name = BlockName(path)) {
    std::error_code ec;
    if (fs::canonical(fs::path(path), ec).filename() != *name) node = (paths_.dev / *name).string();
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
  for (const auto& entry : fs::directory_iterator(ClassBlock(*disk), ec)) {
    if (ReadNumber(entry.path() / "partition") != 1u) continue;
    const fs::path node = paths_.dev / entry.path().filename();
    if (fs::exists(node, ec)) return node.string();
  }
  return std::nullopt;
}

VolumeKind BlockDiskControl::KindOf(std::string_view volumePath) {
  const auto name = BlockName(volumePath);
  const auto disk = name ? DiskOf(*name) : std::nullopt;
  if (!disk) {
    struct stat st {};
    const std::string path(volumePath);
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? VolumeKind::Fixed
                                                                 : VolumeKind::NoVolume;
  }
  if (StartsWith(*disk, "sr")) return VolumeKind::CdRom;
  for (std::string_view ram : {"ram", "zram", "pmem"})
    if (StartsWith(*disk, ram)) return VolumeKind::RamDisk;
  for (std::string_view remote : {"nbd", "rbd", "drbd"})
    if (StartsWith(*disk, remote)) return VolumeKind::Remote;
  return ReadNumber(ClassBlock(*disk) / "removable") == 1u ? VolumeKind::Removable
                                                           : VolumeKind::Fixed;
}

bool BlockDiskControl::IsSystemDisk(std::string_view path) {
  const auto name = BlockName(path);
  const auto disk = name ? DiskOf(*name) : std::nullopt;
  struct stat st {};
  if (!disk || ::stat(paths_.systemRoot.c_str(), &st) != 0) return false;
  // The disk of "/" and, below a device mapper or RAID device, the disks it is made of.
  std::error_code ec;
  const fs::path link = paths_.sys / "dev" / "block" /
                        (std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
  const fs::path root = fs::canonical(link, ec);
  if (ec) return false;
  std::set<std::string> seen;
  std::vector<std::string> pending{root.filename().string()};
  while (!pending.empty()) {
    const auto system = DiskOf(pending.back());
    pending.pop_back();
    if (!system || !seen.insert(*system).second) continue;
    if (*system == *disk) return true;
    for (const auto& slave : fs::directory_iterator(ClassBlock(*system) / "slaves", ec))
      pending.push_back(slave.path().filename().string());
  }
  return false;
}

std::optional<StorageDeviceNumber> BlockDiskControl::DeviceNumber(std::string_view path) {
  const auto name = BlockName(path);
  const auto disk = name ? DiskOf(*name) : std::nullopt;
  if (!disk) return std::nullopt;
  const auto numbers = ReadDevNumbers(ClassBlock(*disk) / "dev");
  if (!numbers) return std::nullopt;
  StorageDeviceNumber n;
  n.deviceType = kDeviceTypeDisk;
  n.deviceNumber = numbers->first << 20 | (numbers->second & 0xFFFFF);
  n.partitionNumber = ReadNumber(ClassBlock(*name) / "partition").value_or(0);
  return n;
}

}  // namespace kx::platform::linux_backend
