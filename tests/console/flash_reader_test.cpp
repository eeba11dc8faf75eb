// The flash page and disk sector reader against simulated drives on both command paths: the
// parameter checks, the page reads with their option bytes, the raw codeword read, the dumps and
// their files, a failing read, a cancelled and a removed drive's read, and the sector read.
#include "console/flash_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "console/hex_dump.h"
#include "kxlib/drive_data.h"
#include "production/sim_drive_fixture.h"
#include "sim/raw_codewords.h"
#include "support/sim_test_support.h"
#include "test_paths.h"

namespace kx::console {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kBridgePort = 0;
constexpr int kUsbPort = 1;
constexpr size_t kPage = 4'096;  // the sample flash: 8 sectors a page, 4 channels

// Picks the packets by byte 2, their sub-opcode, and keeps the order in which the drive received
// them.
std::vector<Bytes> PacketsOf(sim::SimDrive& drive, uint8_t subOpcode) {
  std::vector<Bytes> out;
  for (auto& p : sim::testing::ReceivedVendorPackets(drive))
    if (p[2] == subOpcode) out.push_back(p);
  return out;
}

// The step of 13 is odd, so 256 consecutive bytes are all different, and pages with different
// seeds differ at each offset. A swapped channel or a shifted read therefore shows up. With seed
// 0x10, offset 16 holds 0x10 + 208 = 0xE0.
Bytes PagePattern(uint8_t seed) {
  Bytes page(kPage);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(seed + i * 13);
  return page;
}

size_t LineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Lines count from 0 and the text must hold line n. Past the last newline, find returns npos, and
// adding 1 wraps the position back to the start.
std::string LineAt(const std::string& text, size_t n) {
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) at = text.find('\n', at) + 1;
  return text.substr(at, text.find('\n', at) - at);
}

