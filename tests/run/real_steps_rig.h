// A round rig on simulated drives with the station's own steps, nothing stood in, and the items a
// test chooses enabled and counted; the flash is the sample part the drives carry.
#pragma once

#include <functional>
#include <initializer_list>
#include <span>
#include <string>

#include "kxlib/station.h"
#include "run/run_test_support.h"
#include "run/testing/station_rig.h"
#include "support/sample_flash_part.h"
#include "support/temp_dir.h"

namespace kx::testing {

class RealStepsRig {
 public:
  // `items` are the test items enabled and counted; `edit` changes the rig's options first (the
  // drives' size, their configuration).
  RealStepsRig(std::span<const int> items, int drives, const std::string& name = "real_round",
               const std::function<void(StationRig::Options&)>& edit = {})
      : dir_(name), rig_(Options(drives, edit)) {
    SettingBlockRecord& s = rig_.Settings();
    for (int id : items) s.TestItemEnable[static_cast<size_t>(id)] = 1;
    s.CheckedItemCount = static_cast<uint32_t>(items.size());
    s.SNAutoInc = 1;
    s.UIDAutoInc = 1;
    FlashParamRecord& flash = rig_.TheRigStation().FlashParam;
    SetSampleFlashPart(flash);
    flash.EnSPI = 1;  // the simulated drives have SPI flash
  }
  // Enables the erase as well (it moves the gauge but has no column in the log).
  void EnableErase() {
    rig_.Settings().TestItemEnable[6] = 1;
    ++rig_.Settings().CheckedItemCount;
  }

  StationRig& operator*() { return rig_; }
  StationRig* operator->() { return &rig_; }
  const std::string& Folder() const { return folder_; }

 private:
  StationRig::Options Options(int drives, const std::function<void(StationRig::Options&)>& edit) {
    CoreApp();
    StationRig::Options o;
    o.drives = drives;
    o.folder = folder_ = dir_.Path().string();
    o.realSteps = true;
    o.driveConfig = [](sim::SimDriveConfig& config) { SetSampleDriveFlash(config); };
    if (edit) edit(o);
    return o;
  }

  TempDir dir_;
  std::string folder_;
  StationRig rig_;
};

}  // namespace kx::testing
