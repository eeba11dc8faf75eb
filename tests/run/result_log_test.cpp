// The result log against golden files written by hand (header with and without PPID, the rows of
// two rounds, a row with PPID, batch round and free-block values), the choice of the day's log
// (gap rule, full log, rollover), "SingleExecuteResult.log", marker files, and what a full disk
// leaves behind.
#include "run/result_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxlib/station.h"
#include "platform/testing/faulty_file_ops.h"
#include "platform/testing/test_platform.h"
#include "run/run_records.h"
#include "run/test_item_table.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace kx {
namespace {

using testing::TempDir;

// The time the test clock stands at. It supplies the day in the log names (20140820), the time in
// the marker names (153005) and the end time of a round.
constexpr platform::LocalTime kDay{2014, 8, 20, 15, 30, 5, 0, 3};
// The usual start of a round, 65 seconds before kDay, so start and end differ in both minutes and
// seconds.
constexpr platform::LocalTime kStart{2014, 8, 20, 15, 29, 0, 0, 3};

std::string Golden(const char* name) {
  return TempDir::Read(std::string(KX_FIXTURES) + "/result_log/" + name);
}

// Walks the ids from first to last, both included, so the names come in id order. The result of
// FindTestItem is used without a check: an id in this range without a row in the table would crash
// the tests here.
std::vector<std::string> AllItemNames() {
  std::vector<std::string> names;
  for (int id = kFirstTestItem; id <= kLastTestItem; ++id)
    names.emplace_back(FindTestItem(static_cast<uint32_t>(id))->ItemName);
  return names;
}

// A list in another order than the table's, with entries that are no item: the columns follow
// the table's order.
const std::vector<std::string> kFiveItems = {"Check Temperature", "Download",  "Flash Module Test",
                                             "R/W Test",          "Preformat", "Not An Item"};

TEST(ResultLogHeader, MatchesGoldenFilesWithAndWithoutPpid) {
  const std::vector<int> columns = ResultLogColumns(AllItemNames());
  // The full table gives 32 columns. The assert stops the test first if an item is added or
  // dropped, since both golden headers would then be out of date.
  ASSERT_EQ(columns.size(), 32u);
  EXPECT_EQ(BuildResultLogHeader(columns, false), Golden("header_all_items.txt"));
  EXPECT_EQ(BuildResultLogHeader(columns, true), Golden("header_all_items_ppid.txt"));
}

// The ids come out sorted, not in list order: Download is 8 and Preformat 7, so Download,
// Preformat, Download becomes 7, 8, 8. The repeated entry is kept, not merged.
TEST(ResultLogHeader, AListEntryTwiceGivesTwoColumns) {
  const std::vector<std::string> list = {"Download", "Preformat", "Download"};
  EXPECT_EQ(ResultLogColumns(list), (std::vector<int>{7, 8, 8}));
}

// Gives each test its own temporary folder, station, run records, settings and log. A test
// normally calls ChooseDailyLogFile, fills port records with Port and Items, then passes a Request
// to WriteResultRows and reads the files back.
class ResultLogTest : public ::testing::Test {
 protected:
  // logDir ends in a slash because file names are appended to it directly. The folder itself is
  // not made here: ChooseDailyLogFile creates it, or a test that needs files in place beforehand
  // does.
  ResultLogTest() : logDir(dir.Path().string() + "/log/") {
    platform.clock.SetLocalTime(kDay);
    // The five ids that a passed drive of these tests has results for. Id 8, the download, must be
    // on for free-block values to be read.
    for (int id : {1, 7, 8, 10, 16}) settings.TestItemEnable[static_cast<size_t>(id)] = 1;
  }

  // Writes straight into the table, without the port lock or a running worker, since the tests
  // have one thread. Fields not passed in keep their values, so a port used for a second round
  // still has its earlier item states and error codes.
  PortRecord& Port(int port, const char* serial, const char* wwn, int32_t final) {
    PortRecord& r = run->PortStatusTable[static_cast<size_t>(port)];
    r.SerialNumber = serial;
    r.WWN = wwn;
    r.FinalResult = final;
    return r;
  }
  // Sets only the listed ids and leaves the other states of the record alone.
  static void Items(PortRecord& r, std::initializer_list<std::pair<int, int32_t>> states) {
    for (auto [id, state] : states) r.ItemStatus[static_cast<size_t>(id)] = state;
  }

