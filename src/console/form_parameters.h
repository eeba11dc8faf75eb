// The settings pages and the settings block hold the same values; these functions move them
// between the two. GetFormParameter takes the controls into the settings, SetFormParameter shows
// the settings on the controls; one table of control descriptors drives both.
//
// Operator actions and programmatic updates are separate entry points: the views bind a combo's
// operator choice and an edit's change to the handlers below, and SetFormParameter itself runs the
// change handlers of the edits it writes (an edit reports programmatic changes too; a combo only
// reports the operator's choice).
//
// Decisions of this implementation:
// - A number edit's text must be a decimal integer that fits its member's width (strict_int.h):
//   "300" for an 8-bit member is refused like a non-number, never stored as its low byte.
// - A channel or bank count that the choices do not offer is shown as no selection with the
//   count as the box's text, and taking the controls keeps it: a round trip never turns the
//   settings file's count into another one the operator did not choose.
// - A combo box without a selection never indexes anything: its member keeps its value.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/form_state.h"
#include "kxlib/device_options.h"
#include "kxlib/flash_part.h"
#include "kxlib/setting_block.h"
#include "run/console_controls.h"
#include "run/ui_port.h"

namespace kx {
class Station;
struct APGlobalRecord;
}  // namespace kx

namespace kx::console {

inline constexpr std::string_view kGodModeCaption = "God Mode";
inline constexpr std::string_view kDefaultProductModel = "KX";
inline constexpr std::string_view kFat32LabelText =
    "FAT32 only support Volume label 11 characters!";
inline constexpr size_t kFat32LabelMax = 11;
inline constexpr size_t kUsbIdLength = 4;

// What the two functions work on.
struct FormContext {
  FormState& form;
  SettingBlockRecord& settings;
  std::array<std::string, kIdentifyWords>& identify;
  DeviceOptionsRecord& options;
  const FlashPartList& flash_list;
  std::span<const int32_t> channel_choices;
  std::span<const int32_t> bank_choices;
  UiPort* ui = nullptr;  // messages of the edits' change handlers (none when null)
  // The test-item list's check handler: the list's check marks into TestItemEnable (run by
  // GetFormParameter before the other rows).
  std::function<void()> check_list_click;
  // Fills FlashCodeCmBx with the parts of the chosen vendor (the programmatic call, no sender).
  std::function<void()> update_flash_list;
};

// The context of the station's records and the global choices.
FormContext MakeFormContext(FormState& form, Station& station, const APGlobalRecord& global,
                            UiPort* ui);

// The item lists the window gives its combo boxes and radio groups before any settings are
// shown: channel and bank choices, drive currents, file systems, capacities, the expected-drive
// choice for `hub_ports` ports (at most the station's 50), and the settings pages.
void FillFormChoices(FormState& form, std::span<const int32_t> channel_choices,
                     std::span<const int32_t> bank_choices, uint32_t hub_ports);
// ConnectionChkCmbox: "Don't Care", then "1" .. the port count (at most 50).
void FillConnectionChoices(FormState& form, uint32_t hub_ports, uint8_t connect_dev_num);

// The controls into the settings. A number edit whose text is not a decimal integer of its
// member's width throws ConversionError at that control: the members before it are taken, the
// later ones keep their values.
void GetFormParameter(FormContext& ctx);
// The number edits GetFormParameter would take, checked without taking anything: throws the
// ConversionError of the first one it would refuse. An operator action that must change nothing
// on a refused number (START, the flash choices, the IDEMA buttons, Save INI) checks first.
void CheckFormParameter(const FormContext& ctx);
// The settings onto the controls.
void SetFormParameter(FormContext& ctx);

// The window's values for START and the round from the pages' state: the test-item list, the
// firmware choice, the active page and the RD page's choice and files, and with `batchMode` the
// "Repeat Times" value (a text that is no decimal number throws ConversionError before anything
// is changed).
void ReadConsoleControls(const FormState& form, bool batchMode, ConsoleControls& controls);

// Key filters: the character the edit receives, or nullopt when the key is dropped.
std::optional<char32_t> StringAEditKeyPress(char32_t key);
std::optional<char32_t> SerialNumEditKeyPress(uint8_t sn_decimal, char32_t key);
std::optional<char32_t> ModelNumEditKeyPress(char32_t key);

// The operator's choice of expected drives (ConnectionChkCmbox).
void ConnectionChkCmboxChange(FormContext& ctx);

// Change handlers of the edits (operator typing and programmatic changes alike).
enum class UsbIdTag : uint8_t { Vendor = 0, Product = 1 };
void VendorIDEditChange(FormContext& ctx, UsbIdTag tag);
void FFsFmtChange(FormContext& ctx);
void RDPageClick(FormState& form);
// The identity edits' length limits: ModelNumEdit 40, FirmwareVerEdit 8, SerialNumEdit 20,
// ManufStrEdit and VendorNameEdit 16, ProdStrEdit 24. Returns whether the text was cut.
bool StringEditChange(EditState& edit, size_t limit);

// The settings pages of PageControl1 and the sub pages of PageControl2, in tab order.
std::span<const std::string_view> SettingsPageCaptions();
std::span<const std::string_view> TestItemPageCaptions();

}  // namespace kx::console
