// The firmware download against simulated drives: what every loader block holds afterwards, the
// firmware the drive then runs, the statuses of the failures, the SPI flash, the USB command
// path's page sets, and two ports downloading drives of different geometries at once.
#include "production/firmware_download.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "kxlib/drive_data.h"
#include "kxlib/vendor_commands.h"
#include "production/drive_state.h"
#include "production/firmware_drive_fixture.h"
#include "production/program_image.h"
#include "production/table_text.h"

namespace kx {
namespace {

using testing::Bytes;
using testing::FirmwareDriveTest;
using testing::kLoaderBlocks;
using testing::SimGeometry;

// Runs whole downloads and then reads the simulated flash, the SPI store and the port's record
// directly, so the results don't rest on the station's own read commands. Each test plugs a drive
// and plants the pre-format pages first, because the download reads them before it writes the
// loader blocks. Options and context fields are set between plugging and downloading. A failed
// download returns 0 and leaves its status in the first byte of the shared buffer; where the test
// is about an early failure, the packet log must also hold no flash page write.
constexpr int kPort = 3;
constexpr char kSerial[] = "KX2612A0001";
constexpr char kWwn[] = "1A2B3C4D5";  // a unique id: 5, the OUI, the nine digits

// Low byte first; the caller makes sure that at + 1 is still inside the bytes.
uint16_t Le16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

Bytes ReadBytes(const std::string& path) {
  const std::string content = testing::TempDir::Read(path);
  return Bytes(content.begin(), content.end());
}

// Every channel's page of a page set is channel 0's.
bool AllChannelsAlike(const Bytes& set, size_t pageBytes) {
  // Starts at the second page and compares each whole page with the first. A set of a single page
  // has nothing to compare and counts as alike.
  for (size_t at = pageBytes; at + pageBytes <= set.size(); at += pageBytes)
    if (!std::equal(set.begin(), set.begin() + static_cast<ptrdiff_t>(pageBytes),
                    set.begin() + static_cast<ptrdiff_t>(at)))
      return false;
  return true;
}

std::string Text(const Bytes& b, size_t at, size_t n) {
  // Exactly n bytes are taken, zeros included, so a field compared with its terminator needs the
  // '\0' added to the expected string.
  return std::string(b.begin() + static_cast<ptrdiff_t>(at),
                     b.begin() + static_cast<ptrdiff_t>(at + n));
}

class DownloadTest : public FirmwareDriveTest {
 protected:
  // Returns 1 for success and 0 for failure. The 21 is the version that the defect table text
  // opens with, as "V#21".
  int Download(int port, const FirmwareFileList& files, const std::string& defectPath = "") {
    return DownloadFirmware(port, buffer_, kSerial, 0, kWwn, defectPath, 21, files);
  }

