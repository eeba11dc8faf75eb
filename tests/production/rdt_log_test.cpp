// The RDT log dump against simulated drives with planted RDT records: the whole tree of a planted
// record against a golden tree (diff -r), CR LF line ends, the ways a record is refused or a read
// or folder fails, and four workers dumping at once.
#include "production/rdt_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/stop.h"
#include "production/sim_drive_fixture.h"
#include "sim/rdt_marks.h"
#include "test_paths.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr int kPort = 3;
// Thirteen blocks, 63 down to 51, are searched before this one.
constexpr uint32_t kMarkBlock = 50;
constexpr uint8_t kGdpPageRead = 0x0D;

// The address holds an in-use bit (bit 7), the channel in bits 4 to 6 and the bank in the low four
// bits: 0x92 is channel 1, bank 2, while 0x13 is channel 1, bank 3, out of use. The last id byte
// repeats the address without bit 7, so dies at different places in a record have different ids.
sim::RdtDieSpec Die(uint8_t address, uint16_t badBlocks = 0, uint16_t failPattern = 0,
                    uint16_t badShare = 0) {
  sim::RdtDieSpec d;
  d.address = address;
  d.id = {0x2C, 0x84, 0x64, 0x54, 0xA9, 0x00, static_cast<uint8_t>(address & 0x7F)};
  d.badBlocks = badBlocks;
  d.maxA = 153;
  d.minV = 29;
  d.failPattern = failPattern;
  d.badShare = badShare;
  return d;
}

sim::RdtErrorSpec Error(uint8_t die, uint8_t kind, uint8_t type, uint16_t page, uint16_t unit,
                        uint8_t ecc, uint8_t action, uint8_t temperature, uint32_t seconds) {
  // The record counts time in ticks, 400 to the second: 3,725 s becomes 1,490,000. The longest
  // time used, 921,601 s, gives 368,640,400 and fits in 32 bits.
  return {die, kind, type, page, unit, ecc, action, temperature, seconds * 400};
}

// The record of the golden tree: flags P05 and P06 (P05 names the category), four packages of two
// chip enables on channels 0 and 1 (positions 0, 1, 4, 5), one die out of use, inherit mode.
sim::RdtRecordSpec GoldenRecord() {
  // A package is the bank divided by the two chip enables, and a report position is package x 4 +
  // channel: bank 2 on channel 1 is package 1, position 5, with files named F11. DumpCases starts
  // from this record too, so a change here can alter its expected paths and messages as well as
  // the golden tree.
  sim::RdtRecordSpec s;
  s.block = kMarkBlock;
  s.flags = 0x06;
  s.totalTicks = 1'440'000;
  s.temperature = 47;
  s.clockIndex = 1;
  s.notEmptyThreshold = 5;
  s.errBitsThreshold = 40;
  s.badBlocksThreshold = 120;
  s.eccFailThreshold = 3;
  s.highPageThreshold = 60;
  s.driveName = "KX2612A0001";
  s.firmwareVersion = "RDT_V1.23";
  s.inherit = true;
  // Flags of single report positions, shown in the captions: 0x06 at position 0 gives "F00
  // [P05][P06]", and 0x07 at position 5 adds P07 through bit 0. Positions left at 0 get a caption
  // without a category.
  s.positionFlags[0] = 0x06;
  s.positionFlags[4] = 0x01;
  s.positionFlags[5] = 0x07;
  // Die list position = channel x 4 banks + bank, as the factory-bad walk finds them.
  s.dies = {Die(0x80, 12, 0, 6),
            Die(0x81, 40, 0x00A1, 20),
            Die(0x82, 7),
            Die(0x83),
            Die(0x90, 1234, 0x8000),
            Die(0x91),
            Die(0x92),
            Die(0x13)};
  // The times cover different carries: 3,725 s is 1 h 2 min 5 s, 59 s stays below a minute, 86,399
  // s is one second short of a day, and 256 h + 1 s has an hour count too large for one byte.
  s.errors = {
      Error(0x80, 1, 0, 0x12, 0x20, 57, 1, 55, 3725),
      Error(0x81, 2, 3, 0x1FF, 0x33, 9, 2, 60, 59),
      Error(0x90, 3, 1, 7, 0x7FF, 9, 3, 61, 256 * 3600 + 1),
      Error(0x92, 0, 1, 1, 1, 0, 1, 50, 1),  // block kind 0: no line
      Error(0x91, 5, 1, 1, 1, 0, 1, 50, 1),  // block kind 5: no line
      Error(0x13, 1, 0, 1, 1, 0, 1, 50, 1),  // a die out of use: no line
      Error(0x82, 1, 7, 0x100, 2, 3, 1, 70, 7200),
      Error(0x92, 2, 0, 0x3F, 0x44, 255, 2, 65, 86399),
  };
  // The first two numbers are channel and bank, so {1, 3, ...} belongs to die 0x13. The entries
  // are deliberately not in channel and bank order: the last one goes back to channel 0, bank 0.
  s.factoryBad = {{0, 1, 5, 1},     {0, 1, 6, 3}, {0, 1, 7, 2},
                  {1, 2, 0x100, 2}, {1, 3, 1, 1},  // a die out of use: skipped
                  {0, 0, 0x7FF, 3}};
  // One value for each of the 64 blocks. The patterns repeat every 7 and every 11 blocks, so
  // swapped columns or shifted rows would differ from the golden table.
  std::vector<uint8_t> first(64), second(64);
  for (size_t b = 0; b < 64; ++b) {
    first[b] = static_cast<uint8_t>(b % 7);
    second[b] = static_cast<uint8_t>(b * 3 % 11);
  }
  // 255 at block 5 and 128 at block 63, the last row, cover values with the top bit set, which
  // would turn negative if handled as signed bytes.
  first[5] = 0xFF;
  second[63] = 0x80;
  s.maxEcc = {{0, 0, first}, {0, 1, second}};
  return s;
}

