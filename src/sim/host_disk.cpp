/*
 * Presents simulated drives as host disks, and the first partition of each as a volume. Opening
 * resolves a path to a drive, applies the sharing rules and returns a handle that moves whole
 * sectors to and from the drive's user area. The state of each disk (opens, claims, cached
 * partition, pending polls and refusals) sits in a map by device path under one mutex, and handles
 * reach it through their owner. The cached partition changes only when the table is read again, so
 * writing a new table alone does not move the volume.
 */
#include "sim/host_disk.h"

#include <array>
#include <cerrno>

namespace kx::sim {

using platform::DiskAccess;
using platform::DiskShare;
using platform::MbrLayout;
using platform::StorageDeviceNumber;

namespace {

constexpr std::string_view kVolumeSuffix = "p1";

uint64_t AccessibleSectors(SimDrive& drive) {
  // Behind a SATA bridge the ATA state decides the capacity a host sees; otherwise the user area's
  // own sector count does.
  const bool bridge = drive.Config().frontEnd == FrontEndKind::SataBridge;
  return drive.WithState([&](SimDriveState& s) {
    return bridge ? s.ata.AccessibleSectors() : s.userArea.SectorCount();
  });
}

// Whole sectors of the drive's user area at a byte offset, through the host's sector commands.
bool Transfer(SimDrive& drive, uint64_t offset, std::span<uint8_t> data, bool write) {
  // Partial sectors are refused, not rounded: offset 1,024 is sector 2, while offset 1,000 fails.
  if (drive.Detached() || offset % kSectorBytes != 0 || data.size() % kSectorBytes != 0)
    return false;
  const uint64_t lba = offset / kSectorBytes;
  return drive.WithState([&](SimDriveState& s) {
    return (write ? s.userArea.HostWrite(lba, data) : s.userArea.HostRead(lba, data)) ==
           HostTransfer::Done;
  });
}

std::optional<MbrLayout> ReadLayout(SimDrive& drive) {
  std::array<uint8_t, platform::kMbrBytes> sector{};
  if (!Transfer(drive, 0, sector, false)) return std::nullopt;
  return platform::DecodeMbr(sector, kSectorBytes);
}

}  // namespace

// One open of a disk or volume. It remembers whether it was opened exclusively and whether it
// holds the claim, because Close has to tell the owner both. The owner is held by plain reference
// and must outlive its handles.
class HostDiskHandle final : public platform::DiskHandle {
 public:
  // A volume's handle reaches the `length` bytes from `base`; a disk's the whole disk.
  HostDiskHandle(HostDisks& owner, HostDisks::Target target, DiskAccess access, bool exclusiveOpen,
                 uint64_t base, uint64_t length)
      : owner_(owner),
        target_(std::move(target)),
        access_(access),
        exclusiveOpen_(exclusiveOpen),
        claimed_(exclusiveOpen),
        base_(base),
        length_(length) {}
  ~HostDiskHandle() override { Close(); }

  bool Read(uint64_t offset, std::span<uint8_t> data) override {
    // Offsets count from the handle's own start: on a volume that begins at byte 1,048,576, offset
    // 512 reaches disk byte 1,049,088. A closed handle or a detached drive has no size, so the
    // range check fails for those too.
    return InRange(offset, data.size()) && Transfer(*target_.drive, base_ + offset, data, false);
  }
  bool Write(uint64_t offset, std::span<const uint8_t> data) override {
    if (access_ != DiskAccess::ReadWrite || !InRange(offset, data.size())) return false;
    // The cast exists because Transfer takes one mutable span type for both directions.
    return Transfer(*target_.drive, base_ + offset,
                    std::span(const_cast<uint8_t*>(data.data()), data.size()), true);
  }

  std::optional<uint64_t> SizeBytes() override {
    if (!open_ || target_.drive->Detached()) return std::nullopt;
    // A volume keeps the length it had when opened, while a disk asks the drive each time and so
    // follows a change of capacity.
    if (target_.volume) return length_;
    return AccessibleSectors(*target_.drive) * kSectorBytes;
  }

  std::optional<platform::DiskGeometry> Geometry() override {
    const auto size = SizeBytes();
    if (!size) return std::nullopt;
    return platform::StandardGeometry(*size, kSectorBytes);
  }

  std::optional<MbrLayout> Layout() override {
    if (!open_ || target_.volume) return std::nullopt;
    return ReadLayout(*target_.drive);
  }

