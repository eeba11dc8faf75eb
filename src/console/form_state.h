// What the main window's settings pages hold: every control's value, items, selection and
// visible/enabled flags, as plain data. The cores read and write it; the Qt views copy it to and
// from their widgets. Members are named after the controls (a view finds its widget by the same
// accessible name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kx::console {

// Flags every control has.
struct ControlFlags {
  bool visible = true;
  bool enabled = true;
};

struct CheckBoxState : ControlFlags {
  bool checked = false;
};

// A radio button; the buttons of one group are kept exclusive by the core.
struct RadioState : ControlFlags {
  bool checked = false;
};

struct EditState : ControlFlags {
  std::string text;
  size_t max_length = 0;  // 0: no limit
};

// A label, button, panel, group box or tab with a caption.
struct LabelState : ControlFlags {
  std::string caption;
};

// A spin box: the text as the operator left it, and its limits.
struct SpinState : ControlFlags {
  std::string text;
  int minimum = 0;
  int maximum = 100;
};

// A combo box. index -1: nothing chosen (also when the operator typed a text of their own).
struct ComboState : ControlFlags {
  std::vector<std::string> items;
  int index = -1;
  std::string text;  // what the box shows while nothing is chosen
  bool HasSelection() const { return index >= 0 && static_cast<size_t>(index) < items.size(); }
};

// A radio group with item captions; index -1: none selected.
struct RadioGroupState : ControlFlags {
  std::vector<std::string> items;
  int index = -1;
};

// A check list: entry texts with their check marks, and the selected entry (-1: none).
struct CheckListState : ControlFlags {
  struct Entry {
    std::string text;
    bool checked = false;
  };
  std::vector<Entry> entries;
  int selected = -1;
};

// The identity override list: one row per IDENTIFY word.
struct IdentifyListState : ControlFlags {
  struct Item {
    std::string caption;   // up to four hexadecimal characters
    std::string word_no;   // "Word No" column, "%3.3d"
    bool checked = false;  // the override is used
  };
  std::vector<Item> items;
};

// A multi-line text.
struct MemoState : ControlFlags {
  std::vector<std::string> lines;
};

// A page of a page control.
struct PageState {
  std::string caption;
  bool tab_visible = true;
  bool enabled = true;
};

// What a file dialog keeps between uses.
struct FileDialogState {
  std::string initial_dir;
  std::string default_ext;
  std::string filter;
  std::string file_name;
};

// Initial states of the controls that do not start plain (visible, enabled, empty).
template <class T>
T WithFlags(T control, bool visible, bool enabled) {
  control.visible = visible;
  control.enabled = enabled;
  return control;
}
template <class T>
T Hidden() {
  return WithFlags(T{}, false, true);
}
inline CheckBoxState MakeCheck(bool checked, bool visible = true, bool enabled = true) {
  CheckBoxState c;
  c.checked = checked;
  return WithFlags(c, visible, enabled);
}
inline LabelState MakeLabel(std::string caption, bool visible = true, bool enabled = true) {
  LabelState l;
  l.caption = std::move(caption);
  return WithFlags(l, visible, enabled);
}
inline EditState MakeEdit(size_t max_length, bool visible = true, bool enabled = true) {
  EditState e;
  e.max_length = max_length;
  return WithFlags(e, visible, enabled);
}
inline SpinState MakeSpin(int minimum, int maximum) {
  SpinState s;
  s.minimum = minimum;
  s.maximum = maximum;
  return s;
}
inline RadioGroupState MakeRadioGroup(std::vector<std::string> items, int index) {
  RadioGroupState g;
  g.items = std::move(items);
  g.index = index;
  return g;
}

struct FormState {
  // Window caption and application title.
  std::string Caption;
  std::string ApplicationTitle;

  // Status bar panels 0..2 (flash choice, firmware file names, program versions).
  std::vector<std::string> StatusBar1 = std::vector<std::string>(3);

  // Settings lock: pages enabled only while unlocked; SpeedButton8 down shows "locked".
  bool SettingsUnlocked = false;
  CheckBoxState SpeedButton8 = MakeCheck(true);

