// The RDT pattern editor's core: the task group's caption, the controls taken back on "Done"
// with their enabling boxes, the defaults, and the pattern sequence's edits and moves.
#include "console/pattern_editor.h"

#include <gtest/gtest.h>

namespace kx::console {
namespace {

// Re-RDT outranks LTS and LTS outranks RDT, so the caption names one task even when all three
// flags are set. With no flag it is empty.
TEST(PatternEditor, TaskCaptionTakesTheLastFlagSet) {
  const struct {
    uint8_t rdt, lts, reRdt;
    const char* caption;
  } cases[] = {{0, 0, 0, ""},
               {1, 0, 0, "RDT Task"},
               {1, 1, 0, "LTS Task"},
               {1, 0, 1, "Re-RDT Task"},
               {1, 1, 1, "Re-RDT Task"}};
  for (const auto& c : cases) {
    RdtTaskSettingRecord s;
    s.RdtTask = c.rdt;
    s.LtsTask = c.lts;
    s.ReRdtTask = c.reRdt;
    EXPECT_EQ(TaskGroupCaption(s), c.caption);
  }
}

// TakeControls works both ways: it fills the record and also corrects the boxes in the controls.
// Afterwards a box is ticked exactly when its stored number is not 0. A clear box turns "90" into
// 0, and a ticked box with "0" is cleared.
TEST(PatternEditor, DoneTakesTheControlsWithTheirBoxes) {
  struct Case {
    const char* name;
    bool setRunTime, runLoopSet, ltsTest;
    const char *runTime, *loops, *lts;
    // The fields ending in Out are what the record and the boxes must hold after the call.
    uint16_t runTimeOut, loopsOut, ltsOut;
    bool setRunTimeOut, runLoopSetOut, ltsTestOut;
  };
  const Case cases[] = {
      {"all set", true, true, true, "90", "3", "5", 90, 3, 5, true, true, true},
      {"run time 0 clears its box", true, true, true, "0", "3", "5", 0, 3, 5, false, true, true},
      {"clear boxes zero their times", false, false, false, "90", "3", "5", 0, 0, 0, false, false,
       false},
      {"loops of 0", true, true, true, "90", "0", "5", 90, 0, 5, true, false, true},
  };
  for (const auto& c : cases) {
    TaskControls controls;
    controls.setRunTime = c.setRunTime;
    controls.runLoopSet = c.runLoopSet;
    controls.ltsTest = c.ltsTest;
    controls.patternRunTime = c.runTime;
    controls.runLoopTimes = c.loops;
    controls.ltsRunTime = c.lts;
    // The wait time has no enabling box, so it is taken in each case, even with the other boxes
    // clear.
    controls.waitTime = "7";
    controls.scanFactoryBad = true;
    RdtTaskSettingRecord s;
    ASSERT_FALSE(TakeControls(controls, s).has_value()) << c.name;
    EXPECT_EQ(s.PatternRunTime, c.runTimeOut) << c.name;
    EXPECT_EQ(s.RunLoopTimes, c.loopsOut) << c.name;
    EXPECT_EQ(s.LtsRunTime, c.ltsOut) << c.name;
    EXPECT_EQ(controls.setRunTime, c.setRunTimeOut) << c.name;
    EXPECT_EQ(s.SetRunTime != 0, c.setRunTimeOut) << c.name;
    EXPECT_EQ(controls.runLoopSet, c.runLoopSetOut) << c.name;
    EXPECT_EQ(controls.ltsTest, c.ltsTestOut) << c.name;
    EXPECT_EQ(s.WaitTime, 7);
    EXPECT_EQ(s.ScanFactoryBad, 1);
  }
  TaskControls bad;
  bad.patternRunTime = "ninety";
  // The other numbers are valid, so the error can only come from the run time.
  bad.runLoopTimes = bad.ltsRunTime = bad.waitTime = "1";
  RdtTaskSettingRecord s;
  // A value set beforehand shows that a failed call leaves the record's old run time in place.
  s.PatternRunTime = 5;
  EXPECT_EQ(TakeControls(bad, s), "'ninety' is not a valid integer value");
  EXPECT_EQ(s.PatternRunTime, 5);  // nothing taken
}

TEST(PatternEditor, ControlsOfTheRecordAndDefaults) {
  RdtTaskSettingRecord s;
  // The box follows the stored count: 2 loops tick runLoopSet, while the LTS time, not set here,
  // leaves ltsTest clear.
  s.RunLoopTimes = 2;
  s.PatternRunTime = 30;
  TaskControls c = ControlsOf(s);
  EXPECT_TRUE(c.runLoopSet);
  EXPECT_FALSE(c.ltsTest);
  EXPECT_EQ(c.patternRunTime, "30");
  // The defaults replace what came from the record, so the run time goes from "30" to "90". Only
  // the controls are passed, so the record is not touched.
  LoadDefaults(c);
  EXPECT_TRUE(c.scanFactoryBad);
  EXPECT_FALSE(c.eraseAll);
  EXPECT_TRUE(c.setRunTime);
  EXPECT_EQ(c.patternRunTime, "90");
}

TEST(PatternEditor, SequenceEditsAndMoves) {
  const auto catalogue = PatternCatalogue();
  ASSERT_EQ(catalogue.size(), 1u);
  EXPECT_EQ(catalogue[0].name, "RW TEST");
  const auto edits = CatalogueEdits(catalogue[0].bytes);
  EXPECT_EQ(edits[0], "0x1E");
  EXPECT_EQ(edits[4], "0x01");
  EXPECT_EQ(edits[5], "0x00");

  PatternSequence seq;
  // The same edits make three nodes that differ only in the data byte. The first edit lands in
  // byte 1 of the node and the data in byte 6.
  for (uint8_t data : {0x5A, 0xA5, 0x00}) {
    PatternBytes node{};
    ASSERT_FALSE(PatternSequence::NodeFrom(edits, data, node).has_value());
    EXPECT_EQ(node[1], 0x1E);
    EXPECT_EQ(node[6], data);
    EXPECT_EQ(node[11], 0);
    seq.Append(node);
  }
  EXPECT_EQ(seq.Lines(), (std::vector<std::string>{"0. RW with data 0x5A", "1. RW with data 0xA5",
                                                   "2. RW with data 0x00"}));
  // A move returns the node's new index, or -1 when it is already at that end. From 5A, A5, 00,
  // MoveDown(0) gives A5, 5A, 00 and MoveUp(2) then gives A5, 00, 5A. The numbers in the lines
  // belong to the position and do not travel with the node.
  EXPECT_EQ(seq.MoveUp(0), -1);
  EXPECT_EQ(seq.MoveDown(2), -1);
  EXPECT_EQ(seq.MoveDown(0), 1);
  EXPECT_EQ(seq.Lines()[1], "1. RW with data 0x5A");
  EXPECT_EQ(seq.MoveUp(2), 1);
  EXPECT_EQ(seq.Lines()[1], "1. RW with data 0x00");
  // An index past the end is ignored, so only the second call removes a node and two of the three
  // remain.
  seq.Remove(7);
  seq.Remove(0);
  EXPECT_EQ(seq.Lines().size(), 2u);
  // These texts carry no 0x prefix, unlike the ones from CatalogueEdits.
  EXPECT_EQ(NodeEdits(seq.Nodes()[0])[0], "1E");

  // The edits take decimal and hexadecimal values; a node keeps their low bytes.
  const struct {
    const char* text;
    // The byte the node must hold, or empty when the text must be refused. 257 is 0x101 and keeps
    // 0x01; -1 keeps 0xFF. Hexadecimal digits need a prefix, so "1a" fails, and so does a prefix
    // with no digits.
    std::optional<uint8_t> byte;
  } values[] = {{"30", 30},         {"0x1E", 0x1E},       {"$1e", 0x1E},
                {"0X1f", 0x1F},     {"257", 1},           {"-1", 0xFF},
                {"", std::nullopt}, {"1a", std::nullopt}, {"0x", std::nullopt}};
  for (const auto& v : values) {
    // A fresh copy for each value, so that only the first edit differs from a valid set.
    std::array<std::string, 10> e = edits;
    e[0] = v.text;
    PatternBytes n{};
    const auto error = PatternSequence::NodeFrom(e, 0, n);
    EXPECT_EQ(!error.has_value(), v.byte.has_value()) << v.text;
    if (v.byte) {
      EXPECT_EQ(n[1], *v.byte) << v.text;
    }
  }

  std::array<std::string, 10> bad = edits;
  // A later edit is checked as well, and the message quotes the text that failed.
  bad[2] = "x";
  PatternBytes node{};
  EXPECT_EQ(PatternSequence::NodeFrom(bad, 0, node), "'x' is not a valid integer value");
  // One text for each byte value, in lower case, where the sequence lines use upper case.
  EXPECT_EQ(DataByteTexts().size(), 256u);
  EXPECT_EQ(DataByteTexts()[255], "0xff");
}

}  // namespace
}  // namespace kx::console
