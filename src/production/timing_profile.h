// The flash timing profile "TMC.ini": numbered sets of the SET FEATURE values sent to the flash
// chips, the controller's I/O pad settings and its flash timing registers. The settings choose
// one set of each kind by number (FlashParam.SetFeatureSettingProfile, IoPadSettingProfile,
// TimingSettingProfile); the chosen sections are read into the flash parameters' timing members
// (named as the keys):
//   [SETFEATURE_SETTING_BEFORE_SETFEATURE_nnn]  SetFeature[0..3]            "0x" hexadecimal
//   [IOPAD_SETTING_AFTER_SETFEATURE_nnn]        IOMode CML LV18 FS0..FS2 ODTA2 ODTA6  decimal
//   [TIMING_SETTING_AFTER_SETFEATURE_nnn]       abTMC[0..6] ... dwDQSO_DLY   "0x" hexadecimal
// with the settings file's lookup rules. A missing file, section or key, or a value of another
// form, reads 0; byte members keep the low byte of the value. A file that is not a regular file
// of at most 16 MB is refused (a debug line says why) and reads like a missing one.
#pragma once

#include <string>

#include "kxlib/flash_param.h"

namespace kx {

// Does nothing for an empty path. The file is read whatever its name. Returns whether the file
// was read (true for an empty path).
bool LoadTimingProfile(const std::string& path, FlashParamRecord& flash);

}  // namespace kx
