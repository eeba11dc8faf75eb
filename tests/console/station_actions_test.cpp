// Which actions the operator may use, one row per thing the station may be doing.
#include "console/station_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kx::console {
namespace {

// The station idle after a refresh that found the expected drives, the settings locked.
StationActivity Idle() {
  // Only startReady has to be set. The other members keep their defaults, among them a visible
  // START, which the idle row relies on.
  StationActivity a;
  a.startReady = true;
  return a;
}

// Each row changes a fresh idle station and lists the thirteen flags expected from EnabledActions.
// Abort, the lock and Close stay available in every row, whatever the station is doing.
TEST(EnabledActions, FollowWhatTheStationDoes) {
  // The per-port holds have their own test below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
  struct Row {
    std::string state;
    std::function<void(StationActivity&)> set;
    // Filled by position, so the values must follow the order of the members as listed above the
    // table. The port windows and the plug-in reset are left out of the rows and not compared
    // here.
    ActionStates expected;
  };
  // start refresh safeRemove abort settingsFile loadIni saveIni lock autoDetect settingsArea
  // settingsPages panelsClickable close
  const Row rows[] = {
      {"idle",
       [](StationActivity&) {},
       {true, true, true, true, true, true, false, true, true, true, false, true, true}},
      {"idle, settings unlocked",
       [](StationActivity& a) {
         // The two flags act separately: pagesUnlocked opens the settings pages and saveOffered
         // offers Save INI. The last row sets saveOffered alone and gets Save INI with the pages
         // still closed.
         a.pagesUnlocked = true;
         a.saveOffered = true;
       },
       {true, true, true, true, true, true, true, true, true, true, true, true, true}},
      {"no drives or files for START",
       [](StationActivity& a) { a.startReady = false; },
       {false, true, true, true, true, true, false, true, true, true, false, true, true}},
      {"START hidden",
       [](StationActivity& a) { a.startVisible = false; },
       {false, true, true, true, true, true, false, true, true, true, false, true, true}},
      {"round running",
       [](StationActivity& a) {
         // A round sets both flags. The row with startRunning alone shows what roundLocked adds:
         // it also withdraws the settings file, Load INI, the settings area and the clicks on the
         // panels.
         a.roundLocked = true;
         a.startRunning = true;
       },
       {false, false, false, true, false, false, false, true, false, false, false, false, true}},
      // Save INI too: the settings file holds the numbers the round handed out.
      {"round running, settings unlocked",
       [](StationActivity& a) {
         // The round overrides saveOffered, so Save INI stays withdrawn, but it does not override
         // pagesUnlocked: settingsPages is true even while settingsArea is false.
         a.roundLocked = true;
         a.startRunning = true;
         a.pagesUnlocked = true;
         a.saveOffered = true;
       },
       {false, false, false, true, false, false, false, true, false, false, true, false, true}},
      {"START's run past its unlock",
       [](StationActivity& a) { a.startRunning = true; },
       {false, false, false, true, true, true, false, true, false, true, false, true, true}},
      {"refresh running",
       [](StationActivity& a) { a.refreshRunning = true; },
       {false, true, false, true, true, true, false, true, false, true, false, true, true}},
      {"safe removal running",
       [](StationActivity& a) { a.removalRunning = true; },
       {false, false, false, true, true, true, false, true, false, true, false, true, true}},
      {"detection running",
       [](StationActivity& a) {
         // Detection withdraws START, Refresh, Safe Remove and a second detection, but leaves
         // unlocked pages and Save INI as they were.
         a.detectionRunning = true;
         a.pagesUnlocked = true;
         a.saveOffered = true;
       },
       {false, false, false, true, true, true, true, true, false, true, true, true, true}},
      {"a window reading a port",
       [](StationActivity& a) { a.portReads = 2; },
       {false, false, false, true, true, true, false, true, false, true, false, true, true}},
      {"a load from the custom path offers Save INI while locked",
       [](StationActivity& a) { a.saveOffered = true; },
       {true, true, true, true, true, true, true, true, true, true, false, true, true}},
  };
#pragma GCC diagnostic pop
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    // The activity is built anew for each row, so no flag carries over from the row before.
    StationActivity a = Idle();
    row.set(a);
    const ActionStates s = EnabledActions(a);
    const ActionStates& e = row.expected;
    // The flags are compared one by one, so a failure names the action, and the trace above names
    // the row.
    EXPECT_EQ(s.start, e.start);
    EXPECT_EQ(s.refresh, e.refresh);
    EXPECT_EQ(s.safeRemove, e.safeRemove);
    EXPECT_EQ(s.abort, e.abort);
    EXPECT_EQ(s.settingsFile, e.settingsFile);
    EXPECT_EQ(s.loadIni, e.loadIni);
    EXPECT_EQ(s.saveIni, e.saveIni);
    EXPECT_EQ(s.lock, e.lock);
    EXPECT_EQ(s.autoDetect, e.autoDetect);
    EXPECT_EQ(s.settingsArea, e.settingsArea);
    EXPECT_EQ(s.settingsPages, e.settingsPages);
    EXPECT_EQ(s.panelsClickable, e.panelsClickable);
    EXPECT_EQ(s.close, e.close);
  }
}

// Port 3 held by a job (a detection or a window's read): its "?" only is not offered; the
// refresh, the safe removal and START hold the whole port table.
TEST(EnabledActions, PortWindowsAndThePlugInResetFollowTheHolds) {
  struct Row {
    std::string state;
    std::function<void(StationActivity&)> set;
    // This is the window of port 3 in every row, including those that hold no port. The next
    // member is port 4, which no row holds by itself and which stands for the other ports.
    bool heldPortWindow;
    bool otherPortWindow;
    bool plugInReset;
  };
  const Row rows[] = {
      {"idle", [](StationActivity&) {}, true, true, true},
      {"port 3 held", [](StationActivity& a) { a.heldPorts.set(3); }, false, true, true},
      {"refresh running", [](StationActivity& a) { a.refreshRunning = true; }, false, false, false},
      {"safe removal running", [](StationActivity& a) { a.removalRunning = true; }, false, false,
       false},
      {"START's checks", [](StationActivity& a) { a.startRunning = true; }, false, false, false},
      {"round running",
       [](StationActivity& a) {
         // The flags are set as for a real round, with START still running, and the result equals
         // that of START's checks alone.
         a.roundLocked = true;
         a.startRunning = true;
       },
       false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    StationActivity a = Idle();
    row.set(a);
    const ActionStates s = EnabledActions(a);
    EXPECT_EQ(s.portWindows[3], row.heldPortWindow);
    EXPECT_EQ(s.portWindows[4], row.otherPortWindow);
    // A hold on port 3 alone leaves the reset available; it is withdrawn only in the rows where
    // the whole port table is held.
    EXPECT_EQ(s.plugInReset, row.plugInReset);
  }
}

}  // namespace
}  // namespace kx::console