  // The settings page control (PageControl1) and the test items' sub pages (PageControl2).
  std::vector<PageState> PageControl1;
  int ActivePage = -1;  // the index of PageControl1's page shown (-1: not read yet)
  std::vector<PageState> PageControl2;

  // Settings file panel (Panel7).
  LabelState INILoadBtn = MakeLabel("Load INI");
  LabelState INISaveBtn = MakeLabel("Save INI");
  EditState INIFileEdit;
  LabelState CRC32Label;
  LabelState ProdModalPanel;
  EditState YieldEdit;

  // Test Items.
  ComboState ConnectionChkCmbox;
  CheckListState FunCheckListBox;

  // OP_FlashModule.
  CheckBoxState CheckID1, CheckID2, CheckID3, CheckID4, CheckID5;

  // OP_Download.
  CheckBoxState UsbBinChk;
  CheckBoxState SataBinChk;
  LabelState SATAGroupBox;
  LabelState USBGroupBox;
  RadioState SNDecimal;
  RadioState SNHexadecimal;
  SpinState SNLengthSpin = MakeSpin(1, 20);
  LabelState SerialNumLabel = MakeLabel("Serial Number (20) ");

  // OP_Format.
  ComboState FmtTypeComboBox;
  LabelState FormatGroupBox;
  EditState VolumeLabeledEdit;

  // OP_CopyImage.
  CheckBoxState CopyImageCheckBox;
  EditState ImagePathEdit;
  LabelState GenImageBn;

  // OP_CheckTemperature, OP_SetMaxLBA.
  EditState CheckMaxTemperatureValue;
  EditState MaxLBAValue;

  // OP_RWTestPercentage, OP_CheckLBACapacity, OP_WTestFull, OP_RWTestFull.
  SpinState RWTestPercentageValue = MakeSpin(1, 100);
  SpinState RWTestPercentageCycle = MakeSpin(1, 100);
  EditState LBA_Capacity;
  SpinState WTestFullCycle = MakeSpin(1, 100);
  SpinState RWTestFullCycle = MakeSpin(1, 100);

  // OP_CheckIDEMACapacity.
  EditState IDEMACapacityEdit = MakeEdit(3);

  // OP_CheckSN.
  RadioState SnCheckPatternRB;
  RadioState SnCheckBarcodeRB;
  EditState SnCheckValueLd = MakeEdit(20);
  EditState SnCheckMaskLd = MakeEdit(20);

  // OP_PFormat: one radio group of four buttons.
  CheckBoxState SkipEraseGoodChkBox;
  RadioState LaterChk;    // "Factory + New BB"
  RadioState EarlyChk;    // "Factory Default BB"
  RadioState EraseChk;    // "Erase Search"
  RadioState InheritChk;  // "Inherit BB + EC"
  CheckBoxState KeepPreviousEraseCountChk;

  // Device Setting.
  CheckBoxState UpdateFirmwareChk;
  EditState ModelNumEdit = MakeEdit(40);
  EditState FirmwareVerEdit = MakeEdit(8);
  EditState SerialNumEdit = MakeEdit(20);
  CheckBoxState SNIncChk;
  EditState VendorIDEdit;
  EditState ProductIDEdit;
  EditState VendorNameEdit = MakeEdit(8);
  EditState ProductNameEdit = MakeEdit(16);
  EditState ManufStrEdit = MakeEdit(16);
  EditState ProdStrEdit = MakeEdit(24);
  LabelState GroupBox7 = MakeLabel("Encryption", false, true);
  EditState LeEncryption = MakeEdit(24, false, true);  // masked
  LabelState BnKeyFile = MakeLabel("KeyFiles", false, true);

  // Identify Setting.
  EditState OUILEdit = MakeEdit(6);
  EditState UIDLEdit = MakeEdit(9);
  CheckBoxState UIDIncChk;
  RadioState UIDDecimal;
  RadioState UIDHexadecimal;
  IdentifyListState IdentifyListView = Hidden<IdentifyListState>();