// Paths are relative to the root, and folders end in a slash so that a file cannot pass for a
// folder of the same name. Sorting is needed because directory iteration has no fixed order. A
// missing root gives an empty list instead of an exception.
std::vector<std::string> TreeFiles(const fs::path& root) {
  std::vector<std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    files.push_back(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
  std::sort(files.begin(), files.end());
  return files;
}

// Unreadable is public because the cases in DumpCases call it from lambdas outside the class.
class RdtLogTest : public testing::SimDriveFixture {
 public:
  // Every read of the page through the diagnostic program fails.
  void Unreadable(uint32_t block, uint32_t page) {
    // The fault belongs to the drive held in drive_ at this moment, so it has to be added after
    // plugging; a drive plugged later does not have it. The count 0 lifts the limit on how often
    // it strikes.
    drive_->AddFault(
        sim::Fault(sim::FaultKind::CallFailed, sim::OnFlashPage(kGdpPageRead, block, page), 0));
  }

 protected:
  RdtLogTest() : SimDriveFixture("rdt_log") {}

  void SetUp() override {
    SimDriveFixture::SetUp();
    drive_ = Plug(kPort);
    fs::create_directories(Folder());
  }

  void Plant(const sim::RdtRecordSpec& spec) { Plant(*drive_, spec); }
  // Static, with the drive passed in, so that the worker test can plant records on four drives of
  // its own.
  static void Plant(sim::SimDrive& drive, const sim::RdtRecordSpec& spec) {
    drive.WithState([&](sim::SimDriveState& s) { sim::PlantRdtRecord(s.flash, spec); });
  }
  RdtDumpResult Dump(const fs::path& folder) { return DumpRDTResult(kPort, folder); }
  fs::path Folder() const { return dir_.Path() / "station"; }

  std::shared_ptr<sim::SimDrive> drive_;
};

TEST_F(RdtLogTest, WritesTheGoldenTree) {
  Plant(GoldenRecord());
  // A newer block whose last page carries no mark is skipped.
  drive_->WithState(
      [](sim::SimDriveState& s) { sim::PlantRdtMark(s.flash, 60, 0, "OTHER", 1, false); });
  fs::create_directories(Folder());

  const RdtDumpResult result = Dump(Folder());
  ASSERT_EQ(result.outcome, RdtDumpOutcome::Written) << result.message;
  EXPECT_EQ(result.block, kMarkBlock);
  EXPECT_EQ(result.driveName, "KX2612A0001");
  // Captions are indexed by position, package x 4 + channel: 0 is F00, 1 is F01 and 5 is F11.
  EXPECT_EQ(result.reports.captions[0], "F00 [P05][P06]");
  EXPECT_EQ(result.reports.captions[5], "F11 [P05][P06][P07]");
  EXPECT_EQ(result.reports.captions[1], "F01 ");

  const fs::path golden = fs::path(KX_FIXTURES) / "rdt_log";
  // diff -r also reports files found on one side alone, so an extra file fails the test as a
  // missing one does. It exits with 0 when the trees are equal, and its output shows the differing
  // lines. The quotes keep a path with spaces in one piece.
  const std::string diff =
      "diff -r '" + golden.string() + "/RDT_Log' '" + (Folder() / "RDT_Log").string() + "'";
  EXPECT_EQ(std::system(diff.c_str()), 0) << diff;

  // Every line of every file ends with CR LF.
  for (const auto& entry : fs::recursive_directory_iterator(Folder() / "RDT_Log")) {
    if (!entry.is_regular_file()) continue;
    const std::string text = TempDir::Read(entry.path().string());
    // Stops before size() - 2 could wrap around on an empty file.
    ASSERT_FALSE(text.empty()) << entry.path();
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << entry.path();
    // Each line feed is looked up in turn and the character before it checked; at > 0 comes first
    // because a line feed at the very start has none before it.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << entry.path() << " at " << at;
  }
}

TEST_F(RdtLogTest, DumpingAgainReplacesTheFiles) {
  Plant(GoldenRecord());
  ASSERT_EQ(Dump(Folder()).outcome, RdtDumpOutcome::Written);
  // The list of names catches leftover or lost files; the diff below then compares the contents
  // after the second dump.
  const auto before = TreeFiles(Folder());
  ASSERT_EQ(Dump(Folder()).outcome, RdtDumpOutcome::Written);
  EXPECT_EQ(TreeFiles(Folder()), before);  // same files, no temporary file left behind
  const std::string diff = "diff -r '" + (fs::path(KX_FIXTURES) / "rdt_log/RDT_Log").string() +
                           "' '" + (Folder() / "RDT_Log").string() + "' >/dev/null";
  EXPECT_EQ(std::system(diff.c_str()), 0);
}

// A null function leaves its part of the golden setup alone. The changes are applied in a fixed
// order: record before planting, drive after planting, part last. An empty file list on a Written
// case skips the tree comparison; for the other outcomes it means that nothing may have been
// created.
struct DumpCase {
  const char* name;
  std::function<void(sim::RdtRecordSpec&)> record;  // changes to the golden record
  std::function<void(RdtLogTest&)> drive;           // changes to the drive
  std::function<void(FlashParamRecord&)> part;      // changes to the port's flash part
  RdtDumpOutcome outcome;
  std::string message;
  std::vector<std::string> files;  // the tree below the station folder afterwards
};

// RDT_Log exists as soon as the mark search starts, so it remains when no record is found, when a
// probe cannot be read or when the page index is refused.
const std::vector<std::string> kRootOnly = {"RDT_Log/"};

// The expected trees show how far a dump gets before it ends. Nothing exists until the program is
// loaded and the flash part accepted; then come RDT_Log, the category folder, the drive folder and
// the Factory files. The RDT reports and MaxEccPage.csv appear in the cases that succeed, since an
// unreadable error or maximum-ECC page leaves neither behind.
std::vector<DumpCase> DumpCases() {
  const std::string ng = "RDT_Log/RDT_NG/";
  const std::string drive = ng + "P05/KX2612A0001/";
  // The drive name becomes a folder name, so a slash, a colon, "..", an empty name and one without
  // an end mark are refused. The category folder already exists by then, which is why P05 stays in
  // those trees.
  return {
      {"no mark above block 10", [](sim::RdtRecordSpec& s) { s.block = 10; }, nullptr, nullptr,
       RdtDumpOutcome::NoRecord, "", kRootOnly},
      {"mark without its last page", [](sim::RdtRecordSpec& s) { s.lastPageMarked = false; },
       nullptr, nullptr, RdtDumpOutcome::NoRecord, "", kRootOnly},
      {"flags 0x03 go to P07",
       [](sim::RdtRecordSpec& s) {
         // Bits 0 and 1 are both set; bit 0 decides and selects P07.
         s.flags = 0x03;
         // Without maximum-ECC pages the table is still written, so MaxEccPage.csv stays in the
         // expected tree.
         s.maxEcc.clear();
         // Die 0x80 alone remains, which is channel 0, package 0, so F00 is the one position that
         // gets files.
         s.dies.resize(1);
       },
       nullptr,
       nullptr,
       RdtDumpOutcome::Written,
       "",
       {"RDT_Log/", "RDT_Log/MaxEccPage.csv", ng, ng + "P07/", ng + "P07/KX2612A0001/",
        ng + "P07/KX2612A0001/Factory/", ng + "P07/KX2612A0001/Factory/KX2612A0001_F00.ms0",
        ng + "P07/KX2612A0001/RDT/", ng + "P07/KX2612A0001/RDT/KX2612A0001_F00.ms1"}},
      {"flag bit 5 alone: the drive folder under RDT_NG",
       [](sim::RdtRecordSpec& s) {
         // Bit 5 selects no category folder but still counts as a failure, so the drive folder
         // sits directly under RDT_NG.
         s.flags = 0x20;
         s.dies.resize(1);
       },
       nullptr,
       nullptr,
       RdtDumpOutcome::Written,
       "",
       {"RDT_Log/", "RDT_Log/MaxEccPage.csv", ng, ng + "KX2612A0001/", ng + "KX2612A0001/Factory/",
        ng + "KX2612A0001/Factory/KX2612A0001_F00.ms0", ng + "KX2612A0001/RDT/",
        ng + "KX2612A0001/RDT/KX2612A0001_F00.ms1"}},
      {"a pass goes under RDT_OK",
       [](sim::RdtRecordSpec& s) {
         s.flags = 0;
         // Bank 3 / 2 chip enables = package 1, and on channel 0 that is position 1 x 4 + 0 = 4,
         // hence the file names with F10.
         s.dies = {Die(0x83)};  // bank 3: package 1, position 4
       },
       nullptr,
       nullptr,
       RdtDumpOutcome::Written,
       "",
       {"RDT_Log/", "RDT_Log/MaxEccPage.csv", "RDT_Log/RDT_OK/", "RDT_Log/RDT_OK/KX2612A0001/",
        "RDT_Log/RDT_OK/KX2612A0001/Factory/",
        "RDT_Log/RDT_OK/KX2612A0001/Factory/KX2612A0001_F10.ms0", "RDT_Log/RDT_OK/KX2612A0001/RDT/",
        "RDT_Log/RDT_OK/KX2612A0001/RDT/KX2612A0001_F10.ms1"}},
      {"drive name with a slash",
       [](sim::RdtRecordSpec& s) { s.driveName = "KX/../x"; },
       nullptr,
       nullptr,
       RdtDumpOutcome::Failed,
       "Cannot create ssd directory.",
       {"RDT_Log/", ng, ng + "P05/"}},
      {"drive name ..",
       [](sim::RdtRecordSpec& s) { s.driveName = ".."; },
       nullptr,
       nullptr,
       RdtDumpOutcome::Failed,
       "Cannot create ssd directory.",
       {"RDT_Log/", ng, ng + "P05/"}},
      {"drive name with a colon",
       [](sim::RdtRecordSpec& s) { s.driveName = "C:x"; },
       nullptr,
       nullptr,
       RdtDumpOutcome::Failed,
       "Cannot create ssd directory.",
       {"RDT_Log/", ng, ng + "P05/"}},
      {"empty drive name",
       [](sim::RdtRecordSpec& s) { s.driveName = ""; },
       nullptr,
       nullptr,
       RdtDumpOutcome::Failed,
       "Cannot create ssd directory.",
       {"RDT_Log/", ng, ng + "P05/"}},
      {"drive name without its end",
       [](sim::RdtRecordSpec& s) { s.driveName = std::string(120, 'N'); },
       nullptr,
       nullptr,
       RdtDumpOutcome::Failed,
       "Cannot create ssd directory.",
       {"RDT_Log/", ng, ng + "P05/"}},
      {"die on channel 4 is outside the positions",
       [](sim::RdtRecordSpec& s) { s.dies.push_back(Die(0xC0)); },
       nullptr,
       nullptr,
       RdtDumpOutcome::Refused,
       "RDT record refused: die 0xC0 (channel 4, package 0) lies outside the report positions",
       {"RDT_Log/", ng, ng + "P05/", drive}},
      {"die in package 5 is outside the positions",
       [](sim::RdtRecordSpec& s) { s.dies.push_back(Die(0x85)); },
       nullptr,
       [](FlashParamRecord& f) { f.CeCount = 1; },
       RdtDumpOutcome::Refused,
       "RDT record refused: die 0x85 (channel 0, package 5) lies outside the report positions",
       {"RDT_Log/", ng, ng + "P05/", drive}},
      {"no chip enables",
       nullptr,
       nullptr,
       [](FlashParamRecord& f) { f.CeCount = 0; },
       RdtDumpOutcome::Refused,
       "RDT record refused: the flash part has no chip enables",
       {}},
      {"no page size",
       nullptr,
       nullptr,
       [](FlashParamRecord& f) { f.SectorsPerPage = 0; },
       RdtDumpOutcome::Refused,
       "RDT record refused: the flash part has no pages",
       {}},
      {"page index beyond the block", [](sim::RdtRecordSpec& s) { s.errorPageCount = 60; }, nullptr,
       nullptr, RdtDumpOutcome::Refused,
       "RDT record refused: page index entry 0 names 60 pages from page 2", kRootOnly},
      {"more factory-bad pages than the page buffer holds",
       [](sim::RdtRecordSpec& s) { s.factoryPageCount = 33; }, nullptr, nullptr,
       RdtDumpOutcome::Refused, "RDT record refused: page index entry 1 names 33 pages from page 6",
       kRootOnly},
      {"maximum-ECC start page beyond the block",
       [](sim::RdtRecordSpec& s) {
         // No table is planted, so the start page alone causes the refusal: a block has pages 0 to
         // 63, and 64 is the first number beyond them.
         s.maxEcc.clear();
         s.maxEccPage = 64;
       },
       nullptr, nullptr, RdtDumpOutcome::Refused,
       "RDT record refused: page index entry 5 names page 64 outside the block", kRootOnly},
      {"unreadable first page", nullptr, [](RdtLogTest& t) { t.Unreadable(63, 0); }, nullptr,
       RdtDumpOutcome::Failed, "RDT Page read: fail. Block:63  Page:0", kRootOnly},
      {"unreadable last page of the mark block", nullptr,
       [](RdtLogTest& t) { t.Unreadable(kMarkBlock, 63); }, nullptr, RdtDumpOutcome::Failed,
       "RDT Page read: fail. Block:50  Page:63", kRootOnly},
      {"unreadable information page", nullptr, [](RdtLogTest& t) { t.Unreadable(kMarkBlock, 1); },
       nullptr, RdtDumpOutcome::Failed, "RDT Page read: fail. Block:50  Page:1", kRootOnly},
      {"unreadable die page",
       nullptr,
       [](RdtLogTest& t) { t.Unreadable(kMarkBlock, 10); },
       nullptr,
       RdtDumpOutcome::Failed,
       "RDT Page read: fail. Block:50  Page:10",
       {"RDT_Log/", ng, ng + "P05/", drive}},
      {"unreadable factory-bad page",
       nullptr,
       [](RdtLogTest& t) { t.Unreadable(kMarkBlock, 7); },
       nullptr,
       RdtDumpOutcome::Failed,
       "Factory Page read: fail. Block:50  Page:7",
       {"RDT_Log/", ng, ng + "P05/", drive, drive + "Factory/",
        drive + "Factory/KX2612A0001_F00.ms0", drive + "Factory/KX2612A0001_F01.ms0",
        drive + "Factory/KX2612A0001_F10.ms0", drive + "Factory/KX2612A0001_F11.ms0"}},
      {"unreadable error page",
       nullptr,
       [](RdtLogTest& t) { t.Unreadable(kMarkBlock, 2); },
       nullptr,
       RdtDumpOutcome::Failed,
       "Error Page read: fail. Block:50  Page:2",
       {"RDT_Log/", ng, ng + "P05/", drive, drive + "Factory/",
        drive + "Factory/KX2612A0001_F00.ms0", drive + "Factory/KX2612A0001_F01.ms0",
        drive + "Factory/KX2612A0001_F10.ms0", drive + "Factory/KX2612A0001_F11.ms0"}},
      {"unreadable maximum-ECC page: no table, no report",
       nullptr,
       [](RdtLogTest& t) { t.Unreadable(kMarkBlock, 13); },
       nullptr,
       RdtDumpOutcome::Failed,
       "RDT Page read: fail. Block:50  Page:13",
       {"RDT_Log/", ng, ng + "P05/", drive, drive + "Factory/",
        drive + "Factory/KX2612A0001_F00.ms0", drive + "Factory/KX2612A0001_F01.ms0",
        drive + "Factory/KX2612A0001_F10.ms0", drive + "Factory/KX2612A0001_F11.ms0"}},
      {"program file missing",
       nullptr,
       [](RdtLogTest& t) {
         // The load fails before any folder is made, so the expected tree is empty. The test loop
         // sets the working paths again for each case.
         t.SetProgramPaths("/nonexistent/GDP.bin", "/nonexistent/satatest.bin");
       },
       nullptr,
       RdtDumpOutcome::NotLoaded,
       "",
       {}},
  };
}

TEST_F(RdtLogTest, FailuresAndRefusals) {
  for (const DumpCase& c : DumpCases()) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_.Path() / "case";
    // Files of the previous case would otherwise show up in this case's tree.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The test's own reference to the old drive is dropped before the drive is unplugged and
    // replaced.
    drive_ = nullptr;
    station_.Unplug(hub_, kPort + 1);
    drive_ = Plug(kPort);
    // Puts back the paths that the case with the missing program file changes.
    SetProgramPaths(dir_.File("GDP.bin"), dir_.File("satatest.bin"));
    sim::RdtRecordSpec spec = GoldenRecord();
    if (c.record) c.record(spec);
    Plant(spec);
    if (c.drive) c.drive(*this);
    // The part functions write straight into the port's record, for example CeCount = 0. Setting
    // the part again first keeps such a change out of the next case; it has to come before c.part,
    // or it would undo this case's own change.
    SetFlashPart(Flash(kPort));
    if (c.part) c.part(Flash(kPort));

    const RdtDumpResult result = DumpRDTResult(kPort, folder);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.message, c.message);
    // Skipped for a Written case that lists no files; a failure or refusal is compared even when
    // its list is empty.
    if (!c.files.empty() || c.outcome != RdtDumpOutcome::Written) {
      EXPECT_EQ(TreeFiles(folder), c.files);
    }
  }
}