  // The vendor packets a drive received (USB command path: the block; SATA: the packet sector).
  static std::vector<Bytes> Packets(sim::SimDrive& drive) {
    // Both command paths end up with the same layout, the sub-opcode in byte 2 and the channel in
    // byte 3, so the tests can check a packet without asking which front end the drive has.
    std::vector<Bytes> packets;
    for (const auto& call : drive.LoggedCalls()) {
      if (call.cdb.size() >= 12 && call.cdb[0] == 0xFF) packets.push_back(call.cdb);
      // On the SATA path only calls that send data carry a packet; the size check keeps the copy
      // of 17 bytes inside the sector.
      if (call.cdb.size() >= 10 && call.cdb[0] == 0xA1 && call.cdb[5] == 0xFF &&
          call.direction == platform::DataDirection::Out && call.dataOut.size() >= 17)
        packets.emplace_back(call.dataOut.begin(), call.dataOut.begin() + 17);
    }
    return packets;
  }
};

TEST_F(DownloadTest, EveryLoaderBlockHoldsTheInformationCodeAndFilePages) {
  const SimGeometry g;
  auto drive = Plug(kPort, g);
  const sim::PreformatLayout layout = Preformat(g);
  PlantPreformat(*drive, layout);
  const FirmwareFileList files = Files(true);
  ASSERT_EQ(Download(kPort, files), 1);

  const FlashParamRecord& flash = Context(kPort).Flash;
  const size_t pageBytes = PageBytes(flash);
  const Bytes sata = ReadBytes(files.FilePath[0]);
  for (size_t i = 0; i < kLoaderBlocks.size(); ++i) {
    SCOPED_TRACE("loader block " + std::to_string(kLoaderBlocks[i]));
    const uint32_t block = kLoaderBlocks[i];
    // The information page, channel c's copy carrying c at byte 24.
    const Bytes info = FlashPageSet(*drive, 0, block, 0);
    for (uint8_t c = 0; c < g.channels; ++c) {
      // A page set holds the channels' pages one after another, so channel c's copy starts at c *
      // pageBytes.
      const Bytes page(info.begin() + c * pageBytes, info.begin() + (c + 1) * pageBytes);
      EXPECT_EQ(Text(page, 0, 16), std::string("LDBK BLOCKS V51") + '\0');
      EXPECT_EQ(Text(page, 16, 8), std::string("30X V2 ") + '\0');
      EXPECT_EQ(page[24], c);
      EXPECT_EQ(page[25], g.sectorsPerPage);
      EXPECT_EQ(Le16(page, 26), g.pagesPerBlock);
      EXPECT_EQ(page[29], block & 0xFF);
      EXPECT_EQ(Text(page, 512, 15), "LDBK CONFIG V51");
      EXPECT_EQ(page[560], 2);  // two files
      EXPECT_EQ(Le16(page, 564), 20);
      // The SATA image has 17 pages from entry 20 and the USB image 9 from entry 37, so the last
      // entry in use is 45.
      EXPECT_EQ(Le16(page, 566), 20 + 17 + 9 - 1);
      EXPECT_EQ(Le16(page, 568), 20);
      EXPECT_EQ(Le16(page, 570), 17);
      EXPECT_EQ(Le16(page, 572), 37);
      EXPECT_EQ(Le16(page, 574), 9);
      EXPECT_EQ(Text(page, 608, 15), "KXSIM-NAND-0001");
      // The page map starts at byte 640 with two bytes an entry; its last entry, 47, still points
      // to page 47.
      EXPECT_EQ(Le16(page, 640 + 2 * 47), 47);
      EXPECT_EQ(Le16(page, 832), 16);
      EXPECT_EQ(Le16(page, 1280), InfoWordOf(g));  // the descriptor the readback parses
    }
    // The loader-block list, rotated by one more place for each further block.
    std::vector<uint16_t> entries;
    // List entries are four bytes apart, with the block number in the first two.
    for (size_t j = 0; j < 4; ++j) entries.push_back(Le16(info, 32 + 4 * j));
    std::vector<uint16_t> expected = {11, 10, 9, 8};
    // Only the first three places rotate and block 8 stays last: 11 10 9 8 becomes 9 11 10 8, then
    // 10 9 11 8, and for the fourth block it is 11 10 9 8 again.
    for (size_t r = 0; r < i; ++r) expected = {expected[2], expected[0], expected[1], expected[3]};
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(Le16(info, 34), 7);

    // The code pages as the pre-format left them, the erase counts as 01 00 01 00 ...
    EXPECT_EQ(FlashPageSet(*drive, 0, block, 1),
              sim::PreformatPageSet(drive->Config().flash, layout, 1));
    EXPECT_EQ(FlashPageSet(*drive, 0, block, 2),
              sim::PreformatPageSet(drive->Config().flash, layout, 2));
    const Bytes system = FlashPageSet(*drive, 0, block, 4);
    EXPECT_EQ(Bytes(system.begin() + 56, system.begin() + 60), (Bytes{0x11, 0x22, 0x33, 0x44}));
    const Bytes counts = FlashPageSet(*drive, 0, block, 6);
    EXPECT_EQ(Bytes(counts.begin(), counts.begin() + 4), (Bytes{1, 0, 1, 0}));
    EXPECT_EQ(FlashPageSet(*drive, 0, block, 15), FlashPageSet(*drive, 0, block, 9));

    // The SATA image: its pages from entry 20, the header merged, the last page marked.
    const Bytes header = FlashPageSet(*drive, 0, block, 20);
    EXPECT_EQ(Text(header, 768, 4), "KXSS");
    // The channel count comes from the drive's geometry, so finding it here shows that the
    // configuration was merged into the header page.
    EXPECT_EQ(header[1283], g.channels);  // the configuration block
    // The comparison with the file stops at byte 80, where the identify data begins that the
    // download fills in.
    EXPECT_EQ(Bytes(header.begin(), header.begin() + 80), Bytes(sata.begin(), sata.begin() + 80));
    const Bytes second = FlashPageSet(*drive, 0, block, 21);
    // The second page is the file's bytes 4096 to 8191 unchanged. Only channel 0 is compared with
    // the file; the check for equal channels covers the rest.
    EXPECT_EQ(Bytes(second.begin(), second.begin() + pageBytes),
              Bytes(sata.begin() + pageBytes, sata.begin() + 2 * pageBytes));
    EXPECT_TRUE(AllChannelsAlike(second, pageBytes));
    // 64 KB in 4 KB pages fill 16 pages; the 17th is all 0x11 but for its mark.
    const Bytes last = FlashPageSet(*drive, 0, block, 36);
    EXPECT_EQ(last[0], 0x11);
    EXPECT_EQ(Bytes(last.begin() + pageBytes - 4, last.begin() + pageBytes),
              (Bytes{0x55, 0xAA, 0xEC, 0x31}));
    // The USB image follows; after it the block is blank (programmed with 0xFF).
    EXPECT_EQ(Text(FlashPageSet(*drive, 0, block, 37), 768, 4), "KXSS");
    const Bytes blank = FlashPageSet(*drive, 0, block, 46);
    // An erased page reads as 0xFF too, so the content alone can't tell a page written blank from
    // one never written. The programmed state of the block's last page, 63, settles it.
    EXPECT_TRUE(drive->WithState([&](sim::SimDriveState& s) {
      return s.flash.IsProgrammed({0, 0, block, 63});
    }));
    EXPECT_TRUE(std::all_of(blank.begin(), blank.end(), [](uint8_t b) { return b == 0xFF; }));
  }

  // What the download learned from the code pages.
  EXPECT_EQ(Record(kPort).BadBlockTotal, 2u * g.channels);
  EXPECT_EQ(Record(kPort).PageInfoWords[0], 0x0040);
  EXPECT_EQ(Record(kPort).PageInfoWords[1], 0x0041);  // two banks
  EXPECT_EQ(Record(kPort).UnitBadBlocks[0], 0x0041);
}

// Each case spoils one page and leaves the others good, so the status has to name that page's
// kind. The last two cases concern optional pages, which are planted only where the case asks for
// them.
TEST_F(DownloadTest, ACodePageWithoutItsSignatureFailsWithTheChannelAndPage) {
  struct Case {
    const char* name;
    unsigned broken;
    bool codePage3;
    bool keptSmart;
    uint8_t status;
  };
  const Case cases[] = {
      {"defect list", 1, false, false, download_status::kDefectSignature},
      {"early-bad list", 2, false, false, download_status::kEarlyBadSignature},
      {"code page 3", 3, true, false, download_status::kCodePage3Signature},
      {"kept SMART page", 5, false, true, download_status::kKeptSmartSignature},
  };
  int port = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SimGeometry g;
    auto drive = Plug(port, g);
    sim::PreformatLayout layout = Preformat(g);
    layout.codePage3 = c.codePage3;
    layout.keptSmart = c.keptSmart;
    layout.brokenPage = c.broken;
    PlantPreformat(*drive, layout);
    // The flag and the setting follow the planted layout, so that code page 3 and the kept SMART
    // page are looked at in the cases that spoil them.
    Context(port).Flash.ConfigFlags[0] = c.codePage3 ? 1 : 0;
    Context(port).Settings.EnKeepSmartInfo = c.keptSmart ? 1 : 0;
    drive->ClearLog();
    EXPECT_EQ(Download(port, Files()), 0);
    EXPECT_EQ(buffer_[0], c.status);
    // On a signature failure the buffer holds the status, the channel, and from byte 2 on that
    // channel's page as it was read.
    EXPECT_EQ(buffer_[1], 0);  // channel 0
    const Bytes page = sim::PreformatPageSet(drive->Config().flash, layout, c.broken);
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + PageBytes(Context(port).Flash),
                           buffer_.begin() + 2));
    // Nothing was written into the loader blocks.
    for (const Bytes& packet : Packets(*drive)) EXPECT_NE(packet[2], subop::kSysWriteFlashPages);
    ++port;
  }
}

