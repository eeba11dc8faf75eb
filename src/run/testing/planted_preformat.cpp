/*
 * Builds the layout of a finished preformat from a simulated drive's own configuration and writes
 * it into that drive's flash state, so a test can start from a preformatted drive.
 */
#include "run/testing/planted_preformat.h"

namespace kx::testing {

sim::PreformatLayout PassedPreformatLayout(const sim::SimDriveConfig& config, bool codePage3) {
  sim::PreformatLayout layout;
  layout.loaderBlocks.assign(config.controller.diagnostic.loaderBlocks.begin(),
                             config.controller.diagnostic.loaderBlocks.end());
  // One entry per channel, each left at its default: no defects and no early bad blocks are
  // listed.
  layout.defects.resize(config.flash.channels);
  layout.earlyBad.resize(config.flash.channels);
  layout.unitBlocks = {{0x0020, 0x0021}};
  layout.codePage3 = codePage3;
  return layout;
}

void PlantPassedPreformat(sim::SimDrive& drive, bool codePage3) {
  const sim::PreformatLayout layout = PassedPreformatLayout(drive.Config(), codePage3);
  drive.WithState([&](sim::SimDriveState& d) { sim::PlantPreformat(d.flash, layout); });
}

}  // namespace kx::testing
