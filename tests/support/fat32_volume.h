// A FAT32 volume on a drive's sectors as a reader of the file system finds it, written
// independently of the station's formatter: the first partition of the master boot record, the
// boot sector's parameters and its backup, FSInfo, the first entries of both FATs and the files
// of the root directory. It can also put a file into the root directory (the tests' master drive
// to dump an image from).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx::testing {

class Fat32Volume {
 public:
  using ReadSectors = std::function<std::vector<uint8_t>(uint64_t lba, uint32_t count)>;
  using WriteSectors = std::function<void(uint64_t lba, std::span<const uint8_t> data)>;

  static constexpr uint32_t kSector = 512;
  static constexpr uint32_t kMinClusters = 65'525;  // fewer: a reader takes it for FAT16
  static constexpr uint32_t kEndOfChain = 0x0FFFFFF8;

  // The volume in the drive's first partition; nullopt with the first fault found in `problem`.
  static std::optional<Fat32Volume> Open(ReadSectors read, WriteSectors write,
                                         uint64_t driveSectors, std::string& problem) {
    Fat32Volume v(std::move(read), std::move(write));
    problem = v.Check(driveSectors);
    if (!problem.empty()) return std::nullopt;
    return v;
  }

  uint64_t PartitionStart() const { return start_; }
  uint64_t PartitionSectors() const { return partitionSectors_; }
  uint8_t PartitionType() const { return type_; }
  uint32_t SectorsPerCluster() const { return spc_; }
  uint32_t FatSize() const { return fatSize_; }
  uint32_t Clusters() const { return clusters_; }
  uint32_t VolumeId() const { return Le32(boot_, 67); }
  uint32_t FreeCount() const { return Le32(Sector(start_ + fsInfo_), 488); }
  uint64_t FirstDataSector() const { return start_ + reserved_ + 2ull * fatSize_; }
  // The label entry of the root directory (11 characters), or "" without one.
  std::string Label() const {
    std::string label;
    EachRootEntry([&](std::span<const uint8_t> e) {
      if ((e[11] & 0x08) == 0 || e[11] == 0x0F) return false;
      label.assign(e.begin(), e.begin() + 11);
      return true;
    });
    return label;
  }

  // The file's bytes; nullopt when the root directory has no such file or its chain is broken.
  // `name` is the 8.3 name as stored: "KXSSD   TXT".
  std::optional<std::vector<uint8_t>> ReadFile(std::string_view name) const {
    std::optional<std::vector<uint8_t>> data;
    EachRootEntry([&](std::span<const uint8_t> e) {
      if ((e[11] & 0x18) != 0 || !std::equal(name.begin(), name.end(), e.begin())) return false;
      const uint32_t size = Le32(e, 28);
      const uint32_t first = uint32_t{Le16(e, 20)} << 16 | Le16(e, 26);
      const auto chain = Chain(first);
      if (!chain || uint64_t{chain->size()} * spc_ * kSector < size) return true;
      std::vector<uint8_t> bytes;
      for (uint32_t c : *chain) {
        const auto cluster = read_(ClusterSector(c), spc_);
        bytes.insert(bytes.end(), cluster.begin(), cluster.end());
      }
      bytes.resize(size);
      data = std::move(bytes);
      return true;
    });
    return data;
  }