TEST(ReadFlashParams, Checks) {
  FlashParamRecord flash;
  testing::SetSampleFlashPart(flash);  // 64 blocks, 64 pages, 4 banks, no die stride
  struct Case {
    const char* name;
    // The values are wider than the fields they end up in, so that an oversized entry is refused
    // instead of cut down: 257 would become bank 1 in eight bits, and 65,537 a count of 1 in
    // sixteen.
    int64_t bank, block, page, count;
    bool god;
    ParamCheck expected;
    uint16_t stride = 0;
  };
  // Codes 1 to 4 stand for bank, block, page and count. When several values are bad one code is
  // reported: bank 9 with block 99 gives 1, and a low block of bank 0 with page 99 gives 2. The
  // count is taken from the start page, so 60 + 5 exceeds the 64 pages. With a stride of 100,
  // block 200 is accepted while 100 and 264 are refused, which fits a second die of 64 blocks
  // starting at twice the stride.
  const Case cases[] = {
      {"valid", 1, 7, 0, 64, false, {true, 0}},
      {"bank", 4, 7, 0, 1, false, {false, 1}},
      {"bank too wide", 257, 7, 0, 1, false, {false, 1}},
      {"block", 1, 64, 0, 1, false, {false, 2}},
      {"negative block", 1, -1, 0, 1, false, {false, 2}},
      {"page", 1, 7, 64, 1, false, {false, 3}},
      {"count past the block", 1, 7, 60, 5, false, {false, 4}},
      {"count too wide", 1, 7, 0, 65'537, false, {false, 4}},
      {"last failing wins", 9, 99, 0, 1, false, {false, 1}},
      {"loader block", 0, 3, 0, 1, false, {false, 2}},
      {"loader block, engineering", 0, 3, 0, 1, true, {true, 0}},
      {"loader block after the page", 0, 2, 99, 1, false, {false, 2}},
      {"block 6 of bank 0", 0, 6, 0, 1, false, {true, 0}},
      {"second die", 1, 200, 0, 1, false, {true, 0}, 100},
      {"between the dies", 1, 100, 0, 1, false, {false, 2}, 100},
      {"past the second die", 1, 264, 0, 1, false, {false, 2}, 100},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one case's stride out of the next.
    FlashParamRecord f = flash;
    f.PlaneBlocks = c.stride;
    const ParamCheck check = CheckReadFlashParams(f, c.god, c.bank, c.block, c.page, c.count);
    EXPECT_EQ(check.valid, c.expected.valid) << c.name;
    EXPECT_EQ(check.code, c.expected.code) << c.name;
  }
  EXPECT_EQ(ParamErrorText(4), "Invalid Read Flash Page Count!");
  // A code outside the known ones gets the general text.
  EXPECT_EQ(ParamErrorText(9), "Invalid Read Flash Parameters");
}

TEST(ReadFlashNames, SaveNamesAndRawSizes) {
  const struct {
    const char* chosen;
    const char* base;
    // The split is at the last dot, so dots in a folder name or earlier in the file name stay in
    // the base.
    const char* extension;
  } splits[] = {{"/data/run.v2/FlashData", "/data/run.v2/FlashData", ".txt"},
                {"/data/x/Flash.dump.log", "/data/x/Flash.dump", ".log"},
                {"FlashData.txt", "FlashData", ".txt"}};
  for (const auto& s : splits) {
    const auto [base, extension] = SplitSaveName(s.chosen);
    EXPECT_EQ(base, s.base) << s.chosen;
    EXPECT_EQ(extension, s.extension) << s.chosen;
  }
  const ReadFlashParams p{2, 300, 5, 1};
  EXPECT_EQ(FlashDataFileName(3, p), "FlashData_Ch3_Bank2_Block300_Page5.txt");
  EXPECT_EQ(SavedChannelFileName("/d/F", 1, p, ".txt"), "/d/F_Ch1_Bank2_Block300_Page5.txt");
  EXPECT_EQ(DiskDataName(0x1234), "DiskData_LBA_1234");
  // The LBA is printed in hex at its full width; cut to 32 bits, this name would end in 5.
  EXPECT_EQ(DiskDataName(0x100000005ULL), "DiskData_LBA_100000005");

  FlashParamRecord flash;
  // 16 sectors are 8,192 bytes, or 8 codewords of 1,024 data bytes. The check bytes of each
  // codeword push the raw page past 16 sectors, and the result is rounded up: 8,336 / 512 gives
  // 17, and 8,784 / 512 gives 18.
  flash.SectorsPerPage = 16;
  flash.EccMode = 0;
  EXPECT_EQ(RawPageSectors(flash), 17u);  // 8 x 1,042 = 8,336 bytes
  flash.EccMode = 3;
  EXPECT_EQ(RawPageSectors(flash), 18u);  // 8 x 1,098
  // An ECC mode without a known codeword layout has no raw size, and callers must handle the empty
  // result.
  flash.EccMode = 4;
  EXPECT_EQ(RawPageSectors(flash), std::nullopt);
}

class FlashReaderTest : public testing::SimDriveFixture {
 protected:
  FlashReaderTest() : SimDriveFixture("flash_reader") {}
  void SetUp() override {
    SimDriveFixture::SetUp();
    bridge_ = Plug(kBridgePort);
    usb_ = Plug(kUsbPort, DriveConfig(true));
  }
  // Channel c's page of bank (chip enable) 1, block 7, page 3: pattern 0x10 + c.
  void ProgramPages(sim::SimDrive& drive) {
    drive.WithState([](sim::SimDriveState& s) {
      for (uint8_t c = 0; c < 4; ++c)
        s.flash.ProgramPage({c, 1, 7, 3}, PagePattern(static_cast<uint8_t>(0x10 + c)));
      return 0;
    });
  }
  std::shared_ptr<sim::SimDrive> bridge_, usb_;
};

TEST_F(FlashReaderTest, EccCorrectedPagesOfEveryChannelOnBothPaths) {
  for (const int port : {kBridgePort, kUsbPort}) {
    sim::SimDrive& drive = port == kBridgePort ? *bridge_ : *usb_;
    ProgramPages(drive);
    drive.ClearLog();
    std::vector<uint32_t> progress;
    // Two pages starting at page 3, of which only page 3 was programmed; page 4 is still erased
    // and must read as FF.
    const FlashReadResult r = ReadFlashData(port, {1, 7, 3, 2}, EccScramble::KxSsd,
                                            [&](uint32_t done) { progress.push_back(done); });
    EXPECT_TRUE(r.messages.empty()) << port;
    EXPECT_EQ(r.pagesRead, 2u);
    EXPECT_EQ(progress, (std::vector<uint32_t>{1, 2}));
    for (size_t c = 0; c < 4; ++c) {
      ASSERT_EQ(LineCount(r.texts[c]), 2 * kPage / 16) << port << " " << c;
      const Bytes page = PagePattern(static_cast<uint8_t>(0x10 + c));
      EXPECT_EQ(LineAt(r.texts[c], 1), HexDumpLine(16, std::span(page).subspan(16)));
      // The second page (erased) runs on at the first page's end.
      EXPECT_EQ(LineAt(r.texts[c], 256),
                "00001000  FF FF FF FF  FF FF FF FF - FF FF FF FF  FF FF FF FF");
    }
    // The result has a text for more channels than this flash has; the surplus ones stay empty.
    EXPECT_TRUE(r.texts[4].empty());
    // The controller's page read with the ECC mode, the page read option and the page size.
    const auto reads = PacketsOf(drive, 0x89);
    ASSERT_EQ(reads.size(), 8u) << port;  // two pages of four channels
    for (const auto& p : reads) {
      EXPECT_EQ(p[4], 1);   // bank
      EXPECT_EQ(p[6], 7);   // block
      EXPECT_EQ(p[9], 2);   // ECC mode
      EXPECT_EQ(p[10], 2);  // 2 x PageModeHigh
      EXPECT_EQ(p[11], 8);  // sectors per page
    }
  }
}

TEST_F(FlashReaderTest, RawCodewordsOfEachChannel) {
  for (const int port : {kBridgePort, kUsbPort}) {
    sim::SimDrive& drive = port == kBridgePort ? *bridge_ : *usb_;
    ProgramPages(drive);
    drive.ClearLog();
    const FlashReadResult r = ReadFlashData(port, {1, 7, 3, 1}, EccScramble::Custom, {});
    ASSERT_TRUE(r.messages.empty());
    // 4 codewords of 1,024 + 4 + 42 bytes = 4,280 bytes: 9 sectors.
    const size_t rawBytes = 9 * 512;
    for (uint8_t c = 0; c < 4; ++c) {
      // The expected page starts as zeros. The codewords end at byte 4,280 of 4,608, so the tail
      // of the last sector is part of the comparison too.
      Bytes expected(rawBytes);
      sim::LayOutRawPage(PagePattern(static_cast<uint8_t>(0x10 + c)), 42, expected);
      // In the raw mode a line of 61 dashes stands ahead of the page's dump.
      std::string text = std::string(61, '-') + "\n";
      std::vector<std::string> lines;
      AppendHexDump(expected, 0, lines);
      EXPECT_EQ(r.texts[c], text + JoinLines(lines)) << port << " " << int(c);
    }
    const auto reads = PacketsOf(drive, 0x09);
    ASSERT_EQ(reads.size(), 4u);
    for (size_t c = 0; c < reads.size(); ++c) {
      EXPECT_EQ(reads[c][3], c);   // one channel at a time
      EXPECT_EQ(reads[c][9], 2);   // the ECC mode sets the codeword layout
      EXPECT_EQ(reads[c][11], 8);  // page size in sectors
    }
  }
}

TEST_F(FlashReaderTest, FailedReads) {
  // The page read of every channel fails: the read ends with its message.
  bridge_->AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnSubOpcode(0x89), 0));
  // Three pages are asked for, but the read stops at the first failing one and counts none.
  FlashReadResult r = ReadFlashData(kBridgePort, {1, 7, 3, 3}, EccScramble::KxSsd, {});
  EXPECT_EQ(r.messages, std::vector<std::string>{"Read Page fail!"});
  EXPECT_EQ(r.pagesRead, 0u);
  bridge_->ClearFaults();

  // A failed raw read of one channel leaves that channel's page out.
  bridge_->AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnSubOpcode(0x09), 1));
  // The fault's last argument is how often it strikes: 0 above meant without limit, 1 here hits
  // the first raw read, which is channel 0. Unlike a failed corrected read, this does not end the
  // run.
  r = ReadFlashData(kBridgePort, {1, 7, 3, 1}, EccScramble::Custom, {});
  EXPECT_TRUE(r.messages.empty());
  EXPECT_TRUE(r.texts[0].empty());
  EXPECT_FALSE(r.texts[1].empty());

  // A drive that refuses the raw read of one channel with CHECK CONDITION: that channel's page
  // is left out on both paths, its buffer never shown as the drive's data.
  for (const int port : {kBridgePort, kUsbPort}) {
    sim::SimDrive& drive = port == kBridgePort ? *bridge_ : *usb_;
    ProgramPages(drive);
    drive.AddFault(sim::Fault(sim::FaultKind::CheckCondition, sim::OnSubOpcode(0x09), 1));
    r = ReadFlashData(port, {1, 7, 3, 1}, EccScramble::Custom, {});
    EXPECT_TRUE(r.messages.empty()) << port;
    // The page still counts as read although one channel is missing from it.
    EXPECT_EQ(r.pagesRead, 1u) << port;
    EXPECT_TRUE(r.texts[0].empty()) << port;
    for (size_t c = 1; c < 4; ++c) EXPECT_FALSE(r.texts[c].empty()) << port << " " << c;
    drive.ClearFaults();
  }

  // No diagnostic program: nothing read.
  SetProgramPaths(dir_.File("missing.bin"), dir_.File("missing.bin"));
  // The diagnostic program is needed before the first page, so its absence is reported as a load
  // failure and not as a failed read.
  r = ReadFlashData(kBridgePort, {1, 7, 3, 1}, EccScramble::KxSsd, {});
  EXPECT_EQ(r.messages, std::vector<std::string>{"Load GDP fail"});
}

