// The settings pages' forms on the main window: each control the pages' state names is found by
// its accessible name, shows the state and gives the operator's change back; the pages' buttons
// run their handlers with the operator's prompts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "console/idema_calculator.h"
#include "kxlib/station.h"
#include "main/gui_test_support.h"

namespace kx {
namespace {

using console::FormState;
using testing::WindowFixture;

// Pairs a field of the form's state with its own spelling, so one loop can serve every field of
// the same state type: the name finds the widget and the member pointer reaches the state.
template <class T>
struct Member {
  const char* name;
  T FormState::*member;
};
// KX_MEMBER(CheckID1) gives {"CheckID1", &FormState::CheckID1}. Name and field come from one
// token, so a widget is found only if its accessible name is spelled exactly like the state's
// field.
#define KX_MEMBER(name) \
  { #name, &FormState::name }

// Searches all descendants of root, not root itself, and returns the first match. W is a filter
// too: a control with the right name but another widget class gives nullptr, so callers check the
// result before using it.
template <class W>
W* ByAccessibleName(QWidget* root, const char* name) {
  for (W* w : root->findChildren<W*>())
    if (w->accessibleName() == QString::fromUtf8(name)) return w;
  return nullptr;
}

// A window over loaded settings, its pages unlocked and no prompt recorded yet.
struct PagesWindow {
  // The password is queued before the click because the click's prompt takes its answer from that
  // queue. Clearing the record of prompts afterwards lets a test count its own from zero.
  PagesWindow() : f(1, {"kxstation"}, "pageviews") {
    window = std::make_unique<gui::MainWindow>(f.Setup());
    f.ui.Push(std::optional<std::string>(std::string(testing::kTestPassword)));
    window->LockButton()->click();
    f.ui.shown.clear();
  }
  QWidget* Pages() const { return window->Pages(); }
  // This is the window's own state, not a copy. A test that writes to it still needs View().Show()
  // before the widgets follow, and View().Take() before a widget's change is read here.
  FormState& Form() { return window->Form(); }
  gui::FormView& View() { return *window->Pages2Form(); }

  // Declared before the window because the window is built from its Setup(); members are destroyed
  // in reverse order, so the window goes first and the fixture outlives it.
  WindowFixture f;
  std::unique_ptr<gui::MainWindow> window;
};

const Member<console::CheckBoxState> kChecks[] = {
    KX_MEMBER(CheckID1),
    KX_MEMBER(CheckID2),
    KX_MEMBER(CheckID3),
    KX_MEMBER(CheckID4),
    KX_MEMBER(CheckID5),
    KX_MEMBER(SataBinChk),
    KX_MEMBER(CopyImageCheckBox),
    KX_MEMBER(SkipEraseGoodChkBox),
    KX_MEMBER(KeepPreviousEraseCountChk),
    KX_MEMBER(SNIncChk),
    KX_MEMBER(UIDIncChk),
    KX_MEMBER(SMARTChk),
    KX_MEMBER(SecurityChk),
    KX_MEMBER(SlumberChk),
    KX_MEMBER(InterleaveChk),
    KX_MEMBER(ScrambleChk),
    KX_MEMBER(RemapChk),
    KX_MEMBER(ParalMemChk),
    KX_MEMBER(SecurityEraseChk),
    KX_MEMBER(OneDramChk),
    KX_MEMBER(RebuildCloseChk),
    KX_MEMBER(RepairUsedChkBox),
};
const Member<console::EditState> kEdits[] = {
    KX_MEMBER(VolumeLabeledEdit),
    KX_MEMBER(ImagePathEdit),
    KX_MEMBER(CheckMaxTemperatureValue),
    KX_MEMBER(MaxLBAValue),
    KX_MEMBER(LBA_Capacity),
    KX_MEMBER(IDEMACapacityEdit),
    KX_MEMBER(SnCheckValueLd),
    KX_MEMBER(SnCheckMaskLd),
    KX_MEMBER(ModelNumEdit),
    KX_MEMBER(SerialNumEdit),
    KX_MEMBER(OUILEdit),
    KX_MEMBER(IDEMAEdit),
    KX_MEMBER(DefBlkRatioEdit),
    KX_MEMBER(ResBlkRatioEdit),
    KX_MEMBER(Bch16RdErrThldEdit),
    KX_MEMBER(Bch24RdErrThldEdit),
    KX_MEMBER(Bch40RdErrThldEdit),
    KX_MEMBER(Bch16EccErrCpyThldEdit),
    KX_MEMBER(Bch24EccErrCpyThldEdit),
    KX_MEMBER(Bch40EccErrCpyThldEdit),
    KX_MEMBER(WearLevFreqEdit),
    KX_MEMBER(TableInEdit),
    KX_MEMBER(TableOutEdit),
    KX_MEMBER(LaterTableInEdit),
    KX_MEMBER(LaterTableOutEdit),
    KX_MEMBER(DecodeNameEdit),
};
// A spin box's state is text while its widget holds a number, so the test compares "5" in the
// state with 5 in the widget.
const Member<console::SpinState> kSpins[] = {
    KX_MEMBER(SNLengthSpin), KX_MEMBER(RWTestPercentageValue), KX_MEMBER(WTestFullCycle)};
const Member<console::ComboState> kCombos[] = {KX_MEMBER(FmtTypeComboBox), KX_MEMBER(FlashChanCmBx),
                                               KX_MEMBER(DrvCurrentCmBx)};
// Radio buttons with the others of their group: showing one selected leaves the rest clear.
const std::vector<std::vector<Member<console::RadioState>>> kRadioGroups = {
    {KX_MEMBER(SNDecimal), KX_MEMBER(SNHexadecimal)},
    {KX_MEMBER(SnCheckPatternRB), KX_MEMBER(SnCheckBarcodeRB)},
    {KX_MEMBER(LaterChk), KX_MEMBER(EarlyChk), KX_MEMBER(EraseChk), KX_MEMBER(InheritChk)},
    {KX_MEMBER(GetDefTabChk), KX_MEMBER(PutDefTabChk), KX_MEMBER(ClaimNewChk),
     KX_MEMBER(GetLaterTabChk), KX_MEMBER(PutLaterTabChk)},
};
// Panels, buttons and a label share one state type with caption, visible and enabled. Their widget
// classes differ, so the test looks them up as plain QWidget and casts afterwards.
const Member<console::LabelState> kLabels[] = {
    KX_MEMBER(Panel4),         KX_MEMBER(Panel5),         KX_MEMBER(Panel8),
    KX_MEMBER(GetDefTabBtn),   KX_MEMBER(PutDefTabBtn),   KX_MEMBER(GetLaterTabBtn),
    KX_MEMBER(PutLaterTabBtn), KX_MEMBER(DecodeNameBn),   KX_MEMBER(BnKeyFile),
    KX_MEMBER(GenImageBn),     KX_MEMBER(SerialNumLabel),
};

// Each loop checks both directions: a value put in the state must reach the widget through Show(),
// then a different value put in the widget must reach the state through Take(). With equal values
// a copy that does nothing would pass.
TEST(SettingsPagesView, EachControlShowsItsStateAndGivesTheOperatorsChangeBack) {
  PagesWindow p;
  FormState& form = p.Form();
  for (const auto& c : kChecks) {
    SCOPED_TRACE(c.name);
    auto* w = ByAccessibleName<QCheckBox>(p.Pages(), c.name);
    ASSERT_NE(w, nullptr);
    (form.*c.member).checked = true;
    p.View().Show();
    EXPECT_TRUE(w->isChecked());
    w->setChecked(false);
    p.View().Take();
    EXPECT_FALSE((form.*c.member).checked);
  }
  for (const auto& c : kEdits) {
    SCOPED_TRACE(c.name);
    auto* w = ByAccessibleName<QLineEdit>(p.Pages(), c.name);
    ASSERT_NE(w, nullptr);
    (form.*c.member).text = "12";
    p.View().Show();
    EXPECT_EQ(w->text(), "12");
    // Both sample texts are digits only, because the same values go through free-text edits and
    // through number edits such as MaxLBAValue.
    w->setText("345");
    p.View().Take();
    EXPECT_EQ((form.*c.member).text, "345");
  }
  for (const auto& c : kSpins) {
    SCOPED_TRACE(c.name);
    auto* w = ByAccessibleName<QSpinBox>(p.Pages(), c.name);
    ASSERT_NE(w, nullptr);
    (form.*c.member).text = "5";
    p.View().Show();
    EXPECT_EQ(w->value(), 5);
    // QSpinBox clamps a value outside its range, so 5 and 7 must lie within the range of every
    // spin box in the table; a range starting at 10 would turn the 7 into 10.
    w->setValue(7);
    p.View().Take();
    EXPECT_EQ((form.*c.member).text, "7");
  }
  for (const auto& c : kCombos) {
    SCOPED_TRACE(c.name);
    auto* w = ByAccessibleName<QComboBox>(p.Pages(), c.name);
    ASSERT_NE(w, nullptr);
    (form.*c.member).items = {"a", "b", "c"};
    (form.*c.member).index = 1;
    // Show() has to fill the items as well as the choice: index 1 of a, b, c reads "b" only if the
    // box's former items were replaced.
    p.View().Show();
    EXPECT_EQ(w->currentText(), "b");
    w->setCurrentIndex(2);
    p.View().Take();
    EXPECT_EQ((form.*c.member).index, 2);
  }
  for (const auto& c : kLabels) {
    SCOPED_TRACE(c.name);
    auto* w = ByAccessibleName<QWidget>(p.Pages(), c.name);
    ASSERT_NE(w, nullptr);
    (form.*c.member).caption = std::string(c.name) + " caption";
    // Off comes first and on last, so each control is left shown and enabled. That matters for the
    // panels at the head of the table: isEnabled() is false for any widget inside a disabled
    // parent, whatever its own setting.
    for (bool on : {false, true}) {
      (form.*c.member).visible = on;
      (form.*c.member).enabled = on;
      p.View().Show();
      // The window itself is not shown in this test, so isVisible() would be false throughout;
      // isHidden() reports the widget's own setting.
      EXPECT_EQ(w->isHidden(), !on);
      EXPECT_EQ(w->isEnabled(), on);
    }
    // At most one of the three casts succeeds, since the classes are unrelated; a control that is
    // none of them has only its visibility and enabling checked.
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      EXPECT_EQ(button->text().toStdString(), (form.*c.member).caption);
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(label->text().toStdString(), (form.*c.member).caption);
    }
    if (auto* box = qobject_cast<QGroupBox*>(w)) {
      EXPECT_EQ(box->title().toStdString(), (form.*c.member).caption);
    }
  }
}

TEST(SettingsPagesView, TheEncryptionStringIsMasked) {
  PagesWindow p;
  auto* edit = ByAccessibleName<QLineEdit>(p.Pages(), "LeEncryption");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
}

TEST(SettingsPagesView, TheIdentityOverridesAndTheFlashDetailsReachTheirWidgets) {
  PagesWindow p;
  FormState& form = p.Form();
  form.IdentifyListView.visible = true;
  form.IdentifyListView.items.resize(256);
  form.IdentifyListView.items[5] = {"1A2B", "005", true};
  form.FlashDetailMemo.lines = {"Channel 2", "Bank 4"};
  p.View().Show();
  auto* list = ByAccessibleName<QTreeWidget>(p.Pages(), "IdentifyListView");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->topLevelItemCount(), 256);
  // Row 5 comes from items[5]: the first string goes to column 0 together with the check mark, the
  // second to column 1.
  QTreeWidgetItem* word5 = list->topLevelItem(5);
  EXPECT_EQ(word5->text(0), "1A2B");
  EXPECT_EQ(word5->text(1), "005");
  EXPECT_EQ(word5->checkState(0), Qt::Checked);
  auto* memo = ByAccessibleName<QPlainTextEdit>(p.Pages(), "FlashDetailMemo");
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->toPlainText(), "Channel 2\nBank 4");

