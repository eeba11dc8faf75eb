/*
 * Carries the test-item list's check marks into the settings' item switches and shows the sub page
 * of the selected entry. Items and entries are matched by their text, so an entry's wording must
 * equal the item name or page entry exactly.
 */
#include "console/test_items.h"

#include <algorithm>

#include "console/program_files.h"
#include "kxlib/station.h"
#include "run/test_item_table.h"

namespace kx::console {

void TakeTestItemChecks(CheckListState& list, SettingBlockRecord& settings) {
  auto& enable = settings.TestItemEnable;
  for (CheckListState::Entry& entry : list.entries) {
    for (uint32_t id = 0; id < kTestItemSlots; ++id) {
      // Not every slot number has an item row. The loop does not stop at the first match, so rows
      // sharing a name are all switched.
      const TestItemRow* row = FindTestItem(id);
      if (row != nullptr && row->ItemName == entry.text) enable[id] = entry.checked ? 1 : 0;
    }
    // Runs after the entry's own switch is set and may override it: with "Preformat" on and
    // "Download" unchecked, the mark and switch 8 both become 1.
    if (entry.text == kDownloadEntry) {
      // "Preformat" stands before "Download": its switch is already taken.
      entry.checked = entry.checked || enable[kPreformatItem] == 1;
      enable[kDownloadItem] = entry.checked ? 1 : 0;
    }
  }
}

void FunCheckListBoxClickCheck(PagesContext& pages) {
  TakeTestItemChecks(pages.Form.FunCheckListBox, TheStation().SettingBlock);
  BinFileChkClick(pages);
}

void SubPageControl(const CheckListState& list, std::vector<PageState>& pages) {
  // Hiding comes first, so no selection, or an entry without a page, leaves every tab hidden.
  for (PageState& page : pages) page.tab_visible = false;
  if (list.selected < 0 || static_cast<size_t>(list.selected) >= list.entries.size()) return;
  const std::string& text = list.entries[static_cast<size_t>(list.selected)].text;
  const auto* item = std::find_if(kItemPages.begin(), kItemPages.end(),
                                  [&](const ItemPage& p) { return p.Entry == text; });
  if (item == kItemPages.end()) return;
  for (PageState& page : pages)
    if (page.caption == item->Page) page.tab_visible = true;
}

}  // namespace kx::console
