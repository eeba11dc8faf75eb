// The FAT32 formatter: its computations and sectors, the format of simulated drives (sectors and
// commands sent, refusals, retries, failures), and real volumes on sparse files as outside
// tools read them.
#include "kxlib/fat32_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "disk_test_support.h"
#include "platform/testing/scripted_device_io.h"
#include "platform/testing/test_platform.h"

namespace kx {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::SimDiskStation;

constexpr int kPort = 2;
// One cylinder is 255 heads x 63 sectors, 16,065 sectors. Partitions in these tests start at
// sector 63 and end on a whole cylinder, so n cylinders give a volume of n x 16,065 - 63 sectors.
constexpr uint64_t kCylinder = 255 * 63;

// Little-endian, as FAT fields are stored. Bytes are widened to uint32_t before the shift, so a
// high top byte does not reach the sign bit of an int. Bytes 58 35 B9 03 give 0x03B93558, which is
// 62,469,464. The caller must leave four bytes from `at` on, since the span's index is not
// checked.
uint32_t Load32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}
uint16_t Load16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// ---------------------------------------------------------------------------------------------
// Computations

TEST(Fat32Sizes, ClusterSizeFatAndAreas) {
  struct Row {
    const char* name;
    uint32_t totalSectors;
    uint32_t sectorsPerCluster, fatSize, userAreaSize, clusterCount;
  };
  // The user area is the volume less 32 reserved sectors and both FATs: 62,500,000 - 32 - 2 x
  // 15,252 = 62,469,464. Divided by 32 and rounded down, it gives the 1,952,170 clusters.
  const Row rows[] = {
      // 62,500,000 sectors = 30,517 MB; its label entry lies in sector 63 + 32 + 2 x 15,252.
      {"32 GB", 62'500'000, 32, 15'252, 62'469'464, 1'952'170},
      {"512 MB exactly", 1'048'576, 1, 8'066, 1'032'412, 1'032'412},
      {"512 MB and a few sectors", 1'048'580, 1, 8'066, 1'032'416, 1'032'416},
      {"513 MB", 1'050'624, 8, 1'024, 1'048'544, 131'068},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const uint32_t spc = choose_cluster_sectors(uint64_t{r.totalSectors} * 512, 512);
    EXPECT_EQ(spc, r.sectorsPerCluster);
    const Fat32Sizes s = ComputeFat32Sizes(r.totalSectors, spc);
    EXPECT_EQ(s.fatSize, r.fatSize);
    EXPECT_EQ(s.userAreaSize, r.userAreaSize);
    EXPECT_EQ(s.clusterCount, r.clusterCount);
    // The cleared area takes in the reserved sectors, both FATs and one cluster for the root
    // directory. The first row gives 32 + 30,504 + 32 = 30,568 sectors.
    EXPECT_EQ(s.systemAreaSize, 32 + 2 * r.fatSize + spc);
    EXPECT_LE(s.fatNeeded, s.fatSize);
    // A reader finds (userAreaSize - 32 - 2 x FAT) / cluster clusters, one of them the root's.
    EXPECT_EQ(s.dataClusters, (r.userAreaSize - 32 - 2 * r.fatSize) / spc);
    // The root directory takes one data cluster. The first row has (62,469,464 - 32 - 30,504) / 32
    // = 1,951,216 data clusters, so 1,951,215 are free.
    EXPECT_EQ(s.freeClusters, s.dataClusters - 1);
  }
  // The root directory's place on the drive, where the label entry is written: partition start,
  // reserved sectors and both FATs.
  EXPECT_EQ(63 + 32 + 2 * ComputeFat32Sizes(62'500'000, 32).fatSize, 30'599u);
  // A volume too small for its own system sectors has no clusters.
  for (uint32_t tiny : {0u, 32u, 33u, 34u}) {
    // With 34 sectors, the 32 reserved ones and two FATs of one sector would already fill the
    // volume. The sizes have to come out as zero, not as a wrapped unsigned difference.
    const Fat32Sizes s = ComputeFat32Sizes(tiny, 1);
    EXPECT_EQ(s.userAreaSize, 0u) << tiny;
    EXPECT_EQ(s.dataClusters, 0u) << tiny;
  }
}

TEST(Fat32Sizes, ClusterChoiceSteps) {
  struct Row {
    uint64_t mb;
    uint32_t extraBytes;
    uint32_t sectors;
  };
  // The steps lie between whole megabytes. 512 MB plus 1,048,575 bytes is one byte short of 513 MB
  // and still gets one sector per cluster.
  const Row rows[] = {
      {512, 0, 1},     {512, 1'048'575, 1}, {513, 0, 8},     {8'192, 0, 8},   {8'193, 0, 16},
      {16'384, 0, 16}, {16'385, 0, 32},     {32'768, 0, 32}, {32'769, 0, 64}, {2'000'000, 0, 64},
  };
  for (const Row& r : rows)
    EXPECT_EQ(choose_cluster_sectors(r.mb * 1'048'576 + r.extraBytes, 512), r.sectors) << r.mb;
  // Kilobytes per cluster turned into sectors: 32 x 1,024 / 512 = 64, and 4 x 1,024 / 4,096 = 1.
  EXPECT_EQ(get_spc(32, 512), 64u);
  EXPECT_EQ(get_spc(4, 4096), 1u);
  // A 512-byte FAT sector holds 128 four-byte entries, so 15,252 sectors hold 1,952,256. That is
  // enough for the 1,952,170 clusters and the two entries at the start that stand for no cluster.
  EXPECT_EQ(get_fat_size_sectors(62'500'000, 32, 32, 2, 512), 15'252u);
}

TEST(Fat32Sizes, VolumeSerialFromTheLocalTime) {
  platform::FakeClock clock;
  platform::ScopedPlatform scope(platform::Backends{.clock = &clock});
  // The 670 ms count as 67 hundredths of a second. The low half is 0x0C10 + 0x2D43 = 0x3953 and
  // the high half 0x081E + 0x07EA = 0x1008. Later tests set the same time and expect the same
  // serial.
  clock.SetLocalTime({2026, 12, 16, 8, 30, 45, 670, 3});
  // low: (12 x 256 + 16) + (45 x 256 + 67); high: (8 x 256 + 30) + 2026.
  EXPECT_EQ(make_volume_serial(), 0x10083953u);
}

TEST(Fat32Sectors, BootSectorFields) {
  Fat32BootFields f;
  f.sizes = ComputeFat32Sizes(62'500'000, 32);
  f.sectorsPerTrack = 63;
  f.heads = 255;
  f.volumeSerial = 0x12345678;
  f.label = "KXSSD";
  const Sector s = BuildFat32BootSector(f);
  struct Field {
    const char* name;
    size_t offset;
    Bytes bytes;
  };
  // The rows follow one another without a gap from byte 0 to byte 511, so a stray byte anywhere in
  // the sector fails a row. Numbers of more than one byte are listed low byte first. A new field
  // has to be split out of the row that now covers it.
  const Field fields[] = {
      {"BS_jmpBoot", 0, {0xEB, 0x5A, 0x90}},
      {"BS_OEMName", 3, {'M', 'S', 'W', 'I', 'N', '4', '.', '1'}},
      {"BPB_BytsPerSec", 11, {0x00, 0x02}},
      {"BPB_SecPerClus", 13, {32}},
      {"BPB_RsvdSecCnt", 14, {32, 0}},
      {"BPB_NumFATs", 16, {2}},
      {"BPB_RootEntCnt, TotSec16", 17, {0, 0, 0, 0}},
      {"BPB_Media", 21, {0xF8}},
      {"BPB_FATSz16", 22, {0, 0}},
      {"BPB_SecPerTrk", 24, {63, 0}},
      {"BPB_NumHeads", 26, {255, 0}},
      {"BPB_HiddSec", 28, {63, 0, 0, 0}},
      {"BPB_TotSec32 (user area)", 32, {0x58, 0x35, 0xB9, 0x03}},  // 62,469,464
      {"BPB_FATSz32", 36, {0x94, 0x3B, 0, 0}},                     // 15,252
      {"BPB_ExtFlags, FSVer", 40, {0, 0, 0, 0}},
      {"BPB_RootClus", 44, {2, 0, 0, 0}},
      {"BPB_FSInfo", 48, {1, 0}},
      {"BPB_BkBootSec", 50, {6, 0}},
      {"reserved", 52, Bytes(12, 0)},
      {"BS_DrvNum, Reserved1, BootSig", 64, {0x80, 0, 0x29}},
      {"BS_VolID", 67, {0x78, 0x56, 0x34, 0x12}},
      {"BS_VolLab (zero-padded)", 71, {'K', 'X', 'S', 'S', 'D', 0, 0, 0, 0, 0, 0}},
      {"BS_FilSysType", 82, {'F', 'A', 'T', '3', '2', ' ', ' ', ' '}},
      {"boot code area", 90, Bytes(420, 0)},
      {"signature", 510, {0x55, 0xAA}},
  };
  for (const Field& field : fields)
    EXPECT_EQ(Bytes(s.begin() + static_cast<ptrdiff_t>(field.offset),
                    s.begin() + static_cast<ptrdiff_t>(field.offset + field.bytes.size())),
              field.bytes)
        << field.name;
}

TEST(Fat32Sectors, FsInfoFirstFatSectorAndLabels) {
  // The free count of the 62,500,000-sector volume, and 3 as the cluster where a search for free
  // space starts, because the root directory takes cluster 2.
  const Sector info = BuildFat32FsInfo(1'951'215, 3);
  EXPECT_EQ(Load32(info, 0), 0x41615252u);
  EXPECT_EQ(Load32(info, 484), 0x61417272u);
  EXPECT_EQ(Load32(info, 488), 1'951'215u);
  EXPECT_EQ(Load32(info, 492), 3u);
  EXPECT_EQ(Load32(info, 508), 0xAA550000u);
  Sector rest = info;
  // Blanks the three signatures and two counts just checked, so that the copy equals an empty
  // sector if nothing else was set.
  for (size_t at : {0, 484, 488, 492, 508}) std::fill_n(rest.begin() + at, 4, 0);
  EXPECT_EQ(rest, Sector{}) << "nothing else in FSInfo";
  const Sector fat = BuildFirstFatSector();
  // Entry 0 carries the media byte 0xF8 in its low bits, entry 1 is an end mark, and entry 2 ends
  // the chain of the root directory, which is one cluster long.
  EXPECT_EQ(Load32(fat, 0), 0x0FFFFFF8u);
  EXPECT_EQ(Load32(fat, 4), 0x0FFFFFFFu);
  EXPECT_EQ(Load32(fat, 8), 0x0FFFFFFFu);
  EXPECT_TRUE(std::all_of(fat.begin() + 12, fat.end(), [](uint8_t b) { return b == 0; }));

  struct Case {
    const char* label;
    std::string entry;  // 11 characters, then the attribute
    std::string bootLabel;
  };
  // The same label is padded with blanks in the directory entry and with zeros in the boot sector,
  // and cut to 11 characters in both. The zero-padded string is given its length of 11, since a
  // string built from the literal alone would end at the first zero. The 0x08 is the volume label
  // attribute.
  const Case cases[] = {
      {"KXSSD", "KXSSD      \x08", std::string("KXSSD\0\0\0\0\0\0", 11)},
      {"TWELVE CHARS", "TWELVE CHAR\x08", "TWELVE CHAR"},
      {"", "           \x08", std::string(11, '\0')},
  };
  for (const Case& c : cases) {
    const auto entry = BuildVolumeLabelEntry(c.label);
    EXPECT_EQ(std::string(entry.begin(), entry.end()), c.entry) << c.label;
    Fat32BootFields f;
    f.sizes = ComputeFat32Sizes(1'000'000, 8);
    f.label = c.label;
    const Sector boot = BuildFat32BootSector(f);
    EXPECT_EQ(std::string(boot.begin() + 71, boot.begin() + 82), c.bootLabel) << c.label;
  }
}

// ---------------------------------------------------------------------------------------------
// Formatting simulated drives

// A drive with the station's layout, formatted from the port the way the Disk Format item does.
class FormatTest : public ::testing::Test {
 protected:
  // The limit is a global that the formatter reads, and with 0 it refuses before it tries to open
  // the disk. TearDown puts 0 back, also after a test that has set its own value.
  void SetUp() override { FormatRetryLimit = 5; }
  void TearDown() override { FormatRetryLimit = 0; }

  std::string PlugPartitioned(uint64_t sectors) {
    const std::string path = rig_.Plug(kPort, sectors);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void. A test goes on with the path even if the layout failed.
    EXPECT_EQ(CreateSinglePartition(path, kPort), 1);
    return path;
  }
  // Takes a sector number counted from the start of the drive, not of the partition. Inside this
  // fixture the name hides the Sector type that the tests above use.
  Bytes Sector(uint64_t lba) { return rig_.Drive(kPort).ReadUserSectors(lba, 1); }

  SimDiskStation rig_;
};

TEST_F(FormatTest, WritesTheSystemAreaSectorsAndTheLabel) {
  const uint64_t sectors = 130 * kCylinder;  // 1,017 MB: 8 sectors per cluster
  const std::string path = PlugPartitioned(sectors);
  // The partition runs from sector 63 to the end of the drive, which here is a whole number of
  // cylinders.
  const uint32_t volume = 130 * kCylinder - 63;
  const Fat32Sizes sizes = ComputeFat32Sizes(volume, 8);
  // Leftovers of an old file system in the system area and a data sector past it.
  auto& drive = rig_.Drive(kPort);
  // Sector 40 of the volume lies inside the first FAT, 8 sectors past the reserved ones. The 0xDD
  // sector is the first one behind the root cluster, so the two marks catch a clearing pass that
  // skips sectors or runs on too far.
  drive.WriteUserSectors(63 + 40, Bytes(512, 0xCC));
  drive.WriteUserSectors(63 + sizes.systemAreaSize, Bytes(512, 0xDD));
  rig_.clock.SetLocalTime({2026, 12, 16, 8, 30, 45, 670, 3});
  // Drops the calls made by the partitioning, so that the log compared below holds the format's
  // own transfers.
  drive.ClearLog();

  ASSERT_TRUE(FormatDiskFAT32(path, "KXSSD", kPort));

  const Bytes boot = Sector(63);
  EXPECT_EQ(boot[13], 8);
  EXPECT_EQ(Load32(boot, 32), sizes.userAreaSize);
  EXPECT_EQ(Load32(boot, 36), sizes.fatSize);
  EXPECT_EQ(Load32(boot, 67), 0x10083953u);
  EXPECT_EQ(Load16(boot, 24), 63);
  EXPECT_EQ(Load16(boot, 26), 255);
  EXPECT_EQ(Sector(69), boot) << "backup boot sector";
  const Bytes info = Sector(64);
  EXPECT_EQ(Load32(info, 488), sizes.freeClusters);
  EXPECT_EQ(Load32(info, 492), 3u);
  EXPECT_EQ(Sector(70), info);
  // Entry 2, the root directory's end mark, must stand in both copies of the FAT.
  for (uint64_t fat : {uint64_t{63 + 32}, 63 + 32 + uint64_t{sizes.fatSize}}) {
    const Bytes first = Sector(fat);
    EXPECT_EQ(Load32(first, 8), 0x0FFFFFFFu) << fat;
  }
  const uint64_t root = 63 + 32 + 2 * uint64_t{sizes.fatSize};
  const Bytes rootSector = Sector(root);
  EXPECT_EQ(std::string(rootSector.begin(), rootSector.begin() + 12), "KXSSD      \x08");
  EXPECT_EQ(Sector(63 + 40), Bytes(512, 0)) << "the system area is cleared";
  EXPECT_EQ(Sector(63 + sizes.systemAreaSize), Bytes(512, 0xDD)) << "the data area is not";

  // The commands: 64 KB write-and-read-back over the system area, then the single sectors,
  // then the label sector read and written back. Nothing else reaches the drive apart from
  // the capacity read.
  struct Io {
    uint8_t opcode;
    uint32_t lba;
    uint16_t count;
    bool operator==(const Io&) const = default;
  };
  std::vector<Io> expected;
  // Transfers of 128 sectors, the last one shorter. A system area of 30,568 sectors would take 238
  // full ones and one of 104. Each block is read back before the next is written.
  for (uint32_t done = 0; done < sizes.systemAreaSize; done += 128) {
    const auto n = static_cast<uint16_t>(std::min(128u, sizes.systemAreaSize - done));
    expected.push_back({0x2A, 63 + done, n});
    expected.push_back({0x28, 63 + done, n});
  }
  // Boot sector, FSInfo, their backups six sectors further on, then the first sector of each FAT
  // at 63 + 32 and one FAT size later. The vectors are compared in order, so changing the order of
  // writes in the formatter fails here.
  for (uint32_t lba : {63u, 64u, 69u, 70u, 95u, 95 + sizes.fatSize})
    expected.push_back({0x2A, lba, 1});
  expected.push_back({0x28, static_cast<uint32_t>(root), 1});
  expected.push_back({0x2A, static_cast<uint32_t>(root), 1});
  std::vector<Io> sent;
  for (const sim::LoggedCall& call : drive.LoggedCalls()) {
    // 0x28 is READ(10) and 0x2A WRITE(10). The kind is tested first, so cdb[0] is not read for a
    // call of another kind.
    if (call.kind != sim::CallKind::Scsi || (call.cdb[0] != 0x28 && call.cdb[0] != 0x2A)) continue;
    // These commands hold the sector number high byte first in bytes 2 to 5, so the bytes are
    // turned round for Load32. The transfer length is in bytes 7 and 8.
    sent.push_back({call.cdb[0],
                    Load32(Bytes{call.cdb[5], call.cdb[4], call.cdb[3], call.cdb[2]}, 0),
                    static_cast<uint16_t>(call.cdb[7] << 8 | call.cdb[8])});
  }
  EXPECT_TRUE(sent == expected) << sent.size() << " transfers, " << expected.size() << " expected";
  EXPECT_TRUE(rig_.debug.Contains("Formatting drive ...\n"));
  EXPECT_TRUE(rig_.console.Contains("Clearing out " + std::to_string(sizes.systemAreaSize) +
                                    " sectors for Reserved sectors, fats and root cluster...\n"));
  EXPECT_TRUE(rig_.debug.Contains("32 Reserved Sectors, " + std::to_string(sizes.fatSize) +
                                  " Sectors per FAT, 2 fats\n"));
}

TEST_F(FormatTest, TheVolumeIsSizedFromItsPartition) {
  // IDEMA 2 GB: a volume sized from the whole drive would run past the last whole cylinder.
  const uint64_t sectors = 3'928'176;
  const std::string path = PlugPartitioned(sectors);
  ASSERT_TRUE(FormatDiskFAT32(path, "KXSSD", kPort));
  // 3,928,176 sectors hold 244 whole cylinders, or 3,919,860 sectors, with 8,316 left over. The
  // partition has 3,919,797.
  const uint32_t partition = 244 * kCylinder - 63;
  const Fat32Sizes sizes = ComputeFat32Sizes(partition, 8);
  const Bytes boot = Sector(63);
  EXPECT_EQ(Load32(boot, 32), sizes.userAreaSize);
  EXPECT_LE(63 + uint64_t{Load32(boot, 32)}, 63 + uint64_t{partition});

  // Without a partition at sector 63 the drive's capacity sizes it.
  SimDiskStation bare;
  const std::string barePath = bare.Plug(kPort, sectors);
  // The boot sector still goes to sector 63, but the sizes come from the full 3,928,176 sectors,
  // with no 63 taken off.
  ASSERT_TRUE(FormatDiskFAT32(barePath, "KXSSD", kPort));
  EXPECT_EQ(Load32(bare.Drive(kPort).ReadUserSectors(63, 1), 32),
            ComputeFat32Sizes(static_cast<uint32_t>(sectors), 8).userAreaSize);
}

TEST_F(FormatTest, TheDrivesCapacityChoosesTheClusterSize) {
  // Both partitions end below their drive's capacity: 5 cylinders (80,262 sectors), and 65 of
  // 513 MB (509 MB). The drive's capacity chooses the cluster.
  struct Case {
    uint64_t sectors;
    uint32_t sectorsPerCluster;
  };
  // 1,050,624 sectors are exactly 513 MB and get 8 sectors per cluster. The partition's 1,044,162
  // sectors are below 512 MB and would get 1, so this case tells the two sources apart.
  for (const Case& c : {Case{5 * kCylinder, 1}, Case{1'050'624, 8}}) {
    SCOPED_TRACE(c.sectors);
    SimDiskStation rig;
    const std::string path = rig.Plug(kPort, c.sectors);
    ASSERT_EQ(CreateSinglePartition(path, kPort), 1);
    ASSERT_TRUE(FormatDiskFAT32(path, "KXSSD", kPort));
    // The integer division drops the part cylinder: 1,050,624 / 16,065 gives 65, and 65 x 16,065 -
    // 63 = 1,044,162.
    const auto partition = static_cast<uint32_t>(c.sectors / kCylinder * kCylinder - 63);
    const Bytes boot = rig.Drive(kPort).ReadUserSectors(63, 1);
    EXPECT_EQ(boot[13], c.sectorsPerCluster);
    EXPECT_EQ(Load32(boot, 32), ComputeFat32Sizes(partition, c.sectorsPerCluster).userAreaSize);
  }
}

TEST_F(FormatTest, RefusalsWriteNothing) {
  constexpr const char* kTooSmall =
      "This drive is too small for FAT32 - there must be at least 64K clusters\n\n";
  struct Case {
    const char* name;
    uint64_t sectors;
    bool partitioned;
    uint32_t retryLimit;
    const char* line;  // on the debug output
  };
  const Case cases[] = {
      {"no attempts to open", 100 * kCylinder, true, 0, nullptr},
      {"below 64K sectors", 4 * kCylinder, true, 5, kTooSmall},
      // 64K sectors: a partition of 64,197 sectors, in which a reader would find 62,157
      // clusters; the drive alone, unpartitioned, 63,904 in 66,000 sectors.
      {"64K sectors", 65'536, true, 5, kTooSmall},
      {"66,000 sectors without a partition", 66'000, false, 5, kTooSmall},
      // Over 2 TiB: the capacity is the largest 32-bit count, never its low 32 bits (here
      // 20,000,000 sectors, which would format).
      {"over 2 TiB without a partition", (uint64_t{1} << 32) + 20'000'000, false, 5,
       "This drive is too big for FAT32 - max 2TB supported\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimDiskStation rig;
    const std::string path = rig.Plug(kPort, c.sectors);
    if (c.partitioned) {
      ASSERT_EQ(CreateSinglePartition(path, kPort), 1);
    }
    // Creating the partition writes to the drive as well, so the log is emptied before the refusal
    // is watched.
    rig.Drive(kPort).ClearLog();
    FormatRetryLimit = c.retryLimit;
    EXPECT_FALSE(FormatDiskFAT32(path, "KXSSD", kPort));
    // A call without a command block counts as opcode 0. Reads are allowed, since the formatter
    // has to learn the sizes before it can refuse.
    for (const sim::LoggedCall& call : rig.Drive(kPort).LoggedCalls())
      EXPECT_NE(call.cdb.empty() ? 0 : call.cdb[0], 0x2A) << "a write reached the drive";
    if (c.line) {
      EXPECT_TRUE(rig.debug.Contains(c.line));
    }
    // With no attempt to open, not even a read may reach the drive.
    if (c.retryLimit == 0) {
      EXPECT_TRUE(rig.Drive(kPort).LoggedCalls().empty());
    }
  }
  // No drive is plugged into the fixture's own station in this test, so the path has nothing
  // behind it. The limit is still 5 from the last case, so the refusal does not come from a limit
  // of 0.
  EXPECT_FALSE(FormatDiskFAT32("sim/usbstor/1-9", "KXSSD", kPort));
}

TEST_F(FormatTest, AHeldDiskIsRetriedASecondApart) {
  const std::string path = PlugPartitioned(100 * kCylinder);
  rig_.disks.Mount(path, true);  // the host holds the new volume
  FormatRetryLimit = 3;
  EXPECT_FALSE(FormatDiskFAT32(path, "KXSSD", kPort));
  // The wait comes between attempts, and the last failed attempt returns without one.
  EXPECT_EQ(rig_.clock.TotalSleptMs(), 2'000u) << "three attempts, two waits";

  // The host lets go during the first wait.
  rig_.clock.OnSleep([&](uint32_t) { rig_.disks.Mount(path, false); });
  EXPECT_TRUE(FormatDiskFAT32(path, "KXSSD", kPort));
  // The callback holds `path` by reference, and the clock belongs to the fixture, which outlives
  // this function's locals.
  rig_.clock.OnSleep(nullptr);
}

TEST_F(FormatTest, AFailedTransferFailsTheFormat) {
  struct Case {
    const char* name;
    sim::UserAreaFault fault;
    const char* line;
  };
  // Sector 500 of the volume falls in the fourth block of 128 sectors, so three blocks pass before
  // the fault is met. The miscompare case has no line to look for, and just the failed result is
  // checked.
  const Case cases[] = {
      {"write in the clearing pass",
       {sim::UserAreaFaultKind::WriteError, 63 + 500, 0, 0, 1},
       "Failed to write\n"},
      {"read back in the clearing pass",
       {sim::UserAreaFaultKind::ReadError, 63 + 500, 0, 0, 1},
       "Failed to read\n"},
      {"non-zero read back", {sim::UserAreaFaultKind::Miscompare, 63 + 7, 100, 0x40, 1}, nullptr},
      // The clearing pass is the first write of sector 63, the boot sector the second.
      {"boot sector", {sim::UserAreaFaultKind::WriteError, 63, 0, 0, 0}, "Failed to write\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimDiskStation rig;
    const std::string path = rig.Plug(kPort, 100 * kCylinder);
    ASSERT_EQ(CreateSinglePartition(path, kPort), 1);
    // Added after the partitioning, so that the format is what meets the fault.
    rig.Drive(kPort).AddUserAreaFault(c.fault);
    EXPECT_FALSE(FormatDiskFAT32(path, "KXSSD", kPort));
    if (c.line) {
      EXPECT_TRUE(rig.debug.Contains(c.line));
    }
  }
}

// Fails the one-sector write of one sector, and passes everything else to the station.
class FailOneSectorWrite final : public platform::DeviceIo {
 public:
  // Keeps a reference to the next device, which must outlive this object.
  FailOneSectorWrite(platform::DeviceIo& next, uint32_t lba) : next_(next), lba_(lba) {}
  platform::PassThroughResult Scsi(std::string_view path,
                                   const platform::ScsiCommand& command) override {
    const auto& cdb = command.cdb;
    // The clearing pass also writes this sector, but within a longer transfer, so the length test
    // lets it through and fails the label write.
    if (cdb[0] == 0x2A && Load32(Bytes{cdb[5], cdb[4], cdb[3], cdb[2]}, 0) == lba_ && cdb[8] == 1) {
      // The command is not passed on, so the drive keeps what the clearing pass left in the
      // sector.
      platform::PassThroughResult failed;
      failed.outcome = platform::CallOutcome::CallFailed;
      return failed;
    }
    return next_.Scsi(path, command);
  }
  platform::PassThroughResult Ata(std::string_view path, platform::AtaCommand& command) override {
    return next_.Ata(path, command);
  }

 private:
  platform::DeviceIo& next_;
  uint32_t lba_;
};

TEST_F(FormatTest, AFailedLabelWriteLeavesTheFormatDone) {
  const std::string path = PlugPartitioned(100 * kCylinder);
  const Fat32Sizes sizes = ComputeFat32Sizes(100 * kCylinder - 63, 8);
  const uint32_t root = 63 + 32 + 2 * sizes.fatSize;
  FailOneSectorWrite io(rig_.station, root);
  // Puts the wrapper in front of the station and names the rig's other backends again, so that
  // time, output and disk state stay those of the fixture. The scope is declared after `io` and so
  // ends before it.
  platform::ScopedPlatform scope(platform::Backends{.io = &io,
                                                    .clock = &rig_.clock,
                                                    .sleeper = &rig_.clock,
                                                    .debug = &rig_.debug,
                                                    .console = &rig_.console,
                                                    .disks = &rig_.disks});
  // The label is the last write of a format, and the file system is complete without it, so its
  // failure does not change the result.
  EXPECT_TRUE(FormatDiskFAT32(path, "KXSSD", kPort));
  EXPECT_EQ(Sector(root), Bytes(512, 0)) << "cleared, without the label";
  EXPECT_EQ(Load32(Sector(63), 36), sizes.fatSize);
}

TEST(ZeroSectors, AReadThatBringsNoDataFailsTheCheck) {
  // A read that reports success but leaves the buffer as it was must not pass as zeros.
  platform::TestPlatform test;
  platform::ScriptedDeviceIo io(&test.clock);
  platform::ScopedPlatform scope(test.With(&io));
  platform::ScriptedReply silent;  // GOOD, no data
  io.SetDefault(silent);
  // 200 sectors are one block of 128 and one of 72.
  EXPECT_EQ(zero_sectors_LBA("disk", 63, 512, 200), 0);
  // A count of zero returns 0 as well, the same value as a failed check.
  EXPECT_EQ(zero_sectors_LBA("disk", 63, 512, 0), 0);

  platform::ScriptedReply zeros;
  // 65,536 bytes fill the largest transfer of 128 sectors. As the default reply it answers both
  // the writes and the reads.
  zeros.dataIn = Bytes(65'536, 0);
  io.SetDefault(zeros);
  EXPECT_EQ(zero_sectors_LBA("disk", 63, 512, 200), 1);
}

TEST_F(FormatTest, WorkersFormatTheirOwnDrivesAtOnce) {
  // One worker per drive, each with its own layout, volume search and format.
  constexpr int kDrives = 4;
  std::vector<std::string> paths;
  // Ports 10 to 13 get drives of 200, 210, 220 and 230 cylinders. The sizes differ, so a worker
  // that formatted with another drive's figures would be found out below.
  for (int port = 10; port < 10 + kDrives; ++port)
    paths.push_back(rig_.Plug(port, (100 + 10 * uint64_t(port)) * kCylinder));
  rig_.disks.SetVolumePolls(3);
  // Ints and not bools, because vector<bool> packs its elements into shared words, and workers
  // writing neighbouring elements would race.
  std::vector<int> formatted(kDrives, 0);
  std::vector<std::thread> workers;
  for (int i = 0; i < kDrives; ++i)
    workers.emplace_back([&, i] {
      const int port = 10 + i;
      std::string letter;
      int tries = 0;
      // Leaves this drive's entry at 0, which the check after the join reports.
      if (CreateSinglePartition(paths[i], port) != 1) return;
      while (!GetDriveLetterOfDisk(paths[i], letter) && ++tries < 101)
        platform::TheSleeper().SleepMs(1'000);
      formatted[i] = FormatDiskFAT32(paths[i], "KXSSD", port) ? 1 : 0;
    });
  // The results and drives are read after this point, when no worker can still be writing.
  for (std::thread& w : workers) w.join();
  for (int i = 0; i < kDrives; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(formatted[i], 1);
    const uint32_t volume = static_cast<uint32_t>((100 + 10 * uint64_t(10 + i)) * kCylinder - 63);
    EXPECT_EQ(Load32(rig_.Drive(10 + i).ReadUserSectors(63, 1), 32),
              ComputeFat32Sizes(volume, 8).userAreaSize);
  }
}

TEST_F(FormatTest, TheVolumeLockKeepsOthersOff) {
  const std::string path = PlugPartitioned(100 * kCylinder);
  std::string letter;
  ASSERT_EQ(GetDriveLetterOfDisk(path, letter), 1);
  VolumeHandle volume = OpenVolumeByLetter(letter);
  ASSERT_NE(volume, nullptr);
  ASSERT_TRUE(LockVolume(volume));
  // A second handle to the same volume shows that the lock belongs to the first handle and shuts
  // out others, the formatter included, until it is released.
  VolumeHandle other = OpenVolumeByLetter(letter);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(LockVolume(other));
  EXPECT_FALSE(FormatDiskFAT32(path, "KXSSD", kPort)) << "the disk cannot be had exclusively";
  EXPECT_TRUE(UnlockVolume(volume));
  // The lock is already gone, so a second unlock reports failure.
  EXPECT_FALSE(UnlockVolume(volume));
  EXPECT_TRUE(LockVolume(other));
  EXPECT_TRUE(UnlockVolume(other));
  VolumeHandle none;
  EXPECT_FALSE(LockVolume(none));
  EXPECT_FALSE(UnlockVolume(none));
}

}  // namespace
}  // namespace kx
