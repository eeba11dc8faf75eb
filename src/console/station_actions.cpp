/*
 * Computes the action flags purely from the activity passed in, so equal activities give equal
 * flags and the model can skip its signal when nothing changed.
 */
#include "console/station_actions.h"

namespace kx::console {

ActionStates EnabledActions(const StationActivity& a) {
  const bool portRead = a.portReads > 0;
  const bool roundOrStart = a.roundLocked || a.startRunning;
  // Nothing but a refresh uses the drives (a refresh asked for during one runs after it).
  const bool onlyRefreshing =
      !roundOrStart && !a.removalRunning && !a.detectionRunning && !portRead;
  const bool drivesFree = onlyRefreshing && !a.refreshRunning;
  ActionStates s;
  s.start = a.startVisible && a.startReady && drivesFree;
  s.refresh = onlyRefreshing;
  s.safeRemove = drivesFree;
  s.abort = true;
  s.settingsFile = !a.roundLocked;
  s.loadIni = s.settingsFile;
  s.saveIni = s.settingsFile && a.saveOffered;
  s.lock = true;
  s.autoDetect = drivesFree;
  s.settingsArea = !a.roundLocked;
  s.settingsPages = a.pagesUnlocked;
  s.panelsClickable = !a.roundLocked;
  // Detections and port reads are left out here: with one read holding port 3, start, refresh and
  // safeRemove are false, but plugInReset and the other unheld ports' windows stay true.
  const bool tableFree = !roundOrStart && !a.refreshRunning && !a.removalRunning;
  for (size_t port = 0; port < s.portWindows.size(); ++port)
    s.portWindows[port] = tableFree && !a.heldPorts[port];
  s.plugInReset = tableFree;
  s.close = true;
  return s;
}

}  // namespace kx::console