  // One row changes only its check mark and another only its caption, so Take() must carry each
  // separately. A Show() before the Take() would overwrite these edits with the old state.
  word5->setCheckState(0, Qt::Unchecked);
  list->topLevelItem(6)->setText(0, "FFFF");
  p.View().Take();
  EXPECT_FALSE(form.IdentifyListView.items[5].checked);
  EXPECT_EQ(form.IdentifyListView.items[5].caption, "1A2B");
  EXPECT_EQ(form.IdentifyListView.items[6].caption, "FFFF");
}

TEST(SettingsPagesView, ARadioGroupShowsTheOneSelectedOrNone) {
  PagesWindow p;
  FormState& form = p.Form();
  for (const auto& group : kRadioGroups) {
    // Each button selected in turn, then none (the pre-format group with all members 0).
    for (size_t chosen = 0; chosen <= group.size(); ++chosen) {
      SCOPED_TRACE(std::string(group[0].name) + " group, choice " + std::to_string(chosen));
      // When chosen equals group.size() no k matches and every member is false. For the two-button
      // serial number group the choices are 0, 1 and 2, the last meaning none.
      for (size_t k = 0; k < group.size(); ++k) (form.*group[k].member).checked = k == chosen;
      // The "none" round follows one with the last button selected, so Show() must clear a checked
      // button. Qt's exclusive radio buttons don't let setChecked(false) alone do that.
      p.View().Show();
      for (size_t k = 0; k < group.size(); ++k) {
        auto* w = ByAccessibleName<QRadioButton>(p.Pages(), group[k].name);
        ASSERT_NE(w, nullptr) << group[k].name;
        EXPECT_EQ(w->isChecked(), k == chosen) << group[k].name;
        (form.*group[k].member).checked = !(k == chosen);
      }
      // The loop above left every member the opposite of its button, so the checks below pass only
      // if Take() writes all of them, the cleared ones included.
      p.View().Take();
      for (size_t k = 0; k < group.size(); ++k)
        EXPECT_EQ((form.*group[k].member).checked, k == chosen) << group[k].name;
    }
  }

  // The item group of the Batch Mode page: its buttons come from the items.
  auto* box = ByAccessibleName<QGroupBox>(p.Pages(), "RadioGroupIgnoreError");
  ASSERT_NE(box, nullptr);
  // Index 0 is Enable, 1 is Disable and -1 is neither. Placing -1 between the two makes Show()
  // clear a selected button and then select again.
  for (int index : {1, -1, 0}) {
    form.RadioGroupIgnoreError.index = index;
    p.View().Show();
    auto* enable = ByAccessibleName<QRadioButton>(box, "RadioGroupIgnoreErrorEnable");
    auto* disable = ByAccessibleName<QRadioButton>(box, "RadioGroupIgnoreErrorDisable");
    ASSERT_NE(enable, nullptr);
    ASSERT_NE(disable, nullptr);
    EXPECT_EQ(enable->isChecked(), index == 0);
    EXPECT_EQ(disable->isChecked(), index == 1);
    // 5 matches neither button, so finding the old index again, -1 included, proves that Take()
    // read it from the buttons.
    form.RadioGroupIgnoreError.index = 5;
    p.View().Take();
    EXPECT_EQ(form.RadioGroupIgnoreError.index, index);
  }
  p.View().Show();
  ByAccessibleName<QRadioButton>(box, "RadioGroupIgnoreErrorDisable")->click();
  p.View().Take();
  EXPECT_EQ(form.RadioGroupIgnoreError.index, 1);
}