TEST_F(DownloadTest, WithoutPreformatNothingIsCheckedOrCounted) {
  const SimGeometry g;
  auto drive = Plug(kPort, g);
  sim::PreformatLayout layout = Preformat(g);
  // With the check on, this spoiled defect list would end the download with kDefectSignature;
  // success here shows that the check was skipped.
  layout.brokenPage = 1;
  PlantPreformat(*drive, layout);
  st_->DeviceOptions.DownloadWithoutPreformat = 1;
  st_->DeviceOptions.DumpDebugFile = 1;
  EXPECT_EQ(Download(kPort, Files()), 1);
  EXPECT_EQ(Record(kPort).BadBlockTotal, 0u);
  // The information page's dump exists, so dumping was on, and the absent code page dump means
  // that the page was not handled at all.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "01_CP.raw"));
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "InfoPage.raw"));
}

TEST_F(DownloadTest, TheDefectTableTextAndTheDumpsForTheEngineers) {
  const SimGeometry g;
  auto drive = Plug(kPort, g);
  const sim::PreformatLayout layout = Preformat(g);
  PlantPreformat(*drive, layout);
  st_->DeviceOptions.EnSaveDefectTable = 1;
  Context(kPort).Settings.EnDumpRawForBINTool = 1;  // written even with dumping off
  const std::string defectPath = dir_.File(std::string(kSerial) + "_EB.txt");
  ASSERT_EQ(Download(kPort, Files(), defectPath), 1);
  EXPECT_EQ(testing::TempDir::Read(defectPath),
            FormatDefectTableText(sim::PreformatPageSet(drive->Config().flash, layout, 1),
                                  Context(kPort).Flash, 21));
  // The station's version and the table's own share the first line: two times four characters and
  // the line end make ten.
  EXPECT_EQ(testing::TempDir::Read(defectPath).substr(0, 10), "V#21V#10\r\n");
  const std::string import = testing::TempDir::Read(dir_.File("Import.raw"));
  ASSERT_EQ(import.size(), 131'072u);
  EXPECT_EQ(import.substr(768, 4), "KXSS");
  // DumpDebugFile is not set in this test, so the ordinary dumps stay away while Import.raw is
  // written.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "SysBinHead.raw"));
}

// The first byte of the program's result block decides: 0x31 is not zero, so the download fails
// with it as the status. The second byte, 0x07, is found only in the dump, which shows that the
// whole 512-byte block is saved and not just the status.
TEST_F(DownloadTest, AProgramResultOtherThanZeroFailsAndIsDumped) {
  const SimGeometry g;
  auto drive = Plug(kPort, g, sim::FrontEndKind::SataBridge, [](sim::SimDriveConfig& c) {
    c.controller.diagnostic.resultBlock = {0x31, 0x07};
  });
  PlantPreformat(*drive, Preformat(g));
  st_->DeviceOptions.DumpDebugFile = 1;
  EXPECT_EQ(Download(kPort, Files()), 0);
  EXPECT_EQ(buffer_[0], 0x31);
  const std::string dump = testing::TempDir::Read(dir_.File(std::string("16_") + kSerial + ".txt"));
  ASSERT_EQ(dump.size(), 512u);
  EXPECT_EQ(static_cast<uint8_t>(dump[1]), 0x07);
}

TEST_F(DownloadTest, SpiFlashGetsTheIpcHeaderAndConfiguration) {
  const SimGeometry g;
  auto drive = Plug(kPort, g);
  PlantPreformat(*drive, Preformat(g));
  Context(kPort).Flash.EnSPI = 1;
  Context(kPort).Flash.SPI_IPC_Config = 0x5A;
  ASSERT_EQ(Download(kPort, Files()), 1);
  const Bytes spi =
      drive->WithState([](sim::SimDriveState& s) { return s.controller.Store().spi; });
  // Asserted first because the checks below index up to byte 0x2000.
  ASSERT_GE(spi.size(), 0x2001u);
  EXPECT_EQ(Text(spi, 0, 12), "KXT72V00-004");
  EXPECT_EQ(Le16(spi, 12), 16);
  EXPECT_EQ(Le16(spi, 26), 0x8000);
  // The header is 64 bytes whose sum is 0 modulo 256, its own check byte included. Byte 64, just
  // behind it, is still 0xFF.
  uint8_t sum = 0;
  for (size_t i = 0; i < 64; ++i) sum = static_cast<uint8_t>(sum + spi[i]);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(spi[64], 0xFF);
  EXPECT_EQ(spi[0x2000], 0x5A);
}

// The SPI flash is handled ahead of the loader blocks, so a failure there must leave them
// unwritten. Each case checks the status, the line in the debug output and the absence of page
// writes.
TEST_F(DownloadTest, SpiFailuresEndWithTheirStatusBeforeTheLoaderBlocks) {
  struct Case {
    const char* name;
    uint8_t spiState;
    bool failWrite;
    uint8_t status;
    const char* line;
  };
  const Case cases[] = {
      {"a drive without SPI flash", 0xA7, false, download_status::kSpiErase,
       "######### - Error - Erase SPI!"},
      {"the header write fails", 0xA5, true, download_status::kSpiWrite,
       "######### - Error - Write SPI!"},
  };
  int port = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SimGeometry g;
    auto drive = Plug(port, g, sim::FrontEndKind::SataBridge, [&](sim::SimDriveConfig& config) {
      config.controller.diagnostic.spiState = c.spiState;
    });
    PlantPreformat(*drive, Preformat(g));
    Context(port).Flash.EnSPI = 1;
    // The erase has to succeed before the write is reached, so this case keeps a working SPI state
    // and fails only sub-opcode 0x0C.
    if (c.failWrite)
      drive->AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnSubOpcode(0x0C)));
    drive->ClearLog();
    EXPECT_EQ(Download(port, Files()), 0);
    EXPECT_EQ(buffer_[0], c.status);
    EXPECT_TRUE(platform_.debug.Contains(c.line));
    for (const Bytes& packet : Packets(*drive)) EXPECT_NE(packet[2], subop::kSysWriteFlashPages);
    ++port;
  }
}

