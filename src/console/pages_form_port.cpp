/*
 * Forwards form requests to the settings pages or the form state, running the calls that take,
 * apply, show or read controls through GuardUi with the operator's port. Counter texts go straight
 * into the form state.
 */
#include "console/pages_form_port.h"

#include "console/flash_choice.h"
#include "console/form_parameters.h"
#include "console/strict_int.h"
#include "kxlib/station.h"

namespace kx::console {

bool PagesFormPort::TakeForm() {
  // A refused number takes nothing: the action that asked ends with the one message.
  return GuardUi(ui_, [this] {
    CheckFormParameter(pages_.Copy());
    GetFormParameter(pages_.Copy());
  });
}

void PagesFormPort::ApplyFlashChoice() {
  GuardUi(ui_, [this] { ChangeGlobalParameter(pages_.Pages()); });
}

void PagesFormPort::ShowForm() {
  GuardUi(ui_, [this] { SetFormParameter(pages_.Copy()); });
}

bool PagesFormPort::ReadControls(ConsoleControls& controls) {
  // The batch flag is loaded once, so the whole read works with one value.
  const bool batch = TheStation().DeviceOptions.EnBatchMode.load() != 0;
  return GuardUi(ui_, [&] { ReadConsoleControls(form_, batch, controls); });
}

void PagesFormPort::ShowCounters(std::string_view serial, std::string_view uid) {
  form_.SerialNumEdit.text = serial;
  form_.UIDLEdit.text = uid;
}

}  // namespace kx::console
