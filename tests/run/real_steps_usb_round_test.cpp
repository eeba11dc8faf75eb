// Rounds with the station's own steps on the maker's own USB devices, which the station reaches
// on the USB command path (the vendor packets are the command blocks): a round of such drives
// with every item that applies to them, their disk items, and a round that mixes one of them with
// a drive behind a bridge.
//
// The product: a USB drive of 240 GB (IDEMA) whose download writes the USB image with the
// product's USB identity. Such a drive has no IDENTIFY data: its model is what its INQUIRY names
// (vendor identification, then product identification), its firmware revision the product
// revision level of its own firmware, and its vendor name, product name and serial number those
// of the downloaded USB image. The standard ATA commands never reach it: the maximum LBA (13)
// leaves it as it is, the temperature (16) reads as 0 degrees without a SMART read.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "run/log_rows.h"
#include "run/real_steps_rig.h"

namespace kx {
namespace {

using testing::ItemField;
using testing::kResultField;
using testing::kSerialField;
using testing::Rows;
using testing::StationRig;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSectors240GB = 468'862'128;

// The product's USB identity. The model is the INQUIRY text that the vendor and product names
// make (8 and 16 characters, blank-padded); a drive behind a bridge gets it as its model number.
constexpr char kVendorName[] = "KXSTAT";
constexpr char kProductName[] = "KX STATION USB";
constexpr char kModel[] = "KXSTAT  KX STATION USB";
constexpr char kFirmware[] = "1.00";  // what the drives' own firmware reports
constexpr char kManufacturer[] = "Kestrix Station";
constexpr char kVendorId[] = "3A5D";
constexpr char kProductId[] = "0702";

// The items of the round on maker's USB devices; the erase (6) runs too. Off: the PPID write and
// check (12, 31), which have no form on the USB command path; the disk items and the percentage
// test (25, a tenth of the drive), which have a round of their own on small drives.
constexpr int kUsbItems[] = {1,  2,  3,  4,  5,  7,  8,  9,  10, 11, 13,
                             16, 17, 18, 19, 20, 21, 22, 23, 24, 29, 30};
// The mixed round: the same without the vendor and product name checks (19, 20), which a drive
// behind a bridge passes only when the product has no such names.
constexpr int kMixedItems[] = {1,  2,  3,  4,  5,  7,  8,  9,  10, 11,
                               13, 16, 17, 18, 21, 22, 23, 24, 29, 30};

std::string Trimmed(const std::string& text) {
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

void MakerUsb(sim::SimDriveConfig& config) {
  config.frontEnd = sim::FrontEndKind::MakerUsb;
}

// The items enabled and counted: exactly these.
void EnableItems(StationRig& rig, std::span<const int> items) {
  SettingBlockRecord& s = rig.Settings();
  std::fill(std::begin(s.TestItemEnable), std::end(s.TestItemEnable), 0u);
  for (int id : items) s.TestItemEnable[static_cast<size_t>(id)] = 1;
  s.TestItemEnable[6] = 1;  // the erase
  s.CheckedItemCount = static_cast<uint32_t>(items.size()) + 1;
}

// The operator's settings of the product; the download writes the USB image (and, for a round
// with drives behind a bridge, the SATA image before it).
void SetProduct(StationRig& rig, bool sataImageToo) {
  SettingBlockRecord& s = rig.Settings();
  s.ModelNum = kModel;
  s.FirmwareVer = kFirmware;
  s.VendorName = kVendorName;
  s.ProductName = kProductName;
  s.ManufStr = kManufacturer;
  s.ProdStr = kProductName;
  s.VendorID = kVendorId;
  s.ProductID = kProductId;
  s.OUI = "0A1B2C";
  s.SNLength = 12;  // both images need serial numbers of 12 characters at least
  s.SetMaxLBAValue = kSectors240GB;
  s.IDEMACapacity = 240;
  s.LBACapacity = kSectors240GB;
  s.CheckMaxTemperatureValue = 70;
  s.SnCheckPattern = 1;
  s.SnCheckValue = "KX";
  s.SnCheckMask = "##";
  rig.Console().Controls.SataBinChk = sataImageToo;
  rig.Console().Controls.UsbBinChk = true;
  rig.Records().APGlobal.UsbBinName = "SYS_TEST_U.bin";  // the rig's stand-in USB image
}

// The round's rows from `firstRow` on, one per drive: every item passed.
std::vector<std::vector<std::string>> ExpectEveryDrivePassed(StationRig& rig,
                                                             std::span<const int> items,
                                                             size_t firstRow = 0) {
  EXPECT_EQ(rig.Window().messages, std::vector<std::string>{});
  auto rows = Rows(rig.LogText());
  EXPECT_EQ(rows.size(), firstRow + static_cast<size_t>(rig.Drives()));
  rows.erase(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(std::min(firstRow, rows.size())));
  rows.resize(static_cast<size_t>(rig.Drives()));
  for (int port = 0; port < rig.Drives(); ++port) {
    SCOPED_TRACE(port);
    EXPECT_EQ(rig.Record(port).FinalResult, RunPass) << rig.Record(port).ErrorCode;
    auto& row = rows[static_cast<size_t>(port)];
    row.resize(std::max(row.size(), kResultField + 1));
    for (int id : items) EXPECT_EQ(row[ItemField(id)], "Pass") << "item " << id;
    EXPECT_EQ(row[kResultField], "Pass");
  }
  return rows;
}

// What a maker's USB device answers of itself, asked directly: INQUIRY's texts and the USB
// identity of its controller's configuration (the header page of the image it booted).
struct UsbAnswer {
  std::string vendor, product, revision;  // INQUIRY, blank-padded
  uint16_t vendorId = 0, productId = 0;
  std::string manufacturer, serial;  // string descriptors
};

UsbAnswer AskUsbDrive(sim::SimDrive& drive) {
  Bytes inquiry(40);
  platform::ScsiCommand command;
  const Bytes cdb = {0x12, 0, 0, 0, 40, 0};
  command.cdb = cdb;
  command.data = platform::DataPhase::In(inquiry);
  EXPECT_TRUE(drive.Scsi(command).Good());
  Bytes config(4096);
  EXPECT_TRUE(drive.WithState(
      [&](sim::SimDriveState& d) { return d.controller.ReadMemory(3, 0, config); }));
  const auto descriptor = [&](size_t at) {
    std::string text;
    for (size_t k = 0; 2 + 2 * k < config[at]; ++k)
      text += static_cast<char>(config[at + 2 + 2 * k]);
    return text;
  };
  return {std::string(inquiry.begin() + 8, inquiry.begin() + 16),
          std::string(inquiry.begin() + 16, inquiry.begin() + 32),
          std::string(inquiry.begin() + 32, inquiry.begin() + 36),
          static_cast<uint16_t>(config[100] | config[101] << 8),
          static_cast<uint16_t>(config[102] | config[103] << 8),
          descriptor(158),
          descriptor(242)};
}

// The drive on `port` answers the serial number the round handed it (`serial`) and the product's
// USB identity.
void ExpectUsbDriveAnswersTheProduct(StationRig& rig, int port, const std::string& serial) {
  SCOPED_TRACE(port);
  EXPECT_EQ(rig.Record(port).SerialNumber, serial + std::string(20 - serial.size(), ' '));
  const UsbAnswer answer = AskUsbDrive(rig.Drive(port));
  EXPECT_EQ(answer.vendor, "KXSTAT  ");
  EXPECT_EQ(answer.product, "KX STATION USB  ");
  EXPECT_EQ(Trimmed(answer.vendor + answer.product), kModel);
  EXPECT_EQ(answer.revision, kFirmware);
  EXPECT_EQ(answer.vendorId, 0x3A5D);
  EXPECT_EQ(answer.productId, 0x0702);
  EXPECT_EQ(answer.manufacturer, kManufacturer);
  EXPECT_EQ(answer.serial, serial);
}

// The calls a drive received that carried a standard ATA command: an ATA PASS-THROUGH block
// other than the vendor-marked read (LBA mid and high 34 12) of the wait for leaving loader mode,
// which the station sends on every kind of port.
size_t StandardAtaCalls(sim::SimDrive& drive) {
  const auto calls = drive.LoggedCalls();
  return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](const auto& call) {
    const bool loaderExitRead =
        call.cdb.size() == 12 && call.cdb[0] == 0xA1 && call.cdb[6] == 0x34 && call.cdb[7] == 0x12;
    return !call.cdb.empty() && (call.cdb[0] == 0xA1 || call.cdb[0] == 0x85) && !loaderExitRead;
  }));
}