TEST_F(DownloadTest, WithoutSpiNoSpiCommandIsSent) {
  const SimGeometry g;
  auto drive = Plug(kPort, g);
  PlantPreformat(*drive, Preformat(g));
  drive->ClearLog();
  ASSERT_EQ(Download(kPort, Files()), 1);
  for (const Bytes& packet : Packets(*drive)) {
    EXPECT_NE(packet[2], subop::kGdpWriteSpi);
    EXPECT_NE(packet[2], subop::kGdpExecProg5);
  }
}

// Unlike a bad signature, the read command itself fails here; the result is again 0 and no page is
// written.
TEST_F(DownloadTest, AnUnreadableCodePageEndsTheDownloadBeforeAnyWrite) {
  const SimGeometry g;
  auto drive = Plug(kPort, g);
  PlantPreformat(*drive, Preformat(g));
  drive->AddFault(
      sim::Fault(sim::FaultKind::CallFailed, sim::OnSubOpcode(subop::kGdpReadFlashPage)));
  drive->ClearLog();
  EXPECT_EQ(Download(kPort, Files()), 0);
  for (const Bytes& packet : Packets(*drive)) EXPECT_NE(packet[2], subop::kSysWriteFlashPages);
}

TEST_F(DownloadTest, APageWriteThatFailsHalfWayLeavesTheBlocksBefore) {
  const SimGeometry g;
  auto drive = Plug(kPort, g);
  PlantPreformat(*drive, Preformat(g));
  // File page 25 cannot be written into the third loader block.
  drive->AddFault(
      sim::Fault(sim::FaultKind::CallFailed, sim::OnFlashPage(subop::kSysWriteFlashPages, 10, 25)));
  EXPECT_EQ(Download(kPort, Files()), 0);
  auto programmed = [&](uint32_t block, uint32_t page) {
    return drive->WithState([&](sim::SimDriveState& s) {
      return s.flash.IsProgrammed({0, 0, block, page});
    });
  };
  // The download writes one page into all four blocks before it goes on to the next page. The
  // failure at block 10, page 25 therefore leaves page 25 in blocks 8 and 9 only, page 24 in all
  // of them up to block 11, and page 26 in none.
  EXPECT_TRUE(programmed(8, 25));
  EXPECT_TRUE(programmed(9, 25));
  EXPECT_FALSE(programmed(10, 25));
  EXPECT_FALSE(programmed(11, 25));
  EXPECT_TRUE(programmed(11, 24));
  EXPECT_FALSE(programmed(8, 26));
}

