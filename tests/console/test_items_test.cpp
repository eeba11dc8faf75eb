/*
 * Runs the check-list logic behind the test items through tables of cases, each on freshly built
 * state. The first test gives TakeTestItemChecks a list and a settings record and reads both back,
 * since the call may change the entries' check marks as well as the numbered switches. The second
 * gives SubPageControl a list with a selection and one page per known caption, then compares each
 * page's tab visibility with the one caption expected.
 */
#include "console/test_items.h"

#include <gtest/gtest.h>

#include "console/form_parameters.h"

namespace kx::console {
namespace {

using Entries = std::vector<CheckListState::Entry>;

TEST(TestItemChecks, MarksIntoSwitchesWithDownloadTiedToPreformat) {
  struct Case {
    const char* name;
    Entries entries;
    // Columns follow kItems, not the entries: {1, 0, 1, 1, 0} means items 1, 7 and 8 are on.
    std::vector<uint32_t> switchesBefore;  // items 1, 3, 7, 8, 15
    // One value per entry in list order; it is read by the entry's index, so it must be as long as
    // entries. The tie runs one way: Preformat checks Download, but Download alone turns on item 8
    // and leaves item 7 off.
    std::vector<bool> checkedAfter;
    std::vector<uint32_t> switchesAfter;
  };
  const Case cases[] = {
      {"Preformat brings Download",
       {{"Flash Module Test", true}, {"Preformat", true}, {"Download", false}},
       {0, 0, 0, 0, 0},
       {true, true, true},
       {1, 0, 1, 1, 0}},
      {"Download stays while Preformat is checked",
       {{"Preformat", true}, {"Download", false}},
       {0, 0, 1, 1, 0},
       {true, true},
       {0, 0, 1, 1, 0}},
      {"both unchecked",
       {{"Bus Interface Test", true}, {"Preformat", false}, {"Download", false}},
       {1, 0, 1, 1, 0},
       {true, false, false},
       {1, 1, 0, 0, 0}},
      {"Download alone",
       {{"Preformat", false}, {"Download", true}},
       {0, 0, 0, 0, 0},
       {false, true},
       {0, 0, 0, 1, 0}},
      {"an item without an entry keeps its switch",
       {{"Flash Module Test", false}},
       {1, 1, 1, 1, 1},
       {false},
       {0, 1, 1, 1, 1}},
      {"an entry no item is named after changes nothing",
       {{"No Such Item", true}},
       {0, 1, 0, 0, 1},
       {true},
       {0, 1, 0, 0, 1}},
  };
  // Item numbers index TestItemEnable directly. Reordering or extending this array means changing
  // both switch columns in every row.
  constexpr int kItems[] = {1, 3, 7, 8, 15};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingBlockRecord settings;
    for (size_t i = 0; i < std::size(kItems); ++i)
      settings.TestItemEnable[size_t(kItems[i])] = c.switchesBefore[i];
    CheckListState list;
    list.entries = c.entries;
    TakeTestItemChecks(list, settings);
    for (size_t e = 0; e < list.entries.size(); ++e)
      EXPECT_EQ(list.entries[e].checked, c.checkedAfter[e]) << list.entries[e].text;
    for (size_t i = 0; i < std::size(kItems); ++i)
      EXPECT_EQ(settings.TestItemEnable[size_t(kItems[i])], c.switchesAfter[i]) << kItems[i];
  }
}

TEST(SubPageControl, OnlyTheSelectedEntrysPageShowsItsTab) {
  // "Set Max LBA" is left unchecked on purpose: its page must still show, because the selection
  // decides and not the check mark.
  const Entries entries = {{"Flash Module Test", true},
                           {"Bus Interface Test", true},
                           {"Download", true},
                           {"Set Max LBA", false},
                           {"Check Tables", true}};
  struct Case {
    const char* name;
    int selected;
    std::string visible;  // empty: none
  };
  const Case cases[] = {
      {"an item with a page", 0, "OP_FlashModule"},
      {"Download", 2, "OP_Download"},
      {"an unchecked item with a page", 3, "OP_SetMaxLBA"},
      {"an item without a page", 1, ""},
      {"another one", 4, ""},
      {"nothing selected", -1, ""},
      {"a selection beyond the list", 9, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckListState list;
    list.entries = entries;
    list.selected = c.selected;
    std::vector<PageState> pages;
    for (std::string_view caption : TestItemPageCaptions()) pages.push_back({std::string(caption)});
    // Stops the test if the caption list changes size; with no captions the loop below would pass
    // without checking anything.
    ASSERT_EQ(pages.size(), 14u);
    SubPageControl(list, pages);
    for (const PageState& page : pages)
      EXPECT_EQ(page.tab_visible, page.caption == c.visible) << page.caption;
  }
}

}  // namespace
}  // namespace kx::console