class RealStepsUsbRoundTest : public ::testing::Test {
 protected:
  RealStepsUsbRoundTest() {
    EnableItems(rig, kUsbItems);
    SetProduct(rig, false);
  }

  testing::RealStepsRig real{kUsbItems, 2, "real_usb_round", [](StationRig::Options& o) {
                               o.userSectors = kSectors240GB;
                               o.driveConfig = [](sim::SimDriveConfig& config) {
                                 testing::SetSampleDriveFlash(config);
                                 MakerUsb(config);
                               };
                             }};
  StationRig& rig = *real;
};

TEST_F(RealStepsUsbRoundTest, EveryItemThatAppliesPassesOnTheUsbCommandPath) {
  for (int port = 0; port < 2; ++port) rig.Drive(port).SetLogEnabled(true);
  rig.Start();
  const auto rows = ExpectEveryDrivePassed(rig, kUsbItems);
  for (int port = 0; port < 2; ++port) {
    SCOPED_TRACE(port);
    EXPECT_EQ(TheStation().Route(port)->UsbCmdPath, 1);
    EXPECT_EQ(rows[static_cast<size_t>(port)][kSerialField],
              "KX000000000" + std::to_string(port + 1) + std::string(8, ' '));
    ExpectUsbDriveAnswersTheProduct(rig, port, "KX000000000" + std::to_string(port + 1));
    EXPECT_EQ(rig.Record(port).Temperature, 0);  // no SMART read on this path
    sim::SimDrive& drive = rig.Drive(port);
    EXPECT_EQ(drive.WithState([](sim::SimDriveState& d) { return d.userArea.SectorCount(); }),
              kSectors240GB);
    EXPECT_EQ(StandardAtaCalls(drive), 0u);
  }
  EXPECT_EQ(rig.Settings().SerialNum, "KX0000000003");
}

