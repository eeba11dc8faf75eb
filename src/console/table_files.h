// The table mode's file buttons on the R&D page: "Save To" beside the get choices and "Put From"
// beside the put choices. Each shows its file dialog, puts the chosen path into its edit field
// and into the settings member the round and the settings save read.
//
// The dialogs are shared with the rest of the window, so each button sets the default extension
// and filter it needs first. The first use of a dialog opens in the program's folder, later ones
// in the folder of the last choice. A name chosen without an extension gets the default one
// (".txt"), as the dialog itself would add it. A path the settings member cannot hold whole (more
// than 259 characters) is refused with a message rather than cut: a cut path would name another
// file, which the round would then write or read.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/form_state.h"
#include "console/pages_context.h"
#include "kxlib/setting_block.h"
#include "run/ui_port.h"

namespace kx::console {

enum class TableFileButton : uint8_t { GetDefTab, PutDefTab, GetLaterTab, PutLaterTab };

struct TableFileButtonRow {
  TableFileButton Button;
  std::string_view Name;  // the control's name
  bool SaveDialog;        // SaveDialog2, else OpenDialog2
  // An existing file: replaced by the get (asked first), read by the put.
  UiPort::ExistingFile Existing;
  std::string_view Filter;
  EditState FormState::*Edit;
  std::string SettingBlockRecord::*Member;
};

inline constexpr std::string_view kTableFileExtension = ".txt";
inline constexpr std::string_view kDefectTableFilter = "Def. Table (*.txt)|*.txt";
inline constexpr std::string_view kLaterTableFilter = "Later Table (*.txt)|*.txt";

// The later table's "Put From" uses the save dialog too; the file it names is read, so the
// dialog takes an existing one without asking whether to replace it.
inline constexpr std::array<TableFileButtonRow, 4> kTableFileButtons = {{
    {TableFileButton::GetDefTab, "GetDefTabBtn", true, UiPort::ExistingFile::AskReplace,
     kDefectTableFilter, &FormState::TableInEdit, &SettingBlockRecord::TableIn},
    {TableFileButton::PutDefTab, "PutDefTabBtn", false, UiPort::ExistingFile::Take,
     kDefectTableFilter, &FormState::TableOutEdit, &SettingBlockRecord::TableOut},
    {TableFileButton::GetLaterTab, "GetLaterTabBtn", true, UiPort::ExistingFile::AskReplace,
     kLaterTableFilter, &FormState::LaterTableInEdit, &SettingBlockRecord::LaterTableIn},
    {TableFileButton::PutLaterTab, "PutLaterTabBtn", true, UiPort::ExistingFile::Take,
     kLaterTableFilter, &FormState::LaterTableOutEdit, &SettingBlockRecord::LaterTableOut},
}};

// "Def. Table (*.txt)" of "Def. Table (*.txt)|*.txt": the filter as the file dialogs take it.
std::string DialogFilter(std::string_view filter);

// A chosen name with the default extension when its file name has none.
std::string WithDefaultExtension(std::string name, std::string_view extension);

// The path that goes into the edit field and the settings member, or nullopt (with the reason
// in `refusal`) for one it cannot hold whole.
std::optional<std::string> TablePathForSettings(std::string chosen, std::string& refusal);

// A button's click: the dialog, then the edit field and the settings member. True when a file
// was chosen and taken; a cancelled dialog or a refused path changes neither.
bool TableFileButtonClick(PagesContext& pages, TableFileButton button);

// The hidden "DecodeName" button: an empty message while its edit holds a text, else nothing.
void DecodeNameBnClick(PagesContext& pages);

}  // namespace kx::console
