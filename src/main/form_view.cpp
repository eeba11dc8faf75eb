/*
 * Copies the form state to Qt widgets and back, matching the two by object name through static
 * tables of state members. Each walks one table, finds the widgets and hands every pair to a
 * lambda; Show uses it to write the controls, Take to read them. Bind connects the operator's
 * actions so that a handler works on state just taken from the controls, and its changes are then
 * shown. The pages' widgets must exist before Name, Show or Bind look them up, so the constructor
 * fills the tabs first. Fields without a widget are skipped.
 */
#include "main/form_view.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <optional>

#include "console/form_parameters.h"
#include "console/idema_calculator.h"
#include "console/key_file.h"
#include "console/strict_int.h"
#include "console/table_files.h"
#include "console/test_items.h"
#include "ui_ate_page.h"
#include "ui_batch_mode_page.h"
#include "ui_fw_setting_page.h"
#include "ui_rd_page.h"
#include "windows/window_support.h"

namespace kx::gui {
namespace {

using console::FormState;

// Pairs a widget's object name with the state member it mirrors. T keeps each table to one kind of
// state, so one lambda can serve the whole table.
template <class T>
struct Field {
  const char* name;
  T FormState::*member;
};

// One token gives both the name string and the member pointer, so the object name in the page's
// form must be spelled exactly as the member. Renaming only one side leaves the field unbound
// without any error, as Each passes over a name it cannot find.
#define KX_FIELD(name) \
  { #name, &FormState::name }

const Field<console::CheckBoxState> kChecks[] = {
    KX_FIELD(CheckID1),
    KX_FIELD(CheckID2),
    KX_FIELD(CheckID3),
    KX_FIELD(CheckID4),
    KX_FIELD(CheckID5),
    KX_FIELD(UsbBinChk),
    KX_FIELD(SataBinChk),
    KX_FIELD(CopyImageCheckBox),
    KX_FIELD(SkipEraseGoodChkBox),
    KX_FIELD(KeepPreviousEraseCountChk),
    KX_FIELD(UpdateFirmwareChk),
    KX_FIELD(SNIncChk),
    KX_FIELD(UIDIncChk),
    KX_FIELD(SMARTChk),
    KX_FIELD(SecurityChk),
    KX_FIELD(SlumberChk),
    KX_FIELD(InterleaveChk),
    KX_FIELD(ScrambleChk),
    KX_FIELD(RemapChk),
    KX_FIELD(ParalMemChk),
    KX_FIELD(SecurityEraseChk),
    KX_FIELD(OneDramChk),
    KX_FIELD(RebuildCloseChk),
    KX_FIELD(RepairUsedChkBox),
};
const Field<console::RadioState> kRadios[] = {
    KX_FIELD(SNDecimal),        KX_FIELD(SNHexadecimal),  KX_FIELD(SnCheckPatternRB),
    KX_FIELD(SnCheckBarcodeRB), KX_FIELD(LaterChk),       KX_FIELD(EarlyChk),
    KX_FIELD(EraseChk),         KX_FIELD(InheritChk),     KX_FIELD(UIDDecimal),
    KX_FIELD(UIDHexadecimal),   KX_FIELD(GetDefTabChk),   KX_FIELD(PutDefTabChk),
    KX_FIELD(ClaimNewChk),      KX_FIELD(GetLaterTabChk), KX_FIELD(PutLaterTabChk),
};
const Field<console::EditState> kEdits[] = {
    KX_FIELD(VolumeLabeledEdit),
    KX_FIELD(ImagePathEdit),
    KX_FIELD(CheckMaxTemperatureValue),
    KX_FIELD(MaxLBAValue),
    KX_FIELD(LBA_Capacity),
    KX_FIELD(IDEMACapacityEdit),
    KX_FIELD(SnCheckValueLd),
    KX_FIELD(SnCheckMaskLd),
    KX_FIELD(ModelNumEdit),
    KX_FIELD(FirmwareVerEdit),
    KX_FIELD(SerialNumEdit),
    KX_FIELD(VendorIDEdit),
    KX_FIELD(ProductIDEdit),
    KX_FIELD(VendorNameEdit),
    KX_FIELD(ProductNameEdit),
    KX_FIELD(ManufStrEdit),
    KX_FIELD(ProdStrEdit),
    KX_FIELD(LeEncryption),
    KX_FIELD(OUILEdit),
    KX_FIELD(UIDLEdit),
    KX_FIELD(CapacityEdit),
    KX_FIELD(CapacityEdit2),
    KX_FIELD(IDEMAEdit),
    KX_FIELD(IDEMARatio),
    KX_FIELD(DefBlkRatioEdit),
    KX_FIELD(ResBlkRatioEdit),
    KX_FIELD(Bch16RdErrThldEdit),
    KX_FIELD(Bch24RdErrThldEdit),
    KX_FIELD(Bch40RdErrThldEdit),
    KX_FIELD(Bch16EccErrCpyThldEdit),
    KX_FIELD(Bch24EccErrCpyThldEdit),
    KX_FIELD(Bch40EccErrCpyThldEdit),
    KX_FIELD(WearLevFreqEdit),
    KX_FIELD(TableInEdit),
    KX_FIELD(TableOutEdit),
    KX_FIELD(LaterTableInEdit),
    KX_FIELD(LaterTableOutEdit),
    KX_FIELD(DecodeNameEdit),
    KX_FIELD(LabeledEditRepeatTimes),
    // Beside the pages: the settings file's name, the yield.
    KX_FIELD(INIFileEdit),
    KX_FIELD(YieldEdit),
};
// A spin box's state keeps its value as text: Show parses it and Take writes the number back as
// decimal text.
const Field<console::SpinState> kSpins[] = {
    KX_FIELD(SNLengthSpin),   KX_FIELD(RWTestPercentageValue), KX_FIELD(RWTestPercentageCycle),
    KX_FIELD(WTestFullCycle), KX_FIELD(RWTestFullCycle),
};
const Field<console::ComboState> kCombos[] = {
    KX_FIELD(FmtTypeComboBox), KX_FIELD(FlashVendorCmbx),    KX_FIELD(FlashCodeCmBx),
    KX_FIELD(FlashChanCmBx),   KX_FIELD(FlashBankCmBx),      KX_FIELD(DrvCurrentCmBx),
    KX_FIELD(CapacityCmBx),    KX_FIELD(ConnectionChkCmbox),
};
// Captions of mixed kinds of widget (group boxes, buttons, labels), so they are looked up as plain
// QWidget and Show picks the setter by the actual class. Take does not read them back.
const Field<console::LabelState> kLabels[] = {
    KX_FIELD(SATAGroupBox),
    KX_FIELD(USBGroupBox),
    KX_FIELD(SerialNumLabel),
    KX_FIELD(FormatGroupBox),
    KX_FIELD(GenImageBn),
    KX_FIELD(GroupBox7),
    KX_FIELD(BnKeyFile),
    KX_FIELD(CalcIDEMAToRatioBn),
    KX_FIELD(RestoreReservedRatio),
    KX_FIELD(Panel4),
    KX_FIELD(Panel5),
    KX_FIELD(Panel8),
    KX_FIELD(GetDefTabBtn),
    KX_FIELD(PutDefTabBtn),
    KX_FIELD(GetLaterTabBtn),
    KX_FIELD(PutLaterTabBtn),
    KX_FIELD(DecodeNameBn),
    KX_FIELD(PanelBatchMode),
    // Beside the pages: the settings file's checksum, the product model.
    KX_FIELD(CRC32Label),
    KX_FIELD(ProdModalPanel),
};
const Field<console::CheckListState> kCheckLists[] = {KX_FIELD(FunCheckListBox)};
const Field<console::RadioGroupState> kRadioGroups[] = {KX_FIELD(RadioGroupIgnoreError)};
const Field<console::IdentifyListState> kIdentifyLists[] = {KX_FIELD(IdentifyListView)};
const Field<console::MemoState> kMemos[] = {KX_FIELD(FlashDetailMemo)};

// Pages whose tab the settings show or hide, by the page's caption.
struct TabField {
  const char* caption;
  console::LabelState FormState::*member;
};
// Matched by tab caption, not by object name: changing a caption in the window without changing it
// here stops the settings from hiding that tab. Only the visible flag of these states is used
// here.
const TabField kTabs[] = {{"RD", &FormState::TabSheet5}, {"Batch Mode", &FormState::TabSheet23}};

#undef KX_FIELD

// Reads the string as UTF-8, the encoding toStdString writes in Take, so text survives the way to
// a control and back.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

void Flags(QWidget* w, const console::ControlFlags& f) {
  w->setVisible(f.visible);
  w->setEnabled(f.enabled);
}

// The widget of that name below the first root that holds one.
template <class W>
W* Find(const std::vector<QWidget*>& roots, const QString& name) {
  // The order of the roots decides: if two roots hold a widget of the same name and class, the one
  // added first is used. The search goes through a root's descendants and does not consider the
  // root itself.
  for (QWidget* root : roots)
    if (W* widget = root->findChild<W*>(name)) return widget;
  return nullptr;
}

// W is the widget class to look for, and it must fit the table: a name found only on a widget of
// another class counts as missing. The member is passed by reference, so a lambda taking auto& can
// write the state (Take) and one taking const auto& only reads it (Show).
template <class W, class T, class Fn>
void Each(const std::vector<QWidget*>& roots, FormState& form, const T& table, int& bound, Fn fn) {
  for (const auto& field : table) {
    W* widget = Find<W>(roots, field.name);
    if (widget == nullptr) continue;
    // Adds to the caller's count instead of setting it, so that Name can total all the tables in
    // one variable.
    ++bound;
    fn(widget, form.*(field.member));
  }
}

// The status bar's panels: labels "StatusBar1Panel0", "StatusBar1Panel1", ...
QString StatusPanelName(size_t panel) {
  return QStringLiteral("StatusBar1Panel%1").arg(panel);
}

// The item's sub page is the one shown; a page control without a visible tab shows no page.
void ShowSubPages(QTabWidget* tabs, const std::vector<console::PageState>& pages) {
  // Index of the first visible tab, or -1 while none is found. With three tabs of which the second
  // and third are marked visible, it ends as 1: tab 1 becomes current and the control is shown.
  // With none marked it stays -1 and the whole control is hidden.
  int first = -1;
  for (int k = 0; k < tabs->count(); ++k) {
    const auto page =
        std::ranges::find(pages, tabs->tabText(k).toStdString(), &console::PageState::caption);
    // A tab whose caption is not in the list is hidden, just like one that is listed but not
    // visible.
    const bool visible = page != pages.end() && page->tab_visible;
    tabs->setTabVisible(k, visible);
    if (visible && first < 0) first = k;
  }
  if (first >= 0) tabs->setCurrentIndex(first);
  tabs->setVisible(first >= 0);
}

// The same entries in the same order: only the check marks and the selection need showing.
bool SameEntries(const QListWidget* w, const console::CheckListState& s) {
  // The counts are compared first because the loop below indexes the entries by the widget's rows.
  if (static_cast<size_t>(w->count()) != s.entries.size()) return false;
  for (int row = 0; row < w->count(); ++row)
    if (w->item(row)->text().toStdString() != s.entries[static_cast<size_t>(row)].text)
      return false;
  return true;
}

// An exclusive radio button refuses to be unchecked; a group whose state selects none (the
// pre-format group with all four members 0) must show none.
void SetRadio(QRadioButton* w, bool checked) {
  // Qt enforces exclusivity in two ways, through a button group and through autoExclusive among
  // siblings, so both are switched off for the change and then restored to what they were.
  // Meanwhile, checking one button does not clear the others: callers must set every button of a
  // group, as Show does.
  QButtonGroup* group = w->group();
  const bool exclusive = group != nullptr && group->exclusive();
  const bool autoExclusive = w->autoExclusive();
  if (group != nullptr) group->setExclusive(false);
  w->setAutoExclusive(false);
  w->setChecked(checked);
  w->setAutoExclusive(autoExclusive);
  if (group != nullptr) group->setExclusive(exclusive);
}

// A key filter of an edit: the typed character passes, is dropped or is replaced (a lower-case
// hexadecimal digit typed as its upper case). Enter and Backspace reach the filter too.
class KeyFilter : public QObject {
 public:
  using Rule = std::function<std::optional<char32_t>(char32_t)>;
  // The edit is the filter's parent, so the filter is deleted with it and edit_ needs no null
  // check.
  KeyFilter(QLineEdit* edit, Rule rule) : QObject(edit), edit_(edit), rule_(std::move(rule)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning false passes the event on to the edit; returning true ends it here.
    if (watched != edit_ || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    char32_t typed = 0;
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
      typed = console::kKeyEnter;
    else if (key->key() == Qt::Key_Backspace)
      typed = console::kKeyBackspace;
    else {
      // Counted as code points, so a character that needs two UTF-16 units still counts as one.
      const QList<uint> text = key->text().toUcs4();
      if (text.size() != 1) return false;  // navigation and shortcuts are not characters
      typed = static_cast<char32_t>(text[0]);
    }
    const std::optional<char32_t> passed = rule_(typed);
    // The rule returned nothing: the key is swallowed and the text stays as it was.
    if (!passed) return true;
    // An unchanged character is left to the edit's own key handling. Only a replaced one is
    // inserted by hand: for a typed 'a' that the rule turns into 'A', the original event is
    // consumed and 'A' goes in at the cursor.
    if (*passed == typed) return false;
    const char32_t replaced[] = {*passed};
    edit_->insert(QString::fromUcs4(replaced, 1));
    // insert() is a programmatic change: the edit's change handler runs as for typing.
    emit edit_->textEdited(edit_->text());
    return true;
  }

 private:
  QLineEdit* edit_;
  Rule rule_;
};

// The group's buttons, one per item, in item order.
QList<QRadioButton*> GroupButtons(QGroupBox* box) {
  // The children come in the order they were created, which is what makes a button's position
  // usable as the item index in Show and Take. Nested buttons are left out because they would
  // shift the positions.
  return box->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
}

}  // namespace

// The tabs are filled only when the root is a tab widget, and before Name runs, since Name can
// only find and count widgets that already exist.
FormView::FormView(console::FormState& form, QWidget* root)
    : form_(form), root_(root), roots_{root} {
  if (auto* tabs = qobject_cast<QTabWidget*>(root_)) {
    FillSettingsPage<Ui::FwSettingPage>(tabs, "F/W Setting");
    FillSettingsPage<Ui::RdPage>(tabs, "RD");
    FillSettingsPage<Ui::BatchModePage>(tabs, "Batch Mode");
    FillSettingsPage<Ui::AtePage>(tabs, "ATE");
  }
  bound_ = Name();
}

// Gives every bound widget its object name as accessible name and returns how many table fields
// have a widget. It reads and changes no form state.
int FormView::Name() {
  int bound = 0;
  const auto name = [](QWidget* w, const auto&) { w->setAccessibleName(w->objectName()); };
  Each<QCheckBox>(roots_, form_, kChecks, bound, name);
  Each<QRadioButton>(roots_, form_, kRadios, bound, name);
  Each<QLineEdit>(roots_, form_, kEdits, bound, name);
  Each<QSpinBox>(roots_, form_, kSpins, bound, name);
  Each<QComboBox>(roots_, form_, kCombos, bound, name);
  Each<QWidget>(roots_, form_, kLabels, bound, name);
  Each<QListWidget>(roots_, form_, kCheckLists, bound, name);
  Each<QGroupBox>(roots_, form_, kRadioGroups, bound, name);
  Each<QTreeWidget>(roots_, form_, kIdentifyLists, bound, name);
  Each<QPlainTextEdit>(roots_, form_, kMemos, bound, name);
  return bound;
}

// Null and already known roots are ignored. The count is taken anew over all roots rather than
// added to, so fields bound earlier are not counted twice. The new root's controls get their
// values only at the next Show, and Bind connects only what lies below root_.
void FormView::AddRoot(QWidget* root) {
  if (root == nullptr || std::ranges::find(roots_, root) != roots_.end()) return;
  roots_.push_back(root);
  bound_ = Name();
}

void FormView::Show() {
  // Needed only as Each's argument; the total is not used here or in Take.
  int bound = 0;
  Each<QCheckBox>(roots_, form_, kChecks, bound, [](QCheckBox* w, const auto& s) {
    Flags(w, s);
    w->setChecked(s.checked);
  });
  Each<QRadioButton>(roots_, form_, kRadios, bound, [](QRadioButton* w, const auto& s) {
    Flags(w, s);
    SetRadio(w, s.checked);
  });
  Each<QLineEdit>(roots_, form_, kEdits, bound, [](QLineEdit* w, const auto& s) {
    Flags(w, s);
    // The limit is set before the text, so that the text is cut to the new limit and not to an old
    // one. A length of 0 leaves the edit's present limit alone.
    if (s.max_length > 0) w->setMaxLength(static_cast<int>(s.max_length));
    // Unchanged text is not set again: setText moves the cursor to the end, and Show also runs
    // after keystrokes in the edits that Bind connects.
    if (w->text() != Q(s.text)) w->setText(Q(s.text));
  });
  Each<QSpinBox>(roots_, form_, kSpins, bound, [](QSpinBox* w, const auto& s) {
    Flags(w, s);
    // The range goes first because setValue clamps to it. Text that is no number parses as 0 and
    // is then clamped too: "x" with a range of 1 to 20 shows 1.
    w->setRange(s.minimum, s.maximum);
    w->setValue(QString::fromStdString(s.text).toInt());
  });
  Each<QComboBox>(roots_, form_, kCombos, bound, [](QComboBox* w, const auto& s) {
    Flags(w, s);
    // A rebuilt list sets nothing off: only the operator's choice (activated) is bound.
    const QSignalBlocker block(w);
    w->clear();
    for (const std::string& item : s.items) w->addItem(Q(item));
    // The index is set even when there is no selection, because filling an empty combo box can
    // make Qt select the first item by itself.
    w->setCurrentIndex(s.HasSelection() ? s.index : -1);
    // A value the items do not offer (a channel count of the settings file) is shown as it is.
    if (!w->isEditable()) w->setPlaceholderText(s.HasSelection() ? QString() : Q(s.text));
  });
  Each<QWidget>(roots_, form_, kLabels, bound, [](QWidget* w, const auto& s) {
    Flags(w, s);
    // At most one of the three casts matches; a widget of another class only gets its visible and
    // enabled flags.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(Q(s.caption));
    if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(Q(s.caption));
    if (auto* l = qobject_cast<QLabel*>(w)) l->setText(Q(s.caption));
  });
  Each<QListWidget>(roots_, form_, kCheckLists, bound, [](QListWidget* w, const auto& s) {
    Flags(w, s);
    // Bind connects currentRowChanged to a Take and a Show. Without the blocker, clearing the list
    // or moving the selection here would start them again in the middle of this one, and Take
    // would read a half-filled list into the form.
    const QSignalBlocker block(w);
    // The operator's click or key is still being handled: the entries stay the same items.
    if (!SameEntries(w, s)) {
      w->clear();
      for (const auto& entry : s.entries) {
        auto* item = new QListWidgetItem(Q(entry.text), w);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      }
    }
    // Whether the items were kept or rebuilt, there is now one row per entry, so the row can index
    // the entries.
    for (int row = 0; row < w->count(); ++row)
      w->item(row)->setCheckState(s.entries[static_cast<size_t>(row)].checked ? Qt::Checked
                                                                              : Qt::Unchecked);
    w->setCurrentRow(s.selected);
  });
  Each<QGroupBox>(roots_, form_, kRadioGroups, bound, [](QGroupBox* w, const auto& s) {
    Flags(w, s);
    QList<QRadioButton*> buttons = GroupButtons(w);
    // The buttons are kept while their number fits, and only their texts and marks are refreshed.
    // Otherwise they are deleted at once, not later, so that GroupButtons does not return old ones
    // beside the new.
    if (static_cast<size_t>(buttons.size()) != s.items.size()) {
      qDeleteAll(buttons);
      buttons.clear();
      for (const std::string& item : s.items) {
        auto* button = new QRadioButton(Q(item), w);
        // The name is the group's name followed by the item's text: an item "Yes" would give
        // "RadioGroupIgnoreErrorYes".
        button->setObjectName(w->objectName() + Q(item));
        button->setAccessibleName(button->objectName());
        if (w->layout() != nullptr) w->layout()->addWidget(button);
        buttons.push_back(button);
      }
    }
    for (qsizetype k = 0; k < buttons.size(); ++k) {
      buttons[k]->setText(Q(s.items[static_cast<size_t>(k)]));
      // An index of -1 matches no button, so the group shows none checked; this works only because
      // SetRadio lifts the exclusivity.
      SetRadio(buttons[k], k == s.index);
    }
  });
  Each<QTreeWidget>(roots_, form_, kIdentifyLists, bound, [](QTreeWidget* w, const auto& s) {
    Flags(w, s);
    const QSignalBlocker block(w);
    // Rows are rebuilt only when their number changes; otherwise the existing items are refilled.
    // Column 0 carries the check mark and the caption, both of which Take reads back. Column 1
    // shows the word number, which Take leaves as the form has it.
    if (static_cast<size_t>(w->topLevelItemCount()) != s.items.size()) {
      w->clear();
      for (size_t k = 0; k < s.items.size(); ++k) {
        auto* item = new QTreeWidgetItem(w);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
      }
    }
    for (size_t k = 0; k < s.items.size(); ++k) {
      QTreeWidgetItem* item = w->topLevelItem(static_cast<int>(k));
      item->setText(0, Q(s.items[k].caption));
      item->setText(1, Q(s.items[k].word_no));
      item->setCheckState(0, s.items[k].checked ? Qt::Checked : Qt::Unchecked);
    }
  });
  Each<QPlainTextEdit>(roots_, form_, kMemos, bound, [](QPlainTextEdit* w, const auto& s) {
    Flags(w, s);
    QStringList lines;
    for (const std::string& line : s.lines) lines.push_back(Q(line));
    // Compared as one joined string, so unchanged text is not replaced: setPlainText would reset
    // the cursor and the scroll position.
    if (w->toPlainText() != lines.join('\n')) w->setPlainText(lines.join('\n'));
  });
  // Only the tabs' visibility is set from the form. ActivePage is recorded by Take but not applied
  // here, so Show does not bring the operator back to an earlier tab.
  if (auto* tabs = qobject_cast<QTabWidget*>(root_)) {
    for (const TabField& tab : kTabs)
      for (int k = 0; k < tabs->count(); ++k)
        if (tabs->tabText(k) == tab.caption) tabs->setTabVisible(k, (form_.*tab.member).visible);
  }
  if (auto* sub = Find<QTabWidget>(roots_, "PageControl2"); sub != nullptr)
    ShowSubPages(sub, form_.PageControl2);
  // A panel without a label of its number is skipped, so the form may hold more panels than the
  // window has.
  for (size_t k = 0; k < form_.StatusBar1.size(); ++k)
    if (auto* panel = Find<QLabel>(roots_, StatusPanelName(k)))
      panel->setText(Q(form_.StatusBar1[k]));
}

// The opposite of Show for what the operator can change. Texts are stored exactly as typed,
// without trimming or checking; judging them is left to the handlers that run afterwards.
// Captions, memos, item lists and the enabled flags are not read, so the form stays the source for
// those.
void FormView::Take() {
  int bound = 0;
  Each<QCheckBox>(roots_, form_, kChecks, bound,
                  [](QCheckBox* w, auto& s) { s.checked = w->isChecked(); });
  Each<QRadioButton>(roots_, form_, kRadios, bound,
                     [](QRadioButton* w, auto& s) { s.checked = w->isChecked(); });
  Each<QLineEdit>(roots_, form_, kEdits, bound,
                  [](QLineEdit* w, auto& s) { s.text = w->text().toStdString(); });
  Each<QSpinBox>(roots_, form_, kSpins, bound,
                 [](QSpinBox* w, auto& s) { s.text = std::to_string(w->value()); });
  Each<QComboBox>(roots_, form_, kCombos, bound, [](QComboBox* w, auto& s) {
    s.index = w->currentIndex();
    // The text is taken only from an editable box without a selection. For a fixed list the stored
    // text stays: with "3" in the form and no such item, Show displays "3" as placeholder, Take
    // stores index -1 and "3" is still there for the next Show.
    if (s.index < 0 && w->isEditable()) s.text = w->currentText().toStdString();
  });
  Each<QListWidget>(roots_, form_, kCheckLists, bound, [](QListWidget* w, auto& s) {
    // Bounded by both sizes, since the form's entries may have been changed since the list was
    // last shown.
    for (int row = 0; row < w->count() && static_cast<size_t>(row) < s.entries.size(); ++row)
      s.entries[static_cast<size_t>(row)].checked = w->item(row)->checkState() == Qt::Checked;
    s.selected = w->currentRow();
  });
  Each<QGroupBox>(roots_, form_, kRadioGroups, bound, [](QGroupBox* w, auto& s) {
    const QList<QRadioButton*> buttons = GroupButtons(w);
    // Stays -1 when no button is checked, the same value Show displays as an empty choice.
    s.index = -1;
    for (qsizetype k = 0; k < buttons.size(); ++k)
      if (buttons[k]->isChecked()) s.index = static_cast<int>(k);
  });
  // The window shows the RD tab itself when a mode is entered: what the tabs show is kept.
  if (auto* tabs = qobject_cast<QTabWidget*>(root_)) {
    form_.ActivePage = tabs->currentIndex();
    for (const TabField& tab : kTabs)
      for (int k = 0; k < tabs->count(); ++k)
        if (tabs->tabText(k) == tab.caption) (form_.*tab.member).visible = tabs->isTabVisible(k);
  }
  // The overrides the list holds (none when the settings were loaded without being shown).
  Each<QTreeWidget>(roots_, form_, kIdentifyLists, bound, [](QTreeWidget* w, auto& s) {
    // The smaller size wins: with 4 items in the form and an empty list, the count is 0 and the
    // form's 4 items keep their values.
    const size_t count = std::min(static_cast<size_t>(w->topLevelItemCount()), s.items.size());
    for (size_t k = 0; k < count; ++k) {
      const QTreeWidgetItem* item = w->topLevelItem(static_cast<int>(k));
      s.items[k].caption = item->text(0).toStdString();
      s.items[k].checked = item->checkState(0) == Qt::Checked;
    }
  });
}

// Meant to be called once per view: a second call would connect every signal again and run each
// handler twice. The connections end with root_, not with this view, and the lambdas keep this
// view and references to both contexts, so these must stay alive as long as the controls can send
// signals. Names not found below root_ are skipped.
void FormView::Bind(console::SettingsPages& handlers) {
  console::PagesContext& pages = handlers.Pages();
  console::FormContext& copy = handlers.Copy();
  // Each action runs its handler on what the controls hold, then shows what it changed; a
  // number the handler cannot read ends the action with the message.
  const auto bind = [&](const char* name, std::function<void()> handler) {
    auto* widget = root_->findChild<QAbstractButton*>(name);
    if (widget == nullptr) return;
    QObject::connect(widget, &QAbstractButton::clicked, root_,
                     windows::Guarded(pages.Ui, [this, handler] {
                       // Take has to come before the handler: afterwards it would overwrite the
                       // handler's results with the old contents of the controls.
                       Take();
                       ShowAfter after{*this};
                       handler();
                     }));
  };
  for (const console::TableFileButtonRow& row : console::kTableFileButtons) {
    const std::string name(row.Name);
    // Copied into the lambda by value, because the click comes long after this loop has ended.
    const console::TableFileButton button = row.Button;
    bind(name.c_str(), [&pages, button] { console::TableFileButtonClick(pages, button); });
  }
  bind("DecodeNameBn", [&pages] { console::DecodeNameBnClick(pages); });
  // The selected entry's sub page (a mouse press or a key in the list picks the entry).
  if (auto* list = root_->findChild<QListWidget*>("FunCheckListBox"))
    QObject::connect(list, &QListWidget::currentRowChanged, root_, [this] {
      // Take stores the newly selected row in the form, SubPageControl sets the sub pages from
      // that list's state, and Show makes them visible. Show blocks the list's signals, so setting
      // the row does not call this again.
      Take();
      console::SubPageControl(form_.FunCheckListBox, form_.PageControl2);
      Show();
    });
  bind("BnKeyFile", [&pages] { console::BnKeyFileClick(pages); });
  bind("CalcIDEMAToRatioBn", [&pages] { console::CalcIDEMAToRatioBnClick(pages); });
  bind("RestoreReservedRatio", [&pages] { console::RestoreReservedRatioClick(pages); });
  // The five radio buttons share a handler that is given only the form: which one was clicked must
  // be read from the radio states that Take has just stored.
  for (const char* name :
       {"GetDefTabChk", "PutDefTabChk", "ClaimNewChk", "GetLaterTabChk", "PutLaterTabChk"})
    bind(name, [&pages] { console::RDPageClick(pages.Form); });

  // Operator typing only (textEdited): a text the view shows sets nothing off again.
  const auto edited = [&](const char* name, std::function<void()> handler) {
    if (auto* edit = root_->findChild<QLineEdit*>(name))
      QObject::connect(edit, &QLineEdit::textEdited, root_,
                       windows::Guarded(pages.Ui, [this, handler] {
                         Take();
                         ShowAfter after{*this};
                         handler();
                       }));
  };
  using console::UsbIdTag;
  edited("VendorIDEdit", [&copy] { console::VendorIDEditChange(copy, UsbIdTag::Vendor); });
  edited("ProductIDEdit", [&copy] { console::VendorIDEditChange(copy, UsbIdTag::Product); });
  edited("VolumeLabeledEdit", [&copy] { console::FFsFmtChange(copy); });
  if (auto* format = root_->findChild<QComboBox*>("FmtTypeComboBox"))
    QObject::connect(format, &QComboBox::activated, root_,
                     windows::Guarded(pages.Ui, [this, &copy] {
                       Take();
                       ShowAfter after{*this};
                       console::FFsFmtChange(copy);
                     }));

  // Each edit found gets its own filter with a copy of the rule. The filters see key presses only,
  // so text that Show puts into an edit does not pass through them.
  const auto filter = [&](std::initializer_list<const char*> names, KeyFilter::Rule rule) {
    for (const char* name : names)
      if (auto* edit = root_->findChild<QLineEdit*>(name))
        edit->installEventFilter(new KeyFilter(edit, rule));
  };
  filter({"VendorIDEdit", "ProductIDEdit"}, console::StringAEditKeyPress);
  // The serial number's filter follows the setting last taken or loaded, not the radio button.
  filter({"SerialNumEdit"}, [&copy](char32_t key) {
    return console::SerialNumEditKeyPress(copy.settings.SNDecimal, key);
  });
  filter({"ModelNumEdit", "VendorNameEdit", "ProductNameEdit"}, console::ModelNumEditKeyPress);
  filter({"IDEMAEdit", "CheckMaxTemperatureValue", "MaxLBAValue"}, console::NumeralKeyPress);
  filter({"IDEMACapacityEdit"}, console::IDEMACapacityEditKeyPress);
}

// Builds a page into every tab with this caption that has no layout yet. The layout added below
// also marks the tab as filled, so a repeated call leaves it alone, as it does a tab that came
// with a layout of its own.
void FillSettingsPage(QTabWidget* tabs, std::string_view caption,
                      const std::function<void(QWidget*)>& setupUi) {
  for (int k = 0; k < tabs->count(); ++k) {
    QWidget* tab = tabs->widget(k);
    if (tabs->tabText(k) !=
            QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())) ||
        tab->layout() != nullptr)
      continue;
    auto* scroll = new QScrollArea(tab);
    // Created without a parent; setWidget below hands it to the scroll area, which then deletes
    // it.
    auto* inner = new QWidget;
    // The page is set up before setWidget because Qt wants the inner widget's layout in place by
    // then; with one added later the page would not become visible.
    setupUi(inner);
    scroll->setWidget(inner);
    // Lets the page grow with the tab; scroll bars appear only when the tab is smaller than the
    // page's minimum size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    // Puts the scroll area beneath any widgets the tab already held, which would otherwise be
    // covered by it.
    scroll->lower();
  }
}

}  // namespace kx::gui
