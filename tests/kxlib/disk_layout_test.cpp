// Disk layout: the boot record template, both layout writers on simulated drives, the search for
// a drive's volume, opening volumes by kind, and the byte comparison.
#include "kxlib/disk_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "disk_test_support.h"

namespace kx {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::VolumeKind;
using testing::SimDiskStation;

constexpr int kPort = 4;
// Sectors per cylinder at 255 heads and 63 sectors per track: 16,065. Partitions here start at
// sector 63, one track in, and end on a cylinder boundary.
constexpr uint64_t kCylinder = 255 * 63;

// Low byte first, each byte widened before its shift so that the top one cannot run into a sign
// bit.
uint32_t Load32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

TEST(MbrTemplateTest, FixedBytesAndMessagesWhereTheBootCodeLooksForThem) {
  struct Row {
    const char* name;
    size_t offset;
    Bytes bytes;
  };
  // Appends the zero that ends a message, so a comparison also covers where the message stops.
  auto text = [](std::string_view s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
  };
  // The three messages must stay first and in this order, because the loop after the checks pairs
  // rows[i] with the offset byte at 437 + i. They lie back to back: 0x12C + 24 bytes = 0x144, + 31
  // = 0x163, + 25 = 380, where the zeros begin. 0x100 plus the stored 0x2C gives 0x12C.
  const Row rows[] = {
      {"first message", 0x12C, text("Invalid partition table")},
      {"second message", 0x144, text("Error loading operating system")},
      {"third message", 0x163, text("Missing operating system")},
      {"zeros after the code", 380, Bytes(57, 0)},
      {"message offset low bytes", 437, {0x2C, 0x44, 0x63}},
      {"disk signature", 440, {0x49, 0x2E, 0x73, 0xB1}},
      {"empty partition table", 444, Bytes(66, 0)},
      {"boot signature", 510, {0x55, 0xAA}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Bytes(MbrTemplate.begin() + static_cast<ptrdiff_t>(r.offset),
                    MbrTemplate.begin() + static_cast<ptrdiff_t>(r.offset + r.bytes.size())),
              r.bytes);
  }
  // Each message's offset low byte, as the code adds it to the moved sector's page (0x0700).
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(0x100 + MbrTemplate[437 + i], rows[i].offset);
  EXPECT_NE(MbrTemplate[0], 0) << "boot code begins the sector";
}

// The expected partition length is the whole cylinders of the capacity less the 63 sectors in
// front: 1,000 cylinders give 16,065,000 - 63 = 16,064,937.
struct LayoutCase {
  const char* name;
  uint64_t sectors;
  sim::FrontEndKind frontEnd;
  uint64_t partitionSectors;  // from sector 63
};

class LayoutWriterTest : public ::testing::Test {
 protected:
  // Sector 0 of the drive on kPort.
  Bytes Mbr() { return rig_.Drive(kPort).ReadUserSectors(0, 1); }
  SimDiskStation rig_;
};

TEST_F(LayoutWriterTest, CreateSinglePartitionEndsAtTheLastWholeCylinderOfTheCapacity) {
  // Sectors beyond the last whole cylinder stay unused. 3,928,176 sectors hold 244 whole cylinders
  // (3,919,860 sectors), and the remaining 8,316 are left out.
  const LayoutCase cases[] = {
      {"exactly 1,000 cylinders", 1000 * kCylinder, sim::FrontEndKind::SataBridge,
       1000 * kCylinder - 63},
      {"capacity between cylinders", 1000 * kCylinder + kCylinder - 1,
       sim::FrontEndKind::SataBridge, 1000 * kCylinder - 63},
      {"IDEMA 2 GB", 3'928'176, sim::FrontEndKind::SataBridge, 244 * kCylinder - 63},
      {"maker USB device", 1000 * kCylinder, sim::FrontEndKind::MakerUsb, 1000 * kCylinder - 63},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case plugs its drive into a rig of its own, so no partition or volume is left from the
    // case before.
    SimDiskStation rig;
    const std::string path = rig.Plug(kPort, c.sectors, c.frontEnd);
    // The 0xEE fill tells bytes that are kept from bytes that are cleared: the first 440 must
    // survive, while the signature and the three unused entries must become zero.
    rig.Drive(kPort).WriteUserSectors(0, Bytes(512, 0xEE));  // an old first sector
    ASSERT_EQ(CreateSinglePartition(path, kPort), 1);

    const Bytes mbr = rig.Drive(kPort).ReadUserSectors(0, 1);
    EXPECT_EQ(Bytes(mbr.begin(), mbr.begin() + 440), Bytes(440, 0xEE)) << "boot code stays";
    EXPECT_EQ(Load32(mbr, 440), 0u) << "signature as initialised";
    EXPECT_EQ(mbr[446], 0x00) << "not bootable";
    EXPECT_EQ(mbr[446 + 4], kPartitionTypeFat32);
    // Fields of the first 16-byte partition entry, which starts at 446: type at +4, first sector
    // at +8, sector count at +12, both numbers low byte first.
    EXPECT_EQ(Load32(mbr, 446 + 8), 63u);
    EXPECT_EQ(Load32(mbr, 446 + 12), c.partitionSectors);
    EXPECT_EQ(Bytes(mbr.begin() + 462, mbr.begin() + 510), Bytes(48, 0)) << "other entries";
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    // The host has re-read it: the volume is there and covers the partition.
    const auto volume = rig.disks.FirstPartition(path);
    ASSERT_TRUE(volume);
    auto handle =
        rig.disks.Open(*volume, platform::DiskAccess::ReadOnly, platform::DiskShare::Shared);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->SizeBytes(), c.partitionSectors * 512);
  }
}

