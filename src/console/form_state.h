// What the main window's settings pages hold: every control's value, items, selection and
// visible/enabled flags, as plain data. The cores read and write it; the Qt views copy it to and
// from their widgets. Members are named after the controls (a view finds its widget by the same
// accessible name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

struct FormState {
  // Window caption and application title.
  std::string Caption;
  std::string ApplicationTitle;

  // Status bar panels 0..2 (flash choice, firmware file names, program versions).
  std::vector<std::string> StatusBar1 = std::vector<std::string>(3);

  // Settings lock: pages enabled only while unlocked; SpeedButton8 down shows "locked".
  bool SettingsUnlocked = false;
  CheckBoxState SpeedButton8{{true, true}, true};

  // The settings page control (PageControl1) and the test items' sub pages (PageControl2).
  std::vector<PageState> PageControl1;
  std::vector<PageState> PageControl2;

  // Settings file panel (Panel7).
  LabelState INILoadBtn{{true, true}, "Load INI"};
  LabelState INISaveBtn{{true, true}, "Save INI"};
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
  SpinState SNLengthSpin{{true, true}, "", 1, 20};
  LabelState SerialNumLabel{{true, true}, "Serial Number (20) "};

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
  SpinState RWTestPercentageValue{{true, true}, "", 1, 100};
  SpinState RWTestPercentageCycle{{true, true}, "", 1, 100};
  EditState LBA_Capacity;
  SpinState WTestFullCycle{{true, true}, "", 1, 100};
  SpinState RWTestFullCycle{{true, true}, "", 1, 100};

  // OP_CheckIDEMACapacity.
  EditState IDEMACapacityEdit{{true, true}, "", 3};

  // OP_CheckSN.
  RadioState SnCheckPatternRB;
  RadioState SnCheckBarcodeRB;
  EditState SnCheckValueLd{{true, true}, "", 20};
  EditState SnCheckMaskLd{{true, true}, "", 20};

  // OP_PFormat: one radio group of four buttons.
  CheckBoxState SkipEraseGoodChkBox;
  RadioState LaterChk;    // "Factory + New BB"
  RadioState EarlyChk;    // "Factory Default BB"
  RadioState EraseChk;    // "Erase Search"
  RadioState InheritChk;  // "Inherit BB + EC"
  CheckBoxState KeepPreviousEraseCountChk;

  // Device Setting.
  CheckBoxState UpdateFirmwareChk;
  EditState ModelNumEdit{{true, true}, "", 40};
  EditState FirmwareVerEdit{{true, true}, "", 8};
  EditState SerialNumEdit{{true, true}, "", 20};
  CheckBoxState SNIncChk;
  EditState VendorIDEdit;
  EditState ProductIDEdit;
  EditState VendorNameEdit{{true, true}, "", 8};
  EditState ProductNameEdit{{true, true}, "", 16};
  EditState ManufStrEdit{{true, true}, "", 16};
  EditState ProdStrEdit{{true, true}, "", 24};
  LabelState GroupBox7{{false, true}, "Encryption"};
  EditState LeEncryption{{false, true}, "", 24};  // masked
  LabelState BnKeyFile{{false, true}, "KeyFiles"};

  // Identify Setting.
  EditState OUILEdit{{true, true}, "", 6};
  EditState UIDLEdit{{true, true}, "", 9};
  CheckBoxState UIDIncChk;
  RadioState UIDDecimal;
  RadioState UIDHexadecimal;
  IdentifyListState IdentifyListView{{false, true}, {}};

  // Flash Setting.
  ComboState FlashVendorCmbx;
  ComboState FlashCodeCmBx;
  ComboState FlashChanCmBx;
  ComboState FlashBankCmBx;
  ComboState DrvCurrentCmBx;
  ComboState CapacityCmBx{{false, true}, {}, -1};
  MemoState FlashDetailMemo;
  EditState CapacityEdit;
  EditState CapacityEdit2;
  EditState IDEMAEdit;
  EditState IDEMARatio;
  LabelState CalcIDEMAToRatioBn{{true, true}, "Set"};
  LabelState RestoreReservedRatio{{true, true}, "Restore default value"};

  // Dram Setting.
  LabelState DramGroupBox{{false, true}, ""};

  // F/W Setting (Panel4, Panel5, Panel8 hold the engineering controls).
  LabelState Panel4{{true, false}, ""};
  LabelState Panel5{{true, false}, ""};
  LabelState Panel8{{true, false}, ""};
  EditState DefBlkRatioEdit;
  EditState ResBlkRatioEdit;
  EditState Bch16RdErrThldEdit, Bch24RdErrThldEdit, Bch40RdErrThldEdit;
  EditState Bch16EccErrCpyThldEdit, Bch24EccErrCpyThldEdit, Bch40EccErrCpyThldEdit;
  EditState WearLevFreqEdit{{false, true}, "", 0};
  CheckBoxState SMARTChk{{false, false}, false};
  CheckBoxState SecurityChk{{false, false}, false};
  CheckBoxState SlumberChk{{false, false}, false};
  CheckBoxState InterleaveChk{{false, false}, false};
  CheckBoxState ScrambleChk{{true, false}, false};
  CheckBoxState RemapChk{{true, false}, false};
  CheckBoxState ParalMemChk{{false, false}, false};
  CheckBoxState SecurityEraseChk{{false, false}, false};
  CheckBoxState OneDramChk{{true, false}, false};
  bool EngineeringEditsActive = false;  // the engineering edits drawn as editable

  // RD page (TabSheet5).
  LabelState TabSheet5{{false, true}, "RD"};
  RadioState GetDefTabChk, PutDefTabChk, ClaimNewChk, GetLaterTabChk, PutLaterTabChk;
  CheckBoxState RebuildCloseChk;  // "Close AP after Rebuild "
  CheckBoxState RepairUsedChkBox{{false, true}, false};
  EditState TableInEdit, TableOutEdit, LaterTableInEdit, LaterTableOutEdit;
  LabelState GetDefTabBtn{{true, true}, "Save To"};
  LabelState PutDefTabBtn{{true, true}, "Put From"};
  LabelState GetLaterTabBtn{{true, true}, "Save To"};
  LabelState PutLaterTabBtn{{true, true}, "Put From"};
  LabelState DecodeNameBn{{false, true}, "DecodeName"};
  EditState DecodeNameEdit{{false, true}, "", 0};

  // Batch Mode page (TabSheet23).
  LabelState TabSheet23{{false, true}, "Batch Mode"};
  LabelState PanelBatchMode{{false, true}, ""};
  RadioGroupState RadioGroupIgnoreError{{true, true}, {"Enable", "Disable"}, 0};

  // The window's file dialogs.
  FileDialogState OpenDialog1, SaveDialog1, OpenDialog2, SaveDialog2;

  // Window members beside the controls that the pages' handlers share.
  int FlashVendorCount = 0;  // vendors and parts of the loaded flash part list
  int FlashPartCount = 0;
  int ChosenPartIndex = 0;  // the part the flash auto-detection chose last, within its vendor
  uint8_t HotKeyState = 0;  // 7 while the engineering mode is on
};

}  // namespace kx::console
