/*
 * Changes the form's flash vendor choice and runs the console's flash handlers on the form, with
 * the controls copied into it before and refreshed after where those callbacks were given.
 */
#include "main/flash_choice_page.h"

#include <utility>

#include "console/flash_choice.h"

namespace kx::gui {

FormFlashChoicePage::FormFlashChoicePage(console::FormState& form,
                                         std::function<console::PagesContext*()> pages,
                                         std::function<void()> take, std::function<void()> show)
    : form_(form), pages_(std::move(pages)), take_(std::move(take)), show_(std::move(show)) {}

void FormFlashChoicePage::SetVendorIndex(int vendor) {
  // An index outside the vendor list selects nothing rather than a row that is not there.
  const auto count = static_cast<int>(form_.FlashVendorCmbx.items.size());
  form_.FlashVendorCmbx.index = vendor >= 0 && vendor < count ? vendor : -1;
  if (show_) show_();
}

void FormFlashChoicePage::UpdateFlashList() {
  // Unlike Run, this does not take the controls first: the list is rebuilt from what the form
  // already holds, so a choice just written there is not overwritten.
  console::PagesContext* pages = pages_ ? pages_() : nullptr;
  if (pages == nullptr) return;
  console::UpdateFlashList(*pages);
  if (show_) show_();
}

void FormFlashChoicePage::FlashInfoChange() {
  Run(&console::FlashInfoChange);
}

void FormFlashChoicePage::Run(void (*handler)(console::PagesContext&)) {
  console::PagesContext* pages = pages_ ? pages_() : nullptr;
  if (pages == nullptr) return;
  if (take_) take_();
  handler(*pages);
  if (show_) show_();
}

}  // namespace kx::gui
