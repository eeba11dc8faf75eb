// What the settings pages' handlers share: the pages' state, the operator, the program's folder
// and the few values the main window keeps beside its controls. The station's records are the
// installed ones (TheStation(), TheRunRecords()).
//
// Each handler has two entry points where the window's events differ: the operator's action
// (a combo's choice, a button) and the programmatic update another handler makes. The view binds
// a combo's `activated` to the operator's entry, never its index change, so a list rebuilt by a
// handler runs nothing again.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "console/form_state.h"
#include "run/ui_port.h"

namespace kx::console {

struct PagesContext {
  PagesContext(FormState& form, UiPort& ui, std::string programFolder = "./")
      : Form(form), Ui(ui), ProgramFolder(std::move(programFolder)) {}

  FormState& Form;
  UiPort& Ui;
  std::string ProgramFolder = "./";  // ends in a separator
  // "SATA" until the port matching chooses a command path, then that of the port matched last.
  std::string InterfaceWord = "SATA";
  // The copy between the controls and the settings block; a handler that takes or shows the
  // settings calls them (nothing is copied while they are empty).
  std::function<void()> GetFormParameter;
  std::function<void()> SetFormParameter;
  // Throws the ConversionError of a number edit the take would refuse, before a handler that
  // takes the controls changes anything (nothing is checked while it is empty).
  std::function<void()> CheckFormParameter;
};

}  // namespace kx::console
