#include "round/fault_round.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string_view>
#include <thread>

#include "production/firmware_download.h"
#include "round/gadget_round.h"
#include "round/round_plan.h"
#include "round/round_results.h"
#include "run/test_item_table.h"

namespace kx::kernel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFaultFolder = "/tmp/kx-faults";
// START to the round's end. The round takes about 25 s under emulation, the held STANDBY's 10 s
// time-out and the port reset among it; the bound leaves room for a slower machine.
constexpr auto kFaultRoundLimit = 120s;

size_t GadgetOf(DriveFault fault) {
  for (size_t i = 0; i < std::size(kFaultCases); ++i)
    if (kFaultCases[i].fault == fault) return i;
  return 0;
}

// The time of the first line of the gadget's log that holds `text` ("[12.345] ..."), in seconds.
std::optional<double> TimeOfLine(const std::string& log, std::string_view text) {
  const size_t at = log.find(text);
  if (at == std::string::npos) return std::nullopt;
  const size_t start = log.rfind('\n', at);
  const size_t open = start == std::string::npos ? 0 : start + 1;
  if (log.compare(open, 1, "[") != 0) return std::nullopt;
  return std::strtod(log.c_str() + open + 1, nullptr);
}

// What the fault round on the real kernel found; the checks below look at it.
struct FaultRound {
  bool ran = false;
  long long seconds = 0;  // START to the round's end
  std::vector<int> ports;
  std::vector<int> selected;
  std::vector<std::string> messages;
  std::vector<DriveResult> results;  // in the order of kFaultCases
  bool unplugged = false;            // the unbound drive's gadget, while it held its command
  std::vector<std::string> usbDevicesAfter;  // each gadget's USB device after the round
  std::vector<std::string> gadgetLogs;
  std::map<int, std::string> reports;   // the error reports in the log folder, by port
  std::vector<std::string> strayFiles;  // files named like error reports of no drive
};
FaultRound* theFaultRound = nullptr;

// The error reports in the log folder: "Error_YYYYMMDDhhmm_PP_<serial>.txt", PP the port + 1.
void ReadErrorReports(const std::string& logDir, FaultRound& round) {
  static const std::regex name(R"(Error_[0-9]{12}_([0-9]{2,})_.*\.txt)");
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(logDir, ec)) {
    const std::string file = entry.path().filename().string();
    std::smatch m;
    if (!std::regex_match(file, m, name)) {
      if (file.rfind("Error_", 0) == 0) round.strayFiles.push_back(file);
      continue;
    }
    round.reports[std::stoi(m[1].str()) - 1] = FileText(entry.path().string());
  }
}

std::string Cell(std::string text, size_t width) {
  if (text.empty()) text = "(empty)";
  text.resize(std::max(width, text.size() + 1), ' ');
  return text;
}

// Port, fault, item, final result and code, each item's cell and the result cell of the log
// row, and whether an error report was written.
void PrintFaultTable(const FaultRound& round) {
  std::string header =
      Cell("port", 6) + Cell("fault", 36) + Cell("item", 6) + Cell("final", 7) + Cell("code", 6);
  for (int id : kFaultRoundItems) {
    std::string column(FindTestItem(static_cast<uint32_t>(id))->LogColumn);
    if (!column.empty() && column.back() == '\t') column.pop_back();
    header += Cell(column + "(" + std::to_string(id) + ")", 16);
  }
  header += Cell("result", 8) + "error report";
  std::printf("---- the fault round: each drive's record and log row\n  %s\n", header.c_str());
  for (size_t i = 0; i < round.results.size() && i < std::size(kFaultCases); ++i) {
    const DriveResult& d = round.results[i];
    const FaultCase& c = kFaultCases[i];
    std::string line = Cell(std::to_string(d.port), 6) + Cell(c.what, 36) +
                       Cell(c.item == 0 ? "-" : std::to_string(c.item), 6) +
                       Cell(std::to_string(d.finalResult), 7) +
                       Cell(std::to_string(d.errorCode), 6);
    for (int id : kFaultRoundItems) {
      const auto cell = d.cells.find(id);
      line += Cell(cell == d.cells.end() ? "(no row)" : cell->second, 16);
    }
    const auto report = round.reports.find(d.port);
    line +=
        Cell(d.result, 8) +
        (report == round.reports.end() ? "none" : std::to_string(report->second.size()) + " bytes");
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("  %s\n", line.c_str());
  }
  std::fflush(stdout);
}

class FaultRoundEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto started = Clock::now();
    GadgetRound round(kFaultFolder, kRoundSectors);
    std::string error;
    ASSERT_TRUE(round.StartGadgets(FaultRoundGadgets(), error)) << error;
    GadgetRig& gadgets = round.Gadgets();
    std::printf("the fault round: %zu gadgets bound and their disks up after %lld s\n",
                gadgets.Count(), SecondsSince(started));
    SetFaultRoundSettings(round.TheStation());
    round.Refresh();
    round_.ports = round.Ports();
    round_.selected = round.SelectedDrives();

    // The unplug: once the drive holds its download's SPI write, its gadget is unbound.
    const size_t unbound = GadgetOf(DriveFault::Unbound);
    std::atomic<bool> roundEnded{false};
    std::thread unplug([&] {
      while (!roundEnded.load()) {
        if (gadgets.Log(unbound).find("stalled") != std::string::npos) {
          round_.unplugged = gadgets.Unbind(unbound);
          return;
        }
        std::this_thread::sleep_for(20ms);
      }
    });

    const auto roundStarted = Clock::now();
    {
      RoundBound bound("the fault round", kFaultRoundLimit, [&] {
        for (size_t i = 0; i < std::size(kFaultCases); ++i)
          std::printf("---- gadget %zu (%s)\n%s", i, kFaultCases[i].what,
                      FunctionEvents(gadgets.Log(i)).c_str());
      });
      round.Start();
    }
    roundEnded = true;
    unplug.join();
    round_.ran = true;
    round_.seconds = SecondsSince(roundStarted);
    round_.messages = round.Messages();
    std::printf("the fault round on the real kernel took %lld s\n", round_.seconds);
    const std::string log = round.LogText();
    PrintLog("the fault round's result log on the real kernel", log);
    for (const std::string& m : round_.messages) std::printf("message: %s\n", m.c_str());
    round_.results = CollectResults(round_.ports, round.Records(), log, kFaultRoundItems);
    ReadErrorReports(round.LogDir(), round_);
    for (size_t i = 0; i < std::size(kFaultCases); ++i) {  // gadget i has fault case i
      round_.usbDevicesAfter.push_back(gadgets.UsbDevice(i));
      round_.gadgetLogs.push_back(gadgets.Log(i));
      if (kFaultCases[i].fault != DriveFault::None)
        std::printf("---- gadget %zu (%s), what its function saw\n%s", i, kFaultCases[i].what,
                    FunctionEvents(round_.gadgetLogs.back()).c_str());
    }
    PrintFaultTable(round_);
    theFaultRound = &round_;
  }
  void TearDown() override { theFaultRound = nullptr; }

 private:
  FaultRound round_;
};

TEST(FaultRound, EveryGadgetIsMatchedAndTheRoundSelectsThem) {
  ASSERT_TRUE(theFaultRound && theFaultRound->ran);
  ASSERT_EQ(theFaultRound->ports.size(), std::size(kFaultCases));
  for (int port : theFaultRound->ports) EXPECT_GE(port, 0);
  EXPECT_EQ(theFaultRound->selected, theFaultRound->ports);
  EXPECT_TRUE(theFaultRound->messages.empty()) << theFaultRound->messages.front();
}

