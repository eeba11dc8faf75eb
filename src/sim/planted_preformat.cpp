/*
 * Derives a pre-format layout from the drive's own configuration and plants it in that drive's
 * flash inside WithState.
 */
#include "sim/planted_preformat.h"

namespace kx::sim {

PreformatLayout PassedPreformatLayout(const SimDriveConfig& config, bool codePage3) {
  PreformatLayout layout;
  layout.loaderBlocks.assign(config.controller.diagnostic.loaderBlocks.begin(),
                             config.controller.diagnostic.loaderBlocks.end());
  // One empty list per channel: the planted defect and early-bad pages then hold just their
  // signature and end mark.
  layout.defects.resize(config.flash.channels);
  layout.earlyBad.resize(config.flash.channels);
  layout.unitBlocks = {{0x0020, 0x0021}};
  layout.codePage3 = codePage3;
  return layout;
}

void PlantPassedPreformat(SimDrive& drive, bool codePage3) {
  const PreformatLayout layout = PassedPreformatLayout(drive.Config(), codePage3);
  drive.WithState([&](SimDriveState& d) { PlantPreformat(d.flash, layout); });
}

}  // namespace kx::sim
