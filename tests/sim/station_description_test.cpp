// The station description file: what each statement builds, and the line and reason of each
// mistake (bounds included).
#include "sim/station_description.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "test_paths.h"

namespace kx::sim {
namespace {

// Parsing yields plain data and BuildStation then makes the drives from it, so both steps are
// checked on one text. That text also carries a comment after a statement, a blank line and a line
// ending in CR LF, none of which may disturb the parse.
TEST(StationDescription, BuildsHubsDrivesKindsAndFaults) {
  std::string error;
  const auto d = ParseStationDescription(
      "# a station\n"
      "hub front 4            # root hub\n"
      "hub back 2 usb 3.0\r\n"
      "hub rack 3 on back 1\n"
      "\n"
      "drive front 1\n"
      "drive front 2 usb sectors 0x10000 serial S2\n"
      "drive rack 3 bridge\n"
      "fault front 2 timeout opcode 0x28 times 2\n"
      "fault rack 3 delay sub 132 times 0 delay 50\n"
      "missing satatest.bin\n",
      error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->missingPrograms, std::vector<std::string>{"satatest.bin"});
  ASSERT_EQ(d->hubs.size(), 3u);
  EXPECT_EQ(d->hubs[1].usbVersion, kUsb30);
  // A hub placed on another keeps its parent by name, so the parent must be declared on an earlier
  // line, as back is here.
  EXPECT_EQ(d->hubs[2].parent, "back");
  EXPECT_EQ(d->hubs[2].parentPort, 1);
  ASSERT_EQ(d->drives.size(), 3u);
  EXPECT_EQ(d->drives[1].kind, FrontEndKind::MakerUsb);
  // Numbers are read in hex or decimal: 0x10000 gives 65,536 sectors, and the fault's sub 132
  // below is 0x84.
  EXPECT_EQ(d->drives[1].userSectors, 65'536u);
  EXPECT_EQ(d->drives[1].serial, "S2");
  // A fault is stored with the drive on the port it names, not in a list of its own, and so
  // follows that drive's line.
  ASSERT_EQ(d->drives[1].faults.size(), 1u);
  EXPECT_EQ(d->drives[1].faults[0].kind, FaultKind::TimedOut);
  EXPECT_EQ(d->drives[1].faults[0].match.cdbOpcode, 0x28);
  EXPECT_EQ(d->drives[1].faults[0].times, 2u);
  ASSERT_EQ(d->drives[2].faults.size(), 1u);
  EXPECT_EQ(d->drives[2].faults[0].match.subOpcode, 0x84);
  EXPECT_EQ(d->drives[2].faults[0].delayMs, 50u);

  SimStation station;
  // The drives come back in the order of their statements, so drives[2] is the one on rack 3.
  const auto drives = BuildStation(*d, station, SimDriveConfig{});
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(station.DevicePath(0, 2), "sim/usbstor/1-2");
  EXPECT_EQ(drives[1]->Config().frontEnd, FrontEndKind::MakerUsb);
  EXPECT_EQ(drives[1]->Config().identity.serial, "S2");
  // The first drive has no serial statement and gets a generated one.
  EXPECT_EQ(drives[0]->Config().identity.serial, "SIMDRIVE1000");
  // back is the second root hub and rack hangs on its port 1, so port 3 of rack becomes 2-1.3.
  EXPECT_EQ(station.DriveByPath("sim/usbstor/2-1.3"), drives[2]);
}

TEST(StationDescription, MistakesNameTheirLine) {
  // Four hubs of 15 ports offer 60, so the drive count is the limit that breaks. The 51st drive, k
  // = 50, lands on port 6 of d, and after four hub lines its own line is 55.
  std::string fiftyOne = "hub a 15\nhub b 15\nhub c 15\nhub d 15\n";
  for (int k = 0; k < 51; ++k)
    fiftyOne += "drive " + std::string(1, static_cast<char>('a' + k / 15)) + " " +
                std::to_string(k % 15 + 1) + "\n";
  // Limits are tested one step beyond: 2^48 + 1 sectors, 21 serial characters, 257 on a line,
  // 65,537 bytes. Station ports count through the hubs: 15 + 15 + 15 + 6 = 51, and three 15-port
  // hubs ahead of port 8 give 45 + 8 = 53. A hub's ports are counted from where it hangs, so port
  // 1 of r and port 1 of x, on port 2 of r, both come to 1.
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"no drive", "hub a 4\n", "the description has no drive"},
      {"unknown statement", "hub a 4\nplug a 1\n", "line 2: unknown statement \"plug\""},
      {"a missing file that is no program", "hub a 4\ndrive a 1\nmissing Flash.ini\n",
       "line 3: \"Flash.ini\" is no program file (GDP.bin, GDP_OLD.bin, satatest.bin)"},
      {"too many ports", "hub a 16\n", "line 1: a hub has 1..15 ports, not \"16\""},
      {"no ports", "hub a 0\n", "line 1: a hub has 1..15 ports, not \"0\""},
      {"a second hub of a name", "hub a 2\nhub a 2\n", "line 2: a second hub named \"a\""},
      {"a bad name", "hub a/b 2\n", "line 1: \"a/b\" is not a name"},
      {"an unknown USB version", "hub a 2 usb 4.0\n", "line 1: USB version"},
      {"an unknown parent", "hub b 2 on a 1\n", "line 1: no hub named \"a\""},
      {"a port out of the hub", "hub a 4\ndrive a 5\n", "line 2: port \"5\" is not a port of a"},
      {"a port taken", "hub a 4\ndrive a 1\ndrive a 1\n", "line 3: port 1 of a is taken"},
      {"a hub on a taken port", "hub a 4\ndrive a 1\nhub b 2 on a 1\n",
       "line 3: port 1 of a is taken"},
      {"no sectors", "hub a 4\ndrive a 1 sectors 0\n", "line 2: sectors takes 1..2^48"},
      {"too many sectors", "hub a 4\ndrive a 1 sectors 281474976710657\n",
       "line 2: sectors takes 1..2^48"},
      {"a long serial", "hub a 4\ndrive a 1 serial 123456789012345678901\n",
       "line 2: a serial number has at most 20 characters"},
      {"an option without value", "hub a 4\ndrive a 1 serial\n",
       "line 2: \"serial\" needs a value"},
      {"a fault without drive", "hub a 4\ndrive a 1\nfault a 2 failed\n",
       "line 3: no drive on port 2 of a"},
      {"an unknown fault", "hub a 4\ndrive a 1\nfault a 1 melt\n",
       "line 3: unknown fault kind \"melt\""},
      {"an opcode above a byte", "hub a 4\ndrive a 1\nfault a 1 failed opcode 0x100\n",
       "line 3: \"0x100\" is not a value of opcode"},
      {"a delay without time", "hub a 4\ndrive a 1\nfault a 1 delay\n",
       "line 3: a delay fault needs delay MS"},
      {"a long line", "hub a 4\n" + std::string(257, ' ') + "\n",
       "line 2: longer than 256 characters"},
      {"51 drives", fiftyOne, "line 55: more than 50 drives"},
      // Every drive must be seen by the station's hub walk, on a port of its own.
      {"a drive past the 50th station port", "hub a 15\nhub b 15\nhub c 15\nhub d 6\ndrive d 6\n",
       "line 5: the drive on port 6 of d would be station port 51; the station has ports 1..50"},
      {"a drive past the 50th port behind an external hub",
       "hub r 8\ndrive r 8\nhub x 15 on r 1\nhub y 15 on r 2\nhub z 15 on r 3\n",
       "line 2: the drive on port 8 of r would be station port 53; the station has ports 1..50"},
      {"a sixth chained hub",
       "hub r 2\nhub h1 2 on r 1\nhub h2 2 on h1 1\nhub h3 2 on h2 1\nhub h4 2 on h3 1\n"
       "hub h5 2 on h4 1\nhub h6 2 on h5 1\ndrive h6 1\n",
       "line 7: hub h6 would be hub 6 in a chain below a root hub; the station walks 5"},
      {"two drives on one station port", "hub r 2\nhub x 2 on r 2\ndrive r 1\ndrive x 1\n",
       "line 4: the drive on port 1 of x would be station port 1, as the drive on line 3 is"},
      {"a drive on a USB 1.1 root hub", "hub a 4 usb 1.1\nhub b 2\ndrive b 1\ndrive a 2\n",
       "line 4: the drive on port 2 of a hangs below a USB 1.1 root hub"},
      {"too big", std::string(65'537, '\n'), "the description is larger than 64 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(ParseStationDescription(c.text, error));
    // Only the start has to match, so a case may leave out the end of a message, as the USB
    // version one does. The line number comes first and is always checked where there is one.
    EXPECT_TRUE(error.starts_with(c.error)) << error;
  }
}

TEST(StationDescription, TheFileIsNamedInItsErrors) {
  const kx::testing::TempDir dir("station_description");
  std::string error;
  EXPECT_FALSE(LoadStationDescription(dir.File("none.sim"), error));
  // A file that can't be found has no line to name, so the reason follows the path directly; a
  // parse mistake keeps its line number after the path. Both are compared in full here.
  EXPECT_EQ(error, dir.File("none.sim") + ": no such file");
  EXPECT_FALSE(LoadStationDescription(dir.Write("bad.sim", "hub a 4\nhub\n"), error));
  EXPECT_EQ(error, dir.File("bad.sim") + ": line 2: a hub needs a name and a port count");
  // The sample files are parsed as they stand under KX_TOOLS, so a change to the grammar that
  // breaks them fails here. Adding or removing a drive in station.sim means changing the 8 below.
  const auto sample = LoadStationDescription(std::string(KX_TOOLS) + "/station/station.sim", error);
  ASSERT_TRUE(sample) << error;
  EXPECT_EQ(sample->drives.size(), 8u);
  EXPECT_TRUE(LoadStationDescription(std::string(KX_TOOLS) + "/station/faults.sim", error))
      << error;
}

}  // namespace
}  // namespace kx::sim