TEST_F(RdtLogTest, FactoryFilesOfAFailedReadHoldTheirHeadingOnly) {
  Plant(GoldenRecord());
  // The factory-bad pages start at page 6, so page 7 fails when the Factory files have already
  // been created with their heading.
  Unreadable(kMarkBlock, 7);
  ASSERT_EQ(Dump(Folder()).outcome, RdtDumpOutcome::Failed);
  EXPECT_EQ(TempDir::Read(
                (Folder() / "RDT_Log/RDT_NG/P05/KX2612A0001/Factory/KX2612A0001_F00.ms0").string()),
            "====================Factory Bad====================\r\n");
}

TEST_F(RdtLogTest, ReportTextsWithoutVersionAndWithAnUnknownClock) {
  sim::RdtRecordSpec spec = GoldenRecord();
  spec.firmwareVersion = "RDT";  // no end mark at 150..153
  spec.clockIndex = 7;
  spec.inherit = false;
  // One table page with 64 zeros. The pages of this table start at page 12, which is overwritten
  // below.
  spec.maxEcc = {{0, 0, {}}};
  spec.maxEcc[0].values.assign(64, 0);
  Plant(spec);
  // The first maximum-ECC page without its mark: the table holds the block numbers alone.
  drive_->WithState([](sim::SimDriveState& s) {
    // An all-zero page 12 carries no mark, so the dump succeeds but adds no column for it. A
    // column of zeros would be a different result, which the exact comparison at the end tells
    // apart.
    std::vector<uint8_t> page(4096, 0);
    s.flash.ProgramPage({0, 0, kMarkBlock, 12}, page);
  });
  const RdtDumpResult result = Dump(Folder());
  ASSERT_EQ(result.outcome, RdtDumpOutcome::Written);
  const std::string& text = result.reports.texts[0];
  EXPECT_EQ(text.find("RDT FIRMWARE"), std::string::npos);
  // rfind with position 0 matches at the start of the text or not at all. With no firmware line
  // ahead of it, the threshold line must open the report.
  EXPECT_EQ(text.rfind("Bad Blocks Threshold (per Plane) = 120\r\n", 0), 0u);
  EXPECT_NE(text.find("SYSTEM CLOCK: Unknown\r\n"), std::string::npos);
  // With inherit off, neither of the two wordings may appear in the report.
  EXPECT_EQ(text.find("Inherit"), std::string::npos);
  EXPECT_EQ(text.find("Not ReRDT Record"), std::string::npos);
  // The expected table is the heading and the numbers 0 to 63, one to a line, with no comma or
  // value after them.
  std::string table = "Block No.\r\n";
  for (int b = 0; b < 64; ++b) table += std::to_string(b) + "\r\n";
  EXPECT_EQ(TempDir::Read((Folder() / "RDT_Log/MaxEccPage.csv").string()), table);
}

