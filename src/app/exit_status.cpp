/*
 * Ranks a START outcome's counts into one exit status, the first matching test winning.
 */
#include "app/exit_status.h"

#include "app/program_options.h"

namespace kx::app {

int ExitStatusOf(const ProductionConsole::StartOutcome& start) {
  if (start.recordFailed || start.notRecorded > 0) return kExitRecordFailed;
  if (start.roundsRun == 0) return kExitStartRefused;
  if (start.failed > 0 || start.notTested > 0 || !start.refusal.empty()) return kExitDriveFailed;
  // With all counts at zero, a round that ran still gives kExitDriveFailed.
  return start.passed > 0 ? kExitPassed : kExitDriveFailed;
}

}  // namespace kx::app