TEST_F(FlashReaderTest, BadGeometryIsRefusedBeforeAnyRead) {
  const struct {
    const char* name;
    uint8_t channels, sectorsPerPage, eccMode;
    EccScramble mode;
  } cases[] = {{"nine channels", 9, 8, 2, EccScramble::KxSsd},
               {"no channel", 0, 8, 2, EccScramble::KxSsd},
               {"pages past the buffer", 8, 64, 2, EccScramble::KxSsd},
               {"ECC mode without layout", 4, 8, 7, EccScramble::Custom}};
  for (const auto& c : cases) {
    // All three geometry fields are set on each pass, so nothing is left over from the case
    // before.
    Flash(kBridgePort).Channels = c.channels;
    Flash(kBridgePort).SectorsPerPage = c.sectorsPerPage;
    Flash(kBridgePort).EccMode = c.eccMode;
    bridge_->ClearLog();
    const FlashReadResult r = ReadFlashData(kBridgePort, {1, 7, 3, 1}, c.mode, {});
    EXPECT_EQ(r.messages, std::vector<std::string>{"Read Page fail!"}) << c.name;
    // The geometry is checked before the drive is touched at all; even the program load must not
    // have started.
    EXPECT_TRUE(bridge_->LoggedCalls().empty()) << c.name;
  }
}

