// The settings pages' widgets bound to the pages' state (console/form_state.h): each widget is
// found by its object name, which is the control's name in FormState, and carries the same
// accessible name. Show copies the state onto the widgets (values, items, flags), Take copies
// what the operator can change back into the state. The rules (which values are valid, what a
// change sets off) stay with the console's handlers.
#pragma once

#include <QWidget>

#include "console/form_state.h"

namespace kx::gui {

class FormView {
 public:
  // `root` holds the pages' widgets (the settings page control).
  FormView(console::FormState& form, QWidget* root);

  void Show();
  void Take();
  // How many of the state's controls have a widget (the others are not built yet).
  int BoundControls() const { return bound_; }

 private:
  console::FormState& form_;
  QWidget* root_;
  int bound_ = 0;
};

}  // namespace kx::gui
