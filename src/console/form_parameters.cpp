/*
 * Copies values both ways between a settings record and the state of a window's controls, driven
 * by one static table of rows that each tie a control to a member or to a pair of functions.
 * SetFormParameter walks the table to fill the controls and then runs the edits' change handlers;
 * GetFormParameter walks the same table to store what the controls hold. A number text that the
 * strict parser refuses ends the second walk with the earlier rows already stored, so
 * CheckFormParameter tries the same texts on a copy of the settings. Combo boxes are selected by
 * item index, so FillFormChoices has to fill them before any value is shown. Key filters and
 * change handlers for single edits complete the set.
 */
#include "console/form_parameters.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <variant>

#include "console/strict_int.h"
#include "kxlib/station.h"
#include "run/ap_global.h"
#include "run/test_item_table.h"

namespace kx::console {

namespace {

using S = SettingBlockRecord;
using F = FormState;

// A test item's switch in TestItemEnable.
struct TestItem {
  // The slot number is also the item's id: ShowTestItemList reads the same array by id.
  uint8_t index;
};

using Member = std::variant<std::monostate, uint8_t S::*, uint16_t S::*, uint32_t S::*,
                            uint64_t S::*, std::string S::*, TestItem>;

// Take and Show switch on this value, and it decides which control pointer and which member type
// of the row they use. A row whose kind and pointers disagree would go through a null member
// pointer, so rows are built with the helper functions below.
enum class Kind : uint8_t {
  Text,       // edit text <-> text member, cut to its width when taken
  Number,     // edit or spin text <-> number member, strict decimal of the member's width
  Check,      // check box <-> 1 or 0
  RadioPair,  // first button selected <-> 1, else the second one
  Combo,      // item index <-> member
  ShownWhen,  // visible while the member is non-zero (shown only)
  Custom,     // a rule of its own
};

// Bit flags: Take tests bit 1 and Show tests bit 2, so kBoth is their sum, 3.
enum Direction : uint8_t { kTaken = 1, kShown = 2, kBoth = 3 };

// The controls and settings are held as pointers to members, not as addresses of objects, so one
// static table serves whatever form and settings the context brings.
struct ControlRow {
  Kind kind = Kind::Custom;
  uint8_t direction = 0;
  Member member{};
  // The control (the one that applies to the kind).
  EditState F::*edit = nullptr;
  // A Number row sets either this or `edit`; TextOf takes the spin whenever it is set.
  SpinState F::*spin = nullptr;
  CheckBoxState F::*check = nullptr;
  RadioState F::*radio = nullptr;
  RadioState F::*other = nullptr;
  ComboState F::*combo = nullptr;
  LabelState F::*label = nullptr;
  // The limit counts the NUL, so a width of 21 keeps 20 characters. A width of 0 means no cut.
  size_t width = 0;                 // text members: field size with its NUL
  bool skip_when_empty = false;     // a number edit left empty keeps its member
  bool shown_also_visible = false;  // a check box shown visible exactly when checked
  // The limit is applied after the strict parse, so it does not rescue a text the parser refuses.
  bool spin_value = false;          // taken as the spin's value: within its limits
  // Either function may be null; the direction bits set by CustomRow keep Take and Show from
  // calling it.
  void (*take)(FormContext&) = nullptr;
  void (*show)(FormContext&) = nullptr;
};

ControlRow Row(Kind kind, uint8_t direction, Member member) {
  ControlRow r;
  r.kind = kind;
  r.direction = direction;
  r.member = member;
  return r;
}
ControlRow TextRow(EditState F::*edit, std::string S::*member, size_t width,
                   uint8_t direction = kBoth) {
  ControlRow r = Row(Kind::Text, direction, member);
  r.edit = edit;
  r.width = width;
  return r;
}
// T is deduced from the member and stays in the variant, where it later sets the parser's type: a
// uint8_t member refuses 256 instead of wrapping it to 0.
template <class T>
ControlRow NumberRow(EditState F::*edit, T S::*member, uint8_t direction = kBoth) {
  ControlRow r = Row(Kind::Number, direction, member);
  r.edit = edit;
  return r;
}
template <class T>
ControlRow SpinRow(SpinState F::*spin, T S::*member) {
  ControlRow r = Row(Kind::Number, kBoth, member);
  r.spin = spin;
  return r;
}
ControlRow CheckRow(CheckBoxState F::*check, Member member, uint8_t direction = kBoth) {
  ControlRow r = Row(Kind::Check, direction, member);
  r.check = check;
  return r;
}
ControlRow RadioRow(RadioState F::*radio, RadioState F::*other, uint8_t S::*member) {
  ControlRow r = Row(Kind::RadioPair, kBoth, member);
  r.radio = radio;
  r.other = other;
  return r;
}
ControlRow ComboRow(ComboState F::*combo, uint8_t S::*member) {
  ControlRow r = Row(Kind::Combo, kBoth, member);
  r.combo = combo;
  return r;
}
ControlRow ShownWhenRow(LabelState F::*label, Member member) {
  ControlRow r = Row(Kind::ShownWhen, kShown, member);
  r.label = label;
  return r;
}
ControlRow CustomRow(void (*take)(FormContext&), void (*show)(FormContext&)) {
  // The direction follows from which functions are given: (nullptr, ShowEncryption) gives 0 | 2 =
  // kShown, so Take returns before it reaches the null pointer.
  ControlRow r =
      Row(Kind::Custom, static_cast<uint8_t>((take ? kTaken : 0) | (show ? kShown : 0)), {});
  r.take = take;
  r.show = show;
  return r;
}

// Widens any numeric member to 64 bits. Text members and rows without a member give 0, which lets
// Show call this for a row of any kind before it looks at the kind.
uint64_t Fetch(const S& s, const Member& member) {
  return std::visit(
      [&](auto m) -> uint64_t {
        using M = decltype(m);
        // The choice has to be made at compile time: a TestItem is not a pointer to member, so
        // `s.*m` would not compile for it.
        if constexpr (std::is_same_v<M, TestItem>)
          return s.TestItemEnable[m.index];
        else if constexpr (std::is_same_v<M, std::monostate> || std::is_same_v<M, std::string S::*>)
          return 0;
        else
          return static_cast<uint64_t>(s.*m);
      },
      member);
}

// Narrows without a range check: 256 put into a uint8_t member would become 0. Callers pass 1 or
// 0, a combo index or a clamped number; typed numbers go through StoreNumberText first.
void Store(S& s, const Member& member, uint64_t value) {
  std::visit(
      [&](auto m) {
        using M = decltype(m);
        if constexpr (std::is_same_v<M, TestItem>)
          s.TestItemEnable[m.index] = static_cast<uint32_t>(value);
        else if constexpr (std::is_same_v<M, std::monostate> || std::is_same_v<M, std::string S::*>)
          return;
        else
          s.*m = static_cast<std::remove_reference_t<decltype(s.*m)>>(value);
      },
      member);
}

// A number text into its member: strict, within the member's width.
void StoreNumberText(S& s, const Member& member, const std::string& text) {
  // The parse finishes before the assignment, so a refused text leaves the member with its former
  // value.
  std::visit(
      [&](auto m) {
        using M = decltype(m);
        if constexpr (std::is_same_v<M, TestItem>)
          s.TestItemEnable[m.index] = ParseStrictInt<uint32_t>(text);
        else if constexpr (std::is_same_v<M, std::monostate> || std::is_same_v<M, std::string S::*>)
          return;
        else
          s.*m = ParseStrictInt<std::remove_reference_t<decltype(s.*m)>>(text);
      },
      member);
}

// `width` is a field size with room for the NUL, so 9 keeps at most 8 characters. A shorter text
// comes back whole, since substr stops at its end.
std::string Cut(std::string_view text, size_t width) {
  return std::string(text.substr(0, width == 0 ? text.size() : width - 1));
}

bool Selected(const ComboState& combo) {
  return combo.HasSelection();
}

// Selects `index` when the box has such an item, else nothing.
void Select(ComboState& combo, int64_t index) {
  // The index is signed and 64 bits wide so that a negative difference, as ShowFlashPart can pass,
  // is caught before the cast to size_t. With 11 items, index 10 is selected and 11 gives -1.
  combo.index =
      index >= 0 && static_cast<size_t>(index) < combo.items.size() ? static_cast<int>(index) : -1;
}

// Both buttons are written together, so exactly one of the pair is on afterwards.
void SelectRadio(RadioState& on, RadioState& off, bool first) {
  on.checked = first;
  off.checked = !first;
}

// --- Rules of their own ---

void ShowProductModel(FormContext& c) {
  LabelState& panel = c.form.ProdModalPanel;
  // This test comes first, so the default model keeps the panel hidden even when HotKeyState is 7;
  // the caption is then left as it was.
  if (c.settings.ProductModel == kDefaultProductModel) {
    panel.visible = false;
    return;
  }
  panel.visible = true;
  panel.caption = c.form.HotKeyState == 7 ? std::string(kGodModeCaption) : c.settings.ProductModel;
}

void HideUpdateFirmware(FormContext& c) {
  c.form.UpdateFirmwareChk.visible = false;
}

// The name of test item `id`; empty when the table has no such row.
std::string_view ItemName(uint32_t id) {
  const TestItemRow* row = FindTestItem(id);
  return row != nullptr ? row->ItemName : std::string_view();
}

// Works in two passes: the first builds the list from fixed ids and the settings, the second sets
// the marks. The entries hold a text and no id, so the second pass finds the slot again by its
// name.
void ShowTestItemList(FormContext& c) {
  const auto& enable = c.settings.TestItemEnable;
  struct Entry {
    uint32_t id;
    bool listed;
  };
  // An entry with `true` is listed whatever its switch says, and the switch then decides just its
  // mark. Item 2 is also listed for UpdateFirmwareA2B alone; with enable[2] at 0 its own slot
  // still leaves it unmarked.
  const Entry entries[] = {
      {1, true},
      {2, enable[2] != 0 || c.settings.UpdateFirmwareA2B != 0},
      {3, true},
      {4, true},
      {7, true},
      {8, true},
      {9, enable[9] != 0},
      {10, true},
      {11, true},
      {12, enable[12] != 0},
      {13, enable[13] != 0},
      {14, enable[14] != 0},
      {16, enable[16] != 0},
  };
  CheckListState& list = c.form.FunCheckListBox;
  // The entries are appended below, so without this a second call would double the list. The
  // selection is reset because its index belonged to the old entries.
  list.entries.clear();
  list.selected = -1;
  for (const Entry& e : entries)
    if (e.listed) list.entries.push_back({std::string(ItemName(e.id)), false});
  for (auto& entry : list.entries) {
    for (uint32_t j = 0; j < kTestItemSlots; ++j) {
      // ItemName gives an empty text for a slot without a table row, so an entry with no name
      // would match the first such slot; the second test prevents that. The first slot with the
      // name decides the mark.
      if (ItemName(j) == entry.text && !entry.text.empty()) {
        entry.checked = enable[j] != 0;
        break;
      }
    }
  }
}

// CheckID1 .. CheckID5: box k is bit k-1 of CheckFlashMask.
std::array<CheckBoxState*, 5> CheckIdBoxes(FormState& f) {
  // The position in this array is the bit number for both taking and showing, so the order must
  // stay as it is.
  return {&f.CheckID1, &f.CheckID2, &f.CheckID3, &f.CheckID4, &f.CheckID5};
}
void TakeCheckIds(FormContext& c) {
  const auto boxes = CheckIdBoxes(c.form);
  // With CheckID1 and CheckID3 marked, the mask becomes 1 | 4 = 5. It is built in a local and
  // stored once, so a reader of the option does not meet a half-built mask.
  uint8_t mask = 0;
  for (size_t k = 0; k < boxes.size(); ++k)
    if (boxes[k]->checked) mask |= static_cast<uint8_t>(1u << k);
  c.settings.CheckFlashMask = mask;
  c.options.CheckFlashMask.store(mask);
}
void ShowCheckIds(FormContext& c) {
  const auto boxes = CheckIdBoxes(c.form);
  for (size_t k = 0; k < boxes.size(); ++k)
    boxes[k]->checked = (c.settings.CheckFlashMask >> k & 1u) != 0;
}

void TakeDownloadType(FormContext& c) {
  // UsbBinChk gives bit 1 and SataBinChk bit 0, so both marks make 3 and neither makes 0.
  c.settings.DownloadType = static_cast<uint8_t>((c.form.UsbBinChk.checked ? 2 : 0) +
                                                 (c.form.SataBinChk.checked ? 1 : 0));
}
void ShowDownloadType(FormContext& c) {
  c.form.UsbBinChk.visible = false;  // its check mark stays as it is
  c.form.SataBinChk.checked = (c.settings.DownloadType & 1u) != 0;
}

void ShowEncryption(FormContext& c) {
  if (c.settings.EncryptionEnable == 0) return;  // nothing here hides the group again
  c.form.GroupBox7.visible = true;
  c.form.BnKeyFile.visible = true;
  c.form.LeEncryption.visible = true;
}

// Packs each list item into one word: a first letter for the mark, "Z" on or "X" off, then up to 4
// characters of the caption. A marked "1234" becomes "Z1234". ShowIdentify undoes this, so both
// must keep to the same layout.
void TakeIdentify(FormContext& c) {
  if (c.settings.EnCustomizeIdentify == 0) return;
  const auto& items = c.form.IdentifyListView.items;
  // The smaller of both lengths is the bound: words beyond the end of the list keep their values,
  // and items beyond the words are ignored.
  for (size_t w = 0; w < std::min(items.size(), kIdentifyWords); ++w)
    c.identify[w] = (items[w].checked ? "Z" : "X") + items[w].caption.substr(0, 4);
}
void ShowIdentify(FormContext& c) {
  if (c.settings.EnCustomizeIdentify == 0) return;
  IdentifyListState& list = c.form.IdentifyListView;
  list.visible = true;
  list.items.clear();
  for (size_t w = 0; w < kIdentifyWords; ++w) {
    const std::string& entry = c.identify[w];
    char number[8];
    // Pads to three digits, so word 7 is numbered "007".
    std::snprintf(number, sizeof number, "%3.3u", static_cast<unsigned>(w));
    // The size test is needed because substr(1) throws on an empty string. An empty word is shown
    // as an unmarked item without a caption, which TakeIdentify would store as "X".
    list.items.push_back({entry.size() > 1 ? entry.substr(1, 4) : std::string(), number,
                          !entry.empty() && entry[0] == 'Z'});
  }
}

// The form's count is a signed int that is used to index the vendor arrays; the clamp turns a
// negative one into 0 and stops a large one at kMaxFlashVendors.
size_t VendorCount(const FormContext& c) {
  return static_cast<size_t>(std::clamp(c.form.FlashVendorCount, 0, int(kMaxFlashVendors)));
}

void TakeFlashPart(FormContext& c) {
  const ComboState& vendors = c.form.FlashVendorCmbx;
  const ComboState& parts = c.form.FlashCodeCmBx;
  if (!Selected(vendors) || !Selected(parts)) return;
  const auto v = static_cast<size_t>(vendors.index);
  if (v >= VendorCount(c)) return;
  // Despite its name, the array is used as the first part-table row of each vendor. With starts 0,
  // 10 and 25, vendor 1 and part 3 give row 10 + 3 = 13.
  const auto& first = c.flash_list.FlashVendorPartCount;
  const size_t row = first[v] + static_cast<size_t>(parts.index);
  // A part index beyond the vendor's own rows would name a part of the next vendor, so the next
  // vendor's start is the limit. This reads one entry past the last vendor's. On a failed test
  // FlashUniName stays as it is.
  if (row >= first[v + 1] || row >= kMaxFlashParts) return;
  c.settings.FlashUniName =
      Cut(c.flash_list.FlashPartTable[row].UniName, S::TextSize::FlashUniName);
}
void ShowFlashPart(FormContext& c) {
  ComboState& vendors = c.form.FlashVendorCmbx;
  const size_t count = VendorCount(c);
  // The vendor items are refilled on each call, and this has to come before Select, which accepts
  // an index only when the item exists.
  vendors.items.assign(c.flash_list.FlashVendorName.begin(),
                       c.flash_list.FlashVendorName.begin() + static_cast<std::ptrdiff_t>(count));
  const int n =
      FindFlashByName(c.flash_list.FlashPartTable, kMaxFlashParts, c.settings.FlashUniName);
  // The vendor before the first one whose first row lies above n; the last vendor when none does.
  int vendor = static_cast<int>(count) - 1;
  // With starts 0, 10 and 25 and n = 13, the first start above n is 25 at v = 2, so the vendor is
  // 1. An n of -1 becomes the largest uint32_t in the cast, no start lies above it and the last
  // vendor stays.
  for (size_t v = 0; v < count; ++v) {
    if (c.flash_list.FlashVendorPartCount[v] > static_cast<uint32_t>(n)) {
      vendor = static_cast<int>(v) - 1;
      break;
    }
  }
  Select(vendors, vendor);
  // Runs after the vendor is selected and before the part is: Select checks the part index against
  // the items the part box holds at that moment. The callback may be unset.
  if (c.update_flash_list) c.update_flash_list();
  // The part's item index is its row less the vendor's first row: 13 - 10 = 3. A negative
  // difference selects nothing.
  if (Selected(vendors))
    Select(c.form.FlashCodeCmBx,
           int64_t{n} - c.flash_list.FlashVendorPartCount[static_cast<size_t>(vendors.index)]);
  else
    c.form.FlashCodeCmBx.index = -1;
}

// A channel or bank count from its choice; a count the choices lack stays as it is.
void TakeChoice(const ComboState& box, std::span<const int32_t> choices, uint8_t& member) {
  // The item index is used as an index into `choices`, so the box must have been filled from the
  // same list in the same order.
  if (!Selected(box) || static_cast<size_t>(box.index) >= choices.size()) return;
  member = static_cast<uint8_t>(choices[static_cast<size_t>(box.index)]);
}
void ShowChoice(ComboState& box, std::span<const int32_t> choices, uint8_t member) {
  const auto found = std::ranges::find(choices, int32_t{member});
  // A count outside the choices is put into the box as plain text with no selection. With choices
  // 1, 2, 4 and a setting of 3, the box reads "3", and TakeChoice then leaves the 3 alone.
  if (found == choices.end()) {
    box.index = -1;
    box.text = std::to_string(member);
    return;
  }
  Select(box, found - choices.begin());
  // Removes the text that an earlier count outside the choices may have left.
  box.text.clear();
}
void TakeChannel(FormContext& c) {
  TakeChoice(c.form.FlashChanCmBx, c.channel_choices, c.settings.Channel);
}
void ShowChannel(FormContext& c) {
  ShowChoice(c.form.FlashChanCmBx, c.channel_choices, c.settings.Channel);
}
void TakeBank(FormContext& c) {
  TakeChoice(c.form.FlashBankCmBx, c.bank_choices, c.settings.Bank);
}
void ShowBank(FormContext& c) {
  ShowChoice(c.form.FlashBankCmBx, c.bank_choices, c.settings.Bank);
}

void TakeDrvCurrent(FormContext& c) {
  const ComboState& box = c.form.DrvCurrentCmBx;
  if (Selected(box) && box.index <= 7) c.settings.DrvCurrent = static_cast<uint8_t>(box.index);
}
void ShowDrvCurrent(FormContext& c) {
  ComboState& box = c.form.DrvCurrentCmBx;
  // A code above 7 has no item of its own and is shown as item 0.
  Select(box, c.settings.DrvCurrent <= 7 ? c.settings.DrvCurrent : 0);
  if (!Selected(box)) {
    // Reached when the box has no item for the code, for instance before it is filled; the setting
    // then goes to 0 as well.
    Select(box, 0);
    c.settings.DrvCurrent = 0;
  }
}

void TakeCapacity(FormContext& c) {
  // The setting holds the item's index, not a size: 0 is "Don't Care", and from 1 on index i
  // stands for 2 to the power i, so 3 is "8 G" and 10 is "1024 G".
  if (Selected(c.form.CapacityCmBx))
    c.settings.Capacity = static_cast<uint8_t>(c.form.CapacityCmBx.index);
}
void ShowCapacity(FormContext& c) {
  Select(c.form.CapacityCmBx, c.settings.Capacity);
}

// The pre-format radio group, in the order its members are shown.
struct PreformatButton {
  RadioState F::*button;
  uint8_t S::*member;
};
// The order carries meaning: ShowPreformat lets a later row win over an earlier one.
constexpr PreformatButton kPreformatGroup[] = {
    {&F::LaterChk, &S::EnLaterBad},
    {&F::EarlyChk, &S::EnEarlyBad},
    {&F::EraseChk, &S::EnEraseReBuildBad},
    {&F::InheritChk, &S::EnCheckRDT},
};
void TakePreformat(FormContext& c) {
  // All four members are written each time, so a choice left from before is cleared to 0.
  for (const auto& b : kPreformatGroup) c.settings.*b.member = (c.form.*b.button).checked ? 1 : 0;
}
void ShowPreformat(FormContext& c) {
  // Checking a button clears the others: the last non-zero member wins.
  const PreformatButton* selected = nullptr;
  // With EnLaterBad and EnEraseReBuildBad both 1, EraseChk is selected and LaterChk cleared. With
  // all four at 0 the pointer stays null and no button is on.
  for (const auto& b : kPreformatGroup)
    if (c.settings.*b.member != 0) selected = &b;
  // This compares addresses of table elements, so both loops must go by reference; a copy would
  // not match.
  for (const auto& b : kPreformatGroup) (c.form.*b.button).checked = &b == selected;
}

void ShowBatchMode(FormContext& c) {
  // The switch lives in the shared options and not in the settings record, so a ShownWhen row
  // cannot express it.
  const bool on = c.options.EnBatchMode.load() != 0;
  c.form.TabSheet23.visible = on;
  c.form.PanelBatchMode.visible = on;
}
void TakeIgnoreError(FormContext& c) {
  const RadioGroupState& group = c.form.RadioGroupIgnoreError;
  // With nothing selected in the group, or an index beyond 1, the option keeps its value.
  if (group.index == 0 || group.index == 1)
    c.options.BatchStopOnError.store(static_cast<uint8_t>(group.index));
}

// Settings rows in the order SetFormParameter shows them (CapacityCmBx before FlashChanCmBx).
// GetFormParameter takes them in the same order; of the order only that of the number edits is
// visible in the outcome (a refused number stops the taking there).
const std::vector<ControlRow>& ControlTable() {
  // Built on the first call and shared from then on. The rows hold no form or settings, so callers
  // with different contexts can use the same table.
  static const std::vector<ControlRow> rows = {
      CustomRow(TakeCheckIds, ShowCheckIds),
      CustomRow(TakeDownloadType, ShowDownloadType),
      ComboRow(&F::FmtTypeComboBox, &S::DiskFormat),
      ShownWhenRow(&F::FormatGroupBox, TestItem{14}),
      TextRow(&F::VolumeLabeledEdit, &S::DiskLabel, S::TextSize::DiskLabel),
      CheckRow(&F::CopyImageCheckBox, TestItem{15}),
      TextRow(&F::ImagePathEdit, &S::CopyImagePath, S::TextSize::CopyImagePath),
      ShownWhenRow(&F::GenImageBn, &S::EnGenImage),
      NumberRow(&F::CheckMaxTemperatureValue, &S::CheckMaxTemperatureValue),
      NumberRow(&F::MaxLBAValue, &S::SetMaxLBAValue),
      TextRow(&F::ModelNumEdit, &S::ModelNum, S::TextSize::ModelNum),
      TextRow(&F::FirmwareVerEdit, &S::FirmwareVer, S::TextSize::FirmwareVer),
      TextRow(&F::SerialNumEdit, &S::SerialNum, S::TextSize::SerialNum),
      CheckRow(&F::SNIncChk, &S::SNAutoInc),
      RadioRow(&F::SNDecimal, &F::SNHexadecimal, &S::SNDecimal),
      [] {
        // The row is made in a small lambda because SpinRow has no argument for the flag; the two
        // other lambdas in this table set their flags the same way.
        ControlRow r = SpinRow(&F::SNLengthSpin, &S::SNLength);
        r.spin_value = true;
        return r;
      }(),
      TextRow(&F::VendorIDEdit, &S::VendorID, S::TextSize::VendorID, kShown),
      TextRow(&F::ProductIDEdit, &S::ProductID, S::TextSize::ProductID, kShown),
      TextRow(&F::VendorNameEdit, &S::VendorName, S::TextSize::VendorName),
      TextRow(&F::ProductNameEdit, &S::ProductName, S::TextSize::ProductName),
      TextRow(&F::ManufStrEdit, &S::ManufStr, S::TextSize::ManufStr),
      TextRow(&F::ProdStrEdit, &S::ProdStr, S::TextSize::ProdStr),
      TextRow(&F::LeEncryption, &S::EncryptionString, S::TextSize::EncryptionString),
      CustomRow(nullptr, ShowEncryption),
      TextRow(&F::OUILEdit, &S::OUI, S::TextSize::OUI),
      TextRow(&F::UIDLEdit, &S::UID, S::TextSize::UID),
      CheckRow(&F::UIDIncChk, &S::UIDAutoInc),
      RadioRow(&F::UIDDecimal, &F::UIDHexadecimal, &S::UIDDecimal),
      CustomRow(TakeIdentify, ShowIdentify),
      CustomRow(TakeFlashPart, ShowFlashPart),
      CustomRow(TakeCapacity, ShowCapacity),
      CustomRow(TakeChannel, ShowChannel),
      CustomRow(TakeBank, ShowBank),
      CustomRow(TakeDrvCurrent, ShowDrvCurrent),
      NumberRow(&F::DefBlkRatioEdit, &S::DefPercentage, kShown),
      NumberRow(&F::ResBlkRatioEdit, &S::ResPercentage, kShown),
      NumberRow(&F::Bch16RdErrThldEdit, &S::Bch16ReadErrorThreshold),
      NumberRow(&F::Bch24RdErrThldEdit, &S::Bch24ReadErrorThreshold),
      NumberRow(&F::Bch40RdErrThldEdit, &S::Bch40ReadErrorThreshold),
      NumberRow(&F::Bch16EccErrCpyThldEdit, &S::Bch16EccErrorCopyThreshold),
      NumberRow(&F::Bch24EccErrCpyThldEdit, &S::Bch24EccErrorCopyThreshold),
      NumberRow(&F::Bch40EccErrCpyThldEdit, &S::Bch40EccErrorCopyThreshold),
      [] {
        ControlRow r = NumberRow(&F::WearLevFreqEdit, &S::WearLevelFrequency);
        r.skip_when_empty = true;
        return r;
      }(),
      CheckRow(&F::SMARTChk, &S::EnSMART, kShown),
      CheckRow(&F::SecurityChk, &S::EnSecurity, kShown),
      CheckRow(&F::SlumberChk, &S::EnSlumber, kShown),
      CheckRow(&F::InterleaveChk, &S::EnInterleave, kShown),
      CheckRow(&F::ScrambleChk, &S::EnScramble),
      CheckRow(&F::RemapChk, &S::RemapEnable),
      CheckRow(&F::ParalMemChk, &S::EnParalMem, kShown),
      CheckRow(&F::SecurityEraseChk, &S::EnSecurityErase, kShown),
      CheckRow(&F::OneDramChk, &S::OneDram),
      [] {
        ControlRow r = CheckRow(&F::SkipEraseGoodChkBox, &S::EnSkipEraseGood, kShown);
        r.shown_also_visible = true;
        return r;
      }(),
      CustomRow(TakePreformat, ShowPreformat),
      CheckRow(&F::KeepPreviousEraseCountChk, &S::EnKeepEraseCount),
      TextRow(&F::TableInEdit, &S::TableIn, S::TextSize::TablePath),
      TextRow(&F::TableOutEdit, &S::TableOut, S::TextSize::TablePath),
      TextRow(&F::LaterTableInEdit, &S::LaterTableIn, S::TextSize::TablePath),
      TextRow(&F::LaterTableOutEdit, &S::LaterTableOut, S::TextSize::TablePath),
      ShownWhenRow(&F::TabSheet5, &S::EnableGetPutTable),
      CustomRow(nullptr, ShowBatchMode),
      CustomRow(TakeIgnoreError, nullptr),
      SpinRow(&F::RWTestPercentageValue, &S::RWTestPercentageValue),
      NumberRow(&F::LBA_Capacity, &S::LBACapacity),
      SpinRow(&F::RWTestPercentageCycle, &S::RWTestPercentageCycle),
      SpinRow(&F::WTestFullCycle, &S::WTestFullCycle),
      SpinRow(&F::RWTestFullCycle, &S::RWTestFullCycle),
      NumberRow(&F::IDEMACapacityEdit, &S::IDEMACapacity),
      RadioRow(&F::SnCheckPatternRB, &F::SnCheckBarcodeRB, &S::SnCheckPattern),
      TextRow(&F::SnCheckValueLd, &S::SnCheckValue, S::TextSize::SnCheckValue),
      TextRow(&F::SnCheckMaskLd, &S::SnCheckMask, S::TextSize::SnCheckMask),
  };
  return rows;
}

// Returns a reference into the form: Show writes through it, while Take and CheckFormParameter
// read from it. The row must have a spin or an edit.
std::string& TextOf(FormState& form, const ControlRow& row) {
  return row.spin != nullptr ? (form.*row.spin).text : (form.*row.edit).text;
}

void Take(FormContext& c, const ControlRow& row) {
  if ((row.direction & kTaken) == 0) return;
  FormState& f = c.form;
  switch (row.kind) {
    case Kind::Text:
      c.settings.*std::get<std::string S::*>(row.member) = Cut((f.*row.edit).text, row.width);
      break;
    case Kind::Number: {
      const std::string& text = TextOf(f, row);
      // An empty text goes no further here, so the member keeps its value and the parser does not
      // see the text.
      if (row.skip_when_empty && text.empty()) break;
      StoreNumberText(c.settings, row.member, text);
      if (row.spin_value) {
        const SpinState& spin = f.*row.spin;
        const uint64_t value = Fetch(c.settings, row.member);
        // With limits 1 and 20, a text of 50 is stored as 50 and then replaced by 20. std::clamp
        // needs the minimum to be no larger than the maximum.
        Store(c.settings, row.member,
              std::clamp<int64_t>(static_cast<int64_t>(value), spin.minimum, spin.maximum));
      }
      break;
    }
    case Kind::Check:
      Store(c.settings, row.member, (f.*row.check).checked ? 1 : 0);
      break;
    case Kind::RadioPair:
      // Reading the first button is enough, as the pair shares one member: 0 stands for the
      // second.
      Store(c.settings, row.member, (f.*row.radio).checked ? 1 : 0);
      break;
    case Kind::Combo:
      // Without a selection the setting keeps its value, so a value the box could not show
      // survives being taken.
      if (Selected(f.*row.combo))
        Store(c.settings, row.member, static_cast<uint64_t>((f.*row.combo).index));
      break;
    case Kind::ShownWhen:
      break;
    case Kind::Custom:
      row.take(c);
      break;
  }
}

void Show(FormContext& c, const ControlRow& row) {
  if ((row.direction & kShown) == 0) return;
  FormState& f = c.form;
  // Text and Custom rows get 0 here and do not use it.
  const uint64_t value = Fetch(c.settings, row.member);
  switch (row.kind) {
    case Kind::Text:
      (f.*row.edit).text = c.settings.*std::get<std::string S::*>(row.member);
      break;
    case Kind::Number:
      TextOf(f, row) = std::to_string(value);
      break;
    case Kind::Check:
      (f.*row.check).checked = value != 0;
      if (row.shown_also_visible) (f.*row.check).visible = value != 0;
      break;
    case Kind::RadioPair:
      SelectRadio(f.*row.radio, f.*row.other, value != 0);
      break;
    case Kind::Combo:
      Select(f.*row.combo, static_cast<int64_t>(value));
      break;
    case Kind::ShownWhen:
      (f.*row.label).visible = value != 0;
      break;
    case Kind::Custom:
      row.show(c);
      break;
  }
}

// The identity edits' limits (the change handler every one of them shares).
struct StringLimit {
  EditState F::*edit;
  size_t limit;
};
// These edits are cut after they have been shown. The cut changes the edit alone; the setting
// follows at the next GetFormParameter.
constexpr StringLimit kStringLimits[] = {
    {&F::ModelNumEdit, 40}, {&F::FirmwareVerEdit, 8}, {&F::SerialNumEdit, 20},
    {&F::ManufStrEdit, 16}, {&F::VendorNameEdit, 16}, {&F::ProdStrEdit, 24},
};

// The change handlers an edit runs when SetFormParameter writes it.
void RunEditChanges(FormContext& c) {
  for (const auto& s : kStringLimits) StringEditChange(c.form.*s.edit, s.limit);
  VendorIDEditChange(c, UsbIdTag::Vendor);
  VendorIDEditChange(c, UsbIdTag::Product);
  // This handler looks at the format box and the volume label together, so it has to run after the
  // table has shown both.
  FFsFmtChange(c);
}

// ReadConsoleControls passes the active page's caption on as ActivePage, so a changed caption
// changes that value too.
constexpr std::string_view kSettingsPages[] = {"Test Items",
                                               "Flash Setting",
                                               "Dram Setting",
                                               "Device Setting",
                                               "F/W Setting",
                                               "Identify Setting",
                                               "RD",
                                               "RDT F/W Setting",
                                               "Batch Mode",
                                               "ATE",
                                               "RDT LED Feature Setting"};
constexpr std::string_view kTestItemPages[] = {
    "OP_Download",         "OP_Format",           "OP_CopyImage",
    "OP_PFormat",          "OP_FlashModule",      "OP_CheckIDEMACapacity",
    "OP_RWTestPercentage", "OP_CheckTemperature", "OP_CheckLBACapacity",
    "OP_SetMaxLBA",        "OP_DownloadRDT",      "OP_WTestFull",
    "OP_CheckSN",          "OP_RWTestFull"};

std::vector<PageState> Pages(std::span<const std::string_view> captions) {
  std::vector<PageState> pages;
  for (const auto caption : captions) pages.push_back({std::string(caption), true, true});
  return pages;
}

}  // namespace

// The choices are views cut to the part in use, so `global` has to outlive the context, as do the
// form and the station. Calling first() with more than the span holds is undefined behaviour,
// hence the min on both counts.
FormContext MakeFormContext(FormState& form, Station& station, const APGlobalRecord& global,
                            UiPort* ui) {
  return FormContext{
      form,
      station.SettingBlock,
      station.IdentifyOverride,
      station.DeviceOptions,
      station.FlashList,
      global.ChannelChoices.first(
          std::min<size_t>(global.ChannelChoiceCount, global.ChannelChoices.size())),
      global.BankChoices.first(std::min<size_t>(global.BankChoiceCount, global.BankChoices.size())),
      ui,
      {},
      {}};
}

std::span<const std::string_view> SettingsPageCaptions() {
  return kSettingsPages;
}
std::span<const std::string_view> TestItemPageCaptions() {
  return kTestItemPages;
}

// "Don't Care" takes index 0, so item n is number n and ConnectDevNum can serve as the index
// directly. With four numbers listed, 4 is selected and 5 leaves nothing selected.
void FillConnectionChoices(FormState& form, uint32_t hub_ports, uint8_t connect_dev_num) {
  ComboState& box = form.ConnectionChkCmbox;
  box.items = {"Don't Care"};
  for (uint32_t n = 1; n <= std::min<uint32_t>(hub_ports, kPortCount); ++n)
    box.items.push_back(std::to_string(n));
  Select(box, connect_dev_num);
}

// The channel and bank lists must be the ones in the FormContext, because taking a choice looks
// its number up there by item index.
void FillFormChoices(FormState& form, std::span<const int32_t> channel_choices,
                     std::span<const int32_t> bank_choices, uint32_t hub_ports) {
  form.FlashChanCmBx.items.clear();
  for (const int32_t n : channel_choices) form.FlashChanCmBx.items.push_back(std::to_string(n));
  form.FlashBankCmBx.items.clear();
  for (const int32_t n : bank_choices) form.FlashBankCmBx.items.push_back(std::to_string(n));
  form.DrvCurrentCmBx.items.clear();
  // Code 0 reads " 2 mA" and code 7 reads " 16 mA" (2 x 7 + 2). The item index is the code itself.
  for (int code = 0; code <= 7; ++code)
    form.DrvCurrentCmBx.items.push_back(" " + std::to_string(2 * code + 2) + " mA");
  form.FmtTypeComboBox.items = {"FAT32"};
  form.CapacityCmBx.items = {"Don't Care", "2 G",   "4 G",   "8 G",   "16 G",  "32 G",
                             "64 G",       "128 G", "256 G", "512 G", "1024 G"};
  // Starts at "Don't Care"; SetFormParameter selects the stored number later.
  FillConnectionChoices(form, hub_ports, 0);
  form.PageControl1 = Pages(kSettingsPages);
  form.PageControl2 = Pages(kTestItemPages);
}

// A refused number text leaves this function at its row: the rows before it are stored, while the
// rows after it and the window values at the end are not.
void GetFormParameter(FormContext& ctx) {
  ConnectionChkCmboxChange(ctx);
  if (ctx.check_list_click) ctx.check_list_click();
  for (const ControlRow& row : ControlTable()) Take(ctx, row);
  // Window values for the workers.
  const auto& entries = ctx.form.FunCheckListBox.entries;
  const auto checked = std::ranges::count_if(entries, [](const auto& e) { return e.checked; });
  // The count is limited before it is narrowed to 8 bits: 40 marked items give 32.
  ctx.settings.CheckedItemCount = static_cast<uint8_t>(std::min<std::ptrdiff_t>(checked, 32));
  ctx.settings.CloseAfterRebuild = ctx.form.RebuildCloseChk.checked ? 1 : 0;
  ctx.settings.RepairUsedModule = ctx.form.RepairUsedChkBox.checked ? 1 : 0;
}

// Runs the same parser on the same texts as GetFormParameter and leaves the same way on a refusal,
// but stores into a copy. If it returns, those texts will be accepted there as long as they are
// not edited in between.
void CheckFormParameter(const FormContext& ctx) {
  SettingBlockRecord scratch = ctx.settings;
  for (const ControlRow& row : ControlTable()) {
    // Shown-only numbers are skipped because GetFormParameter does not parse them either. The spin
    // limits are left out too, as they adjust a number and refuse none.
    if (row.kind != Kind::Number || (row.direction & kTaken) == 0) continue;
    const std::string& text = TextOf(ctx.form, row);
    if (row.skip_when_empty && text.empty()) continue;
    StoreNumberText(scratch, row.member, text);
  }
}

void ReadConsoleControls(const FormState& form, bool batchMode, ConsoleControls& controls) {
  // The repeat count first: a refused one leaves every value as it was.
  if (batchMode) controls.RepeatTimes = ParseStrictInt<uint32_t>(form.LabeledEditRepeatTimes.text);
  // The list is filled by appending, so it has to start empty. It receives the texts of unmarked
  // entries as well as marked ones.
  controls.TestItemList.clear();
  for (const auto& entry : form.FunCheckListBox.entries)
    controls.TestItemList.push_back(entry.text);
  controls.SataBinChk = form.SataBinChk.checked;
  controls.UsbBinChk = form.UsbBinChk.checked;
  // The sign is tested before the cast, since -1 as size_t would be huge. No active page, or one
  // past the end, gives an empty caption.
  controls.ActivePage =
      form.ActivePage >= 0 && static_cast<size_t>(form.ActivePage) < form.PageControl1.size()
          ? form.PageControl1[static_cast<size_t>(form.ActivePage)].caption
          : std::string();
  controls.ClaimNewChk = form.ClaimNewChk.checked;
  controls.GetDefTabChk = form.GetDefTabChk.checked;
  controls.PutDefTabChk = form.PutDefTabChk.checked;
  controls.GetLaterTabChk = form.GetLaterTabChk.checked;
  controls.PutLaterTabChk = form.PutLaterTabChk.checked;
  controls.TableInEdit = form.TableInEdit.text;
  controls.TableOutEdit = form.TableOutEdit.text;
  controls.LaterTableInEdit = form.LaterTableInEdit.text;
  controls.LaterTableOutEdit = form.LaterTableOutEdit.text;
}

// The choice boxes must be filled beforehand: an empty box selects nothing, and ShowDrvCurrent
// would then also set the drive current setting to 0. ConnectionChkCmbox has no table row; it is
// shown here and taken by ConnectionChkCmboxChange.
void SetFormParameter(FormContext& ctx) {
  ShowProductModel(ctx);
  Select(ctx.form.ConnectionChkCmbox, ctx.settings.ConnectDevNum);
  HideUpdateFirmware(ctx);
  ShowTestItemList(ctx);
  for (const ControlRow& row : ControlTable()) Show(ctx, row);
  RunEditChanges(ctx);
}

namespace {
constexpr char32_t kEnter = U'\r';
constexpr char32_t kBackspace = U'\b';
bool IsDigit(char32_t k) {
  return k >= U'0' && k <= U'9';
}
// Enter, Backspace and `pass` keys pass; any other printable key is dropped; other control
// keys pass.
template <class Pass>
std::optional<char32_t> Filter(char32_t key, Pass pass) {
  if (key == kEnter || key == kBackspace) return key;
  // `pass` returns the key to use, not a yes or no, so it can also rewrite it.
  if (const auto k = pass(key)) return k;
  // Keys below the space, such as Ctrl+C with code 3, fall through and are kept.
  if (key >= U' ') return std::nullopt;
  return key;
}
std::optional<char32_t> HexKey(char32_t k) {
  if (IsDigit(k) || (k >= U'A' && k <= U'F')) return k;
  // Lower-case digits are turned into upper case: 'c' is 2 above 'a' and becomes 'C'.
  if (k >= U'a' && k <= U'f') return k - U'a' + U'A';
  return std::nullopt;
}
}  // namespace

std::optional<char32_t> StringAEditKeyPress(char32_t key) {
  return Filter(key, HexKey);
}

std::optional<char32_t> SerialNumEditKeyPress(uint8_t sn_decimal, char32_t key) {
  // The argument is the SNDecimal setting: 0 means hexadecimal, so A to F are let through as well.
  if (sn_decimal == 0) return StringAEditKeyPress(key);
  return Filter(key, [](char32_t k) { return IsDigit(k) ? std::optional(k) : std::nullopt; });
}

std::optional<char32_t> ModelNumEditKeyPress(char32_t key) {
  if (key == U'\\') return std::nullopt;
  return key;
}

// This is how the two id edits reach the settings: their table rows are shown only, so
// GetFormParameter does not copy them. The edit is shortened first, and the member is then taken
// from the shortened text.
void VendorIDEditChange(FormContext& ctx, UsbIdTag tag) {
  EditState& edit = tag == UsbIdTag::Vendor ? ctx.form.VendorIDEdit : ctx.form.ProductIDEdit;
  if (edit.text.size() > kUsbIdLength) edit.text.resize(kUsbIdLength);
  std::string& member = tag == UsbIdTag::Vendor ? ctx.settings.VendorID : ctx.settings.ProductID;
  member = Cut(edit.text, S::TextSize::VendorID);
}

void FFsFmtChange(FormContext& ctx) {
  EditState& label = ctx.form.VolumeLabeledEdit;
  // Index 0 is "FAT32"; with no selection the label is not limited. After a cut the length fits,
  // so a second call returns here and the message is not repeated.
  if (ctx.form.FmtTypeComboBox.index != 0 || label.text.size() <= kFat32LabelMax) return;
  label.text.resize(kFat32LabelMax);
  if (ctx.ui != nullptr) ctx.ui->Message(kFat32LabelText, "Message");
}

void ConnectionChkCmboxChange(FormContext& ctx) {
  if (Selected(ctx.form.ConnectionChkCmbox))
    ctx.settings.ConnectDevNum = static_cast<uint8_t>(ctx.form.ConnectionChkCmbox.index);
}

void RDPageClick(FormState& form) {
  // This changes whether the box can be clicked and leaves its mark alone; GetFormParameter reads
  // the mark even while the box is disabled.
  form.RebuildCloseChk.enabled = form.ClaimNewChk.checked;
}

// Returns true when the text was cut. The limit counts the string's chars, so a character encoded
// in several bytes uses up several of them.
bool StringEditChange(EditState& edit, size_t limit) {
  if (edit.text.size() <= limit) return false;
  edit.text.resize(limit);
  return true;
}

}  // namespace kx::console