// The record's size depends on the controller and the leading digits of the firmware version. T72
// and T73 differ under the same version, and T76 takes six tallies, twelve or none for 42, 43 and
// 47. The header fields are set after plugging and before the download, which reads them to
// choose.
TEST_F(DownloadTest, TheSystemPageTalliesGoToTheUnitsByControllerAndSeries) {
  struct Case {
    const char* id;
    const char* version;
    int counts;  // 6, 12, or 0 for none
  };
  const Case cases[] = {{"T72", "02110101", 6},
                        {"T76", "42000000", 6},
                        {"T76", "43000000", 12},
                        {"T76", "47000000", 0},
                        {"T73", "02110101", 0}};
  int port = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.version);
    const SimGeometry g;  // two banks of one die: two units
    auto drive = Plug(port, g);
    sim::PreformatLayout layout = Preformat(g);
    layout.bankTallies = true;
    layout.tallies = {{1, 2, 3, 4, 5, 6, 21}, {7, 8, 9, 10, 11, 12, 57}, {13, 14, 15, 0, 0, 0, 0}};
    PlantPreformat(*drive, layout);
    Context(port).BinHeader.ControllerId = c.id;
    Context(port).BinHeader.SysFwVersion = c.version;
    ASSERT_EQ(Download(port, Files()), 1);
    const PortDeviceRecord& record = Record(port);
    const uint16_t* table = record.BadBlockTable.data();
    // Each record is six tallies and their sum: 1 to 6 give 21, 7 to 12 give 57. The table keeps
    // the tallies without the sums, so word 5 is the first unit's last tally and word 6 the second
    // unit's first.
    if (c.counts == 6) {
      EXPECT_EQ(record.UnitBadBlocks[0], 21);
      EXPECT_EQ(record.UnitBadBlocks[1], 57);
      EXPECT_EQ(table[5], 6);
      EXPECT_EQ(table[6], 7);
    } else if (c.counts == 12) {
      // Read as one long record, the planted words run 1 to 6, 21, 7 to 12. Counting from 0, word
      // 11 is 11 and word 12 is 12, and the latter is taken as the unit's total.
      EXPECT_EQ(record.UnitBadBlocks[0], 12);  // word 12 of the thirteen-word record
      EXPECT_EQ(table[11], 11);
    } else {
      // The planted tallies are ignored here: neither 21 nor 12 reaches the units.
      EXPECT_EQ(record.UnitBadBlocks[0], 1);
      EXPECT_EQ(record.UnitBadBlocks[1], 1);
    }
    EXPECT_EQ(record.PageInfoWords[0], 0x0040);
    ++port;
  }
}