  // Puts the file into the root directory's first free entry, its data into the first free
  // clusters from FSInfo's next-free hint, chained in both FATs; FSInfo (and its backup) count
  // them. False when the root directory's cluster or the volume is full.
  bool AddFile(std::string_view name, std::span<const uint8_t> data) {
    const uint32_t clusterBytes = spc_ * kSector;
    const uint32_t count = static_cast<uint32_t>((data.size() + clusterBytes - 1) / clusterBytes);
    const uint32_t hint = Le32(Sector(start_ + fsInfo_), 492);
    std::vector<uint32_t> taken;
    for (uint32_t c = hint >= 2 && hint < clusters_ + 2 ? hint : 2;
         taken.size() < count && c < clusters_ + 2; ++c)
      if (Entry(c) == 0) taken.push_back(c);
    if (taken.size() < count) return false;
    // The directory entry first: no clusters are taken when it has no room.
    const auto root = Chain(rootCluster_);
    bool placed = false;
    for (uint32_t c : root.value_or(std::vector<uint32_t>{})) {
      for (uint32_t s = 0; s < spc_ && !placed; ++s) {
        std::vector<uint8_t> dir = Sector(ClusterSector(c) + s);
        for (size_t at = 0; at < kSector && !placed; at += 32) {
          if (dir[at] != 0x00 && dir[at] != 0xE5) continue;
          std::fill(dir.begin() + at, dir.begin() + at + 32, 0);
          std::copy(name.begin(), name.end(), dir.begin() + at);
          dir[at + 11] = 0x20;  // archive
          const uint32_t first = taken.empty() ? 0 : taken.front();
          Put16(dir, at + 20, static_cast<uint16_t>(first >> 16));
          Put16(dir, at + 26, static_cast<uint16_t>(first));
          Put32(dir, at + 28, static_cast<uint32_t>(data.size()));
          write_(ClusterSector(c) + s, dir);
          placed = true;
        }
      }
    }
    if (!placed) return false;
    for (size_t i = 0; i < taken.size(); ++i) {
      SetEntry(taken[i], i + 1 < taken.size() ? taken[i + 1] : 0x0FFFFFFF);
      std::vector<uint8_t> cluster(clusterBytes, 0);
      const size_t from = i * clusterBytes;
      const size_t n = std::min<size_t>(clusterBytes, data.size() - from);
      std::copy_n(data.begin() + static_cast<ptrdiff_t>(from), n, cluster.begin());
      write_(ClusterSector(taken[i]), cluster);
    }
    for (uint64_t at : {start_ + fsInfo_, start_ + backup_ + fsInfo_}) {
      std::vector<uint8_t> info = Sector(at);
      if (Le32(info, 488) != 0xFFFFFFFF) Put32(info, 488, Le32(info, 488) - count);
      if (!taken.empty()) Put32(info, 492, taken.back() + 1);
      write_(at, info);
    }
    return true;
  }

 private:
  Fat32Volume(ReadSectors read, WriteSectors write)
      : read_(std::move(read)), write_(std::move(write)) {}