TEST_F(RdtLogTest, AStopEndsTheMarkSearch) {
  Plant(GoldenRecord());
  std::stop_source stop;
  // The stop is requested in the pause before a block is probed, so the search ends well above the
  // record in block 50.
  platform_.clock.OnSleep([&](uint32_t ms) {
    if (ms == kRdtProbeWaitMs) stop.request_stop();
  });
  // The dump takes no stop argument; the scope supplies the token and has to stay alive during the
  // call.
  platform::StopScope scope(stop.get_token());
  EXPECT_EQ(Dump(Folder()).outcome, RdtDumpOutcome::Stopped);
  EXPECT_EQ(TreeFiles(Folder()), kRootOnly);
}

TEST_F(RdtLogTest, MarkSearchProbesFromTheTopAndPausesBeforeEachBlock) {
  sim::RdtRecordSpec spec = GoldenRecord();
  spec.block = 11;  // the lowest block that is probed
  // One die keeps the dump short, as this test looks at the search alone.
  spec.dies.resize(1);
  Plant(spec);
  int probes = 0;
  // Counts the pauses of exactly kRdtProbeWaitMs and leaves out sleeps of other lengths.
  platform_.clock.OnSleep([&](uint32_t ms) { probes += ms == kRdtProbeWaitMs; });
  EXPECT_EQ(Dump(Folder()).block, 11u);
  EXPECT_EQ(probes, 53);  // blocks 63 down to 11, a pause before each
  EXPECT_TRUE(platform_.debug.Contains("Block:63\n"));
  EXPECT_FALSE(platform_.debug.Contains("Block:10\n"));
}

