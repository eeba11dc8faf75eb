// Applying a flash part: one row of the flash part table and the settings give every
// flash-dependent value of the flash parameters (geometry, size codes, capacity, system record,
// signatures, page map, identity texts), and bring the settings' serial number and UID to their
// lengths. Main thread only, never while workers run.
#pragma once

#include <cstddef>
#include <string>

#include "kxlib/flash_param.h"
#include "kxlib/flash_part.h"
#include "kxlib/setting_block.h"

namespace kx {

// Applies `part` with `settings` to `flash`. Returns false, with a line on the debug channel,
// when the part's geometry is unusable (its descriptor has an invalid code, or no channels are
// set): everything is applied all the same, except that the capacity is 0 so that the capacity
// check before a round stops it.
bool ApplyFlashPart(const FlashPart& part, SettingBlockRecord& settings, FlashParamRecord& flash,
                    const std::string& timingProfilePath);

// The station's form (main thread, between rounds): row `row` of the station's FlashList with its
// SettingBlock into its FlashParam, with its TimingProfilePath; the station's transfer mode then
// follows the requested bus mode (DeviceOptions.SataBusMode). A row beyond the table applies
// nothing (false).
bool ApplyFlashPart(size_t row);

// Completes the flags and timing set B from the cell type, page mode and part number; the last
// step of every application.
void FlashFeatureFlags(FlashParamRecord& flash);

// `text` brought to `length` characters: a shorter one padded on the left with "0", a longer
// one keeping its last `length` characters.
std::string FitToLengthLeftPadded(const std::string& text, size_t length);

}  // namespace kx
