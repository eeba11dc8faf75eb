/*
 * Handles the table file buttons by looking up the clicked button's row, which names its dialog,
 * filter, edit field and settings member. A click prepares the shared dialog state, asks the
 * UiPort for a name, completes and measures it, and only then stores it. The edit field and the
 * station's setting therefore change together or not at all.
 */
#include "console/table_files.h"

#include <algorithm>
#include <filesystem>

#include "kxlib/station.h"

namespace kx::console {

namespace {

const TableFileButtonRow& RowOf(TableFileButton button) {
  // The search result is dereferenced without an end test, so every TableFileButton value needs a
  // row in kTableFileButtons.
  return *std::find_if(kTableFileButtons.begin(), kTableFileButtons.end(),
                       [&](const TableFileButtonRow& row) { return row.Button == button; });
}

}  // namespace

std::string DialogFilter(std::string_view filter) {
  return std::string(filter.substr(0, filter.find('|')));
}

std::string WithDefaultExtension(std::string name, std::string_view extension) {
  const std::filesystem::path path(name);
  // Any extension counts, so "lot.7" stays as it is, while "lot" becomes "lot.txt".
  if (!path.has_filename() || !path.has_extension()) name += extension;
  return name;
}

std::optional<std::string> TablePathForSettings(std::string chosen, std::string& refusal) {
  constexpr size_t kMax = SettingBlockRecord::TextSize::TablePath - 1;
  if (chosen.size() > kMax) {
    refusal = "The path of the table file is longer than " + std::to_string(kMax) +
              " characters: " + chosen;
    return std::nullopt;
  }
  return chosen;
}

bool TableFileButtonClick(PagesContext& pages, TableFileButton button) {
  const TableFileButtonRow& row = RowOf(button);
  FormState& form = pages.Form;
  FileDialogState& dialog = row.SaveDialog ? form.SaveDialog2 : form.OpenDialog2;
  dialog.default_ext = std::string(kTableFileExtension);
  dialog.filter = std::string(row.Filter);
  // Cleared before the dialog is shown, so a cancelled or refused choice leaves file_name empty
  // while the edit field keeps its text.
  dialog.file_name.clear();
  if (dialog.initial_dir.empty()) dialog.initial_dir = pages.ProgramFolder;
  const std::string caption = row.SaveDialog ? "Save To" : "Put From";
  const std::string filter = DialogFilter(dialog.filter);
  const std::optional<std::string> chosen =
      row.SaveDialog ? pages.Ui.SaveFileName(caption, dialog.initial_dir, filter, row.Existing)
                     : pages.Ui.OpenFileName(caption, dialog.initial_dir, filter);
  if (!chosen || chosen->empty()) return false;
  std::string refusal;
  // The extension is added before the length is tested, so its four characters count: a
  // 257-character path without one becomes 261 and is refused.
  const std::optional<std::string> path =
      TablePathForSettings(WithDefaultExtension(*chosen, dialog.default_ext), refusal);
  if (!path) {
    pages.Ui.Message(refusal, {}, UiPort::Icon::Warning);
    return false;
  }
  dialog.file_name = *path;
  const std::filesystem::path folder = std::filesystem::path(*path).parent_path();
  // A bare file name has no parent folder; the previous starting folder is then kept.
  if (!folder.empty()) dialog.initial_dir = folder.string();
  (form.*row.Edit).text = dialog.file_name;
  TheStation().SettingBlock.*row.Member = (form.*row.Edit).text;
  return true;
}

void DecodeNameBnClick(PagesContext& pages) {
  if (!pages.Form.DecodeNameEdit.text.empty()) pages.Ui.Message("");
}

}  // namespace kx::console
