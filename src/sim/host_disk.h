// The host side of the simulated station: each plugged drive as one of the host's disks, with
// the volume the host makes of its first partition, reached through platform::DiskControl.
//
// - Paths: a disk is named by its drive's device path (sim_station.h); its volume by the device
//   path followed by "p1". A path of no plugged drive opens nothing.
// - Bytes go to the drive's user area through the host's sector commands, so the user area's
//   faults hit them; a handle of an unplugged drive fails every transfer. The disk's size is
//   what READ CAPACITY reports: the accessible sectors behind a bridge (after a set max), the
//   whole user area of the maker's USB device. Transfers are whole 512-byte sectors.
// - The host's view of the partition table is read from sector 0 when a drive is first seen and
//   at every re-read (SetLayout, RereadPartitions). A volume is partition slot 1 of that view.
//   After a re-read it appears only after VolumePolls() calls of FirstPartition have found
//   nothing (0, the default: at once), the way a real host takes its time to make the node.
//   Then the volume's node refuses the program (EACCES, and no open) for as many looks of
//   AccessError as SetVolumeRefusals says (0, the default: none), the way a real host hands a
//   new node to the station's group a moment after making it.
// - Geometry: the standard translation of the disk's size.
// - Storage numbers: the station's (its USB topology's) number of the drive, with partition
//   number 0 for the disk and 1 for its volume. A test may make the host answer another number
//   for the drive and its volume, or none.
// - Sharing follows Linux: an exclusive claim on a node (an exclusive open or a volume lock)
//   fails while another claim is held on it, and a claim on the disk and one on its volume
//   exclude each other; an exclusive open also needs the node to have no other opener; a shared
//   open fails only while the node is opened exclusively. A mounted volume (Mount) is a claim of
//   the host's. A re-read fails while the volume is mounted or open.
// - Kinds: every volume is fixed unless a test sets another kind; the system-disk flag is a
//   test's.
// - Space: a mounted volume's file system size and free bytes are what a test set.
//
// Threads: the host state has its own lock, taken before a drive's lock and never inside it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/disk_control.h"
#include "sim/sim_station.h"

namespace kx::sim {

class HostDisks final : public platform::DiskControl {
 public:
  explicit HostDisks(SimStation& station) : station_(station) {}

  std::unique_ptr<platform::DiskHandle> Open(std::string_view path, platform::DiskAccess access,
                                             platform::DiskShare share) override;
  std::optional<std::string> FirstPartition(std::string_view diskPath) override;
  int AccessError(std::string_view path) override;
  platform::VolumeKind KindOf(std::string_view volumePath) override;
  bool IsSystemDisk(std::string_view path) override;
  std::optional<platform::StorageDeviceNumber> DeviceNumber(std::string_view path) override;
  std::optional<platform::VolumeSpace> SpaceOf(std::string_view volumePath) override;

  static std::string VolumePath(std::string_view devicePath) {
    return std::string(devicePath) + "p1";
  }

  // Keeps the drive's user area in a sparse file (user_area.h). False when there is no drive on
  // the path or the file cannot be made.
  bool BackWithFile(std::string_view devicePath, const std::filesystem::path& file);

  void SetVolumePolls(int polls);
  int VolumePolls() const;
  void SetVolumeRefusals(int looks);
  // The host mounts (or unmounts) the drive's volume.
  void Mount(std::string_view devicePath, bool mounted);
  // What the host tells of the file system on the drive's volume while it is mounted (none
  // until a test sets it).
  void SetVolumeSpace(std::string_view devicePath, std::optional<platform::VolumeSpace> space);
  void SetSystemDisk(std::string_view devicePath, bool system);
  void SetVolumeKind(std::string_view devicePath, platform::VolumeKind kind);
  // What the host answers for the drive's and its volume's storage device number from now on;
  // nullopt: it cannot be read.
  void SetDeviceNumber(std::string_view devicePath, std::optional<uint32_t> number);

 private:
  friend class HostDiskHandle;
  struct Node {
    int opens = 0;
    bool exclusiveOpen = false;
    bool claimed = false;  // an exclusive open or a lock
  };
  struct Disk {
    std::weak_ptr<SimDrive> drive;
    std::optional<std::optional<uint32_t>> number;  // set by a test: replaces the station's
    bool system = false;
    platform::VolumeKind kind = platform::VolumeKind::Fixed;
    std::optional<platform::MbrPartition> volume;  // the host's view of slot 1
    int pollsLeft = 0;
    int refusalsLeft = 0;
    bool mounted = false;
    std::optional<platform::VolumeSpace> space;
    Node disk, part;
  };
  struct Target {
    std::shared_ptr<SimDrive> drive;
    std::string devicePath;
    bool volume = false;
  };

  // The drive a disk or volume path names, or no drive.
  Target Resolve(std::string_view path) const;
  // The host's record of the drive, made when the drive is first seen. Lock held.
  Disk& DiskOf(const Target& target);
  void ReadTable(Disk& disk, SimDrive& drive);  // lock held
  static bool ClaimConflicts(const Disk& disk);
  template <class Fn>
  void Update(std::string_view devicePath, Fn fn);  // fn(Disk&) under the lock
  // Handle callbacks.
  bool Claim(const std::string& devicePath, bool volume);
  void Release(const std::string& devicePath, bool volume, bool exclusiveOpen, bool claimed);
  bool Reread(const std::string& devicePath, SimDrive& drive);

  SimStation& station_;
  mutable std::mutex mutex_;
  std::map<std::string, Disk, std::less<>> disks_;
  int volumePolls_ = 0;
  int volumeRefusals_ = 0;
};

}  // namespace kx::sim
