// Which of the main window's actions the operator may use now: one function of what the station
// is doing. The model gathers the inputs (StationActivity) and publishes the result
// (ActionStates); the window only applies it to its widgets.
//
// The rules, as the station has always shown them:
// - START: offered by the last refresh or round (program files there, drive count matching the
//   expected one) and shown, and nothing else runs: no round or START check (the window is locked
//   for them), refresh, safe removal, flash detection or port read.
// - Refresh: not during a round, START, the safe removal, a detection or a port read; a refresh
//   asked for during a refresh runs after it, so the button stays offered then.
// - Safe Remove: not while anything else uses the drives.
// - The settings-file panel (Load INI, Save INI, the file name), the settings area and the panels'
//   clicks: not while START holds the window (its checks and its round; the panels stay readable,
//   they only take no clicks). The round saves the serial number and UID it hands out before its
//   drives run, while the edits still show the numbers before: a load or save then would put
//   numbers already handed out back into the settings file.
// - Each settings page and Save INI: as the settings lock leaves them (Save INI as the pages'
//   state offers it: a load from the custom path offers it again), Save INI only on the unlocked
//   settings-file panel.
// - Auto Detect: not while anything else uses the drives (it lies on a settings page, so the
//   settings lock holds it as well).
// - Abort, the lock button and Close: always (a close during a round stops the round).
// - A port's "?" and the plug-in counter reset: not while START, the refresh or the safe removal
//   works the port table; a port's "?" also not while another job (a detection, a window's read)
//   holds that port.
#pragma once

#include <bitset>

#include "kxlib/port_device.h"

namespace kx::console {

struct StationActivity {
  bool roundLocked = false;           // START holds the window for its checks and its round
  bool startRunning = false;          // START's checks or round
  bool refreshRunning = false;        // the port refresh
  bool removalRunning = false;        // the safe removal
  bool detectionRunning = false;      // the flash auto-detection
  int portReads = 0;                  // inspection windows reading a port
  std::bitset<kPortCount> heldPorts;  // the ports a running job holds (Job::HolderOf)
  bool startReady = false;            // the refresh's or round's word on START
  bool startVisible = true;
  bool pagesUnlocked = false;  // the settings lock
  bool saveOffered = false;    // the pages' state offers Save INI
  friend bool operator==(const StationActivity&, const StationActivity&) = default;
};

struct ActionStates {
  bool start = false;
  bool refresh = false;
  bool safeRemove = false;
  bool abort = false;
  bool settingsFile = false;  // the settings-file panel as a whole
  bool loadIni = false;
  bool saveIni = false;
  bool lock = false;
  bool autoDetect = false;
  bool settingsArea = false;   // the settings pages as a whole (held during a round)
  bool settingsPages = false;  // each page (the settings lock)
  bool panelsClickable = false;
  bool close = false;
  // A port's "?" (its detail or error window): not while a job holds the port or the refresh
  // or the safe removal works the ports.
  std::bitset<kPortCount> portWindows;
  // The plug-in counter reset: not while a refresh, a removal or START works the port table.
  bool plugInReset = false;
  friend bool operator==(const ActionStates&, const ActionStates&) = default;
};

ActionStates EnabledActions(const StationActivity& activity);

}  // namespace kx::console