TEST_F(FlashReaderTest, LongReadGoesToFilesAndCanBeCancelled) {
  ProgramPages(*bridge_);
  const ReadFlashParams p{1, 7, 3, 11};
  FlashReadResult r = ReadFlashData(kBridgePort, p, EccScramble::KxSsd, {});
  ASSERT_EQ(r.pagesRead, 11u);
  const auto failures = WriteChannelFiles(
      r.texts, 4, [&](uint32_t c) { return (dir_.Path() / FlashDataFileName(c, p)).string(); });
  EXPECT_TRUE(failures.empty());
  // The loop runs past the four channels to prove that no file is made for a channel the flash
  // lacks.
  for (uint32_t c = 0; c < 8; ++c) {
    const auto file = dir_.Path() / FlashDataFileName(c, p);
    ASSERT_EQ(std::filesystem::exists(file), c < 4) << c;
    if (c >= 4) continue;
    const std::string content = testing::TempDir::Read(file.string());
    EXPECT_EQ(LineCount(content), 11 * kPage / 16);
    // The text in memory ends its lines with LF, the file with CRLF.
    const std::string first = LineAt(r.texts[c], 0) + "\r\n";
    EXPECT_EQ(content.substr(0, first.size()), first);
  }
  // A folder that cannot take the file: the operator is told.
  const auto refused = WriteChannelFiles(
      r.texts, 1, [&](uint32_t) { return (dir_.Path() / "no_such_folder" / "x.txt").string(); });
  EXPECT_EQ(refused.size(), 1u);

  std::atomic<bool> cancel{false};
  r = ReadFlashData(
      kBridgePort, p, EccScramble::KxSsd,
      [&](uint32_t done) {
        // The flag is raised from the progress call after the third page and is seen before the
        // fourth is read, so the pages already read stay in the result.
        if (done == 3) cancel = true;
      },
      &cancel);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.pagesRead, 3u);
}

