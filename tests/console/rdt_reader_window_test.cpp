// The RDT reader window's view of a dump: the overall lamp and error code, each position's panel
// (caption, lamp, text) at its panel number, and a failed dump's message.
#include "console/rdt_reader_window.h"

#include <gtest/gtest.h>

namespace kx::console {
namespace {

TEST(RdtReaderWindow, ErrorCodeByFirstFlag) {
  const struct {
    uint8_t flags;
    const char* code;
  } cases[] = {{0, ""}, {0x03, "[P07]"}, {0x06, "[P05]"}, {0x04, "[P06]"}, {0x20, ""}};
  for (const auto& c : cases) EXPECT_EQ(RdtErrorCode(c.flags), c.code) << int(c.flags);
}

TEST(RdtReaderWindow, PanelsOfAWrittenDump) {
  RdtDumpResult r;
  r.outcome = RdtDumpOutcome::Written;
  r.driveName = "KX1";
  r.flags = 0x02;
  r.reports.captions[0] = "F00 [P05][P06]";
  r.reports.texts[0] = "report 0";
  r.reports.captions[1] = "F01 ";
  r.reports.captions[4] = "F10 [P05]";
  r.reports.captions[15] = "F33 [P07]";
  const RdtWindowView v = RdtWindowViewOf(r);
  EXPECT_EQ(v.overall, Lamp::Red);
  EXPECT_EQ(v.errorCode, "[P05]");
  EXPECT_FALSE(v.message.has_value());
  EXPECT_EQ(v.panels[7].caption, "F00 [P05][P06]");  // position 0 lies on panel 7
  EXPECT_EQ(v.panels[7].lamp, Lamp::Red);
  EXPECT_EQ(v.panels[7].text, "report 0");
  EXPECT_EQ(v.panels[6].lamp, Lamp::Green);   // position 1
  EXPECT_EQ(v.panels[3].lamp, Lamp::Yellow);  // position 4
  EXPECT_EQ(v.panels[8].lamp, Lamp::Red);     // position 15
  EXPECT_EQ(v.panels[0].lamp, Lamp::Silver);  // position 3: no die in use
  EXPECT_EQ(v.panels[0].caption, "");
}

TEST(RdtReaderWindow, PassingAndFailedDumps) {
  RdtDumpResult pass;
  pass.outcome = RdtDumpOutcome::Written;
  pass.driveName = "KX2";
  pass.reports.captions[2] = "F02 ";
  RdtWindowView v = RdtWindowViewOf(pass);
  EXPECT_EQ(v.overall, Lamp::Green);
  EXPECT_EQ(v.errorCode, "");

  RdtDumpResult failed;
  failed.outcome = RdtDumpOutcome::Failed;
  failed.message = "RDT Page read: fail. Block:63  Page:0";
  v = RdtWindowViewOf(failed);
  EXPECT_EQ(v.message, "RDT Page read: fail. Block:63  Page:0");
  EXPECT_EQ(v.overall, Lamp::Silver);

  RdtDumpResult none;
  none.outcome = RdtDumpOutcome::NoRecord;
  v = RdtWindowViewOf(none);
  EXPECT_FALSE(v.message.has_value());
}

}  // namespace
}  // namespace kx::console
