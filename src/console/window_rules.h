// The main window's rules that change the station's records, without widgets: the window calls
// these with what the operator did and shows what they leave (the pages' state, the counters).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/form_state.h"
#include "console/operator_modes.h"
#include "console/title_form.h"
#include "console/work_order.h"
#include "run/ui_port.h"

namespace kx::console {

// The start-up's walk of the hub ports from an empty port table; the hub port count. A station
// with more hub ports than the station's panels does not start (the window and the headless
// round alike), with this text (its %d the port limit).
uint32_t ScanPortsAtStart(const std::function<void()>& scan);
inline constexpr std::string_view kPortLimitText =
    "Up to the limitation of total port number(%d), Please remove the usb hub";

// The command-line switches into the run's flags and into the check marks of the test-item list
// (empty until the settings are loaded). "InitFunc%d" counts the list's positions, so it names
// the entry shown there whatever items the settings left out; the marks go into the item
// switches as the list's check handler takes them. True when the automatic START is on.
bool ApplyCommandLine(const std::vector<std::string>& args, CheckListState& list);

// The special mode (a Ctrl+press on a hidden shape) or the engineering mode (the hot keys): the
// operator is told, asked about the default firmware name, and the firmware page's engineering
// controls are freed in the pages' state. `take` copies the controls into the state first.
void EnterMode(bool engineering, FormState& form, UiPort& ui, const std::function<void()>& take);

// The yield counters back to 0 and their file written; false when it could not be written.
bool ResetYieldCounters(const std::string& logDir);

// A port's plug-in counter reset as the operator asks (see ResetPlugInCounter).
std::optional<int> ResetPortPlugInCounter(UiPort& ui, const PasswordCheck& check,
                                          const std::function<void()>& redraw);

// What a click on the settings lock left (SettingsLock::Click) into the pages' state: the pages,
// "Save INI" and the lock button. False when the click changed nothing (the state is left alone).
bool ApplyLockView(const LockView& view, FormState& form);
// Whether every settings page is enabled (the model's view of the lock).
bool AllPagesEnabled(const FormState& form);

// The expected-drive choice as the settings' drive count when no pages' context handles it.
void ChooseExpectedDrives(const FormState& form);

// The station's address on the network (the last IPv4 address that is no loopback).
void NoteLocalIp(const std::vector<std::string>& ipv4Addresses);

// The title window's answer into the settings and the pages' state.
void TakeTitleAnswer(const TitleCore& title, FormState& form);
// The work order's answer into the run; false when it was not answered (the program ends).
bool TakeWorkOrderAnswer(const WorkOrderCore& answer);

// Which window a port's "?" opens: none (no drive, not supported), its error or its detail.
enum class PortWindow { None, Error, Detail };
PortWindow HelpWindowFor(int port);

}  // namespace kx::console
