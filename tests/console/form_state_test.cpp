// The settings pages' plain state: selection helpers the cores rely on.
#include "console/form_state.h"

#include <gtest/gtest.h>

namespace kx::console {
namespace {

// A selection needs an index from 0 up to one less than the item count. With one item, index 0
// counts and index 1 does not, so a stale index left after a list shrank is not taken for a
// choice.
TEST(FormState, ComboSelectionIsOnlyAnIndexInsideItsItems) {
  struct Case {
    std::vector<std::string> items;
    int index;
    bool selected;
  };
  const Case cases[] = {
      {{}, -1, false},   {{"a"}, -1, false},    {{"a"}, 0, true},
      {{"a"}, 1, false}, {{"a", "b"}, 1, true},
  };
  for (const auto& c : cases) {
    ComboState combo;
    combo.items = c.items;
    combo.index = c.index;
    EXPECT_EQ(combo.HasSelection(), c.selected) << c.index;
  }
}

// These defaults hold before any settings are shown. The encryption controls must start hidden,
// because showing the settings can reveal the group but does not hide it again.
TEST(FormState, StartsLockedWithTheEncryptionGroupHidden) {
  FormState form;
  EXPECT_FALSE(form.SettingsUnlocked);
  EXPECT_TRUE(form.SpeedButton8.checked);
  EXPECT_FALSE(form.GroupBox7.visible);
  EXPECT_FALSE(form.LeEncryption.visible);
  EXPECT_FALSE(form.BnKeyFile.visible);
  EXPECT_EQ(form.StatusBar1.size(), 3u);
}

}  // namespace
}  // namespace kx::console
