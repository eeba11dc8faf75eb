// What a passing pre-format leaves in a simulated drive's loader blocks. The simulated diagnostic
// program's pre-format task writes no flash, so a round with the station's own steps plants the
// code pages once the station's pre-format has passed, as the drive's own would have left them:
// in the drive's loader blocks, empty defect and early-bad lists on every channel, and the
// system page naming unit blocks 0x20 and 0x21; with `codePage3` (the station's flash parameters
// turn block remapping on) code page 3 as well.
#pragma once

#include "sim/loader_blocks.h"
#include "sim/sim_drive.h"

namespace kx::sim {

PreformatLayout PassedPreformatLayout(const SimDriveConfig& config, bool codePage3 = false);
void PlantPassedPreformat(SimDrive& drive, bool codePage3 = false);

}  // namespace kx::sim
