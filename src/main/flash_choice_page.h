// The Flash Setting page's flash lists as the auto-detect result window sees them: the form's
// vendor and part choices, and the pages' own flash handlers run on what the controls hold.
// Before the settings are loaded there are no pages' cores: the handlers then change nothing.
#pragma once

#include <functional>

#include "console/flash_detect_result.h"
#include "console/form_state.h"
#include "console/pages_context.h"

namespace kx::gui {

class FormFlashChoicePage final : public console::FlashChoicePage {
 public:
  // pages: the pages' cores (null while none are wired); take/show move the controls into the
  // form and back (empty: nothing to move).
  FormFlashChoicePage(console::FormState& form, std::function<console::PagesContext*()> pages,
                      std::function<void()> take = {}, std::function<void()> show = {});

  int VendorIndex() const override { return form_.FlashVendorCmbx.index; }
  int PartIndex() const override { return form_.FlashCodeCmBx.index; }
  void SetVendorIndex(int vendor) override;
  void SetFlashCodePreselect(int part) override { form_.ChosenPartIndex = part; }
  void UpdateFlashList() override;
  void FlashInfoChange() override;

 private:
  void Run(void (*handler)(console::PagesContext&));

  console::FormState& form_;
  std::function<console::PagesContext*()> pages_;
  std::function<void()> take_;
  std::function<void()> show_;
};

}  // namespace kx::gui
