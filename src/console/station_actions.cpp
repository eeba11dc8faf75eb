#include "console/station_actions.h"

namespace kx::console {

ActionStates EnabledActions(const StationActivity& a) {
  const bool portRead = a.portReads > 0;
  const bool roundOrStart = a.roundLocked || a.startRunning;
  ActionStates s;
  s.start = a.startVisible && a.startReady && !roundOrStart && !a.refreshRunning &&
            !a.removalRunning && !a.detectionRunning && !portRead;
  s.refresh = !roundOrStart && !a.removalRunning && !a.detectionRunning && !portRead;
  s.safeRemove =
      !roundOrStart && !a.refreshRunning && !a.removalRunning && !a.detectionRunning && !portRead;
  s.abort = true;
  s.loadIni = !a.roundLocked;
  s.saveIni = a.saveOffered;
  s.lock = true;
  s.autoDetect =
      !roundOrStart && !a.refreshRunning && !a.removalRunning && !a.detectionRunning && !portRead;
  s.settingsArea = !a.roundLocked;
  s.settingsPages = a.pagesUnlocked;
  s.panelsClickable = !a.roundLocked;
  s.close = true;
  return s;
}

}  // namespace kx::console
