// What the main window shows of a round's drives and of a batch, whatever went wrong: a drive
// found and selected that the round could not start keeps its panel and says it was not tested,
// a drive whose row is not in the result log never shows a bare "Pass", a batch in which a round
// tested no drive ends red, and no serial number goes to two drives, scanned or handed out, with
// a save tried during the round.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/port_panel_state.h"
#include "main/port_panel_widget.h"
#include "main/station_window.h"
#include "platform/testing/faulty_file_ops.h"
#include "run/identity_handout.h"
#include "run/log_rows.h"
#include "run/production_console.h"
#include "run/result_log.h"
#include "sim/fault_plan.h"

namespace kx {
namespace {

using testing::Key;
using testing::kHandOutKeys;
using testing::kRoundKeys;
using testing::SeeBatchPanel;
using testing::StationWindow;
using testing::WhileTheRoundRuns;
using testing::With;

constexpr QRgb kRed = 0xFF0000;

struct PanelView {
  bool visible = false;
  std::string caption;
  uint32_t colour = 0;
};

PanelView SeePanel(StationWindow& s, int port) {
  const gui::PortPanelWidget* panel = s.W().Panel(port);
  if (panel == nullptr) return {};
  return {panel->isVisible(), panel->Caption().toStdString(), panel->Colour()};
}

// The texts of the messages the operator was shown.
std::vector<std::string> Messages(const StationWindow& s) {
  std::vector<std::string> texts;
  for (const auto& shown : s.f.ui.shown)
    if (shown.kind == "ask") texts.push_back(shown.text);
  return texts;
}

bool Said(const StationWindow& s, const std::string& text) {
  return std::ranges::any_of(Messages(s), [&](const std::string& m) { return m == text; });
}

// A batch of `repeat` rounds with "Ignore Error" on the given choice, run from START.
void RunBatch(StationWindow& s, const char* ignoreError, const char* repeat) {
  s.Unlock();
  s.ShowPage("Batch Mode");
  s.Control<QRadioButton>((std::string("RadioGroupIgnoreError") + ignoreError).c_str())->click();
  s.Type("LabeledEditRepeatTimes", repeat);
  s.Start();
}

// A batch in which a round tests no drive is no passed batch: a firmware file missing (each
// round ends with "Can't open: "), START's checks refusing a later round, the log folder that
// cannot be made at a later round's end. With "Ignore Error" on "Disable" the first such round
// ends the batch.
TEST(WindowResults, ABatchInWhichARoundTestedNoDriveEndsRed) {
  enum class Trouble : uint8_t { FirmwareMissing, ChecksRefuseRound2, LogFolderInRound2 };
  struct Case {
    const char* name;
    Trouble trouble;
    const char* ignoreError;
    int rounds;  // the rounds START began
  };
  const Case cases[] = {
      {"a firmware file missing", Trouble::FirmwareMissing, "Enable", 3},
      {"a firmware file missing", Trouble::FirmwareMissing, "Disable", 1},
      {"START's checks refuse round 2", Trouble::ChecksRefuseRound2, "Enable", 2},
      {"no log folder at round 2's end", Trouble::LogFolderInRound2, "Enable", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", Ignore Error " + c.ignoreError);
    StationWindow s(With(kRoundKeys, {{"RDSetting", "EnBatchMode", "1"},
                                      {"Setting", "EnWriteLogFileNameEnd", "1"}}),
                    2);
    s.Refresh();
    int round = 0;
    QObject::connect(
        &s.W().Model(), &console::StationModel::batchRoundChanged, &s.W(), [&](const QString&) {
          ++round;
          if (c.trouble == Trouble::FirmwareMissing && round == 1)
            std::filesystem::remove(s.f.dir.File(TheRunRecords().APGlobal.SataBinName));
          if (c.trouble == Trouble::ChecksRefuseRound2 && round == 2) {
            // A drive swapped for one that holds an NTFS partition.
            s.f.rig->Replug(0);
            s.f.rig->Steps().Fail("HasNtfsPartition", 0);
          }
          if (c.trouble == Trouble::LogFolderInRound2 && round == 2) {
            std::filesystem::remove_all(s.f.dir.File("log"));
            s.f.dir.Write("log", "a file where the log folder goes");
          }
        });
    RunBatch(s, c.ignoreError, "3");
    EXPECT_EQ(round, c.rounds);
    EXPECT_EQ(SeeBatchPanel(s).colour, kRed);
    EXPECT_EQ(s.W().Console().LastStart().refusal.empty(), false);
  }
}

// Port 2's drive answers the refresh, then stops answering (every INQUIRY fails): the round runs
// the others, and port 2's panel stays, red, saying it was not tested; the round's end names it,
// and the batch is failed although every tested drive passed.
TEST(WindowResults, ADriveThatStopsAnsweringBeforeTheRoundKeepsItsPanelAsNotTested) {
  StationWindow s(With(kRoundKeys, {{"RDSetting", "EnBatchMode", "1"}}), 3);
  s.Refresh();
  ASSERT_TRUE(SeePanel(s, 1).visible);
  s.f.rig->Drive(1).AddFault(sim::Fault(sim::FaultKind::CallFailed, sim::OnCdbOpcode(0x12), 0));
  RunBatch(s, "Enable", "1");
  const PanelView port2 = SeePanel(s, 1);
  EXPECT_TRUE(port2.visible);
  EXPECT_EQ(port2.caption, "Not tested: " + std::string(kNotReadyText));
  EXPECT_EQ(port2.colour, console::kPanelRed);
  for (int port : {0, 2}) {
    EXPECT_EQ(SeePanel(s, port).caption, "Pass") << port;
    EXPECT_EQ(SeePanel(s, port).colour, console::kPanelGreen) << port;
  }
  EXPECT_TRUE(
      Said(s, "These drives were not tested:\nport 2: " + NotTestedExplained(kNotReadyText)))
      << ::testing::PrintToString(Messages(s));
  EXPECT_EQ(SeeBatchPanel(s).colour, kRed);
  EXPECT_EQ(testing::Rows(s.f.LogText()).size(), 2u);
  EXPECT_EQ(s.W().Console().LastStart().notTested, 1u);
}

// Rows that cannot be written: every drive's panel shows its result, and one whose row is
// missing says so (never a bare "Pass", never green); the message names what failed.
TEST(WindowResults, APanelWhoseRowIsNotWrittenSaysSo) {
  // The day's log cannot be opened (a folder in its way): the round ends there, every panel
  // drawn; port 2 failed its download.
  {
    StationWindow s(kRoundKeys, 3);
    s.Refresh();
    const std::string log = s.W().Console().Log.LogFileName;
    std::filesystem::create_directories(log);
    s.f.rig->Steps().Fail("DownloadFirmware", 1);
    s.Start();
    EXPECT_EQ(SeePanel(s, 0).caption, std::string(console::kNotRecordedPassCaption));
    EXPECT_EQ(SeePanel(s, 0).colour, console::kPanelRed);
    EXPECT_TRUE(SeePanel(s, 1).caption.starts_with("(D00)")) << SeePanel(s, 1).caption;
    EXPECT_TRUE(SeePanel(s, 1).caption.ends_with(console::kNotRecordedSuffix))
        << SeePanel(s, 1).caption;
    EXPECT_EQ(SeePanel(s, 1).colour, console::kPanelRed);
    EXPECT_TRUE(Said(s, std::string(kLogOpenFailedText) + "\n" + log))
        << ::testing::PrintToString(Messages(s));
  }
  // The disk fills up after the round's first row: the two drives without theirs are no pass.
  {
    StationWindow s(kRoundKeys, 3);
    s.Refresh();
    s.Start();  // the log and its header exist
    s.f.ui.shown.clear();
    {
      const platform::FileFullAfterWrites disk(s.W().Console().Log.LogFileName, 1);
      s.Start();
    }
    EXPECT_EQ(SeePanel(s, 0).caption, "Pass");
    EXPECT_EQ(SeePanel(s, 0).colour, console::kPanelGreen);
    for (int port : {1, 2}) {
      EXPECT_EQ(SeePanel(s, port).caption, std::string(console::kNotRecordedPassCaption)) << port;
      EXPECT_EQ(SeePanel(s, port).colour, console::kPanelRed) << port;
    }
    EXPECT_TRUE(Said(s, std::string(kRowsRefusedText) + s.W().Console().Log.LogFileName +
                            " (port 2, 3): these drives are not recorded."))
        << ::testing::PrintToString(Messages(s));
  }
}

// Answers the input boxes the refresh opens, one answer each in order: a scanned number typed
// into the box and confirmed, or nullopt for Cancel.
class Scanner {
 public:
  explicit Scanner(std::deque<std::optional<std::string>> answers) : answers_(std::move(answers)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] { Answer(); });
    poll_.start(5);
  }
  bool Done() const { return answers_.empty(); }