// Four workers dump at once into one station folder: two of them drives of the same name with
// different records. Every file afterwards is one whole dump.
TEST_F(RdtLogTest, FourWorkersAtOnceLeaveWholeFiles) {
  // Port 3 is left out because SetUp has already plugged drive_ there.
  constexpr int kPorts[] = {0, 1, 2, 4};
  std::vector<std::shared_ptr<sim::SimDrive>> drives;
  for (int i = 0; i < 4; ++i) {
    sim::RdtRecordSpec spec = GoldenRecord();
    // Drives 0 and 1 share a name and therefore the same drive folder and report files; drives 2
    // and 3 get folders of their own.
    spec.driveName = i < 2 ? "KXSAME" : "KXDRIVE" + std::to_string(i);
    // Temperatures 30 to 33 make the reports of the two drives with the same name differ, so a
    // mixture of both can be recognised.
    spec.temperature = static_cast<uint8_t>(30 + i);
    // Adding the drive's index gives each drive its own MaxEccPage.csv. The cast lets a value wrap
    // in one byte: 255 + 1 becomes 0.
    for (auto& page : spec.maxEcc)
      for (auto& v : page.values) v = static_cast<uint8_t>(v + i);
    drives.push_back(Plug(kPorts[i]));
    Plant(*drives.back(), spec);
  }

  // Each drive alone first, for the files it writes.
  std::vector<std::string> tables;
  std::vector<RdtDumpResult> alone;
  // These runs go one after another into separate folders, so their texts and tables serve as the
  // references for the shared folder.
  for (int i = 0; i < 4; ++i) {
    const fs::path folder = dir_.Path() / ("alone" + std::to_string(i));
    fs::create_directories(folder);
    alone.push_back(DumpRDTResult(kPorts[i], folder));
    ASSERT_EQ(alone.back().outcome, RdtDumpOutcome::Written);
    tables.push_back(TempDir::Read((folder / "RDT_Log/MaxEccPage.csv").string()));
  }

  fs::create_directories(Folder());
  std::vector<std::thread> workers;
  // Sized before the threads start, so each worker writes to its own element and the vector never
  // moves under them.
  std::vector<RdtDumpOutcome> outcomes(4);
  // The index is captured by value because the loop changes it while the workers run; the rest is
  // shared by reference and outlives them, as they are joined below.
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&, i] { outcomes[i] = DumpRDTResult(kPorts[i], Folder()).outcome; });
  for (auto& w : workers) w.join();
  for (auto outcome : outcomes) EXPECT_EQ(outcome, RdtDumpOutcome::Written);

  // All four write this one table, and which of them comes last is open. The file therefore has to
  // equal one of the four reference tables in full.
  const std::string csv = TempDir::Read((Folder() / "RDT_Log/MaxEccPage.csv").string());
  EXPECT_NE(std::find(tables.begin(), tables.end(), csv), tables.end());
  const fs::path same = Folder() / "RDT_Log/RDT_NG/P05/KXSAME/RDT/KXSAME_F00.ms1";
  const std::string report = TempDir::Read(same.string());
  EXPECT_TRUE(report == alone[0].reports.texts[0] || report == alone[1].reports.texts[0]);
  // If the two reports were equal, the comparison above could not tell a whole file from a mixed
  // one.
  EXPECT_NE(alone[0].reports.texts[0], alone[1].reports.texts[0]);
  // No file name may begin with a dot, the form a leftover temporary file would have. Folder
  // entries end in a slash, so their filename() is empty and they pass.
  for (const auto& file : TreeFiles(Folder()))
    EXPECT_EQ(fs::path(file).filename().string().rfind('.', 0), std::string::npos) << file;
  // A drive with a name of its own must get exactly the report of its run alone; texts[5] is
  // package 1, channel 1, hence F11.
  EXPECT_EQ(TempDir::Read((Folder() / "RDT_Log/RDT_NG/P05/KXDRIVE3/RDT/KXDRIVE3_F11.ms1").string()),
            alone[3].reports.texts[5]);
}

}  // namespace
}  // namespace kx