TEST(SettingsPagesView, TheSettingsShowOrHideTheRdAndBatchModeTabs) {
  PagesWindow p;
  auto* tabs = p.window->Pages();
  // Looks the tab up by its exact caption on each use. A hidden tab keeps its index and still
  // counts, so the lookup also works after the tab was hidden; -1 means no such caption.
  const auto tab = [tabs](const char* caption) {
    for (int k = 0; k < tabs->count(); ++k)
      if (tabs->tabText(k) == caption) return k;
    return -1;
  };
  const std::pair<const char*, console::LabelState FormState::*> rows[] = {
      {"RD", &FormState::TabSheet5}, {"Batch Mode", &FormState::TabSheet23}};
  for (const auto& [caption, member] : rows) {
    SCOPED_TRACE(caption);
    ASSERT_GE(tab(caption), 0);
    for (bool on : {true, false}) {
      (p.Form().*member).visible = on;
      p.View().Show();
      EXPECT_EQ(tabs->isTabVisible(tab(caption)), on);
    }
    // A tab the window shows itself (entering a mode) stays shown after the pages' next action.
    tabs->setTabVisible(tab(caption), true);
    // The loop above ended with visible set to false, so the state last said hidden. Take()
    // followed by Show() must not bring that old value back over the window's own choice.
    p.View().Take();
    p.View().Show();
    EXPECT_TRUE(tabs->isTabVisible(tab(caption)));
  }
}