  // Builds a round with plain defaults that tests then override. The log, table and settings are
  // passed as pointers, so a change made to them after this call still reaches WriteResultRows.
  ResultRowsRequest Request(const std::vector<int>& ports) {
    ResultRowsRequest request;
    request.log = &log;
    request.logDir = logDir;
    request.ports = ports;
    request.table = &run->PortStatusTable;
    request.matchedDeviceCount = static_cast<uint32_t>(ports.size());
    request.settings = &settings;
    request.testItemList = kFiveItems;
    request.workerId = "W01";
    request.keyNumber = "K02";
    request.start = kStart;
    // By default no port is on the USB command path and the reader returns no values, so free
    // blocks play no part unless a test replaces these two callbacks.
    request.usbCommandPath = [](int) { return false; };
    request.readFreeBlocks = [](int) { return std::vector<uint16_t>{}; };
    return request;
  }

  // Port 0 passed, port 1 was aborted in Preformat, port 4 stopped by its watchdog in Download,
  // port 9 has no result.
  void FourDrives() {
    Items(Port(0, "KX0001", "5000000001", RunPass),
          {{1, ItemPass}, {7, ItemPass}, {8, ItemPass}, {10, ItemPass}, {16, ItemPass}});
    PortRecord& aborted = Port(1, "KX0002", "5000000002", RunFail);
    Items(aborted, {{1, ItemPass}, {7, ItemFail}});
    // Both codes are set, the drive's own and the reported one, as for a failure that is reported
    // unchanged.
    aborted.ErrorCode = aborted.ReportedErrorCode = kErrorPreformat;
    PortRecord& timedOut = Port(4, "KX0003", "5000000003", RunFail);
    // Download stays at ItemRunning, not ItemFail: the watchdog ended the drive before the item
    // could record an outcome.
    Items(timedOut, {{1, ItemPass}, {7, ItemPass}, {8, ItemRunning}});
    timedOut.ErrorCode = timedOut.ReportedErrorCode = kErrorTimeout;
    Port(9, "KX0004", "5000000004", RunNone);
  }