TEST_F(LayoutWriterTest, WriteDefaultMbrWritesTheTemplateAndTakesTheCylindersOfTheGeometry) {
  const LayoutCase cases[] = {
      {"capacity between cylinders", 1000 * kCylinder + 5, sim::FrontEndKind::SataBridge,
       1000 * kCylinder - 63},
      {"maker USB device", 1000 * kCylinder, sim::FrontEndKind::MakerUsb, 1000 * kCylinder - 63},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimDiskStation rig;
    const std::string path = rig.Plug(kPort, c.sectors, c.frontEnd);
    ASSERT_EQ(WriteDefaultMBR(path), 1);
    const Bytes mbr = rig.Drive(kPort).ReadUserSectors(0, 1);
    // Unlike CreateSinglePartition, this replaces the boot code and the disk signature at 440: all
    // 446 bytes in front of the partition table come from the template.
    EXPECT_EQ(Bytes(mbr.begin(), mbr.begin() + 446),
              Bytes(MbrTemplate.begin(), MbrTemplate.begin() + 446));
    EXPECT_EQ(mbr[446], 0x00);
    EXPECT_EQ(mbr[446 + 4], kPartitionTypeFat32);
    EXPECT_EQ(Load32(mbr, 446 + 8), 63u);
    EXPECT_EQ(Load32(mbr, 446 + 12), c.partitionSectors);
    EXPECT_TRUE(rig.disks.FirstPartition(path));
  }
}

TEST_F(LayoutWriterTest, NoRoomOrNoDriveWritesNothing) {
  // One sector short of a cylinder leaves zero whole cylinders. Both writers must refuse before
  // touching sector 0, which the 0xEE fill confirms.
  const std::string path = rig_.Plug(kPort, kCylinder - 1);  // not one whole cylinder
  rig_.Drive(kPort).WriteUserSectors(0, Bytes(512, 0xEE));
  EXPECT_EQ(CreateSinglePartition(path, kPort), 0);
  EXPECT_EQ(WriteDefaultMBR(path), 0);
  EXPECT_EQ(Mbr(), Bytes(512, 0xEE));
  EXPECT_EQ(CreateSinglePartition("sim/usbstor/1-9", kPort), 0);
  EXPECT_EQ(WriteDefaultMBR("sim/usbstor/1-9"), 0);

  // A mounted old volume keeps the host from taking the new table.
  SimDiskStation rig;
  const std::string busy = rig.Plug(kPort, 100 * kCylinder);
  // The first layout has to succeed so that there is a volume to mount; the same call then fails
  // only because of the mount.
  ASSERT_EQ(CreateSinglePartition(busy, kPort), 1);
  rig.disks.Mount(busy, true);
  EXPECT_EQ(CreateSinglePartition(busy, kPort), 0);
}

