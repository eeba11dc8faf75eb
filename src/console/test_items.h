// The test-item list of the "Test Items" page and its sub pages: the list's check marks are the
// item switches of the settings (TestItemEnable), a checked "Preformat" brings "Download" with
// it, and the selected entry shows its item's settings page.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "console/form_state.h"
#include "console/pages_context.h"
#include "kxlib/setting_block.h"

namespace kx::console {

inline constexpr int kPreformatItem = 7;
inline constexpr int kDownloadItem = 8;
inline constexpr std::string_view kDownloadEntry = "Download";

// The entries with a settings page of their own, and the page's caption.
struct ItemPage {
  std::string_view Entry;
  std::string_view Page;
};
inline constexpr std::array<ItemPage, 7> kItemPages = {{
    {"Flash Module Test", "OP_FlashModule"},
    {"Preformat", "OP_PFormat"},
    {"Download", "OP_Download"},
    {"Disk Format", "OP_Format"},
    {"Copy Image", "OP_CopyImage"},
    {"Check Temperature", "OP_CheckTemperature"},
    {"Set Max LBA", "OP_SetMaxLBA"},
}};

// The check marks into the switches: each entry sets the switch of every item row 0..32 whose
// name is its text; "Download" is checked and on whenever "Preformat" is. Switches of items
// without an entry keep their values.
void TakeTestItemChecks(CheckListState& list, SettingBlockRecord& settings);

// The check handler (an entry checked or unchecked, first show, the settings load, the
// window-to-settings copy, the flash choice): the check marks into the station's settings, then
// the firmware file choice.
void FunCheckListBoxClickCheck(PagesContext& pages);

// The page selection (a mouse press or key release in the list, first show): only the tab of
// the selected entry's page is visible.
void SubPageControl(const CheckListState& list, std::vector<PageState>& pages);

}  // namespace kx::console