  // Must stay declared before logDir. Members are initialised in declaration order, and the
  // constructor builds logDir from dir's path.
  TempDir dir{"result_log"};
  std::string logDir;
  platform::TestPlatform platform;
  ScopedStation station;
  ScopedRunRecords run;
  SettingBlockRecord settings;
  DailyLog log;
};

TEST_F(ResultLogTest, TwoRoundsOfADayMatchTheGoldenFile) {
  // Has to come before any write: it creates the folder and sets the name and index in log that
  // WriteResultRows goes on from.
  ChooseDailyLogFile(log, logDir, kDay);
  EXPECT_EQ(log.LogFileName, logDir + "20140820_000.txt");
  FourDrives();
  settings.TotalTestCount = 10;  // the row numbers go on from 10 - 4
  const std::vector<int> ports = {0, 1, 4, 9};
  const ResultRowsResult first = WriteResultRows(Request(ports));
  ASSERT_TRUE(first.written);
  // The end time is taken from the test clock, which still stands at kDay, 15:30:05.
  EXPECT_EQ(first.end.minute, 30);
  EXPECT_EQ(first.end.second, 5);

  // The second round reopens the file: rows only.
  platform.clock.SetLocalTime({2014, 8, 20, 15, 41, 0, 0, 3});
  Items(Port(0, "KX0005", "5000000005", RunPass),
        {{1, ItemPass}, {7, ItemPass}, {8, ItemPass}, {10, ItemPass}, {16, ItemPass}});
  settings.TotalTestCount = 13;
  // The vector made from {0} is gone after this statement, so ports is set again from onePort,
  // which lives through the write.
  ResultRowsRequest second = Request({0});
  const std::vector<int> onePort = {0};
  second.ports = onePort;
  // Four matched devices but one port in the round, so the count and ports.size() differ here,
  // unlike in the default request.
  second.matchedDeviceCount = 4;
  second.start = {2014, 8, 20, 15, 40, 0, 0, 3};
  ASSERT_TRUE(WriteResultRows(second).written);
  EXPECT_EQ(TempDir::Read(log.LogFileName), Golden("rows_two_rounds.txt"));
}

TEST_F(ResultLogTest, PpidBatchRoundAndFreeBlocksMatchTheGoldenFile) {
  ChooseDailyLogFile(log, logDir, kDay);
  settings.EnPPID = 1;
  settings.EnDumpFreeBlockInfo = 1;
  PortRecord& r = Port(0, "KX0001", "5000000001", RunPass);
  r.PPID = "PPID0000000000000000001";
  Items(r, {{1, ItemPass}, {7, ItemPass}, {8, ItemPass}, {10, ItemPass}, {16, ItemPass}});
  ResultRowsRequest request = Request({0});
  const std::vector<int> ports = {0};
  request.ports = ports;
  request.workerId = request.keyNumber = "";
  request.batchRound = 2;
  // A small value and the largest a uint16_t can hold. With the six digits that the next test
  // checks for 7, they read 000123 and 065535.
  request.readFreeBlocks = [](int) { return std::vector<uint16_t>{123, 65535}; };
  ASSERT_TRUE(WriteResultRows(request).written);
  EXPECT_EQ(TempDir::Read(log.LogFileName), Golden("rows_ppid_batch_free_blocks.txt"));
}

TEST_F(ResultLogTest, FreeBlocksOnlyWithDownloadAndOffTheUsbCommandPath) {
  ChooseDailyLogFile(log, logDir, kDay);
  settings.EnDumpFreeBlockInfo = 1;
  Port(0, "A", "", RunPass);
  Port(1, "B", "", RunPass);
  // Records which ports the reader is called for, so the test sees the reads themselves and not
  // just the text of the rows.
  std::vector<int> asked;
  ResultRowsRequest request = Request({0, 1});
  const std::vector<int> ports = {0, 1};
  request.ports = ports;
  request.usbCommandPath = [](int port) { return port == 1; };
  request.readFreeBlocks = [&](int port) {
    asked.push_back(port);
    return std::vector<uint16_t>{7};
  };
  ASSERT_TRUE(WriteResultRows(request).written);
  EXPECT_EQ(asked, std::vector<int>{0});
  // Every drive still gets its row.
  const std::string text = TempDir::Read(log.LogFileName);
  EXPECT_NE(text.find("\tA\t"), std::string::npos);
  EXPECT_NE(text.find("\tB\t"), std::string::npos);
  // The value is padded to six digits and is the last field of its row, directly before the line
  // end.
  EXPECT_NE(text.find("\t000007\r\n"), std::string::npos);

  // The dump setting stays on and only the download item is switched off. The same request can be
  // used again because it points at settings.
  settings.TestItemEnable[kDownloadItem] = 0;
  asked.clear();
  ASSERT_TRUE(WriteResultRows(request).written);
  EXPECT_TRUE(asked.empty());
}

TEST(FreeBlockValues, TakesTheEntriesOfId0xEB) {
  std::vector<uint8_t> smart(512, 0);
  // Entry k starts at byte 2 + k * 12, with its id first and the value in bytes 7 and 8, high byte
  // first: 0x01 and 0x02 give 0x0102.
  auto entry = [&](size_t k, uint8_t id, uint8_t b7, uint8_t b8) {
    smart[2 + k * 12] = id;
    smart[2 + k * 12 + 7] = b7;
    smart[2 + k * 12 + 8] = b8;
  };
  entry(0, 0x09, 1, 2);
  entry(3, 0xEB, 0x01, 0x02);
  // Entry 29 starts at byte 2 + 29 * 12 = 350, far behind the 50 bytes of the shortened block
  // below, which ends after entry 3.
  entry(29, 0xEB, 0xFF, 0xFF);
  EXPECT_EQ(FreeBlockValues(smart), (std::vector<uint16_t>{0x0102, 0xFFFF}));
  // A short block gives the entries it holds.
  EXPECT_EQ(FreeBlockValues(std::span(smart).first(2 + 4 * 12)), (std::vector<uint16_t>{0x0102}));
}

// Which index the day's log gets, from the files that exist (index, size).
struct ChoiceCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::vector<std::pair<int, size_t>> files;
  uint32_t index;
};

class DailyLogChoice : public ::testing::TestWithParam<ChoiceCase> {};