TEST_F(DownloadTest, FilesThatDoNotFitTheMapSendNothing) {
  const SimGeometry g;
  auto drive = Plug(kPort, g);
  PlantPreformat(*drive, Preformat(g));
  FirmwareFileList files = Files(true);
  // 96 KB fill 24 pages and the mark takes one more. From entry 20, the 25 + 9 pages would end at
  // entry 53.
  files.FileSizeKB = {96, 32};  // 25 + 9 pages of 4 KB: past entry 47
  drive->ClearLog();
  EXPECT_EQ(Download(kPort, files), 0);
  EXPECT_TRUE(drive->LoggedCalls().empty());
  // A page map that leaves the block is refused the same way.
  Context(kPort).Flash.PageMap[30] = 64;
  EXPECT_EQ(Download(kPort, Files()), 0);
  EXPECT_TRUE(drive->LoggedCalls().empty());
}

// The maker's USB device with eight channels of 16 KB pages: a page set of 256 sectors cannot go
// in one transfer there, so every channel's page goes on its own and each lands on its channel.
TEST_F(DownloadTest, EveryChannelOfAnEightChannelUsbDriveGetsItsPages) {
  SimGeometry g;
  g.channels = 8;
  g.banks = 1;
  g.sectorsPerPage = 32;
  auto drive = Plug(kPort, g, sim::FrontEndKind::MakerUsb);
  const sim::PreformatLayout layout = Preformat(g);
  PlantPreformat(*drive, layout);
  drive->ClearLog();
  ASSERT_EQ(Download(kPort, Files(true)), 1);
  // Byte 3 of a page write names the channel; a value of 8 or more would not name a single one of
  // the eight.
  for (const Bytes& packet : Packets(*drive)) {
    if (packet[2] != subop::kSysWriteFlashPages) continue;
    EXPECT_LT(packet[3], 8) << "a write addressed to every channel";
  }
  const size_t pageBytes = 16 * 1024;
  for (uint32_t block : kLoaderBlocks) {
    SCOPED_TRACE(block);
    const Bytes info = FlashPageSet(*drive, 0, block, 0);
    // Each copy of the information page carries its own channel number, so a page that landed on
    // the wrong channel shows up here.
    for (uint8_t c = 0; c < 8; ++c) {
      EXPECT_EQ(Text(info, c * pageBytes, 15), "LDBK BLOCKS V51");
      EXPECT_EQ(info[c * pageBytes + 24], c);
    }
    EXPECT_EQ(FlashPageSet(*drive, 0, block, 1),
              sim::PreformatPageSet(drive->Config().flash, layout, 1));
    const Bytes header = FlashPageSet(*drive, 0, block, 20);
    EXPECT_EQ(Text(header, 768, 4), "KXSS");
    EXPECT_TRUE(AllChannelsAlike(header, pageBytes));
  }
  // The station reads every channel's page back as it wrote it.
  uint8_t flags = 0;
  ASSERT_TRUE(LoadGDPToPRAM(kPort, buffer_, flags, 0));
  // The set must have room for every channel's page: 8 times 16 KB, 128 KB in all.
  Bytes set(PageSetBytes(Context(kPort).Flash));
  ASSERT_TRUE(ReadPageSet(kPort, 0, 11, 1, CodePageOptions(Context(kPort).Flash), set));
  EXPECT_EQ(set, sim::PreformatPageSet(drive->Config().flash, layout, 1));
}

