// The kernel round's outcomes and their comparison, on the host: what travels between the two
// rounds' processes comes back as it went, each drive's row of the log is found by its port, and
// a difference fails unless a known difference explains it.
#include "round/round_results.h"

#include <gtest/gtest.h>

#include <memory>

namespace kx::kernel_test {
namespace {

constexpr int kItems[] = {1, 7, 14, 17, 30};

DriveResult Passed(int port) {
  DriveResult d;
  d.port = port;
  d.finalResult = RunPass;
  d.serial = "KX0000000001";
  d.wwn = "500000000";
  d.result = "Pass";
  for (int id : kItems) d.cells[id] = "Pass";
  return d;
}

// The drive's first failure at `item`; the worker marks every later item failed.
DriveResult FailedAt(int port, int item, const char* code) {
  DriveResult d = Passed(port);
  d.finalResult = RunFail;
  d.errorCode = static_cast<uint32_t>(item);
  d.result = code;
  bool failed = false;
  for (int id : kItems) {
    failed = failed || id == item;
    if (failed) d.cells[id] = "Fail";
  }
  return d;
}

TEST(RoundResultsText, EveryFieldComesBackAsItWent) {
  DriveResult padded = FailedAt(33, 17, "Q00");
  padded.serial = "KXROUND00001        ";  // a drive's own serial number, blank-padded
  padded.cells[6] = "----";
  padded.cells[9] = "";
  padded.temperature = -5;
  const std::vector<DriveResult> drives = {Passed(32), padded};
  const auto back = ParseResults(ResultsText(drives));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, drives);
  EXPECT_FALSE(ParseResults("port=1\tfinal=x\n"));
  EXPECT_FALSE(ParseResults("port=1\tno field\n"));
}

TEST(RoundResultsLog, EachDriveTakesTheLastRowOfItsPort) {
  auto records = std::make_unique<RunRecords>();
  records->PortStatusTable[3].FinalResult = RunPass;
  records->PortStatusTable[3].Temperature = 35;
  records->PortStatusTable[5].FinalResult = RunFail;
  records->PortStatusTable[5].ErrorCode = 14;
  // No., Port. (from 1), start, end, work order, part number, week code, serial, WWN, the 32
  // item cells, the result.
  auto row = [](const char* port, const char* serial, const char* cell14, const char* result) {
    std::string text =
        std::string("000001\t") + port + "\tstart\tend\t\t\t\t" + serial + "\tW" + serial + "\t";
    for (int id = 1; id <= 32; ++id) text += std::string(id == 14 ? cell14 : "Pass") + "\t";
    return text + result + "\t\r\n";
  };
  const std::string log = "header\r\n" + row("000006", "OLD", "Pass", "Pass") +
                          row("000004", "KX1", "Pass", "Pass") +
                          row("000006", "KX2", "Fail", "F00");
  const int ports[] = {3, 5};
  const auto drives = CollectResults(ports, *records, log, kItems);
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].port, 3);
  EXPECT_EQ(drives[0].serial, "KX1");
  EXPECT_EQ(drives[0].cells.at(14), "Pass");
  EXPECT_EQ(drives[0].temperature, 35);
  EXPECT_EQ(drives[1].serial, "KX2");
  EXPECT_EQ(drives[1].wwn, "WKX2");
  EXPECT_EQ(drives[1].cells.at(14), "Fail");
  EXPECT_EQ(drives[1].result, "F00");
  EXPECT_EQ(drives[1].finalResult, RunFail);
  EXPECT_EQ(drives[1].errorCode, 14u);
  EXPECT_EQ(drives[1].cells.size(), std::size(kItems));
}

struct CompareCase {
  const char* name;
  std::vector<DriveResult> kernel;
  std::vector<DriveResult> simulated;
  int differences;
  int knownDifferences;
};

void PrintTo(const CompareCase& c, std::ostream* out) {
  *out << c.name;
}

const KnownDifference kKnown[] = {{14, "the simulated disk format fails"}};

DriveResult With(DriveResult d, int item, const char* cell) {
  d.cells[item] = cell;
  return d;
}

const CompareCase kCompareCases[] = {
    {"Alike", {Passed(32), FailedAt(33, 17, "Q00")}, {Passed(0), FailedAt(1, 17, "Q00")}, 0, 0},
    {"ACellDiffers", {Passed(32)}, {With(Passed(0), 30, "Fail")}, 1, 0},
    {"TheSerialDiffers",
     {Passed(32)},
     {[] {
       DriveResult d = Passed(0);
       d.serial = "KX0000000002";
       return d;
     }()},
     1,
     0},
    // A SMART read that fails on one side still passes item 16 there, with 0 degrees.
    {"TheTemperatureDiffers",
     {[] {
       DriveResult d = Passed(32);
       d.temperature = 35;
       return d;
     }()},
     {Passed(0)},
     1,
     0},
    {"ADriveIsMissing", {Passed(32), Passed(33)}, {Passed(0)}, 1, 0},
    // The simulated drive fails first at the known item: it, the later items (failed without
    // running), the result, the final result and the error code may differ.
    {"TheKnownDifference", {Passed(32)}, {FailedAt(0, 14, "F00")}, 0, 6},
    {"AnEarlierItemStillCounts", {Passed(32)}, {With(FailedAt(0, 14, "F00"), 7, "Fail")}, 1, 6},
    {"ALaterItemThatRanStillCounts",
     {With(Passed(32), 30, "Fail")},
     {With(FailedAt(0, 14, "F00"), 30, "Pass")},
     1,
     5},
    // The real kernel fails the item as well: nothing is known about that.
    {"BothFailTheKnownItem", {FailedAt(32, 14, "F00")}, {FailedAt(0, 17, "Q00")}, 3, 0},
    {"AnotherFirstFailureIsNotKnown", {Passed(32)}, {FailedAt(0, 17, "Q00")}, 5, 0},
};

class RoundComparison : public ::testing::TestWithParam<CompareCase> {};

TEST_P(RoundComparison, CountsDifferencesAndKnownOnes) {
  const CompareCase& c = GetParam();
  const Comparison comparison = CompareResults(c.kernel, c.simulated, kItems, kKnown);
  SCOPED_TRACE(comparison.report);
  EXPECT_EQ(comparison.differences, c.differences);
  EXPECT_EQ(comparison.knownDifferences, c.knownDifferences);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundComparison, ::testing::ValuesIn(kCompareCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::kernel_test
