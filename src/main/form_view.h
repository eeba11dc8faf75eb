// The settings pages' widgets bound to the pages' state (console/form_state.h): each widget is
// found by its object name, which is the control's name in FormState, and carries the same
// accessible name. Show copies the state onto the widgets (values, items, flags), Take copies
// what the operator can change back into the state. The rules (which values are valid, what a
// change sets off) stay with the console's handlers.
#pragma once

#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <string_view>
#include <vector>

#include "console/form_state.h"
#include "console/pages_context.h"
#include "console/settings_pages.h"

namespace kx::gui {

class FormView {
 public:
  // `root` holds the pages' widgets (the settings page control). Pages the window left empty
  // get their forms here (F/W Setting, RD, Batch Mode, ATE) before the controls are bound.
  FormView(console::FormState& form, QWidget* root);
  // Controls beside the pages that show and take the pages' state too (the settings file panel,
  // the bottom bar with the expected-drive choice, the status bar): found by name below `root`
  // after the pages' own.
  void AddRoot(QWidget* root);

  // The operator's actions run the pages' handlers: the buttons (table files, key file, IDEMA
  // Set/Restore, DecodeName), the RD page's choices, the edits' key filters and change handlers
  // (USB ids, volume label), the test-item list's selection (its item's sub page). Each takes the
  // controls first and shows the state after.
  void Bind(console::SettingsPages& handlers);

  void Show();
  void Take();
  // How many of the state's controls have a widget (the others are not built yet).
  int BoundControls() const { return bound_; }

  // Shows the state when it goes out of scope, also when the action it guards throws.
  struct ShowAfter {
    FormView& view;
    ~ShowAfter() { view.Show(); }
  };

 private:
  int Name();

  console::FormState& form_;
  QWidget* root_;
  std::vector<QWidget*> roots_;
  int bound_ = 0;
};

// Fills the page `caption` of `tabs`, when the window left it empty, with a Designer form; the
// form scrolls within the settings area and the page's own small children (the hidden switches)
// stay above it.
void FillSettingsPage(QTabWidget* tabs, std::string_view caption,
                      const std::function<void(QWidget*)>& setupUi);
template <class Form>
void FillSettingsPage(QTabWidget* tabs, std::string_view caption) {
  FillSettingsPage(tabs, caption, [](QWidget* inner) { Form().setupUi(inner); });
}

}  // namespace kx::gui
