/*
 * Clicks the table file buttons against scripted dialogs and checks what reaches the form's edits,
 * the station's settings and the remembered dialog state. A test queues its dialog answers with
 * Push before the click that uses them, then compares the recorded dialogs and messages with form_
 * and station_. The recording UI passes each file dialog on to the scripted one, so answers and
 * shown texts keep working as in other tests. The helpers for default extensions and filter texts
 * are checked directly, without a page.
 */
#include "console/table_files.h"

#include <gtest/gtest.h>

#include "pages_fixture.h"

namespace kx::console {
namespace {

// Notes the folder and filter of every file dialog too.
class DialogUi : public kx::testing::ScriptedUi {
 public:
  // Holds its own strings because the views passed to a dialog call need not outlive it.
  struct Dialog {
    std::string folder;
    std::string filter;
  };
  // Open and save dialogs share this list in call order, so back() is the latest one, and its kind
  // has to be read from shown.
  std::vector<Dialog> dialogs;
  std::optional<std::string> OpenFileName(std::string_view caption, std::string_view folder,
                                          std::string_view filter) override {
    // Noted before the answer is fetched, so a cancelled dialog is recorded as well.
    dialogs.push_back({std::string(folder), std::string(filter)});
    return ScriptedUi::OpenFileName(caption, folder, filter);
  }
  std::optional<std::string> SaveFileName(std::string_view caption, std::string_view folder,
                                          std::string_view filter, ExistingFile existing) override {
    dialogs.push_back({std::string(folder), std::string(filter)});
    return ScriptedUi::SaveFileName(caption, folder, filter, existing);
  }
};

class TableFiles : public testing::PagesFixture {
 protected:
  // Must stay declared before tablePages_, since members are built in declaration order and
  // tablePages_ is constructed from it.
  DialogUi dialogUi_;
  PagesContext tablePages_{form_, dialogUi_, "/station/"};
};

TEST_F(TableFiles, EachButtonFillsItsEditAndSettingThroughItsDialog) {
  struct Case {
    TableFileButton button;
    const char* kind;
    const char* filter;
    // Pointers to members let one loop check a different edit and setting for each button.
    EditState FormState::*edit;
    std::string SettingBlockRecord::*member;
  };
  // PutDefTab is the only row that goes through the open dialog; PutLaterTab expects a save
  // dialog, like the two Get buttons.
  const Case cases[] = {
      {TableFileButton::GetDefTab, "save", "Def. Table (*.txt)", &FormState::TableInEdit,
       &SettingBlockRecord::TableIn},
      {TableFileButton::PutDefTab, "open", "Def. Table (*.txt)", &FormState::TableOutEdit,
       &SettingBlockRecord::TableOut},
      {TableFileButton::GetLaterTab, "save", "Later Table (*.txt)", &FormState::LaterTableInEdit,
       &SettingBlockRecord::LaterTableIn},
      {TableFileButton::PutLaterTab, "save", "Later Table (*.txt)", &FormState::LaterTableOutEdit,
       &SettingBlockRecord::LaterTableOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + std::string(" ") + c.filter);
    const std::string chosen = dir_.Write("table.txt", "exists");  // an existing file is taken
    dialogUi_.Push(chosen);
    EXPECT_TRUE(TableFileButtonClick(tablePages_, c.button));
    EXPECT_EQ(dialogUi_.shown.back().kind, c.kind);
    EXPECT_EQ(dialogUi_.dialogs.back().filter, c.filter);
    EXPECT_EQ((form_.*c.edit).text, chosen);
    EXPECT_EQ(station_->SettingBlock.*c.member, chosen);
    // Open and save keep separate state, so the check has to look at the one this button used.
    const FileDialogState& dialog =
        std::string(c.kind) == "save" ? form_.SaveDialog2 : form_.OpenDialog2;
    EXPECT_EQ(dialog.default_ext, ".txt");
    EXPECT_EQ(dialog.file_name, chosen);
  }
}

TEST_F(TableFiles, FirstDialogOpensInTheProgramsFolderLaterOnesWhereTheOperatorWas) {
  // The first click gets a path and the next two are cancelled, which is enough because only the
  // folders they open in matter.
  dialogUi_.Push(std::optional<std::string>("/data/tables/def.txt"));
  dialogUi_.Push(std::optional<std::string>(std::nullopt));
  dialogUi_.Push(std::optional<std::string>(std::nullopt));
  TableFileButtonClick(tablePages_, TableFileButton::GetDefTab);
  TableFileButtonClick(tablePages_, TableFileButton::GetLaterTab);  // the same save dialog
  TableFileButtonClick(tablePages_, TableFileButton::PutDefTab);    // the open dialog
  ASSERT_EQ(dialogUi_.dialogs.size(), 3u);
  EXPECT_EQ(dialogUi_.dialogs[0].folder, "/station/");
  // The folder is the chosen path without its file name and without a closing slash.
  EXPECT_EQ(dialogUi_.dialogs[1].folder, "/data/tables");
  // The open dialog has not been used yet, so the choice made in the save dialog does not move it.
  EXPECT_EQ(dialogUi_.dialogs[2].folder, "/station/");
}

TEST_F(TableFiles, CancelOrARefusedPathChangesNothing) {
  // Edit and setting start with the same known text, so a write to either one would show.
  form_.TableInEdit.text = "old.txt";
  station_->SettingBlock.TableIn = "old.txt";
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    std::vector<std::string> texts;
  };
  // 1 + 255 + 6 = 262 characters, three over the limit of 259.
  const std::string tooLong = "/" + std::string(255, 'd') + "/t.txt";
  // The dialog's own caption comes first in the texts; cancelling adds nothing, while a refused
  // path adds a message that quotes it.
  const Case cases[] = {
      {"cancelled", std::nullopt, {"Save To"}},
      {"longer than the setting holds",
       tooLong,
       {"Save To", "The path of the table file is longer than 259 characters: " + tooLong}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, Texts() would still hold the entries of the case before.
    dialogUi_.shown.clear();
    dialogUi_.Push(c.answer);
    EXPECT_FALSE(TableFileButtonClick(tablePages_, TableFileButton::GetDefTab));
    EXPECT_EQ(dialogUi_.Texts(), c.texts);
    EXPECT_EQ(form_.TableInEdit.text, "old.txt");
    EXPECT_EQ(station_->SettingBlock.TableIn, "old.txt");
  }
  // 259 characters are held whole.
  const std::string longest = "/" + std::string(252, 'd') + "/t.txt";
  // 1 + 252 + 6 = 259, the longest path accepted; the assertion keeps the boundary exact if the
  // literal is edited.
  ASSERT_EQ(longest.size(), 259u);
  dialogUi_.Push(longest);
  EXPECT_TRUE(TableFileButtonClick(tablePages_, TableFileButton::GetDefTab));
  EXPECT_EQ(station_->SettingBlock.TableIn, longest);
}

TEST(TableFileNames, DefaultExtensionOnlyWhereTheNameHasNone) {
  struct Case {
    const char* chosen;
    const char* taken;
  };
  // Only the last path component counts: "/t.d/def" has a dot in its folder and still gets ".txt",
  // while "/t/def.bin" keeps its own extension.
  const Case cases[] = {
      {"/t/def", "/t/def.txt"},     {"/t/def.txt", "/t/def.txt"}, {"/t/def.bin", "/t/def.bin"},
      {"/t.d/def", "/t.d/def.txt"}, {"def", "def.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithDefaultExtension(c.chosen, ".txt"), c.taken);
  // The part before the bar is what the dialog shows; a text without a bar comes back whole.
  EXPECT_EQ(DialogFilter("Def. Table (*.txt)|*.txt"), "Def. Table (*.txt)");
  EXPECT_EQ(DialogFilter("All"), "All");
}

TEST_F(TableFiles, DecodeNameShowsAnEmptyMessageOnlyWithAText) {
  DecodeNameBnClick(tablePages_);
  EXPECT_TRUE(dialogUi_.shown.empty());
  form_.DecodeNameEdit.text = "x";
  DecodeNameBnClick(tablePages_);
  // One message with empty text is expected, which differs from the empty list checked above for
  // an empty edit.
  EXPECT_EQ(dialogUi_.Texts(), std::vector<std::string>{""});
}

}  // namespace
}  // namespace kx::console