TEST_F(FlashReaderTest, DriveRemovedDuringTheRead) {
  const FlashReadResult r =
      ReadFlashData(kBridgePort, {1, 7, 3, 5}, EccScramble::KxSsd, [&](uint32_t done) {
        // The hub counts its ports from 1, hence the + 1. The drive vanishes between two pages,
        // which must end as a failed read that keeps the count of 2, not as a cancel.
        if (done == 2) station_.Unplug(hub_, kBridgePort + 1);
      });
  EXPECT_EQ(r.pagesRead, 2u);
  EXPECT_EQ(r.messages, std::vector<std::string>{"Read Page fail!"});
}

TEST_F(FlashReaderTest, SectorReads) {
  for (const int port : {kBridgePort, kUsbPort}) {
    sim::SimDrive& drive = port == kBridgePort ? *bridge_ : *usb_;
    Bytes data(1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ 0x5A);
    drive.WriteUserSectors(10, data);
    drive.ClearLog();
    SectorReadResult r = ReadDiskSectors(port, 10, 2);
    // The message is dereferenced only if the assertion fails, since gtest evaluates the streamed
    // part just then.
    ASSERT_FALSE(r.message.has_value()) << *r.message;
    std::vector<std::string> lines;
    AppendHexDump(data, 0, lines);
    EXPECT_EQ(r.text, JoinLines(lines));
    // READ(10) as a 12-byte command block on both paths.
    bool sent = false;
    for (const auto& call : drive.LoggedCalls())
      if (!call.cdb.empty() && call.cdb[0] == 0x28) {
        // Bytes 2 to 5 carry the LBA and bytes 7 and 8 the sector count, both big-endian; the last
        // two bytes pad the ten-byte command to twelve.
        EXPECT_EQ(call.cdb, (Bytes{0x28, 0, 0, 0, 0, 10, 0, 0, 2, 0, 0, 0}));
        sent = true;
      }
    EXPECT_TRUE(sent) << port;
  }
  // The capacity is a number of sectors, so capacity - 1 is the last readable LBA and two sectors
  // from there run past the end.
  const uint32_t capacity = GetDriveCapacity(kBridgePort);
  ASSERT_GT(capacity, 0u);
  const struct {
    const char* name;
    int64_t lba, count;
    std::optional<std::string> message;
  } cases[] = {
      {"last sector", capacity - 1, 1, std::nullopt},
      {"129 sectors", 0, 129, "Invalid Read Disk Parameters"},
      {"past the end", capacity - 1, 2, "Invalid Read Disk Parameters"},
      {"negative LBA", -1, 1, "Invalid Read Disk Parameters"},
      {"no sector", 0, 0, "Invalid Read Disk Parameters"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadDiskSectors(kBridgePort, c.lba, c.count).message, c.message) << c.name;

  // A read that passes the parameter check but fails on the drive has a message of its own,
  // distinct from the refusals above.
  bridge_->AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnCdbOpcode(0x28), 1));
  EXPECT_EQ(ReadDiskSectors(kBridgePort, 0, 1).message, "Read Disk Sector fail");
}

// The dump file of one sector, as an engineer's tools read it: against a golden file.
TEST_F(FlashReaderTest, SectorDumpFileMatchesGolden) {
  Bytes data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3 + 1);
  usb_->WriteUserSectors(0x20, data);
  const SectorReadResult r = ReadDiskSectors(kUsbPort, 0x20, 1);
  ASSERT_FALSE(r.message.has_value());
  const std::string file = dir_.File(DiskDataName(0x20) + ".txt");
  // WriteDumpFile returns a message on failure and nothing on success.
  ASSERT_FALSE(WriteDumpFile(file, r.text).has_value());
  // Both files are compared byte for byte, so a change of line ends or spacing fails as well. The
  // name carries the LBA in hex: 0x20 gives 20.
  EXPECT_EQ(testing::TempDir::Read(file),
            testing::TempDir::Read(std::string(KX_FIXTURES) + "/inspect/DiskData_LBA_20.txt"));
}

}  // namespace
}  // namespace kx::console