TEST(SettingsPagesView, EachPagesButtonRunsItsHandlerWithItsPrompt) {
  struct Case {
    const char* button;
    // An empty reply has two meanings: for a file dialog it is queued as a cancel, for an "ask"
    // row nothing is queued at all.
    std::optional<std::string> reply;  // the dialog's answer, when the button asks one
    std::string kind;                  // the prompt the operator sees
    std::string text;                  // how its text begins
    const char* edit = nullptr;        // the edit that shows the outcome
    std::string shown;
  };
  // Only path names are built from this folder. In the first case the reply "/def" ends up in the
  // edit as "/def.txt", so the missing extension is added on the way.
  const std::string folder = std::filesystem::temp_directory_path().string();
  const Case cases[] = {
      {"GetDefTabBtn", folder + "/def", "save", "Save To", "TableInEdit", folder + "/def.txt"},
      {"PutDefTabBtn", folder + "/out.txt", "open", "Put From", "TableOutEdit",
       folder + "/out.txt"},
      // The later table's "Put From" shows the save dialog; a cancelled one changes nothing.
      {"PutLaterTabBtn", std::nullopt, "save", "Save To", "LaterTableOutEdit", ""},
      {"CalcIDEMAToRatioBn", std::nullopt, "ask", std::string(console::kIdemaEmptyText), nullptr,
       ""},
      {"BnKeyFile", std::nullopt, "ask", "Generate the key file (", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // A fresh window for each case keeps the prompts apart, so exactly one recorded prompt belongs
    // to this button.
    PagesWindow p;
    if (c.reply || c.kind != "ask") p.f.ui.Push(c.reply);
    auto* button = ByAccessibleName<QAbstractButton>(p.Pages(), c.button);
    ASSERT_NE(button, nullptr);
    // click() does nothing on a disabled button, and the loaded settings may leave this one
    // disabled.
    button->setEnabled(true);
    button->click();
    ASSERT_EQ(p.f.ui.shown.size(), 1u);
    EXPECT_EQ(p.f.ui.shown[0].kind, c.kind);
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // text may vary.
    EXPECT_EQ(p.f.ui.shown[0].text.rfind(c.text, 0), 0u) << p.f.ui.shown[0].text;
    if (c.edit != nullptr) {
      EXPECT_EQ(ByAccessibleName<QLineEdit>(p.Pages(), c.edit)->text().toStdString(), c.shown);
    }
  }
  // The chosen table file reaches the settings at once.
  PagesWindow p;
  p.f.ui.Push(std::optional<std::string>(folder + "/later.txt"));
  ByAccessibleName<QAbstractButton>(p.Pages(), "GetLaterTabBtn")->click();
  // No Take() was called, so the button's handler itself must have stored the path.
  EXPECT_EQ(TheStation().SettingBlock.LaterTableIn, folder + "/later.txt");
}

TEST(SettingsPagesView, TheEditsFilterTheOperatorsKeysAndTakeTheirChanges) {
  struct Case {
    const char* edit;
    const char* typed;
    const char* shown;
  };
  // In the first case "ab-cg" loses the hyphen and the g, which are not hexadecimal digits, and
  // the rest is raised to "ABC". In "1x2 " both the x and the trailing blank go.
  const Case cases[] = {
      {"VendorIDEdit", "ab-cg", "ABC"},    // hexadecimal, upper case
      {"ProductIDEdit", "12345", "1234"},  // cut to four at once
      {"ModelNumEdit", "a\\b c", "ab c"},  // no backslash
      {"IDEMAEdit", "1x2 ", "12"},        {"MaxLBAValue", "9a9", "99"},
      {"IDEMACapacityEdit", "3z2", "32"},
  };
  PagesWindow p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    auto* edit = ByAccessibleName<QLineEdit>(p.Pages(), c.edit);
    ASSERT_NE(edit, nullptr);
    edit->clear();
    // Real key events are needed here: setText() would bypass the input checks an operator's
    // typing goes through.
    QTest::keyClicks(edit, c.typed);
    EXPECT_EQ(edit->text().toStdString(), c.shown);
  }
  // The settings already hold the filtered texts without a Take(), so these edits store each
  // change as it is typed.
  EXPECT_EQ(TheStation().SettingBlock.VendorID, "ABC");
  EXPECT_EQ(TheStation().SettingBlock.ProductID, "1234");
  EXPECT_TRUE(p.f.ui.shown.empty());
}