// The hexadecimal words hdparm --Istdin reads.
std::string IdentifyWords(const Bytes& identify) {
  std::string text;
  char word[8];
  // The words are written as values, low byte first in the data, four hexadecimal digits each and
  // eight to a line. Five characters and the terminator fit the eight-byte array.
  for (size_t w = 0; w < 256; ++w) {
    std::snprintf(word, sizeof word, "%04x%c", Le16(identify, 2 * w), w % 8 == 7 ? '\n' : ' ');
    text += word;
  }
  return text;
}

std::string Hdparm(const std::string& words, const testing::TempDir& dir) {
  const std::string in = dir.Write("identify.txt", words);
  std::string out;
  // The error output is joined to the normal output, so hdparm's complaints appear in the failure
  // message. If the pipe can't be opened the text stays empty and the searches in it fail.
  if (FILE* pipe = popen(("hdparm --Istdin < " + in + " 2>&1").c_str(), "r")) {
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    pclose(pipe);
  }
  return out;
}

TEST_F(DownloadTest, AfterTheDownloadTheDriveAnswersTheIdentityOfItsHeader) {
  // The decoding needs an outside program, so the test is skipped, not failed, where that program
  // is not there.
  if (std::system("hdparm -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "hdparm is not installed";
  const SimGeometry g;
  auto drive = Plug(kPort, g);
  PlantPreformat(*drive, Preformat(g));
  ASSERT_EQ(Download(kPort, Files()), 1);
  // The header page keeps word 255 as the image had it: the firmware makes it afresh.
  const Bytes header = drive->ReadFlashPage({0, 0, 8, 20});
  uint8_t stale = 0;
  // The header page keeps the 512 identify bytes at 80 to 591. Their sum is not 0 because the
  // checksum no longer fits the fields that the download changed.
  for (size_t i = 80; i < 592; ++i) stale = static_cast<uint8_t>(stale + header[i]);
  EXPECT_NE(stale, 0);

  // Back from the diagnostic program to the firmware, which now runs what was downloaded.
  ASSERT_TRUE(WaitLeaveLoaderMode(kPort, buffer_));
  Bytes identify(512);
  ASSERT_TRUE(GetIdentifyData(kPort, identify, 1));
  uint8_t sum = 0;
  // In valid identify data all 512 bytes add up to 0 modulo 256, which proves that the running
  // firmware made the checksum anew.
  for (uint8_t b : identify) sum = static_cast<uint8_t>(sum + b);
  EXPECT_EQ(sum, 0);
  const std::string decoded = Hdparm(IdentifyWords(identify), dir_);
  EXPECT_NE(decoded.find("Model Number:       KX SIMULATED SSD 256G"), std::string::npos)
      << decoded;
  EXPECT_NE(decoded.find(std::string("Serial Number:      ") + kSerial), std::string::npos);
  EXPECT_NE(decoded.find("Firmware Revision:  KXFW0021"), std::string::npos);
  // The name is the digit 5, the OUI 0a1b2c and the nine digits of kWwn in lower case.
  EXPECT_NE(decoded.find("50a1b2c1a2b3c4d5"), std::string::npos);
  EXPECT_EQ(GetIdentifyCapacity(kPort), 1u << 20);
}

// Two workers download drives of different geometries at the same time: each works on its own
// port's run context, and each drive ends up with pages of its own geometry.
TEST_F(DownloadTest, TwoPortsOfDifferentGeometriesDownloadAtOnce) {
  SimGeometry small;
  SimGeometry large;
  large.channels = 8;
  large.banks = 1;
  large.sectorsPerPage = 16;
  auto first = Plug(1, small);
  auto second = Plug(2, large, sim::FrontEndKind::MakerUsb);
  PlantPreformat(*first, Preformat(small));
  PlantPreformat(*second, Preformat(large));
  const FirmwareFileList files = Files(true);
  // Starting at -1 tells a worker that never stored its result from one that failed with 0.
  int results[2] = {-1, -1};
  {
    // A jthread joins when it goes out of scope, so both downloads are over before the results are
    // read below the block.
    std::jthread a([&] {
      // Each worker needs a buffer of its own: the download uses it as working memory and for its
      // status, so the fixture's single one can't be shared between two threads.
      Bytes buffer(131'072);
      results[0] = DownloadFirmware(1, buffer, "KXA", 0, kWwn, "", 21, files);
    });
    std::jthread b([&] {
      Bytes buffer(131'072);
      results[1] = DownloadFirmware(2, buffer, "KXB", 0, kWwn, "", 21, files);
    });
  }
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], 1);
  EXPECT_EQ(FlashPageSet(*first, 0, 8, 0)[25], 8);
  EXPECT_EQ(FlashPageSet(*second, 0, 8, 0)[25], 16);
  // Pages of 16 sectors are 8192 bytes, so this is byte 24 of channel 7's copy.
  EXPECT_EQ(FlashPageSet(*second, 0, 8, 0)[7 * 8192 + 24], 7);
  EXPECT_EQ(Le16(FlashPageSet(*first, 0, 8, 0), 566), 20 + 17 + 9 - 1);
  // With 8 KB pages the images take 8 + 1 and 4 + 1 pages and end at entry 33, against 45 on the
  // drive with 4 KB pages. A geometry leaking from one port to the other would change one of
  // these.
  EXPECT_EQ(Le16(FlashPageSet(*second, 0, 8, 0), 566), 20 + 9 + 5 - 1);
}

}  // namespace
}  // namespace kx