TEST_F(LayoutWriterTest, TheDriveLetterIsTheVolumeOnceTheHostShowsIt) {
  const std::string path = rig_.Plug(kPort, 100 * kCylinder);
  // The output string must keep its old value when no volume is found.
  std::string letter = "unchanged";
  EXPECT_EQ(GetDriveLetterOfDisk(path, letter), 0) << "no partition yet";
  EXPECT_EQ(letter, "unchanged");

  // Makes the host show the new volume late: three lookups fail and the fourth succeeds, so tries
  // ends at 3. The limit of 10 keeps the loop from running forever if the volume never appears.
  rig_.disks.SetVolumePolls(3);
  ASSERT_EQ(CreateSinglePartition(path, kPort), 1);
  int tries = 0;
  while (GetDriveLetterOfDisk(path, letter) == 0 && tries < 10) ++tries;
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(letter, sim::HostDisks::VolumePath(path));

  rig_.disks.SetSystemDisk(path, true);
  EXPECT_EQ(GetDriveLetterOfDisk(path, letter), 0) << "never the system's own disk";
  // Undone before the next condition, so that each refusal below has a single cause.
  rig_.disks.SetSystemDisk(path, false);
  // The lookup matches a volume to its disk by device number, so a number one higher makes it
  // belong to another disk.
  rig_.disks.SetDeviceNumber(path, rig_.station.StorageNumber(path)->deviceNumber + 1);
  EXPECT_EQ(GetDriveLetterOfDisk(path, letter), 0) << "a volume of another disk";
  rig_.disks.SetDeviceNumber(path, std::nullopt);
  EXPECT_EQ(GetDriveLetterOfDisk(path, letter), 0) << "no number, no match";
  EXPECT_EQ(GetDriveLetterOfDisk("sim/usbstor/1-9", letter), 0);
}

TEST_F(LayoutWriterTest, VolumesOpenByKind) {
  const std::string path = rig_.Plug(kPort, 100 * kCylinder);
  ASSERT_EQ(CreateSinglePartition(path, kPort), 1);
  const std::string volume = sim::HostDisks::VolumePath(path);
  struct Case {
    VolumeKind kind;
    bool opens;
    bool writes;
  };
  // Removable and fixed volumes open for writing, a CD-ROM opens but refuses writes, and the other
  // kinds give no handle at all.
  const Case cases[] = {
      {VolumeKind::Removable, true, true}, {VolumeKind::Fixed, true, true},
      {VolumeKind::CdRom, true, false},    {VolumeKind::Remote, false, false},
      {VolumeKind::RamDisk, false, false}, {VolumeKind::Unknown, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    rig_.disks.SetVolumeKind(path, c.kind);
    VolumeHandle handle = OpenVolumeByLetter(volume);
    ASSERT_EQ(handle != nullptr, c.opens);
    if (!handle) continue;
    EXPECT_EQ(handle->Write(0, Bytes(512, 1)), c.writes);
    EXPECT_TRUE(CloseDeviceHandle(handle));
    // Closing also clears the caller's handle. Closing an empty handle, as at the end of this
    // test, returns false.
    EXPECT_EQ(handle, nullptr);
  }
  EXPECT_EQ(OpenVolumeByLetter("sim/usbstor/1-9p1"), nullptr);
  VolumeHandle none;
  EXPECT_FALSE(CloseDeviceHandle(none));
}

TEST(CompareBytesTest, OneWhenAnyOfTheFirstNBytesDiffer) {
  // The buffers differ only at index 2, so comparing 2 bytes gives 0 and comparing 3 gives 1. A
  // length of 5 is past the end of both and must report a difference rather than read on.
  const Bytes a = {1, 2, 3, 4}, b = {1, 2, 9, 4};
  struct Case {
    const char* name;
    size_t n;
    int expected;
  };
  const Case cases[] = {
      {"nothing compared", 0, 0},
      {"equal prefix", 2, 0},
      {"difference inside", 3, 1},
      {"longer than a buffer", 5, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareBytes(a, b, c.n), c.expected) << c.name;
  EXPECT_EQ(CompareBytes(a, a, 4), 0);
  EXPECT_EQ(CompareBytes({}, {}, 0), 0);
}

TEST(IsWindows2000Test, NeverOnThisPlatform) {
  EXPECT_FALSE(IsWindows2000());
}

}  // namespace
}  // namespace kx