// The vendor and product names the items check are those the download wrote: a drive whose
// image carries other names (here a round that downloads nothing over the factory image's)
// fails them.
TEST_F(RealStepsUsbRoundTest, TheNameChecksFindTheNamesOfTheDownloadedImage) {
  rig.Start();
  ExpectEveryDrivePassed(rig, kUsbItems);
  // A new product name; the drives keep the image of the first round.
  rig.Settings().ProductName = "KX OTHER USB";
  constexpr int kNamesOnly[] = {1, 19, 20};
  EnableItems(rig, kNamesOnly);
  rig.Start();
  const auto rows = Rows(rig.LogText());
  ASSERT_EQ(rows.size(), 4u);
  for (size_t row = 2; row < 4; ++row) {
    EXPECT_EQ(rows[row][ItemField(19)], "Pass");
    EXPECT_EQ(rows[row][ItemField(20)], "Fail");
    EXPECT_EQ(rows[row][kResultField], "Q03");
  }
}

// One drive behind a bridge (port 0) and one maker's USB device (port 1) in one round: each
// boots the image of its own interface from the two the download writes, so the flash has the
// 128 pages per block that two images need.
class RealStepsMixedRoundTest : public ::testing::Test {
 protected:
  static void Flash(sim::SimDriveConfig& config) {
    testing::SetSampleDriveFlash(config);
    config.flash.pagesPerBlock = 128;
  }

  RealStepsMixedRoundTest() {
    FlashParamRecord& flash = rig.TheRigStation().FlashParam;
    flash.PagesPerBlock = 128;
    flash.InfoWord = 0x0009;  // 8 sectors per page, 128 pages per block, 1 die
    rig.Replug(1, MakerUsb);
    rig.Refresh();
    EnableItems(rig, kMixedItems);
    SetProduct(rig, true);
  }

  testing::RealStepsRig real{kMixedItems, 2, "real_mixed_round", [](StationRig::Options& o) {
                               o.userSectors = kSectors240GB;
                               o.driveConfig = Flash;
                             }};
  StationRig& rig = *real;
};

