// The settings pages' cores wired together over the installed station and run records: the copy
// between the controls and the settings block (form_parameters.h) runs the test-item list's
// check handler when it takes the controls and rebuilds the part list when it shows the
// settings; the flash choice, the IDEMA calculator and the firmware file choice run the copy.
// The main window's model owns one and binds the views' actions to the handlers with Pages().
//
// Made after the global state's channel and bank choices are set (the copy keeps them).
#pragma once

#include <string>

#include "console/form_parameters.h"
#include "console/form_state.h"
#include "console/pages_context.h"
#include "run/ui_port.h"

namespace kx::console {

class SettingsFiles;

class SettingsPages {
 public:
  SettingsPages(FormState& form, UiPort& ui, std::string programFolder);
  SettingsPages(const SettingsPages&) = delete;
  SettingsPages& operator=(const SettingsPages&) = delete;

  PagesContext& Pages() { return pages_; }
  FormContext& Copy() { return copy_; }

  // The settings loads' follow-ups: the flash choice applied and the test-item list taken.
  void Wire(SettingsFiles& files);

 private:
  PagesContext pages_;
  FormContext copy_;
};

}  // namespace kx::console