  bool CreateMbrDisk(uint32_t signature) override {
    MbrLayout empty;
    empty.signature = signature;
    return WriteTable(empty);
  }

  bool SetLayout(const MbrLayout& layout) override {
    // False can also mean that the table was written but the reread was refused, for example
    // because the volume is mounted. The drive then holds the new table while the host still shows
    // the old volume.
    return WriteTable(layout) && RereadPartitions();
  }

  bool RereadPartitions() override {
    if (!open_ || target_.volume || target_.drive->Detached()) return false;
    return owner_.Reread(target_.devicePath, *target_.drive);
  }

  bool Flush() override { return open_ && !target_.drive->Detached(); }

  bool Lock() override {
    if (!open_) return false;
    // An exclusive open holds its claim from the start, so locking it succeeds without asking the
    // owner.
    if (claimed_) return true;
    claimed_ = owner_.Claim(target_.devicePath, target_.volume);
    return claimed_;
  }

  bool Unlock() override {
    // The claim of an exclusive open lasts until Close and cannot be given up here.
    if (!open_ || !claimed_ || exclusiveOpen_) return false;
    owner_.Release(target_.devicePath, target_.volume, false, true);
    claimed_ = false;
    return true;
  }

  std::optional<StorageDeviceNumber> DeviceNumber() override {
    if (!open_) return std::nullopt;
    return owner_.DeviceNumber(target_.volume ? HostDisks::VolumePath(target_.devicePath)
                                              : target_.devicePath);
  }

  bool Close() override {
    // Makes a second Close, or the destructor after an explicit Close, do nothing.
    if (!open_) return false;
    open_ = false;
    owner_.Release(target_.devicePath, target_.volume, exclusiveOpen_, claimed_);
    return true;
  }

 private:
  bool InRange(uint64_t offset, size_t size) {
    const auto total = SizeBytes();
    // Compares with the room left because offset + size could wrap. With 4,096 bytes in total,
    // offset 3,584 leaves room for 512.
    return total && offset <= *total && size <= *total - offset;
  }

  bool WriteTable(const MbrLayout& layout) {
    if (!open_ || target_.volume || access_ != DiskAccess::ReadWrite) return false;
    std::array<uint8_t, platform::kMbrBytes> sector{};
    // The chain stops at the first failure, so sector 0 stays as it was when the read fails or
    // EncodeMbr rejects the layout.
    return Read(0, sector) && platform::EncodeMbr(layout, kSectorBytes, sector) && Write(0, sector);
  }