// Indexes are followed from 0 up to the first missing one, and the last one found is taken, or the
// next if that file has reached the limit. With files 0 and 2, the result is 0 while file 0 is
// small and 1 once it is full; file 2 lies behind the gap and has no say.
TEST_P(DailyLogChoice, PicksTheLastIndexBeforeTheFirstGapUnlessFull) {
  TempDir dir("daily_log_choice");
  const std::string logDir = dir.Path().string() + "/";
  for (auto [index, size] : GetParam().files) {
    char name[32];
    std::snprintf(name, sizeof name, "20140820_%03d.txt", index);
    dir.Write(name, std::string(size, 'x'));
  }
  // Full and with index 0, so it would push NoFile to index 1 if files of other days were counted.
  dir.Write("20140819_000.txt", std::string(90'000, 'x'));  // another day's
  DailyLog log;
  ChooseDailyLogFile(log, logDir, kDay);
  EXPECT_EQ(log.LogFileIndex, GetParam().index);
  char expected[32];
  std::snprintf(expected, sizeof expected, "20140820_%03u.txt", GetParam().index);
  EXPECT_EQ(log.LogFileName, logDir + expected);
  EXPECT_EQ(log.LogFileMaxSize, 83'000u);
}

// The sizes sit on the edge of the limit: 82,999 bytes still takes a round, 83,000 is full. In
// ThreeLastSmall the full files 0 and 1 do not matter, because only the last one's size decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, DailyLogChoice,
    ::testing::Values(ChoiceCase{"NoFile", {}, 0}, ChoiceCase{"OneSmall", {{0, 10}}, 0},
                      ChoiceCase{"ThreeLastSmall", {{0, 83'000}, {1, 83'000}, {2, 500}}, 2},
                      ChoiceCase{"GapAfterFirst", {{0, 100}, {2, 100}}, 0},
                      ChoiceCase{"GapAfterFirstFull", {{0, 83'000}, {2, 100}}, 1},
                      ChoiceCase{"LastJustBelowFull", {{0, 82'999}}, 0},
                      ChoiceCase{"LastFull", {{0, 83'000}, {1, 83'001}}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The width of three in the template is a minimum, so 7 is padded to 007 and 1234 is written
// whole. This plain TEST can share the suite name because the parameterised cases run under the
// prefix "Cases/".
TEST(DailyLogChoice, IndexesFromAThousandTakeTheirDigits) {
  DailyLog log;
  log.LogFileTemplate = "log/20140820_%03d.txt";
  EXPECT_EQ(DailyLogName(log, 7), "log/20140820_007.txt");
  EXPECT_EQ(DailyLogName(log, 1234), "log/20140820_1234.txt");
}

TEST(DailyLogChoice, CreatesTheFolderOneLevelOrRaisesTheError) {
  TempDir dir("daily_log_folder");
  DailyLog log;
  ChooseDailyLogFile(log, dir.Path().string() + "/log/", kDay);
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "log"));
  try {
    ChooseDailyLogFile(log, dir.Path().string() + "/missing/log/", kDay);
    FAIL() << "a folder two levels down is not created";
  } catch (const LogDirectoryError& e) {
    EXPECT_STREQ(e.what(), "Cannot create log directory.");
    // The operator is told the folder on a line of its own.
    EXPECT_EQ(LogDirectoryText(e),
              "Cannot create log directory.\n" + dir.Path().string() + "/missing/log");
  }
}

TEST_F(ResultLogTest, AFullLogIsNotExtendedAndALogBelowTheLimitTakesTheWholeRound) {
  std::filesystem::create_directories(logDir);
  const std::string header = BuildResultLogHeader(ResultLogColumns(kFiveItems), false);
  // Just below the limit: the whole round goes in, past 83,000 bytes.
  const std::string nearlyFull = header + std::string(83'000 - header.size() - 1, 'x');
  dir.Write("log/20140820_000.txt", nearlyFull);
  ChooseDailyLogFile(log, logDir, kDay);
  ASSERT_EQ(log.LogFileIndex, 0u);
  FourDrives();
  const std::vector<int> ports = {0, 1, 4, 9};
  ASSERT_TRUE(WriteResultRows(Request(ports)).written);
  const std::string first = TempDir::Read(logDir + "20140820_000.txt");
  EXPECT_GT(first.size(), 83'000u);
  // " No." occurs in the header, so its absence from the added part shows that rows alone were
  // appended.
  EXPECT_EQ(first.substr(nearlyFull.size()).find(" No."), std::string::npos);

  // Now full: the next round's rows start the next index, with its header.
  ASSERT_TRUE(WriteResultRows(Request(ports)).written);
  // No new call of ChooseDailyLogFile was made: WriteResultRows checks the size itself and moves
  // the index in log on.
  EXPECT_EQ(log.LogFileIndex, 1u);
  EXPECT_EQ(TempDir::Read(logDir + "20140820_000.txt"), first);
  const std::string second = TempDir::Read(logDir + "20140820_001.txt");
  EXPECT_EQ(second.substr(0, header.size()), header);
  // One header line and four rows. Port 9 gets a row too, although it has no result.
  EXPECT_EQ(std::ranges::count(second, '\n'), 5);
}

// The size seen when the log was chosen can be out of date by the time of the write. The writer
// has to look again, and must append to a next file that already exists.
TEST_F(ResultLogTest, AFullLogMovesOnToTheNextWithoutWipingItsRows) {
  std::filesystem::create_directories(logDir);
  const std::string header = BuildResultLogHeader(ResultLogColumns(kFiveItems), false);
  dir.Write("log/20140820_000.txt", header);
  ChooseDailyLogFile(log, logDir, kDay);
  ASSERT_EQ(log.LogFileIndex, 0u);
  // Meanwhile the log has filled up and the next one holds a row already.
  dir.Write("log/20140820_000.txt", header + std::string(83'000, 'x'));
  const std::string earlier = header + "earlier row\r\n";
  dir.Write("log/20140820_001.txt", earlier);
  FourDrives();
  const std::vector<int> ports = {0, 1, 4, 9};
  ASSERT_TRUE(WriteResultRows(Request(ports)).written);
  EXPECT_EQ(log.LogFileIndex, 1u);
  const std::string next = TempDir::Read(logDir + "20140820_001.txt");
  EXPECT_EQ(next.substr(0, earlier.size()), earlier);
  // The header, the earlier row and four new rows make 6 lines; a second header would make 7.
  EXPECT_EQ(std::ranges::count(next, '\n'), 6);
}

TEST_F(ResultLogTest, SingleExecuteResultHoldsTheLastRoundOnly) {
  ChooseDailyLogFile(log, logDir, kDay);
  FourDrives();
  const std::vector<int> ports = {0, 1, 4, 9};
  ResultRowsRequest request = Request(ports);
  request.singleExecuteResult = true;
  ASSERT_TRUE(WriteResultRows(request).written);
  const std::vector<int> onePort = {1};
  request.ports = onePort;
  ASSERT_TRUE(WriteResultRows(request).written);
  const std::string single = TempDir::Read(logDir + "SingleExecuteResult.log");
  const std::string header = BuildResultLogHeader(ResultLogColumns(kFiveItems), false);
  ASSERT_EQ(single.substr(0, header.size()), header);
  // The header and the one row of the second round. Had the file been extended like the daily log,
  // the first round's four rows would still be in it.
  EXPECT_EQ(std::ranges::count(single, '\n'), 2);
  EXPECT_NE(single.find("\tKX0002\t"), std::string::npos);
}

TEST_F(ResultLogTest, MarkerFilesAreEmptyAndNamedWithASafeSerial) {
  ChooseDailyLogFile(log, logDir, kDay);
  settings.EnBrenvikLogResult = 1;
  Port(0, "KX/01", "", RunPass);
  // The failed drive carries a reported error code. Port 2 below has neither a result nor an error
  // code, and its marker says PASS, so PASS in a name does not mean RunPass.
  Port(1, "KX02", "", RunFail).ReportedErrorCode = 8;
  Port(2, "KX03", "", RunNone);
  const std::vector<int> ports = {0, 1, 2};
  ASSERT_TRUE(WriteResultRows(Request(ports)).written);
  for (const char* name : {"MP_KX_01_20140820_153005_PASS.log", "MP_KX02_20140820_153005_FAIL.log",
                           "MP_KX03_20140820_153005_PASS.log"}) {
    const auto path = dir.Path() / "log" / name;
    // Stops the test before file_size, which throws when the file does not exist.
    ASSERT_TRUE(std::filesystem::exists(path)) << name;
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << name;
  }
  // The log itself keeps the serial number as it is.
  EXPECT_NE(TempDir::Read(log.LogFileName).find("\tKX/01\t"), std::string::npos);
}

TEST(FileNameSafe, ReplacesWhatAFileNameCannotCarry) {
  EXPECT_EQ(FileNameSafe("AB-12_x.y (3)"), "AB-12_x.y (3)");
  // Each refused character becomes one underscore, so the length stays the same: the line end at
  // the back turns into two. Dots are kept, and only the slash after them is replaced.
  EXPECT_EQ(FileNameSafe("../a\\b:c*d?e\"f<g>h|i\r\n"), ".._a_b_c_d_e_f_g_h_i__");
  EXPECT_EQ(FileNameSafe("\xC3\xA9"), "\xC3\xA9");  // bytes of other code pages stay
}

TEST_F(ResultLogTest, DownloadFailuresAreListedWithSerialNumberReuse) {
  ChooseDailyLogFile(log, logDir, kDay);
  settings.SNErrReuse = 1;
  Items(Port(0, "A", "", RunFail), {{8, ItemFail}});
  Items(Port(3, "B", "", RunFail), {{8, ItemRunning}});  // stopped during the download
  Items(Port(5, "C", "", RunFail), {{8, ItemFail}});
  const std::vector<int> ports = {0, 3, 5};
  // Only ItemFail in the download counts. Port 3 failed as well, but its download was still marked
  // as running, so it is left out.
  EXPECT_EQ(WriteResultRows(Request(ports)).failedDownloadPorts, (std::vector<int>{0, 5}));
  settings.SNErrReuse = 0;
  EXPECT_TRUE(WriteResultRows(Request(ports)).failedDownloadPorts.empty());
}

TEST_F(ResultLogTest, ALogThatCannotBeOpenedOrCreatedWritesNoRow) {
  // A folder where the log should be.
  std::filesystem::create_directories(logDir + "20140820_000.txt");
  // Still settles on index 0, whose name is taken by the folder, so the open in WriteResultRows
  // fails.
  ChooseDailyLogFile(log, logDir, kDay);
  FourDrives();
  const std::vector<int> ports = {0, 1};
  ResultRowsRequest request = Request(ports);
  request.singleExecuteResult = true;
  // Set after the request was built, yet it counts, as the request points at settings. Without it
  // the missing markers below would prove nothing.
  settings.EnBrenvikLogResult = 1;
  const ResultRowsResult result = WriteResultRows(request);
  EXPECT_FALSE(result.written);
  EXPECT_EQ(result.rowless, ports);  // no drive of the round has its row
  // The operator's message names the log below the station's text.
  EXPECT_EQ(RecordFailureText(kLogOpenFailedText, result.unwrittenFiles),
            "Fail to open/create log file!\n" + log.LogFileName);
  // "SingleExecuteResult.log" holds the header alone; no marker was made.
  EXPECT_EQ(TempDir::Read(logDir + "SingleExecuteResult.log"),
            BuildResultLogHeader(ResultLogColumns(kFiveItems), false));
  // The two entries are the folder in the log's place and "SingleExecuteResult.log". Markers for
  // the two drives would make it four.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(logDir)) ++files;
  EXPECT_EQ(files, 2u);
}

TEST_F(ResultLogTest, AFullDiskLeavesWholeRowsAndKeepsTheEarlierOnes) {
  ChooseDailyLogFile(log, logDir, kDay);
  FourDrives();
  const std::vector<int> ports = {0, 1, 4, 9};
  ASSERT_TRUE(WriteResultRows(Request(ports)).written);
  const std::string before = TempDir::Read(log.LogFileName);
  {
    // The inner block limits how long the faulty disk lives, so the log is read back afterwards
    // without it.
    platform::FaultyFileOps disk;
    disk.fail_after_bytes = 200;  // one row of the next round, part of the second
    const ResultRowsResult result = WriteResultRows(Request(ports));
    ASSERT_TRUE(result.written);
    // The drives whose row did not go in are told, so the round is not a pass for them.
    EXPECT_EQ(result.rowless, (std::vector<int>{1, 4, 9}));
    // Three drives lost their row in the same file, yet the operator's list has its name a single
    // time.
    EXPECT_EQ(result.unwrittenFiles, std::vector<std::string>{log.LogFileName});  // named once
  }
  const std::string after = TempDir::Read(log.LogFileName);
  ASSERT_EQ(after.substr(0, before.size()), before);
  const std::string added = after.substr(before.size());
  // The second row was cut off by the limit, and none of it may stay behind: a partial row would
  // run into the next round's first one.
  EXPECT_EQ(std::ranges::count(added, '\n'), 1);
  EXPECT_TRUE(added.ends_with("\r\n"));
  EXPECT_EQ(added.substr(0, 14), "000001\t000001\t");
}

}  // namespace
}  // namespace kx