  // Flash Setting.
  ComboState FlashVendorCmbx;
  ComboState FlashCodeCmBx;
  ComboState FlashChanCmBx;
  ComboState FlashBankCmBx;
  ComboState DrvCurrentCmBx;
  ComboState CapacityCmBx = Hidden<ComboState>();
  MemoState FlashDetailMemo;
  EditState CapacityEdit;
  EditState CapacityEdit2;
  EditState IDEMAEdit;
  EditState IDEMARatio;
  LabelState CalcIDEMAToRatioBn = MakeLabel("Set");
  LabelState RestoreReservedRatio = MakeLabel("Restore default value");

  // Dram Setting.
  LabelState DramGroupBox = MakeLabel("", false, true);

  // F/W Setting (Panel4, Panel5, Panel8 hold the engineering controls).
  LabelState Panel4 = MakeLabel("", true, false);
  LabelState Panel5 = MakeLabel("", true, false);
  LabelState Panel8 = MakeLabel("", true, false);
  EditState DefBlkRatioEdit;
  EditState ResBlkRatioEdit;
  EditState Bch16RdErrThldEdit, Bch24RdErrThldEdit, Bch40RdErrThldEdit;
  EditState Bch16EccErrCpyThldEdit, Bch24EccErrCpyThldEdit, Bch40EccErrCpyThldEdit;
  EditState WearLevFreqEdit = MakeEdit(0, false, true);
  CheckBoxState SMARTChk = MakeCheck(false, false, false);
  CheckBoxState SecurityChk = MakeCheck(false, false, false);
  CheckBoxState SlumberChk = MakeCheck(false, false, false);
  CheckBoxState InterleaveChk = MakeCheck(false, false, false);
  CheckBoxState ScrambleChk = MakeCheck(false, true, false);
  CheckBoxState RemapChk = MakeCheck(false, true, false);
  CheckBoxState ParalMemChk = MakeCheck(false, false, false);
  CheckBoxState SecurityEraseChk = MakeCheck(false, false, false);
  CheckBoxState OneDramChk = MakeCheck(false, true, false);
  bool EngineeringEditsActive = false;  // the engineering edits drawn as editable

  // RD page (TabSheet5).
  LabelState TabSheet5 = MakeLabel("RD", false, true);
  RadioState GetDefTabChk, PutDefTabChk, ClaimNewChk, GetLaterTabChk, PutLaterTabChk;
  CheckBoxState RebuildCloseChk;  // "Close AP after Rebuild "
  CheckBoxState RepairUsedChkBox = MakeCheck(false, false, true);
  EditState TableInEdit, TableOutEdit, LaterTableInEdit, LaterTableOutEdit;
  LabelState GetDefTabBtn = MakeLabel("Save To");
  LabelState PutDefTabBtn = MakeLabel("Put From");
  LabelState GetLaterTabBtn = MakeLabel("Save To");
  LabelState PutLaterTabBtn = MakeLabel("Put From");
  LabelState DecodeNameBn = MakeLabel("DecodeName", false, true);
  EditState DecodeNameEdit = MakeEdit(0, false, true);

  // Batch Mode page (TabSheet23).
  LabelState TabSheet23 = MakeLabel("Batch Mode", false, true);
  LabelState PanelBatchMode = MakeLabel("", false, true);
  RadioGroupState RadioGroupIgnoreError = MakeRadioGroup({"Enable", "Disable"}, 0);
  EditState LabeledEditRepeatTimes = [] {
    EditState e;
    e.text = "0";  // one round
    return e;
  }();

  // The window's file dialogs.
  FileDialogState OpenDialog1, SaveDialog1, OpenDialog2, SaveDialog2;

  // Window members beside the controls that the pages' handlers share.
  int FlashVendorCount = 0;  // vendors and parts of the loaded flash part list
  int FlashPartCount = 0;
  int ChosenPartIndex = 0;  // the part the flash auto-detection chose last, within its vendor
  // The loaded settings name a flash part the part list does not hold: why START refuses and
  // no save writes the settings (empty: they name one of its parts). The Flash page shows the
  // list's first part meanwhile; the operator's choice of a part (or a detected one), or the
  // next settings load, ends it.
  std::string UnlistedPartText;
  uint8_t HotKeyState = 0;  // 7 while the engineering mode is on
};

}  // namespace kx::console