  static uint16_t Le16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
  }
  static uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
  }
  static void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  static void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  std::vector<uint8_t> Sector(uint64_t lba) const { return read_(lba, 1); }

  // The first fault of the layout and the volume, or "".
  std::string Check(uint64_t driveSectors) {
    const auto mbr = Sector(0);
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return "sector 0 has no boot signature";
    type_ = mbr[446 + 4];
    start_ = Le32(mbr, 446 + 8);
    partitionSectors_ = Le32(mbr, 446 + 12);
    if (type_ == 0 || start_ == 0 || partitionSectors_ == 0) return "no first partition";
    if (start_ + partitionSectors_ > driveSectors) return "the partition ends past the drive";

    boot_ = Sector(start_);
    const auto& b = boot_;
    if (b[0] != 0xEB || b[2] != 0x90 || b[510] != 0x55 || b[511] != 0xAA)
      return "no boot sector at the partition's start";
    spc_ = b[13];
    reserved_ = Le16(b, 14);
    fatSize_ = Le32(b, 36);
    rootCluster_ = Le32(b, 44);
    fsInfo_ = Le16(b, 48);
    backup_ = Le16(b, 50);
    const uint32_t total = Le32(b, 32);
    if (Le16(b, 11) != kSector) return "sectors are not 512 bytes";
    if (spc_ == 0 || (spc_ & (spc_ - 1)) != 0) return "the cluster is no power of two sectors";
    if (reserved_ == 0 || b[16] != 2) return "reserved sectors or FAT count wrong";
    if (Le16(b, 17) != 0 || Le16(b, 19) != 0 || Le16(b, 22) != 0 || fatSize_ == 0)
      return "FAT12/16 fields set in a FAT32 boot sector";
    if (total == 0 || total > partitionSectors_) return "the volume does not fit its partition";
    if (b[66] != 0x29 || std::string(b.begin() + 82, b.begin() + 90) != "FAT32   ")
      return "no FAT32 extended boot signature";
    const uint64_t system = reserved_ + 2ull * fatSize_;
    if (total <= system) return "no data area";
    clusters_ = static_cast<uint32_t>((total - system) / spc_);
    if (clusters_ < kMinClusters) return "too few clusters for FAT32";
    if ((uint64_t{clusters_} + 2) * 4 > uint64_t{fatSize_} * kSector) return "the FAT is short";
    if (rootCluster_ < 2 || rootCluster_ >= clusters_ + 2) return "root cluster out of range";
    if (backup_ == 0 || Sector(start_ + backup_) != boot_) return "the backup boot sector differs";

    const auto info = Sector(start_ + fsInfo_);
    if (Le32(info, 0) != 0x41615252 || Le32(info, 484) != 0x61417272 ||
        Le32(info, 508) != 0xAA550000)
      return "FSInfo signatures wrong";
    if (Le32(info, 488) != 0xFFFFFFFF && Le32(info, 488) > clusters_)
      return "FSInfo counts more free clusters than there are";

    const auto fat1 = Sector(start_ + reserved_);
    if (fat1 != Sector(start_ + reserved_ + fatSize_)) return "the two FATs differ";
    if ((Le32(fat1, 0) & 0x0FFFFFFF) != (0x0FFFFF00u | b[21]) ||
        (Le32(fat1, 4) & 0x0FFFFFFF) != 0x0FFFFFFF)
      return "FAT[0] or FAT[1] wrong";
    if (!Chain(rootCluster_)) return "the root directory's chain is broken";
    return "";
  }

  uint64_t ClusterSector(uint32_t c) const { return FirstDataSector() + uint64_t{c - 2} * spc_; }
  uint32_t Entry(uint32_t c) const {
    const auto s = Sector(start_ + reserved_ + c / 128);
    return Le32(s, (c % 128) * 4) & 0x0FFFFFFF;
  }
  void SetEntry(uint32_t c, uint32_t value) {
    for (uint64_t fat : {uint64_t{0}, uint64_t{fatSize_}}) {
      const uint64_t lba = start_ + reserved_ + fat + c / 128;
      std::vector<uint8_t> s = Sector(lba);
      Put32(s, (c % 128) * 4, value);
      write_(lba, s);
    }
  }
  // The clusters of a chain; nullopt when it leaves the volume or loops.
  std::optional<std::vector<uint32_t>> Chain(uint32_t first) const {
    std::vector<uint32_t> chain;
    for (uint32_t c = first; c != 0 && c < kEndOfChain; c = Entry(c)) {
      if (c < 2 || c >= clusters_ + 2 || chain.size() > clusters_) return std::nullopt;
      chain.push_back(c);
    }
    return chain;
  }
  // Calls fn with each 32-byte entry of the root directory until it returns true or the
  // directory ends.
  template <class Fn>
  void EachRootEntry(Fn&& fn) const {
    for (uint32_t c : Chain(rootCluster_).value_or(std::vector<uint32_t>{})) {
      const auto cluster = read_(ClusterSector(c), spc_);
      for (size_t at = 0; at < cluster.size(); at += 32) {
        if (cluster[at] == 0x00) return;
        if (cluster[at] == 0xE5) continue;
        if (fn(std::span<const uint8_t>(cluster).subspan(at, 32))) return;
      }
    }
  }

  ReadSectors read_;
  WriteSectors write_;
  std::vector<uint8_t> boot_;
  uint8_t type_ = 0;
  uint64_t start_ = 0, partitionSectors_ = 0;
  uint32_t spc_ = 0, reserved_ = 0, fatSize_ = 0, rootCluster_ = 0, fsInfo_ = 0, backup_ = 0;
  uint32_t clusters_ = 0;
};

}  // namespace kx::testing
