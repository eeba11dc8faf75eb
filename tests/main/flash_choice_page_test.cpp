// The flash lists of the settings pages as the auto-detect result window drives them.
#include "main/flash_choice_page.h"

#include <gtest/gtest.h>

namespace kx::gui {
namespace {

TEST(FormFlashChoicePage, AVendorOutsideTheListSelectsNone) {
  console::FormState form;
  form.FlashVendorCmbx.items = {"Nandora", "Cellix"};
  int shows = 0;
  FormFlashChoicePage page(
      form, [] { return nullptr; }, {}, [&] { ++shows; });
  struct Case {
    int vendor;
    int selected;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, -1}, Case{-1, -1}, Case{99, -1}}) {
    page.SetVendorIndex(c.vendor);
    EXPECT_EQ(page.VendorIndex(), c.selected) << c.vendor;
  }
  EXPECT_EQ(shows, 5);  // each selection reaches the controls before the next take
  page.SetFlashCodePreselect(3);
  EXPECT_EQ(form.ChosenPartIndex, 3);
}

TEST(FormFlashChoicePage, WithoutThePagesCoresTheHandlersChangeNothing) {
  console::FormState form;
  int takes = 0;
  int shows = 0;
  FormFlashChoicePage page(
      form, [] { return nullptr; }, [&] { ++takes; }, [&] { ++shows; });
  page.UpdateFlashList();
  page.FlashInfoChange();
  EXPECT_EQ(takes, 0);
  EXPECT_EQ(shows, 0);
}

}  // namespace
}  // namespace kx::gui
