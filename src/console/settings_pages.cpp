/*
 * Joins the page handlers and the control/settings copy through callbacks, so that each side can
 * call the other without holding a reference to it.
 */
#include "console/settings_pages.h"

#include <utility>

#include "console/flash_choice.h"
#include "console/settings_files.h"
#include "console/test_items.h"
#include "kxlib/station.h"
#include "run/run_records.h"

namespace kx::console {

SettingsPages::SettingsPages(FormState& form, UiPort& ui, std::string programFolder)
    : pages_(form, ui, std::move(programFolder)),
      copy_(MakeFormContext(form, TheStation(), TheRunRecords().APGlobal, &ui)) {
  // These callbacks capture this and use both members when called, so the object must stay at one
  // address and outlive any SettingsFiles passed to Wire.
  copy_.check_list_click = [this] { FunCheckListBoxClickCheck(pages_); };
  copy_.update_flash_list = [this] { UpdateFlashList(pages_); };
  pages_.GetFormParameter = [this] { GetFormParameter(copy_); };
  pages_.SetFormParameter = [this] { SetFormParameter(copy_); };
  pages_.CheckFormParameter = [this] { CheckFormParameter(copy_); };
}

void SettingsPages::Wire(SettingsFiles& files) {
  files.flash_info_change = [this] { FlashInfoChange(pages_); };
  files.check_list_click = [this] { FunCheckListBoxClickCheck(pages_); };
}

}  // namespace kx::console