TEST_F(RealStepsMixedRoundTest, BothKindsOfDrivePassAndAnswerTheirHandout) {
  rig.Start();
  ExpectEveryDrivePassed(rig, kMixedItems);
  EXPECT_EQ(TheStation().Route(0)->UsbCmdPath, 0);
  EXPECT_EQ(TheStation().Route(1)->UsbCmdPath, 1);

  // The bridge drive answers its IDENTIFY data as the SATA image carries it.
  std::vector<uint8_t> identify(512);
  platform::AtaCommand command;
  command.registers.current.Command = 0xEC;
  command.registers.current.SectorCount = 1;
  command.data = platform::DataPhase::In(identify);
  ASSERT_TRUE(rig.Drive(0).Ata(command).Good());
  const auto text = [&](size_t at, size_t bytes) {
    std::string s;
    for (size_t i = at; i < at + bytes; i += 2) {
      s += static_cast<char>(identify[i + 1]);
      s += static_cast<char>(identify[i]);
    }
    return Trimmed(s);
  };
  EXPECT_EQ(text(20, 20), "KX0000000001");
  EXPECT_EQ(text(46, 8), kFirmware);
  EXPECT_EQ(text(54, 40), kModel);
  EXPECT_EQ(Trimmed(rig.Record(0).SerialNumber), "KX0000000001");

  ExpectUsbDriveAnswersTheProduct(rig, 1, "KX0000000002");
}

// The disk items on maker's USB devices of five cylinders, the smallest drive that takes a FAT32
// volume: the format, the copy of an image taken from a formatted drive, the host-side tests and
// the erase of all data, and the zero-value test.
class RealStepsUsbDiskRoundTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kDriveSectors = 5 * 255 * 63;

  RealStepsUsbDiskRoundTest() { rig.Settings().DiskLabel = "KXSSD"; }

  // Both drives fresh (their calls logged with `log`), then a round of the items that bring a
  // drive to its own firmware and `items`.
  void Round(std::initializer_list<int> items, bool log = false) {
    for (int port = 0; port < 2; ++port) {
      rig.Replug(port);
      rig.Drive(port).SetLogEnabled(log);
    }
    rig.Refresh();
    std::vector<int> all = {1, 3, 4, 5, 7, 8, 9, 10};
    all.insert(all.end(), items);
    EnableItems(rig, all);
    rows_ = rounds_++ * 2;
    rig.Start();
    ExpectEveryDrivePassed(rig, all, rows_);
  }

  testing::RealStepsRig real{std::span<const int>{}, 2, "real_usb_disk_round",
                             [](StationRig::Options& o) {
                               o.userSectors = kDriveSectors;
                               o.driveConfig = [](sim::SimDriveConfig& config) {
                                 testing::SetSampleDriveFlash(config);
                                 MakerUsb(config);
                               };
                             }};
  StationRig& rig = *real;
  size_t rounds_ = 0;
  size_t rows_ = 0;
};

TEST_F(RealStepsUsbDiskRoundTest, DiskItemsPassAndCoverTheWholeDrive) {
  // The format: a partition of the drive's last whole cylinder, with a FAT32 volume in it.
  Round({14});
  const Bytes mbr = rig.Drive(0).ReadUserSectors(0, 1);
  const uint32_t partitionSectors = mbr[458] | mbr[459] << 8 | mbr[460] << 16 | mbr[461] << 24;
  EXPECT_EQ(partitionSectors, kDriveSectors - 63);
  EXPECT_EQ(rig.Record(0).Formatted, 1u);

  // Its first megabyte is the image the next round copies.
  const std::string image = real.Folder() + "/KXUSB.img";
  const Bytes master = rig.Drive(0).ReadUserSectors(0, 2048);
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(master.data()),
             static_cast<std::streamsize>(master.size()));
  rig.Settings().CopyImagePath = image;
  Round({14, 15}, true);
  for (int port = 0; port < 2; ++port) {
    SCOPED_TRACE(port);
    sim::SimDrive& drive = rig.Drive(port);
    EXPECT_EQ(drive.ReadUserSectors(0, 2048), master);
    // After the copy the drive is read at LBA 500 (where a bridge drive's cache is flushed).
    const auto calls = drive.LoggedCalls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const auto& call) {
                              return call.cdb == std::vector<uint8_t>{0x28, 0, 0,    0,    0x01,
                                                                      0xF4, 0, 0x00, 0x80, 0};
                            }),
              2);
    EXPECT_EQ(StandardAtaCalls(drive), 0u);
  }

  // The host-side tests and the erase of all data reach the last sector too.
  Round({24, 25, 26, 27, 28});
  for (int port = 0; port < 2; ++port) {
    const Bytes all = rig.Drive(port).ReadUserSectors(0, static_cast<uint32_t>(kDriveSectors));
    EXPECT_EQ(std::count(all.begin(), all.end(), 0xFF), static_cast<ptrdiff_t>(all.size()))
        << "port " << port;
  }
  Round({32});
}

}  // namespace
}  // namespace kx
