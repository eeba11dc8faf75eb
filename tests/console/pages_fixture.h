// A fresh station and run records, the sample flash part list loaded, a program folder of its
// own and a scripted operator for the settings pages' handlers. The controls-to-settings copy is
// a stand-in that takes only what the flash choice needs (the chosen part's name, the channel and
// bank) and counts its calls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/form_state.h"
#include "console/pages_context.h"
#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "production/flash_part_list.h"
#include "run/ap_global.h"
#include "run/run_records.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace kx::console::testing {

class PagesFixture : public ::testing::Test {
 protected:
  PagesFixture() {
    int vendors = 0;
    int parts = 0;
    EXPECT_TRUE(LoadFlashList(std::string(KX_TOOLS) + "/station/Flash.ini", station_->FlashList,
                              vendors, parts));
    for (int v = 0; v < vendors; ++v)
      form_.FlashVendorCmbx.items.push_back(station_->FlashList.FlashVendorName[size_t(v)]);
    for (int32_t c : kChannelChoiceTable) form_.FlashChanCmBx.items.push_back(std::to_string(c));
    for (int32_t b : kBankChoiceTable) form_.FlashBankCmBx.items.push_back(std::to_string(b));
    form_.FlashChanCmBx.index = 3;  // 4 channels
    form_.FlashBankCmBx.index = 1;  // 2 banks
    SettingBlockRecord& s = station_->SettingBlock;
    s.FlashUniName = "WBG";
    s.Channel = 4;
    s.Bank = 2;
    s.SNLength = 20;
    pages_.GetFormParameter = [this] { TakeFlashControls(); };
    pages_.SetFormParameter = [this] { calls_.push_back("set"); };
  }

  // What GetFormParameter takes of the flash page.
  void TakeFlashControls() {
    calls_.push_back("get");
    SettingBlockRecord& s = station_->SettingBlock;
    const FlashPartList& list = station_->FlashList;
    if (form_.FlashVendorCmbx.HasSelection() && form_.FlashCodeCmBx.HasSelection()) {
      const size_t row = list.FlashVendorPartCount[size_t(form_.FlashVendorCmbx.index)] +
                         size_t(form_.FlashCodeCmBx.index);
      s.FlashUniName = list.FlashPartTable[row].UniName;
    }
    if (form_.FlashChanCmBx.HasSelection())
      s.Channel = uint8_t(kChannelChoiceTable[size_t(form_.FlashChanCmBx.index)]);
    if (form_.FlashBankCmBx.HasSelection())
      s.Bank = uint8_t(kBankChoiceTable[size_t(form_.FlashBankCmBx.index)]);
  }

  void ChooseVendor(int vendor) { form_.FlashVendorCmbx.index = vendor; }

  kx::testing::TempDir dir_{"pages"};
  platform::TestPlatform platform_;
  ScopedStation station_;
  ScopedRunRecords records_;
  FormState form_;
  kx::testing::ScriptedUi ui_;
  PagesContext pages_{form_, ui_, dir_.Path().string() + "/"};
  std::vector<std::string> calls_;
};

}  // namespace kx::console::testing