 private:
  void Answer() {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr || !box->isVisible() || answers_.empty()) return;
    const std::optional<std::string> answer = answers_.front();
    answers_.pop_front();
    if (!answer) {
      QTest::keyClick(box, Qt::Key_Escape);
      return;
    }
    for (QLineEdit* edit : box->findChildren<QLineEdit*>())
      if (edit->accessibleName() == "LabeledEdit1") QTest::keyClicks(edit, answer->c_str());
    for (QPushButton* button : box->findChildren<QPushButton*>())
      if (button->accessibleName() == "ButtonOK") button->click();
  }

  std::deque<std::optional<std::string>> answers_;
  QTimer poll_;
};

// Serial numbers over two rounds, each on new drives, by bar-code mode, a drive left without a
// scanned number, and a save of the settings tried while the round runs: no serial number comes
// twice in the day's log, and a drive without a scanned number is not tested.
TEST(WindowResults, NoSerialNumberGoesToTwoDrives) {
  constexpr int kDrives = 3;
  struct Case {
    const char* name;
    bool barCode;
    bool oneUnscanned;  // port 2's box is cancelled in each round
    bool saveDuringRound;
  };
  const Case cases[] = {
      {"counted", false, false, false},
      {"counted, Save INI tried in the round", false, false, true},
      {"scanned", true, false, false},
      {"scanned, Save INI tried in the round", true, false, true},
      {"scanned but port 2", true, true, false},
      {"scanned but port 2, Save INI tried in the round", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationWindow s(With(kHandOutKeys, {{"Setting", "EnBarCode", c.barCode ? "1" : "0"}}), kDrives);
    std::set<std::string> scanned;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      if (round > 0) {
        // New drives: the ports seen empty, then the new drives plugged and found.
        for (int port = 0; port < kDrives; ++port)
          s.f.rig->Sim().Unplug(s.f.rig->HubOf(port), testing::StationRig::HubPortOf(port));
        s.Refresh();
        for (int port = 0; port < kDrives; ++port) s.f.rig->Replug(port);
      }
      std::deque<std::optional<std::string>> answers;
      for (int port = 0; c.barCode && port < kDrives; ++port) {
        if (c.oneUnscanned && port == 1) {
          answers.emplace_back(std::nullopt);
          continue;
        }
        answers.emplace_back("SCAN-" + std::to_string(round) + "-" + std::to_string(port));
        scanned.insert(*answers.back());
      }
      Scanner scanner(answers);
      s.Refresh();
      EXPECT_TRUE(scanner.Done());
      if (c.saveDuringRound)
        WhileTheRoundRuns(s, [&s] {
          s.W().SaveIniButton()->click();
          s.f.session->Files()->INISaveBtnClick();
        });
      s.Start();
      if (c.oneUnscanned) {
        EXPECT_EQ(SeePanel(s, 1).caption, "Not tested: " + std::string(kNoScannedSerialText));
        EXPECT_TRUE(SeePanel(s, 1).visible);
      }
    }
    const auto rows = testing::NamedRows(s.f.LogText());
    ASSERT_EQ(rows.size(), c.oneUnscanned ? 4u : 6u);
    std::set<std::string> serials;
    for (const auto& row : rows) {
      EXPECT_TRUE(serials.insert(row.at("SerialNumber")).second)
          << "twice: " << row.at("SerialNumber");
      EXPECT_EQ(row.at("Result"), "Pass");
      if (c.barCode) {
        EXPECT_TRUE(scanned.contains(row.at("SerialNumber"))) << row.at("SerialNumber");
      }
    }
  }
}

}  // namespace
}  // namespace kx