TEST(SettingsPagesView, AFat32VolumeLabelIsCutToElevenCharactersWithTheMessage) {
  PagesWindow p;
  p.Form().FmtTypeComboBox.index = 0;
  p.View().Show();
  auto* format = ByAccessibleName<QComboBox>(p.Pages(), "FmtTypeComboBox");
  ASSERT_NE(format, nullptr);
  ASSERT_EQ(format->currentText(), "FAT32");
  auto* label = ByAccessibleName<QLineEdit>(p.Pages(), "VolumeLabeledEdit");
  ASSERT_NE(label, nullptr);
  label->clear();
  // Twelve letters are typed. The first eleven fit; the L goes over the limit and is cut, and the
  // single recorded prompt shows that the earlier letters raised no message.
  QTest::keyClicks(label, "ABCDEFGHIJKL");
  EXPECT_EQ(label->text(), "ABCDEFGHIJK");
  ASSERT_EQ(p.f.ui.shown.size(), 1u);
  EXPECT_EQ(p.f.ui.shown[0].text, "FAT32 only support Volume label 11 characters!");
}

TEST(SettingsPagesView, CloseAfterRebuildIsOfferedOnlyWithTheRebuildChoice) {
  PagesWindow p;
  auto* close = ByAccessibleName<QCheckBox>(p.Pages(), "RebuildCloseChk");
  ASSERT_NE(close, nullptr);
  // The rebuild choice comes twice, so the box must be enabled again after another choice disabled
  // it, not just the first time.
  const std::pair<const char*, bool> clicks[] = {{"ClaimNewChk", true},
                                                 {"GetDefTabChk", false},
                                                 {"ClaimNewChk", true},
                                                 {"PutLaterTabChk", false}};
  for (const auto& [radio, enabled] : clicks) {
    SCOPED_TRACE(radio);
    ByAccessibleName<QRadioButton>(p.Pages(), radio)->click();
    EXPECT_EQ(close->isEnabled(), enabled);
    // The widget and the state are both checked with no Show() or Take() between, so the click has
    // to update the two together.
    EXPECT_EQ(p.Form().RebuildCloseChk.enabled, enabled);
  }
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// Entering a mode frees the firmware page's engineering controls and shows the decode pair, and
// the next copy of the state onto the controls keeps them so.
TEST(SettingsPagesView, AModeFreesTheEngineeringControls) {
  PagesWindow p;
  const char* const engineering[] = {"Panel4", "Panel5", "Panel8", "SMARTChk", "OneDramChk"};
  const char* const decode[] = {"DecodeNameBn", "DecodeNameEdit"};
  // Finds by object name, not by accessible name. ASSERT macros can't be used in a lambda that
  // returns a value, so a missing control is recorded as a failure and the callers skip the null
  // pointer.
  const auto control = [&p](const char* name) {
    auto* widget = p.Pages()->findChild<QWidget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  };
  // The starting state is checked first; otherwise controls that were free from the beginning
  // would pass the checks after the mode is entered.
  for (const char* name : engineering) {
    if (auto* widget = control(name)) {
      EXPECT_FALSE(widget->isEnabled()) << name;
    }
  }
  for (const char* name : decode) {
    if (auto* widget = control(name)) {
      EXPECT_TRUE(widget->isHidden()) << name;
    }
  }
  // The keys below are sent to the window itself, so it is shown and made active before they are
  // sent.
  p.window->show();
  QApplication::setActiveWindow(p.window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(p.window.get()));
  p.f.ui.Push(UiPort::Answer::Cancel);  // keep the firmware's own name
  // Sends Ctrl+G, Ctrl+O and Ctrl+D in that order. The prompt's answer is queued beforehand
  // because the prompt comes up while the keys are handled.
  for (char key : {'G', 'O', 'D'}) QTest::keyClick(p.window.get(), key, Qt::ControlModifier);
  ASSERT_TRUE(p.window->SpecialMode());
  // Round 0 checks the controls straight after the keys, round 1 after a Take() and Show() have
  // copied the state over them.
  for (int round = 0; round < 2; ++round) {
    for (const char* name : engineering) {
      if (auto* widget = control(name)) {
        EXPECT_TRUE(widget->isEnabled()) << name;
      }
    }
    for (const char* name : decode) {
      if (auto* widget = control(name)) {
        EXPECT_FALSE(widget->isHidden()) << name;
      }
    }
    p.View().Take();
    p.View().Show();
  }
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// The selection is expected from showing the window, so the test makes no Show() or Take() call of
// its own and checks both the state and the list. An empty list would have no row 0 to select,
// hence the count check.
TEST(SettingsPagesView, FirstShowSelectsTheFirstTestItem) {
  PagesWindow p;
  auto* list = p.Pages()->findChild<QListWidget*>("FunCheckListBox");
  ASSERT_NE(list, nullptr);
  ASSERT_GT(list->count(), 0);
  p.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(p.window.get()));
  EXPECT_EQ(p.Form().FunCheckListBox.selected, 0);
  EXPECT_EQ(list->currentRow(), 0);
}

}  // namespace
}  // namespace kx
