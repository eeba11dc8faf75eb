// Disk image copy and dump against a simulated drive: both image formats, chunks and records as
// the drive receives them, images that do not fit, the boot sector read, and dumps compared with
// the image by cmp, also one past 4 GiB into a sparse file.
#include "run/disk_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "run/run_records.h"
#include "run/testing/no_file_dialogs.h"
#include "run/testing/run_to_end.h"
#include "sim/host_disk.h"
#include "sim/sim_station.h"
#include "support/temp_dir.h"
#include "support/test_scale.h"

namespace kx {
namespace {

using Bytes = std::vector<uint8_t>;

// The generator is seeded, so the same size and seed give the same bytes again. The dump button
// test relies on this when it builds RandomBytes(512, 8) a second time to compare with the dump.
Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// The length is passed along with the pointer, so zero bytes in an image do not end the string.
std::string AsText(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Low byte first: 2048 (0x800) is stored as 00 08 00 00. There is no bounds check, so at + 3 must
// lie inside b.
void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A record image: each record's data is a fill byte, its LBA and the mark.
Bytes RecordImage(const std::vector<uint32_t>& lbas, size_t tail = 0) {
  Bytes image;
  for (size_t r = 0; r < lbas.size(); ++r) {
    // The whole record is filled first and the fields are set over it, so this order must stay.
    // Record 0 is filled with 0x40, record 2 with 0x42, which lets a test tell from the drive's
    // sectors which record landed there.
    Bytes record(kImageRecordBytes, static_cast<uint8_t>(0x40 + r));
    PutLe32(record, kImageRecordLba, lbas[r]);
    // These bytes lie behind the 16,384 data bytes (32 sectors), as do the LBA and the mark, so
    // none of them may show up in the sectors written.
    record[16'388] = 0xAA;
    record[16'389] = 0xBB;
    record[kImageRecordMark] = 'N';
    record[kImageRecordMark + 1] = 'T';
    image.insert(image.end(), record.begin(), record.end());
  }
  // The tail is shorter than a record when the caller passes a small count, and such a remainder
  // must not cause a transfer.
  image.insert(image.end(), tail, 0x77);
  return image;
}

// The defaulted comparison lets a test compare whole lists, so the number of transfers and their
// order count as well as their ranges.
struct Rw10 {
  char kind;
  uint32_t lba;
  uint16_t sectors;
  bool operator==(const Rw10&) const = default;
};

class DiskImageTest : public ::testing::Test {
 protected:
  DiskImageTest() {
    hub = station.AddRootHub(2);
    // 4,194,304 sectors of 512 bytes are 2 GiB. Tests that need another size call Plug again.
    Plug(4'194'304);
  }
  // Replaces whatever is in port 1 and renews both drive and path, so a test must not go on using
  // a pointer or path it copied before the call.
  void Plug(uint64_t sectors) {
    station.Unplug(hub, 1);
    sim::SimDriveConfig config;
    config.userSectors = sectors;
    drive = station.Plug(hub, 1, config);
    path = station.DevicePath(hub, 1);
  }
  // Rebuilds the reads and writes from the logged command blocks, oldest first and since the last
  // ClearLog. A command that failed is in the list too, which FailedCopies depends on.
  std::vector<Rw10> Transfers() const {
    std::vector<Rw10> out;
    for (const auto& c : drive->LoggedCalls()) {
      if (c.cdb.size() != 10 || (c.cdb[0] != 0x28 && c.cdb[0] != 0x2A)) continue;
      // LBA and sector count are big-endian in the command block: bytes 2..5 of 00 00 08 00 give
      // 2048. The bytes are widened before the shift because a byte of 0x80 or more, shifted by 24
      // as an int, would reach the sign bit.
      out.push_back(
          {c.cdb[0] == 0x2A ? 'W' : 'R',
           uint32_t{c.cdb[2]} << 24 | uint32_t{c.cdb[3]} << 16 | uint32_t{c.cdb[4]} << 8 | c.cdb[5],
           uint16_t(c.cdb[7] << 8 | c.cdb[8])});
    }
    return out;
  }

  // The station's drives, also as the host's disks.
  platform::Backends Backends(platform::DeviceIo* io) {
    // Starts from the test platform's backends and replaces the command, USB and disk parts.
    // Station and host stand for the same drives, so one path works for both.
    platform::Backends b = platform.With(io);
    b.usb = &station;
    b.disks = &host;
    return b;
  }

  ScopedStation st;
  platform::TestPlatform platform;
  sim::SimStation station;
  sim::HostDisks host{station};
  // Must be declared after platform, station and host: its initializer uses all three, and it is
  // destroyed before them, so the installed backends do not outlive what they point to.
  platform::ScopedPlatform scope{Backends(&station)};
  testing::TempDir dir{"disk_image"};
  sim::HubId hub = 0;
  std::shared_ptr<sim::SimDrive> drive;
  std::string path;
};

// 100,000 bytes fill one chunk of 65,536 and leave 34,464 for the second, which is padded with
// 31,072 zeros. Both writes therefore cover 128 sectors.
TEST_F(DiskImageTest, RawImageIsWrittenInPaddedChunksAndDumpsBackByteForByte) {
  const Bytes image = RandomBytes(100'000, 1);
  const std::string file = dir.Write("raw.img", AsText(image));
  ASSERT_EQ(FlushGhostImg(path, file), 1);
  EXPECT_EQ(Transfers(), (std::vector<Rw10>{{'W', 0, 128}, {'W', 128, 128}}));
  const Bytes written = drive->ReadUserSectors(0, 256);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), written.begin()));
  EXPECT_TRUE(
      std::all_of(written.begin() + 100'000, written.end(), [](uint8_t b) { return b == 0; }));

  const std::string dump = dir.File("dump.img");
  // The last argument is the dump's size in MB, so the file is 1 MiB however short the image
  // written before was.
  ASSERT_EQ(ReadGhostImg(path, dump, 1), 1);
  EXPECT_EQ(std::filesystem::file_size(dump), kMiB);
  EXPECT_EQ(std::system(("cmp -s -n 100000 " + file + " " + dump).c_str()), 0);
  // std::system returns a wait status, which holds the exit code in its second byte: cmp's exit
  // code 1 for files that differ arrives as 1 * 256.
  EXPECT_EQ(std::system(("cmp -s " + file + " " + dump).c_str()), 256)  // cmp: EOF on the image
      << "the dump goes on past the image";
  // A whole-chunk image and its dump are identical files.
  const Bytes whole = RandomBytes(kMiB, 2);
  // 1 MiB is exactly 16 chunks, so nothing is padded and image and dump can be compared without a
  // length limit.
  const std::string wholeFile = dir.Write("whole.img", AsText(whole));
  ASSERT_EQ(FlushGhostImg(path, wholeFile), 1);
  ASSERT_EQ(ReadGhostImg(path, dump, 1), 1);
  EXPECT_EQ(std::system(("cmp -s " + wholeFile + " " + dump).c_str()), 0);
}

TEST_F(DiskImageTest, RecordImagesPutEachRecordAtItsLba) {
  // The LBAs are deliberately out of order: the expected transfers follow the order of the records
  // in the image, not that of the sectors.
  const Bytes image = RecordImage({2048, 63, 100'000}, 100);  // 3 records and a short tail
  const std::string file = dir.Write("records.img", AsText(image));
  ASSERT_EQ(FlushGhostImg(path, file), 1);
  EXPECT_EQ(Transfers(), (std::vector<Rw10>{{'W', 2048, 32}, {'W', 63, 32}, {'W', 100'000, 32}}));
  for (uint32_t r = 0; r < 3; ++r) {
    const uint32_t lba = r == 0 ? 2048 : r == 1 ? 63 : 100'000;
    const Bytes data = drive->ReadUserSectors(lba, 32);
    EXPECT_TRUE(std::all_of(data.begin(), data.end(), [&](uint8_t b) { return b == 0x40 + r; }))
        << "record " << r;
  }
  EXPECT_EQ(FlushGhostNTFSImg(path, file), 1);

  // A raw image whose bytes 16,390..16,391 happen to be "NT" is taken for a record image.
  Bytes raw = RandomBytes(40'000, 3);
  // Random bytes here would most likely name sectors past the drive's end, and the image would be
  // refused, so both records get an LBA that fits.
  PutLe32(raw, kImageRecordLba, 500);
  PutLe32(raw, kImageRecordBytes + kImageRecordLba, 600);  // two whole records in 40,000 bytes
  // Just the first record gets the mark, yet the second is expected on the drive as well: the
  // first record's mark decides the format for the whole image.
  raw[kImageRecordMark] = 'N';
  raw[kImageRecordMark + 1] = 'T';
  drive->ClearLog();
  ASSERT_EQ(FlushGhostImg(path, dir.Write("looks_like_records.img", AsText(raw))), 1);
  EXPECT_EQ(Transfers(), (std::vector<Rw10>{{'W', 500, 32}, {'W', 600, 32}}));
}

TEST_F(DiskImageTest, ImagesThatDoNotFitAreRefusedBeforeTheFirstWrite) {
  Plug(1'000);
  struct Case {
    const char* name;
    Bytes image;
  };
  // With 1,000 sectors, the raw image's 897 sectors of data would fit, but its padded 8 chunks do
  // not. A record at 969 ends at 969 + 32 = 1,001. The last LBA plus 32 wraps to 16 in 32 bits, so
  // a 32-bit sum would let it pass.
  const Case cases[] = {
      {"raw, 8 chunks = 1,024 sectors", RandomBytes(7 * kImageChunkBytes + 1, 4)},
      {"record at the last sectors", RecordImage({0, 969})},
      {"record past 32 bits", RecordImage({0, 0xFFFFFFF0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive->ClearLog();
    EXPECT_EQ(FlushGhostImg(path, dir.Write("big.img", AsText(c.image))), 0);
    // In both record cases the first record, at sector 0, would fit. An empty list shows that the
    // whole image is checked before any of it is written.
    EXPECT_TRUE(Transfers().empty());
  }
  // Exactly the drive's end fits.
  EXPECT_EQ(FlushGhostImg(path, dir.Write("edge.img", AsText(RecordImage({968})))), 1);
}

TEST_F(DiskImageTest, FailedCopies) {
  EXPECT_EQ(FlushGhostImg(path, dir.File("missing.img")), 0);
  EXPECT_EQ(FlushGhostImg(path, dir.Write("empty.img", "")), 0);
  std::filesystem::create_directory(dir.File("folder.img"));
  EXPECT_EQ(FlushGhostImg(path, dir.File("folder.img")), 0);
  EXPECT_TRUE(Transfers().empty());

  // A failed raw write ends the copy; so does a failed record write.
  drive->AddUserAreaFault({sim::UserAreaFaultKind::WriteError, 200, 0, 0, 1});
  EXPECT_EQ(FlushGhostImg(path, dir.Write("raw.img", AsText(RandomBytes(5 * kImageChunkBytes, 5)))),
            0);
  EXPECT_EQ(Transfers().back(), (Rw10{'W', 128, 128}));
  // Sector 70 lies in the second record (63..94). Two transfers in the log mean that the record at
  // 4096 was not tried.
  drive->AddUserAreaFault({sim::UserAreaFaultKind::WriteError, 70, 0, 0, 1});
  drive->ClearLog();
  EXPECT_EQ(FlushGhostImg(path, dir.Write("rec.img", AsText(RecordImage({0, 63, 4096})))), 0);
  EXPECT_EQ(Transfers().size(), 2u);
}

TEST_F(DiskImageTest, BootSectorIsReadFromSector0OrAfterAMasterBootRecordFrom63) {
  Bytes sector(512, 0);
  sector[0] = 0xEB;
  // This puts the data on the simulated drive without a logged transfer, so the lists below hold
  // just the reads that CheckImgPattern sent.
  drive->WriteUserSectors(0, sector);
  EXPECT_TRUE(CheckImgPattern(path));
  EXPECT_EQ(Transfers(), (std::vector<Rw10>{{'R', 0, 128}}));

  sector[0] = 0x33;  // a master boot record's code
  drive->WriteUserSectors(0, sector);
  drive->ClearLog();
  EXPECT_TRUE(CheckImgPattern(path));  // whatever sector 63 holds
  EXPECT_EQ(Transfers(), (std::vector<Rw10>{{'R', 0, 128}, {'R', 63, 128}}));

  // Sector 100 is far from the boot sector but inside the 128-sector read that starts at 0, so the
  // whole read fails and with it the check.
  drive->AddUserAreaFault({sim::UserAreaFaultKind::ReadError, 100, 0, 0, 1});
  EXPECT_FALSE(CheckImgPattern(path));
  station.Unplug(hub, 1);
  EXPECT_FALSE(CheckImgPattern(path));
}

TEST_F(DiskImageTest, ADumpPast4GiBIsWholeAndSparse) {
  // At full size a 4,200 MB dump of a 4.3 GiB drive with data past 4 GiB (8,388,608 sectors);
  // instrumented builds dump a fraction of it.
  const auto sizeMB = static_cast<uint32_t>(testing::Scaled(4200, 64));
  // At full size this is 4,200 * 2,048 + 398,400 = 9,000,000 sectors, so the drive goes on past
  // the end of the dump.
  Plug(uint64_t{sizeMB} * 2048 + 398'400);
  const Bytes low = RandomBytes(4096, 6);
  const Bytes high = RandomBytes(4096, 7);
  // 2,000 sectors per MB instead of 2,048 keep the data inside the dump at any scale. At 4,200 MB
  // it starts at sector 8,400,000, beyond the 8,388,608 sectors of 4 GiB.
  const uint64_t highSector = uint64_t{sizeMB} * 2000;
  drive->WriteUserSectors(0, low);
  drive->WriteUserSectors(highSector, high);
  drive->SetLogEnabled(false);

  const std::string dump = dir.File("big_dump.img");
  ASSERT_EQ(ReadGhostImg(path, dump, sizeMB), 1);
  // The product has to be 64 bits wide: 4,200 MiB are 4,404,019,200 bytes, more than a uint32_t
  // holds.
  EXPECT_EQ(std::filesystem::file_size(dump), uint64_t{sizeMB} * kMiB);
  const std::string lowFile = dir.Write("low.bin", AsText(low));
  const std::string highFile = dir.Write("high.bin", AsText(high));
  EXPECT_EQ(std::system(("cmp -s -n 4096 " + lowFile + " " + dump).c_str()), 0);
  // The two numbers after the file names are the bytes cmp skips in each file: none in the small
  // one, and 4,300,800,000 in the dump at full size.
  EXPECT_EQ(std::system(("cmp -s -n 4096 " + highFile + " " + dump + " 0 " +
                         std::to_string(highSector * 512))
                            .c_str()),
            0);
  // The word struct is needed because a function is also called stat. The local st hides the
  // fixture's station here.
  struct stat st {};
  ASSERT_EQ(::stat(dump.c_str(), &st), 0);
  // st_blocks counts units of 512 bytes. Two pieces of 4,096 bytes hold data, and the limit leaves
  // room for the whole chunks around them.
  EXPECT_LT(uint64_t(st.st_blocks) * 512, 4 * kMiB) << "zero chunks are holes";
}

TEST_F(DiskImageTest, AFailedDumpLeavesTheOldImageAlone) {
  const std::string dump = dir.Write("keep.img", "the image of yesterday");
  // Sector 300 is inside the 2,048 sectors of a 1 MB dump but not at its start, so the dump fails
  // after it has begun.
  drive->AddUserAreaFault({sim::UserAreaFaultKind::ReadError, 300, 0, 0, 1});
  EXPECT_EQ(ReadGhostImg(path, dump, 1), 0);
  EXPECT_EQ(testing::TempDir::Read(dump), "the image of yesterday");
  EXPECT_EQ(ReadGhostImg(path, dump, 0), 0);
  EXPECT_EQ(testing::TempDir::Read(dump), "the image of yesterday");
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    ++files;
  EXPECT_EQ(files, 1u) << "no temporary file left behind";
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// The drive as one of the host's disks: partitioned, with a volume the host may mount.
class DiskImageVolumeTest : public DiskImageTest {
 protected:
  // An ASSERT in a helper returns from the helper alone. After a failure here volume stays empty
  // and the calling test still runs on.
  void Partition() {
    auto disk = host.Open(path, platform::DiskAccess::ReadWrite, platform::DiskShare::Shared);
    ASSERT_NE(disk, nullptr);
    platform::MbrLayout layout;
    layout.signature = 0x12345678;
    // Start and length are given in bytes. The partition begins at sector 63 and ends at
    // 4,000,063, inside the drive's 4,194,304 sectors.
    layout.partitions[0] = {63 * 512, uint64_t{4'000'000} * 512, 0x0B, false};
    ASSERT_TRUE(disk->SetLayout(layout));
    volume = sim::HostDisks::VolumePath(path);
  }

  // Notes, at the first WRITE(10), whether the volume could be claimed by someone else then.
  class NotingIo final : public platform::DeviceIo {
   public:
    explicit NotingIo(DiskImageVolumeTest& test) : test_(test) {}
    platform::PassThroughResult Scsi(std::string_view p, const platform::ScsiCommand& c) override {
      // The probe runs once per reset and not before Partition has set volume. The handle it opens
      // is a temporary, gone at the end of the statement, so the probe does not itself keep the
      // volume claimed during the writes.
      if (c.cdb[0] == 0x2A && !claimable && !test_.volume.empty())
        claimable = test_.host.Open(test_.volume, platform::DiskAccess::ReadWrite,
                                    platform::DiskShare::Exclusive) != nullptr;
      return test_.station.Scsi(p, c);
    }
    platform::PassThroughResult Ata(std::string_view p, platform::AtaCommand& c) override {
      return test_.station.Ata(p, c);
    }
    // Empty means that no write was probed, which is why the test compares with false: an empty
    // optional is not equal to false, so a copy that wrote nothing fails the check too.
    std::optional<bool> claimable;

   private:
    DiskImageVolumeTest& test_;
  };

  NotingIo notingIo{*this};
  // Installed over the fixture's own scope and removed before it. It must follow notingIo, whose
  // address it hands to the backends.
  platform::ScopedPlatform noting{Backends(&notingIo)};
  std::string volume;
};

TEST_F(DiskImageVolumeTest, RecordImagesAreWrittenWhileTheVolumeIsLocked) {
  const std::string file = dir.Write("records.img", AsText(RecordImage({2048, 4096})));
  // No volume yet: written without a lock.
  ASSERT_EQ(FlushGhostImg(path, file), 1);

  Partition();
  notingIo.claimable.reset();
  ASSERT_EQ(FlushGhostImg(path, file), 1);
  EXPECT_EQ(notingIo.claimable, false) << "the volume was locked during the writes";
  EXPECT_NE(host.Open(volume, platform::DiskAccess::ReadWrite, platform::DiskShare::Exclusive),
            nullptr)
      << "and released after them";

  // A volume the host has mounted cannot be locked: nothing is written.
  host.Mount(path, true);
  drive->ClearLog();
  EXPECT_EQ(FlushGhostImg(path, file), 0);
  EXPECT_TRUE(Transfers().empty());
}

TEST_F(DiskImageVolumeTest, UsedSpaceAndDumpSize) {
  Partition();
  EXPECT_EQ(UsedSpaceMB(""), 1u);
  EXPECT_EQ(UsedSpaceMB(volume), 1u) << "not mounted: unknown, counted as none";
  host.Mount(path, true);
  // Total and free space: 100 MiB less 90 MiB - 1 leaves 10 MiB and one byte in use.
  host.SetVolumeSpace(path, platform::VolumeSpace{100 * kMiB, 90 * kMiB - 1});
  EXPECT_EQ(UsedSpaceMB(volume), 11u);  // 10 MB and a byte, rounded down, plus 1
  // More free than total space would wrap around in an unsigned subtraction. It has to count as
  // nothing used, which leaves the 1 that is added.
  host.SetVolumeSpace(path, platform::VolumeSpace{kMiB, 2 * kMiB});
  EXPECT_EQ(UsedSpaceMB(volume), 1u);

  Bytes boot(512, 0);
  boot[36] = 15'252 & 0xFF;  // FAT32: the FAT size's low half
  boot[37] = 15'252 >> 8;
  EXPECT_EQ(DumpSizeMB(boot, 11), 25u);  // (30,504 + 95) / 2,048 = 14, plus 11
  // With this name at byte 3 the size comes from bytes 88 and 89: (8,192 + 95) / 2,048 = 4, plus 1
  // is 5. Bytes 36 and 37 still hold 15,252, which would give 15, so the wrong field would be
  // noticed.
  std::memcpy(&boot[3], "EXFAT   ", 8);
  boot[88] = 0x00;
  boot[89] = 0x10;  // 4,096
  EXPECT_EQ(DumpSizeMB(boot, 1), (2u * 4096 + 95) / 2048 + 1);
}

// The operator: the input query noted with its default text and answered by `answer`.
class FakeDialogs final : public testing::NoFileDialogs {
 public:
  std::optional<std::string> Input(std::string_view caption, std::string_view prompt,
                                   std::string_view defaultText, bool) override {
    asked = std::string(caption) + "|" + std::string(prompt) + "|" + std::string(defaultText);
    return answer;
  }
  Answer Ask(std::string_view text, std::string_view, Icon, Buttons) override {
    messages.emplace_back(text);
    return Answer::Ok;
  }
  // Empty until a test sets it, and an empty answer is what the operator's cancel looks like.
  std::optional<std::string> answer;
  std::string asked;
  std::vector<std::string> messages;
};

TEST_F(DiskImageVolumeTest, DumpButtonDumpsTheFirstPresentDrivesUsedPart) {
  ScopedRunRecords run;
  FakeDialogs dialogs;
  testing::RunToEnd(GenImageBnClick(dialogs));
  EXPECT_EQ(dialogs.asked, "Image Path|Please Input Path of Dump Image|c:\\KXSSD.img");
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Dump Image Fail"});  // cancelled

  dialogs.messages.clear();
  dialogs.answer = dir.File("dump.img");
  // Ports are counted but none is marked present. The click then ends without any message, unlike
  // the cancelled one above.
  run->HubPortCount = 8;
  testing::RunToEnd(GenImageBnClick(dialogs));  // no drive present
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_FALSE(std::filesystem::exists(*dialogs.answer));

  // Port 2 holds the drive: a master boot record, the FAT32 boot sector at 63, 10 MB used.
  run->PortStatusTable[2].Present = 1;
  st->SetRoute(2, {path});
  Partition();
  Bytes boot(512, 0);
  boot[0] = 0xEB;
  boot[36] = 15'252 & 0xFF;
  boot[37] = 15'252 >> 8;
  drive->WriteUserSectors(63, boot);
  // Sector 49,152 is at 24 MiB, in the last of the 25 MB. A dump of just the 11 MB in use would
  // miss it.
  drive->WriteUserSectors(24 * 2048, RandomBytes(512, 8));  // inside the 25 MB dumped
  host.Mount(path, true);
  host.SetVolumeSpace(path, platform::VolumeSpace{100 * kMiB, 90 * kMiB});
  testing::RunToEnd(GenImageBnClick(dialogs));
  // The message names the 11 MB of used space, while the file has 14 MB more, the part DumpSizeMB
  // derives from the boot sector.
  EXPECT_EQ(dialogs.messages,
            std::vector<std::string>{"Dump 11MB image to " + *dialogs.answer + " successfully"});
  EXPECT_EQ(std::filesystem::file_size(*dialogs.answer), 25 * kMiB);
  EXPECT_EQ(run->PortStatusTable[2].DriveLetter, volume);
  const std::string dumped = testing::TempDir::Read(*dialogs.answer);
  EXPECT_EQ(dumped.substr(63 * 512, 512), AsText(boot));
  EXPECT_EQ(dumped.substr(24 * kMiB, 512), AsText(RandomBytes(512, 8)));

  // An unreadable boot sector.
  dialogs.messages.clear();
  drive->AddUserAreaFault({sim::UserAreaFaultKind::ReadError, 0, 0, 0, 1});
  testing::RunToEnd(GenImageBnClick(dialogs));
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Dump Image Fail"});
}

}  // namespace
}  // namespace kx