  HostDisks& owner_;
  HostDisks::Target target_;
  DiskAccess access_;
  bool exclusiveOpen_;
  bool claimed_;
  uint64_t base_;
  uint64_t length_;
  bool open_ = true;
};

HostDisks::Target HostDisks::Resolve(std::string_view path) const {
  Target t;
  // The full path is tried as a disk first, so a disk whose own name ends in the suffix is not
  // taken for a volume. A path that matches neither way leaves the drive null, which callers must
  // check.
  if (auto drive = station_.DriveByPath(path)) {
    t.drive = std::move(drive);
    t.devicePath = path;
    return t;
  }
  if (path.size() > kVolumeSuffix.size() && path.ends_with(kVolumeSuffix)) {
    const std::string_view disk = path.substr(0, path.size() - kVolumeSuffix.size());
    if (auto drive = station_.DriveByPath(disk)) {
      t.drive = std::move(drive);
      t.devicePath = disk;
      t.volume = true;
    }
  }
  return t;
}

HostDisks::Disk& HostDisks::DiskOf(const Target& target) {
  auto it = disks_.find(target.devicePath);
  // Callers hold mutex_. An expired weak pointer locks to null and cannot equal the target's
  // drive, so an entry left by a removed drive is not reused.
  if (it != disks_.end() && it->second.drive.lock() == target.drive) return it->second;
  // First seen, or another drive on the same port: a new disk.
  Disk& disk = disks_[target.devicePath];
  // Opens, claims, mount and planted values of the previous drive must not carry over to the new
  // one.
  disk = Disk{};
  disk.drive = target.drive;
  ReadTable(disk, *target.drive);
  // ReadTable has just armed both counters, but a disk seen for the first time shows its volume at
  // once; the delays are meant for rereads.
  disk.pollsLeft = 0;
  disk.refusalsLeft = 0;
  return disk;
}

void HostDisks::ReadTable(Disk& disk, SimDrive& drive) {
  disk.volume.reset();
  // Only the first table entry can become the volume. An unreadable or undecodable sector leaves
  // the disk without one.
  if (const auto layout = ReadLayout(drive); layout && layout->partitions[0].Used())
    disk.volume = layout->partitions[0];
  disk.pollsLeft = volumePolls_;
  disk.refusalsLeft = volumeRefusals_;
}

bool HostDisks::ClaimConflicts(const Disk& disk) {
  // The host's file system on the volume claims the volume, and with it the disk.
  return disk.disk.claimed || disk.part.claimed || disk.mounted;
}

std::unique_ptr<platform::DiskHandle> HostDisks::Open(std::string_view path, DiskAccess access,
                                                      DiskShare share) {
  Target target = Resolve(path);
  if (!target.drive || target.drive->Detached()) return nullptr;
  std::lock_guard lock(mutex_);
  Disk& disk = DiskOf(target);
  // Pending polls and refusals block the open but are not used up by it; FirstPartition and
  // AccessError count them down.
  if (target.volume && (!disk.volume || disk.pollsLeft > 0 || disk.refusalsLeft > 0))
    return nullptr;
  Node& node = target.volume ? disk.part : disk.disk;
  const bool exclusive = share == DiskShare::Exclusive;
  if (node.exclusiveOpen) return nullptr;
  // An exclusive open needs its own node unopened, no claim on either node and no mount. A shared
  // open only has to avoid an exclusive one on the same node.
  if (exclusive && (node.opens > 0 || ClaimConflicts(disk))) return nullptr;
  ++node.opens;
  // Cannot clear another handle's exclusive mark, since that case has already returned.
  node.exclusiveOpen = exclusive;
  node.claimed = node.claimed || exclusive;
  const uint64_t base = target.volume ? disk.volume->startingOffset : 0;
  // A disk's length stays 0 because its handle asks the drive for the size.
  const uint64_t length = target.volume ? disk.volume->length : 0;
  return std::make_unique<HostDiskHandle>(*this, std::move(target), access, exclusive, base,
                                          length);
}

bool HostDisks::Claim(const std::string& devicePath, bool volume) {
  std::lock_guard lock(mutex_);
  auto it = disks_.find(devicePath);
  // Other shared opens do not prevent a claim; only an existing claim on disk or volume, or a
  // mount, does.
  if (it == disks_.end() || ClaimConflicts(it->second)) return false;
  (volume ? it->second.part : it->second.disk).claimed = true;
  return true;
}

void HostDisks::Release(const std::string& devicePath, bool volume, bool exclusiveOpen,
                        bool claimed) {
  std::lock_guard lock(mutex_);
  auto it = disks_.find(devicePath);
  if (it == disks_.end()) return;
  Node& node = volume ? it->second.part : it->second.disk;
  if (node.opens > 0) --node.opens;
  if (exclusiveOpen) node.exclusiveOpen = false;
  if (claimed) node.claimed = false;
}

bool HostDisks::Reread(const std::string& devicePath, SimDrive& drive) {
  std::lock_guard lock(mutex_);
  auto it = disks_.find(devicePath);
  if (it == disks_.end()) return false;
  Disk& disk = it->second;
  // Replacing the cached partition would pull it from under whoever uses the volume. Opens and
  // claims on the disk itself do not matter, so a handle that has locked the disk can still reread
  // it.
  if (disk.mounted || disk.part.opens > 0 || disk.part.claimed) return false;
  ReadTable(disk, drive);
  return true;
}

std::optional<std::string> HostDisks::FirstPartition(std::string_view diskPath) {
  const Target target = Resolve(diskPath);
  if (!target.drive || target.volume) return std::nullopt;
  std::lock_guard lock(mutex_);
  Disk& disk = DiskOf(target);
  if (!disk.volume) return std::nullopt;
  // Each call uses up one pending poll: with 2 pending, two calls answer nothing and the third
  // gives the path.
  if (disk.pollsLeft > 0) {
    --disk.pollsLeft;
    return std::nullopt;
  }
  return VolumePath(target.devicePath);
}

int HostDisks::AccessError(std::string_view path) {
  const Target target = Resolve(path);
  if (!target.drive || target.drive->Detached()) return ENOENT;
  std::lock_guard lock(mutex_);
  Disk& disk = DiskOf(target);
  if (!target.volume) return 0;
  // Pending polls are reported here but not counted down, so looking at the path alone never makes
  // the volume appear.
  if (!disk.volume || disk.pollsLeft > 0) return ENOENT;
  // Refusals start once the polls are through: with 2 pending, two looks give EACCES and the third
  // gives 0.
  if (disk.refusalsLeft > 0) {
    --disk.refusalsLeft;
    return EACCES;
  }
  return 0;
}

platform::VolumeKind HostDisks::KindOf(std::string_view volumePath) {
  const Target target = Resolve(volumePath);
  if (!target.drive) return platform::VolumeKind::NoVolume;
  std::lock_guard lock(mutex_);
  const Disk& disk = DiskOf(target);
  if (target.volume && (!disk.volume || disk.pollsLeft > 0)) return platform::VolumeKind::NoVolume;
  return disk.kind;
}

bool HostDisks::IsSystemDisk(std::string_view path) {
  const Target target = Resolve(path);
  if (!target.drive) return false;
  std::lock_guard lock(mutex_);
  return DiskOf(target).system;
}

std::optional<StorageDeviceNumber> HostDisks::DeviceNumber(std::string_view path) {
  const Target target = Resolve(path);
  if (!target.drive) return std::nullopt;
  auto number = station_.StorageNumber(target.devicePath);
  std::lock_guard lock(mutex_);
  const Disk& disk = DiskOf(target);
  if (target.volume && (!disk.volume || disk.pollsLeft > 0)) return std::nullopt;
  // The outer optional says whether a number was planted, the inner one holds it. A planted empty
  // value makes the query fail instead of falling back to the station's number.
  if (disk.number) {
    if (!*disk.number) return std::nullopt;
    number = StorageDeviceNumber{platform::kStorageDeviceTypeDisk, **disk.number, 0};
  }
  if (number) number->partitionNumber = target.volume ? 1 : 0;
  return number;
}

std::optional<platform::VolumeSpace> HostDisks::SpaceOf(std::string_view volumePath) {
  const Target target = Resolve(volumePath);
  if (!target.drive || !target.volume) return std::nullopt;
  std::lock_guard lock(mutex_);
  const Disk& disk = DiskOf(target);
  // Space that was set earlier stays stored but is reported only while the volume is mounted.
  if (!disk.volume || !disk.mounted) return std::nullopt;
  return disk.space;
}

bool HostDisks::BackWithFile(std::string_view devicePath, const std::filesystem::path& file) {
  auto drive = station_.DriveByPath(devicePath);
  // Goes straight to the drive, so a partition already cached from the old content stays until a
  // reread.
  return drive && drive->WithState([&](SimDriveState& s) { return s.userArea.BackWithFile(file); });
}

void HostDisks::SetVolumePolls(int polls) {
  std::lock_guard lock(mutex_);
  // Applies from the next reread; a countdown already running keeps its value.
  volumePolls_ = polls < 0 ? 0 : polls;
}

void HostDisks::SetVolumeRefusals(int looks) {
  std::lock_guard lock(mutex_);
  volumeRefusals_ = looks < 0 ? 0 : looks;
}

int HostDisks::VolumePolls() const {
  std::lock_guard lock(mutex_);
  return volumePolls_;
}

template <class Fn>
void HostDisks::Update(std::string_view devicePath, Fn fn) {
  // A volume path works as well, since it resolves to its disk, and an unknown path is silently
  // ignored.
  const Target target = Resolve(devicePath);
  if (!target.drive) return;
  std::lock_guard lock(mutex_);
  fn(DiskOf(target));
}

void HostDisks::Mount(std::string_view devicePath, bool mounted) {
  // Existing claims are not checked: mounting makes later locks and exclusive opens fail but
  // leaves those already granted alone.
  Update(devicePath, [&](Disk& d) { d.mounted = mounted; });
}

void HostDisks::SetVolumeSpace(std::string_view devicePath,
                               std::optional<platform::VolumeSpace> space) {
  Update(devicePath, [&](Disk& d) { d.space = space; });
}

void HostDisks::SetSystemDisk(std::string_view devicePath, bool system) {
  Update(devicePath, [&](Disk& d) { d.system = system; });
}

void HostDisks::SetVolumeKind(std::string_view devicePath, platform::VolumeKind kind) {
  Update(devicePath, [&](Disk& d) { d.kind = kind; });
}

void HostDisks::SetDeviceNumber(std::string_view devicePath, std::optional<uint32_t> number) {
  // Passing no number still plants an empty value, so it does not bring the station's number back.
  Update(devicePath, [&](Disk& d) { d.number = number; });
}

}  // namespace kx::sim
