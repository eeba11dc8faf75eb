// START and the round reading the settings pages' state: the controls' values taken into the
// settings, the flash choice applied and the settings shown again, without any widget. The
// session gives it to the model, so the headless run's START reads the same test-item list,
// firmware boxes and round kind as the window's; the window's pages take their widgets into the
// same state first and then do the same.
#pragma once

#include "console/form_port.h"
#include "console/form_state.h"
#include "console/settings_pages.h"
#include "run/ui_port.h"

namespace kx::console {

class PagesFormPort final : public FormPort {
 public:
  PagesFormPort(SettingsPages& pages, FormState& form, UiPort& ui)
      : pages_(pages), form_(form), ui_(ui) {}

  bool TakeForm() override;
  void ApplyFlashChoice() override;
  void ShowForm() override;
  bool ReadControls(ConsoleControls& controls) override;
  void ShowCounters(std::string_view serial, std::string_view uid) override;

 private:
  SettingsPages& pages_;
  FormState& form_;
  UiPort& ui_;
};

}  // namespace kx::console
