/*
 * Checks the functions that turn a port's record into what its panel shows, and the helpers that
 * place, store and repaint the panels. The drawing tests start from one matched port, change a few
 * fields and compare the returned PanelDrawing, in which an absent caption leaves the panel's text
 * alone. The grid and layout tests compare plain arithmetic and text, with a rectangle written out
 * and read back. The repaint queue test is one sequence, where each call depends on the ones
 * before it.
 */
#include "console/port_panel_state.h"

#include <gtest/gtest.h>

#include "run/test_item_table.h"

namespace kx::console {
namespace {

// The common starting point: a device is there, it counts as supported, and its capacity is known.
// Serial number, result and errors keep their defaults, so a test sets just what it is about.
PortRecord Matched() {
  PortRecord r;
  r.Present = 1;
  r.Supported = 1;
  r.CapacityMB = 61057;
  return r;
}

// One record and the caption and colour it must give. In the table errorCount and subError fill
// the second pair of brackets, while temperatureFailed brings the temperature into the text.
struct CaptionCase {
  const char* name;
  int32_t finalResult;
  uint32_t code;
  uint32_t errorCount;
  uint32_t subError;
  bool temperatureFailed;
  int8_t temperature;
  const char* serial;
  const char* caption;  // nullptr: left as it was
  uint32_t colour;
};

// With one error the sub-error has at least two digits, so 3 becomes 03; with three errors no
// single sub-error stands for the failure and dashes take its place. Code 75 has no row, which
// still gives a red Fail, with empty brackets.
TEST(PortPanelDrawing, CaptionAndColourFollowTheResult) {
  const CaptionCase cases[] = {
      {"capacity", RunNone, 0, 0, 0, false, 0, "", "61057 MB", kPanelYellow},
      {"serial, not run", RunNone, 0, 0, 0, false, 0, "SN1", nullptr, kPanelYellow},
      {"pass", RunPass, 0, 0, 0, false, 0, "SN1", "Pass", kPanelGreen},
      {"one error", RunFail, 7, 1, 42, false, 0, "SN1", "Fail (C00)(42)", kPanelRed},
      {"one error, small", RunFail, 7, 1, 3, false, 0, "SN1", "Fail (C00)(03)", kPanelRed},
      {"many errors", RunFail, 7, 3, 42, false, 0, "SN1", "Fail (C00)(- -)", kPanelRed},
      {"temperature", RunFail, 16, 0, 0, true, 85, "SN1", "Fail (Q09), Temperature:85", kPanelRed},
      {"below zero", RunFail, 16, 0, 0, true, -5, "SN1", "Fail (Q09), Temperature:-5", kPanelRed},
      {"timeout", RunFail, 35, 0, 0, false, 0, "SN1", "(T00)  Fail", kPanelRed},
      {"no such row", RunFail, 75, 0, 0, false, 0, "SN1", "()  Fail", kPanelRed},
  };
  for (const CaptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    PortRecord r = Matched();
    r.SerialNumber = c.serial;
    r.FinalResult = c.finalResult;
    // Both code fields get the same value, so this test does not tell which of them the caption
    // comes from.
    r.ErrorCode = r.ReportedErrorCode = c.code;
    r.ErrorCount = c.errorCount;
    r.SubError = c.subError;
    r.Temperature = c.temperature;
    if (c.temperatureFailed) r.ItemStatus[kTemperatureItem] = ItemFail;
    const PanelDrawing d = DrawPort(r, 0, 1000, false);
    EXPECT_TRUE(d.visible);
    EXPECT_TRUE(d.helpButtonVisible);
    EXPECT_EQ(d.colour, c.colour);
    if (c.caption == nullptr) {
      EXPECT_FALSE(d.caption.has_value());
    } else {
      EXPECT_EQ(d.caption.value_or("<none>"), c.caption);
    }
    // A port without a serial number must ask for its gauge to be reset, and one with a serial
    // number must not.
    EXPECT_EQ(d.resetGauge, std::string(c.serial).empty());
    if (!std::string(c.serial).empty()) {
      EXPECT_EQ(d.serialNumber.value_or(""), c.serial);
    }
  }
}

// A drive the round did not test, or whose row is not in the result log, is never drawn as a
// pass: its panel shows why, in red, also when the drive no longer answers.
TEST(PortPanelDrawing, ANotTestedOrUnrecordedDriveIsNoPass) {
  struct Case {
    const char* name;
    uint32_t supported;
    int32_t finalResult;
    const char* notTested;
    uint8_t rowMissing;
    std::string caption;
    bool help;
  };
  const Case cases[] = {
      {"not tested, still matched", 1, RunNone, "no scanned serial number", 0,
       "Not tested: no scanned serial number", true},
      {"not tested, no longer answering", 0, RunNone, "it stopped answering", 0,
       "Not tested: it stopped answering", false},
      {"a pass without its row", 1, RunPass, "", 1, std::string(kNotRecordedPassCaption), true},
      {"a failure without its row", 1, RunFail, "", 1,
       "(D00) Download Fail" + std::string(kNotRecordedSuffix), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortRecord r = Matched();
    r.Supported = c.supported;
    r.SerialNumber = "SN1";
    r.FinalResult = c.finalResult;
    r.ErrorCode = r.ReportedErrorCode = c.finalResult == RunFail ? 8 : 0;
    r.NotTested = c.notTested;
    r.RowMissing = c.rowMissing;
    // In the second case Supported is 0, and the panel must stay visible all the same so that the
    // reason can be read; the help button does go away with Supported.
    const PanelDrawing d = DrawPort(r, 0, 1000, true);
    EXPECT_TRUE(d.visible);
    EXPECT_EQ(d.caption.value_or("<none>"), c.caption);
    EXPECT_EQ(d.colour, kPanelRed);
    EXPECT_EQ(d.helpButtonVisible, c.help);
  }
}

// Present without Supported still yields a caption, but the panel stays hidden. The check box
// stays off although the last argument asks for it.
TEST(PortPanelDrawing, UnmatchedPortsStayHidden) {
  PortRecord empty;
  PanelDrawing d = DrawPort(empty, 0, 1000, true);
  EXPECT_FALSE(d.visible);
  EXPECT_FALSE(d.helpButtonVisible);
  EXPECT_FALSE(d.caption.has_value());
  EXPECT_EQ(d.colour, kButtonFace);

  PortRecord other;
  other.Present = 1;  // a device that is not a drive of ours
  d = DrawPort(other, 0, 1000, true);
  EXPECT_FALSE(d.visible);
  EXPECT_EQ(d.caption.value_or(""), "Not KX");
  EXPECT_FALSE(d.checkBoxVisible);
}

// The limit itself is still allowed: 1000 of 1000 is not over, 1001 is, and then the text gains
// the word Over.
TEST(PortPanelDrawing, PlugInCounterTurnsRedAboveTheLimit) {
  struct Case {
    uint32_t count;
    const char* text;
    bool over;
  } cases[] = {
      {0, "0 / 1000", false}, {1000, "1000 / 1000", false}, {1001, "Over 1001 / 1000", true}};
  for (const Case& c : cases) {
    const PanelDrawing d = DrawPort(Matched(), c.count, 1000, false);
    EXPECT_EQ(d.plugInText.value_or(""), c.text);
    EXPECT_EQ(d.plugInOverLimit, c.over);
  }
}

TEST(PortPanelDrawing, CheckBoxAndWwnFollowTheSettings) {
  PortRecord r = Matched();
  r.WWN = "5000000000000001";
  EXPECT_TRUE(DrawPort(r, 0, 1000, true).checkBoxVisible);
  const PanelDrawing d = DrawPort(r, 0, 1000, false);
  EXPECT_FALSE(d.checkBoxVisible);
  EXPECT_EQ(d.wwn.value_or(""), "5000000000000001");
}

// Panels fill a column from the top before the next one starts. With 5 rows, index 7 is column 7 /
// 5 = 1 and row 7 % 5 = 2, so at 200 by 100 its corner is at 200, 200. A panel height of 0 gives 0
// rows rather than a division by zero.
TEST(PortPanelGrid, PanelsFillColumnsOfRows) {
  EXPECT_EQ(PanelRows(500, 100), 5);
  EXPECT_EQ(PanelRows(50, 100), 0);
  EXPECT_EQ(PanelRows(500, 0), 0);
  EXPECT_EQ(GridRect(0, 5, 200, 100), (PanelRect{0, 0, 200, 100}));
  EXPECT_EQ(GridRect(4, 5, 200, 100), (PanelRect{0, 400, 200, 100}));
  EXPECT_EQ(GridRect(7, 5, 200, 100), (PanelRect{200, 200, 200, 100}));
  EXPECT_EQ(GridRect(49, 5, 200, 100), (PanelRect{1800, 400, 200, 100}));
  EXPECT_EQ(GridRect(3, 0, 200, 100), (PanelRect{600, 0, 200, 100}));  // taken as one row
}

// A negative Top survives the round trip, while a negative Width makes the whole value unreadable,
// as does a missing or non-numeric number. Such a value gives nullopt, never a partly filled
// rectangle.
TEST(PortPanelLayoutFile, ValuesReadBackAsWritten) {
  const PanelRect rect{12, -3, 230, 110};
  EXPECT_EQ(FormatStyleValue(rect), "Left 12 Top -3 Width 230 Height 110");
  EXPECT_EQ(ParseStyleValue(FormatStyleValue(rect)), rect);
  EXPECT_EQ(PanelName(49), "PortPanel49");

  struct Case {
    const char* value;
    std::optional<PanelRect> rect;
  } cases[] = {
      {"A 1 B 2 C 3 D 4", PanelRect{1, 2, 3, 4}},  // the words are not checked
      {"Left 1  Top 2\tWidth 3 Height 4", PanelRect{1, 2, 3, 4}},
      {"NULL", std::nullopt},
      {"Left 1 Top 2 Width 3", std::nullopt},
      {"Left 1 Top 2 Width 3 Height", std::nullopt},
      {"Left x Top 2 Width 3 Height 4", std::nullopt},
      {"Left 1 Top 2 Width -3 Height 4", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseStyleValue(c.value), c.rect) << c.value;
}

// Mark tells whether the port was newly added. Marking 7 twice leaves it one place at the front,
// so Take(2) hands out 7 and 2 and leaves 5 waiting; Take without a count empties the queue.
TEST(PortPanelRepaint, EachPortOnceAndThoseWaitingLongestFirst) {
  PanelRepaintQueue queue;
  EXPECT_TRUE(queue.Mark(7));
  EXPECT_FALSE(queue.Mark(7));
  EXPECT_TRUE(queue.Mark(2));
  EXPECT_TRUE(queue.Mark(5));
  EXPECT_EQ(queue.Take(2), (std::vector<int>{7, 2}));
  EXPECT_TRUE(queue.Mark(7));  // marked again: behind the port still waiting
  EXPECT_EQ(queue.Take(), (std::vector<int>{5, 7}));
  EXPECT_TRUE(queue.Empty());
  EXPECT_TRUE(queue.Mark(7));  // a new frame
  EXPECT_TRUE(queue.Unmark(7));
  EXPECT_FALSE(queue.Unmark(7));
  EXPECT_TRUE(queue.Take().empty());
}

TEST(PortPanelYield, Text) {
  EXPECT_EQ(YieldText(3, 5), "3 / 5");
  EXPECT_EQ(YieldText(0, 0), "0 / 0");
}

}  // namespace
}  // namespace kx::console
