// A station with the sample flash part list, the settings pages' state with their item lists,
// and the two handlers the pages' other cores provide, stood in by their plain rules: the
// test-item list's check marks into TestItemEnable, and the part list of the chosen vendor.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "console/form_parameters.h"
#include "console/form_state.h"
#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "production/flash_part_list.h"
#include "run/ap_global.h"
#include "run/test_item_table.h"
#include "support/scripted_ui.h"
#include "test_paths.h"

namespace kx::testing {

class FormRig {
 public:
  FormRig() {
    global.ChannelChoices = kChannelChoiceTable;
    global.ChannelChoiceCount = kChannelChoiceTable.size();
    global.BankChoices = kBankChoiceTable;
    global.BankChoiceCount = kBankChoiceTable.size();
    console::FillFormChoices(form, kChannelChoiceTable, kBankChoiceTable, 8);
    EXPECT_TRUE(LoadFlashList(std::string(KX_TOOLS) + "/station/Flash.ini", station->FlashList,
                              form.FlashVendorCount, form.FlashPartCount));
  }

  console::FormContext Context() {
    console::FormContext ctx = console::MakeFormContext(form, *station, global, &ui);
    ctx.check_list_click = [this] {
      for (const auto& entry : form.FunCheckListBox.entries)
        for (uint32_t id = 0; id < kTestItemSlots; ++id) {
          const TestItemRow* row = FindTestItem(id);
          if (row != nullptr && row->ItemName == entry.text)
            station->SettingBlock.TestItemEnable[id] = entry.checked ? 1 : 0;
        }
    };
    ctx.update_flash_list = [this] {
      console::ComboState& parts = form.FlashCodeCmBx;
      parts.items.clear();
      parts.index = -1;
      const int v = form.FlashVendorCmbx.index;
      if (v < 0) return;
      const auto& first = station->FlashList.FlashVendorPartCount;
      for (uint32_t row = first[size_t(v)]; row < first[size_t(v) + 1]; ++row)
        parts.items.push_back(station->FlashList.FlashPartTable[row].UniName);
      if (form.ChosenPartIndex < int(parts.items.size())) parts.index = form.ChosenPartIndex;
    };
    return ctx;
  }

  void Set() {
    auto ctx = Context();
    console::SetFormParameter(ctx);
  }
  void Get() {
    auto ctx = Context();
    console::GetFormParameter(ctx);
  }
  SettingBlockRecord& Settings() { return station->SettingBlock; }

  platform::TestPlatform platform;
  ScopedStation station;
  APGlobalRecord global;
  console::FormState form;
  ScriptedUi ui;
};

}  // namespace kx::testing