// Each drive's record and its log row as the plan says; the healthy drive passes every item.
TEST(FaultRound, EachDriveEndsWithItsCodeAndLogRow) {
  ASSERT_TRUE(theFaultRound && theFaultRound->ran);
  ASSERT_EQ(theFaultRound->results.size(), std::size(kFaultCases));
  for (size_t i = 0; i < std::size(kFaultCases); ++i) {
    const FaultCase& c = kFaultCases[i];
    const DriveResult& d = theFaultRound->results[i];
    SCOPED_TRACE(std::string(c.what) + " (port " + std::to_string(d.port) + "): " + c.why);
    EXPECT_EQ(d.finalResult, c.errorCode == 0 ? RunPass : RunFail);
    EXPECT_EQ(d.errorCode, c.errorCode);
    EXPECT_EQ(d.result, c.result);
    for (size_t k = 0; k < std::size(kFaultRoundItems); ++k) {
      const auto cell = d.cells.find(kFaultRoundItems[k]);
      ASSERT_NE(cell, d.cells.end()) << "no log row";
      EXPECT_EQ(cell->second, c.cells[k]) << "item " << kFaultRoundItems[k];
    }
  }
}

// A download failure gets its error report: no table-compare line (the download failed at the
// SPI write), the hex dump of the detail slot's page data, then the slot's first 512 bytes with
// the download's status at byte 0. No other drive gets one.
TEST(FaultRound, TheFailedDownloadAloneGetsAnErrorReport) {
  ASSERT_TRUE(theFaultRound && theFaultRound->ran);
  EXPECT_TRUE(theFaultRound->strayFiles.empty()) << theFaultRound->strayFiles.front();
  for (size_t i = 0; i < std::size(kFaultCases) && i < theFaultRound->ports.size(); ++i) {
    const FaultCase& c = kFaultCases[i];
    const int port = theFaultRound->ports[i];
    SCOPED_TRACE(std::string(c.what) + " (port " + std::to_string(port) + ")");
    const auto report = theFaultRound->reports.find(port);
    ASSERT_EQ(report != theFaultRound->reports.end(), c.errorReport);
    if (!c.errorReport) continue;
    const std::string& text = report->second;
    EXPECT_EQ(text.rfind("0000 : ", 0), 0u) << text.substr(0, 80);
    EXPECT_EQ(text.find("compare fail"), std::string::npos);
    ASSERT_GE(text.size(), 512u);
    EXPECT_EQ(static_cast<uint8_t>(text[text.size() - 512]), download_status::kSpiWrite);
  }
}

// The faults happened as planned on the kernel's side: the unbound drive was unbound while it
// held its command and is gone; the held STANDBY was dropped by the port reset that followed the
// host's time-out; no ATA pass-through reached the drive behind the quirk; the round kept within
// its bound.
TEST(FaultRound, EachFaultHappensOnTheKernelAsPlanned) {
  ASSERT_TRUE(theFaultRound && theFaultRound->ran);
  const auto& logs = theFaultRound->gadgetLogs;
  ASSERT_EQ(logs.size(), std::size(kFaultCases));
  const size_t unbound = GadgetOf(DriveFault::Unbound);
  EXPECT_TRUE(theFaultRound->unplugged);
  EXPECT_NE(logs[unbound].find("event UNBIND"), std::string::npos);
  EXPECT_EQ(theFaultRound->usbDevicesAfter[unbound], "") << "still on the bus";
  // Held for the bridge command's 10 s time-out, then the kernel resets the port.
  const std::string& held = logs[GadgetOf(DriveFault::Held)];
  const auto stalled = TimeOfLine(held, "stalled");
  const auto reset = TimeOfLine(held, "event DISABLE");
  ASSERT_TRUE(stalled && reset) << held;
  EXPECT_GE(*reset - *stalled, 9.5);
  EXPECT_LT(*reset - *stalled, 30.0);
  EXPECT_NE(held.find("dropped: reset"), std::string::npos);
  const std::string& refused = logs[GadgetOf(DriveFault::Refused)];
  EXPECT_EQ(refused.find("cdb a1"), std::string::npos);
  EXPECT_EQ(refused.find("cdb 85"), std::string::npos);
  EXPECT_LT(theFaultRound->seconds, std::chrono::seconds(kFaultRoundLimit).count());
}

}  // namespace

::testing::Environment* NewFaultRoundEnvironment() {
  return new FaultRoundEnvironment;
}

}  // namespace kx::kernel_test
