// Volumes that the Disk Format steps write on simulated drives kept in sparse files, as the
// system's own tools read them: fsck.fat finds nothing wrong but the label the boot sector
// carries zero-padded, mtools and blkid read the file system as written, sfdisk the layout.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "disk_test_support.h"
#include "kxlib/fat32_format.h"

namespace kx {
namespace {

using testing::RunTool;
using testing::SimDiskStation;
using testing::TempFile;

constexpr int kPort = 7;
constexpr uint64_t kCylinder = 255 * 63;
constexpr const char* kLabel = "KXSSD";

// `name` becomes part of the test name and of the temporary file names, so it must be unique and
// made of letters, digits and underscores.
struct Capacity {
  const char* name;
  uint64_t sectors;
};
// GoogleTest finds this overload through the argument's namespace and prints the name where it
// would otherwise dump the struct's bytes.
void PrintTo(const Capacity& c, std::ostream* os) {
  *os << c.name;
}

// IDEMA sizes (G x 1,953,504 + 21,168 sectors), a drive below 512 MB and the smallest
// whole-cylinder drive that takes FAT32.
const Capacity kCapacities[] = {
    {"idema_2gb", 3'928'176},    {"idema_4gb", 7'835'184}, {"idema_32gb", 62'533'296},
    {"idema_64gb", 125'045'424}, {"400mb", 819'200},       {"5_cylinders", 5 * 255 * 63},
};

// Blank lines are kept as empty strings, which is why the fsck.fat test lists "" among its allowed
// lines. A newline at the end of the text adds no extra line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The value after "key" in a tool's listing ("key: value" or "key=value"), or "".
// Plain string work rather than <regex>: GCC 12 warns falsely inside std::regex under ASan.
std::string ValueOf(const std::string& text, const std::string& key) {
  // Returns a view into its argument, so the views below are good just as long as the current
  // line. The result is copied into a string before it is returned.
  const auto trimmed = [](std::string_view v) {
    const size_t b = v.find_first_not_of(" \t");
    if (b == std::string_view::npos) return std::string_view();
    return v.substr(b, v.find_last_not_of(" \t") - b + 1);
  };
  for (const std::string& line : Lines(text)) {
    std::string_view rest = trimmed(line);
    if (!rest.starts_with(key)) continue;
    rest = trimmed(rest.substr(key.size()));
    // The key must be followed directly by a separator, apart from blanks. Looking for "label" in
    // sfdisk's dump therefore passes over "label-id: ...".
    if (rest.empty() || (rest[0] != ':' && rest[0] != '=')) continue;
    rest = trimmed(rest.substr(1));
    // Quotes go after the trimming, so blanks inside them survive and the disk type compares as
    // "FAT32   ".
    if (rest.starts_with('"')) rest.remove_prefix(1);
    if (rest.ends_with('"')) rest.remove_suffix(1);
    return std::string(rest);
  }
  // A missing key and an empty value look the same to the caller.
  return std::string();
}

// The number before " clusters" in fsck.fat's "1 files, 1/N clusters" summary, or 0.
unsigned long ClusterTotal(const std::string& line) {
  const size_t end = line.find(" clusters");
  // Searches backwards from " clusters", so the "1/" nearest to it is taken. In "1 files, 1/130808
  // clusters" the number starts two characters further on, and strtoul stops at the blank.
  const size_t slash = line.rfind("1/", end);
  if (end == std::string::npos || slash == std::string::npos) return 0;
  return std::strtoul(line.c_str() + slash + 2, nullptr, 10);
}

class FormattedVolume : public ::testing::TestWithParam<Capacity> {
 protected:
  void SetUp() override {
    FormatRetryLimit = 5;
    path_ = rig_.Plug(kPort, GetParam().sectors);
    // The file has to be in place before the drive is partitioned, so that both the layout and the
    // format end up in it.
    ASSERT_TRUE(rig_.disks.BackWithFile(path_, disk_.Path()));
    rig_.disks.SetVolumePolls(2);
    ASSERT_EQ(CreateSinglePartition(path_, kPort), 1);
    std::string letter;
    // The volume takes some searches to appear. The loop makes at most 102 searches with 101 waits
    // between them, on the rig's clock.
    int tries = 0;
    while (!GetDriveLetterOfDisk(path_, letter) && tries++ < 101) rig_.clock.SleepMs(1'000);
    ASSERT_EQ(letter, sim::HostDisks::VolumePath(path_));
    // Set right before the format, which derives the volume serial 1008-3953 from this time.
    rig_.clock.SetLocalTime({2026, 12, 16, 8, 30, 45, 670, 3});
    ASSERT_TRUE(FormatDiskFAT32(path_, kLabel, kPort));

    partitionSectors_ = GetParam().sectors / kCylinder * kCylinder - 63;
    // Repeats the formatter's rule: the partition gives the sizes, while the whole drive's
    // capacity gives the cluster size.
    sizes_ = ComputeFat32Sizes(static_cast<uint32_t>(partitionSectors_),
                               choose_cluster_sectors(GetParam().sectors * 512, 512));
  }
  void TearDown() override { FormatRetryLimit = 0; }

  // The file the tools read the volume from: the disk file, 32,256 bytes in.
  std::string Volume() const { return disk_.String() + "@@32256"; }

  SimDiskStation rig_;
  TempFile disk_{std::string("fat32_disk_") + GetParam().name};
  std::string path_;
  uint64_t partitionSectors_ = 0;
  Fat32Sizes sizes_;
};

TEST_P(FormattedVolume, FsckFindsOnlyTheLabelPadding) {
  TempFile partition(std::string("fat32_part_") + GetParam().name);
  // fsck.fat expects the volume at the start of its file, so the partition is copied out from byte
  // 32,256.
  ASSERT_TRUE(
      testing::CopySparseRange(disk_.Path(), 63 * 512, partitionSectors_ * 512, partition.Path()));
  const auto run = RunTool("fsck.fat", "-n " + partition.String());
  if (!run) GTEST_SKIP() << "fsck.fat is not installed (scripts/deps.sh)";
  SCOPED_TRACE(run->output);
  // Exit code 1 means that fsck.fat found something it could correct, here the two labels. Higher
  // codes fail the test.
  EXPECT_LE(run->exitCode, 1);
  // The boot sector's label is zero-padded, the root entry's blank-padded: fsck sees two labels.
  const std::set<std::string> allowed = {
      "",
      "Volume label 'KXSSD' stored in root directory and label 'KXSSD' stored in boot sector and "
      "different.",
      "  Auto-copying volume label from root directory to boot sector.",
      "Leaving filesystem unchanged."};
  unsigned long clusters = 0;
  // Any line that is not the banner, the summary or on the list fails, so a new complaint from the
  // tool cannot go unnoticed.
  for (const std::string& line : Lines(run->output)) {
    if (line.starts_with("fsck.fat ")) continue;
    if (line.find(": 1 files, 1/") != std::string::npos && line.ends_with(" clusters")) {
      clusters = ClusterTotal(line);
      continue;
    }
    EXPECT_TRUE(allowed.contains(line)) << "fsck.fat reports: " << line;
  }
  // fsck.fat counts the root directory's cluster too, hence the 1. If no summary line was found,
  // the total is still 0 and fails here.
  EXPECT_EQ(clusters, sizes_.freeClusters + 1) << "data clusters";
}

TEST_P(FormattedVolume, MtoolsReadTheBootSectorAndTheLabel) {
  const auto info = RunTool("minfo", "-i " + Volume() + " ::");
  if (!info) GTEST_SKIP() << "mtools is not installed (scripts/deps.sh)";
  SCOPED_TRACE(info->output);
  ASSERT_EQ(info->exitCode, 0);
  struct Field {
    const char* key;
    std::string value;
  };
  // Most of these values come from the boot sector. The signature, the free clusters and the "last
  // allocated cluster" come from FSInfo, where the formatter stores 3.
  const Field fields[] = {
      {"sector size", "512 bytes"},
      {"cluster size", std::to_string(sizes_.sectorsPerCluster) + " sectors"},
      {"reserved (boot) sectors", "32"},
      {"fats", "2"},
      {"media descriptor byte", "0xf8"},
      {"sectors per track", "63"},
      {"heads", "255"},
      {"hidden sectors", "63"},
      {"big size", std::to_string(sizes_.userAreaSize) + " sectors"},
      {"physical drive id", "0x80"},
      {"dos4", "0x29"},
      {"banner", "MSWIN4.1"},
      {"serial number", "10083953"},
      {"disk type", "FAT32   "},
      {"Big fatlen", std::to_string(sizes_.fatSize)},
      {"rootCluster", "2"},
      {"infoSector location", "1"},
      {"backup boot sector", "6"},
      {"signature", "0x41615252"},
      {"last allocated cluster", "3"},
      {"free clusters", std::to_string(sizes_.freeClusters)},
  };
  for (const Field& f : fields) EXPECT_EQ(ValueOf(info->output, f.key), f.value) << f.key;

  const auto dir = RunTool("mdir", "-i " + Volume() + " ::");
  // A plain assertion and no skip, since minfo has already run and mdir belongs to the same tools.
  ASSERT_TRUE(dir);
  SCOPED_TRACE(dir->output);
  EXPECT_NE(dir->output.find("Volume in drive : is KXSSD"), std::string::npos);
  EXPECT_NE(dir->output.find("Volume Serial Number is 1008-3953"), std::string::npos);
  EXPECT_NE(dir->output.find("No files"), std::string::npos);
}

TEST_P(FormattedVolume, BlkidAndSfdiskReadTheVolumeAndTheLayout) {
  // -p probes the file itself and not blkid's cache, and -O starts the probe at the partition, 63
  // x 512 bytes in.
  const auto probe = RunTool("blkid", "-p -o export -O 32256 " + disk_.String());
  if (!probe) GTEST_SKIP() << "blkid is not installed";
  SCOPED_TRACE(probe->output);
  EXPECT_EQ(ValueOf(probe->output, "TYPE"), "vfat");
  EXPECT_EQ(ValueOf(probe->output, "VERSION"), "FAT32");
  EXPECT_EQ(ValueOf(probe->output, "LABEL"), kLabel);
  EXPECT_EQ(ValueOf(probe->output, "UUID"), "1008-3953");
  // Without the offset the probe sees sector 0 and so reports the partition table.
  const auto table = RunTool("blkid", "-p -o export " + disk_.String());
  ASSERT_TRUE(table);
  EXPECT_EQ(ValueOf(table->output, "PTTYPE"), "dos") << table->output;

  const auto dump = RunTool("sfdisk", "-d " + disk_.String());
  if (!dump) GTEST_SKIP() << "sfdisk is not installed (scripts/deps.sh)";
  SCOPED_TRACE(dump->output);
  EXPECT_EQ(ValueOf(dump->output, "label"), "dos");
  bool found = false;
  for (const std::string& line : Lines(dump->output)) {
    const size_t at = line.find("1 : start=");
    if (at == std::string::npos) continue;
    std::string squeezed;  // sfdisk pads its columns with blanks
    // Drops a blank at the start, after another blank or after "=", so "start=          63, size="
    // becomes "start=63, size=" and can be compared as one string.
    for (char c : line.substr(at))
      if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ' && squeezed.back() != '='))
        squeezed += c;
    // Type b is a FAT32 partition. The size has to match to the sector, as the volume was sized
    // from it.
    found = squeezed == "1 : start=63, size=" + std::to_string(partitionSectors_) + ", type=b";
  }
  EXPECT_TRUE(found) << "no partition 1 at 63 of " << partitionSectors_ << " sectors, type b";
  EXPECT_EQ(dump->output.find("bootable"), std::string::npos);
}

// Runs the three tests once per capacity and names them after it, as in
// Capacities/FormattedVolume.FsckFindsOnlyTheLabelPadding/400mb.
INSTANTIATE_TEST_SUITE_P(Capacities, FormattedVolume, ::testing::ValuesIn(kCapacities),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx
