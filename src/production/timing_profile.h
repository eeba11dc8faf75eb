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
// of at most 16 MB is refused (a debug line says why) and reads like a missing one. A file that
// is read but is no timing profile (empty, binary, none of the three chosen sections) is named
// with the reason, as the settings file is, and reads like a missing one; a file cut mid-line
// is named and read as far as it goes.
#pragma once

#include <string>

#include "kxlib/flash_param.h"
#include "platform/regular_file.h"

namespace kx {

struct TimingProfileLoad {
  platform::FileReadStatus file = platform::FileReadStatus::Missing;
  std::string problem;  // "<path>: <why>" for a file read that is no timing profile; else empty
  // The file was read and is a timing profile (true for an empty path).
  explicit operator bool() const {
    return file == platform::FileReadStatus::Read && problem.empty();
  }
};

// Does nothing for an empty path. The file is read whatever its name.
TimingProfileLoad LoadTimingProfile(const std::string& path, FlashParamRecord& flash);

}  // namespace kx
