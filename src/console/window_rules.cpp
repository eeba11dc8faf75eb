/*
 * Applies start-up input and operator choices to the shared run records, the station's settings
 * and the form state. Callers pass in the scan, the UiPort and the form, so the functions work on
 * records rather than widgets. Several of them update a setting first and then copy it to the form
 * or a file, which keeps the two in step.
 */
#include "console/window_rules.h"

#include <algorithm>

#include "console/form_parameters.h"
#include "console/settings_files.h"
#include "console/test_items.h"
#include "console/window_caption.h"
#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "run/run_records.h"

namespace kx::console {

uint32_t ScanPortsAtStart(const std::function<void()>& scan) {
  RunRecords& run = TheRunRecords();
  // Emptied before the scan so that no entry of an earlier walk survives; the port count is read
  // only afterwards.
  run.PortStatusTable = {};
  scan();
  return run.HubPortCount;
}

bool ApplyCommandLine(const std::vector<std::string>& args, CheckListState& list) {
  const CommandLineSwitches s =
      ParseCommandLine(JoinCommandLine(args), static_cast<int>(list.entries.size()));
  APGlobalRecord& g = TheRunRecords().APGlobal;
  // Switches only turn flags on; a missing switch leaves the flag's earlier value.
  if (s.autoExecute) g.AutoExecute = 1;
  if (s.autoExecuteQuit) g.AutoExecuteQuit = 1;
  if (s.captureAppImage) g.CaptureAppImage = 1;
  if (s.singleExecuteResult) g.SingleExecuteResult = 1;
  // Without item switches the list, the settings and the checked count all stay untouched.
  if (!s.clearInitFunc && s.initFunc.empty()) return s.autoExecute;
  std::vector<bool> checked;
  for (const CheckListState::Entry& entry : list.entries) checked.push_back(entry.checked);
  ApplyItemSwitches(s, checked);
  // Positions in checked match those in list.entries, so ApplyItemSwitches must not make the
  // vector longer than the list.
  for (size_t k = 0; k < checked.size(); ++k) list.entries[k].checked = checked[k];
  SettingBlockRecord& settings = TheStation().SettingBlock;
  TakeTestItemChecks(list, settings);
  // Counted after TakeTestItemChecks, because that call may also check "Download": "Preformat"
  // alone, listed before it, gives 2, not 1.
  const auto count = std::ranges::count_if(list.entries, [](const auto& e) { return e.checked; });
  // Capped at 32 before the narrowing, so a large count cannot wrap in the uint8_t.
  settings.CheckedItemCount = static_cast<uint8_t>(std::min<std::ptrdiff_t>(count, 32));
  return s.autoExecute;
}

void EnterMode(bool engineering, FormState& form, UiPort& ui, const std::function<void()>& take) {
  if (engineering) form.ProdModalPanel.caption = std::string(kGodModeCaption);
  ui.Message("Enter Special mode");
  RunRecords& run = TheRunRecords();
  // Declining leaves DefaultFwMode as it was and does not stop the mode from being entered.
  if (ui.WarningOkCancel(
          "Are you change the file name of system firmware to default file name.(SYS_S.bin)"))
    run.APGlobal.DefaultFwMode = 1;
  // Through the pages' state, so that the next copy onto the controls keeps them.
  if (take) take();
  // Changed after take has run, since that copies the controls into this state. With an empty
  // take, the state is changed as it stands.
  for (LabelState* panel : {&form.Panel4, &form.Panel5, &form.Panel8}) panel->enabled = true;
  for (CheckBoxState* check :
       {&form.SMARTChk, &form.SecurityChk, &form.SlumberChk, &form.InterleaveChk, &form.ScrambleChk,
        &form.RemapChk, &form.ParalMemChk, &form.SecurityEraseChk, &form.OneDramChk})
    check->enabled = true;
  form.EngineeringEditsActive = true;
  run.APGlobal.SpecialMode = 1;
  Station& station = TheStation();
  station.SettingBlock.EnableGetPutTable = 1;
  form.TabSheet5.visible = true;
  form.DecodeNameBn.visible = true;
  form.DecodeNameEdit.visible = true;
  station.DeviceOptions.DumpDebugFile = 1;
  // Both modes set everything above; only the engineering mode adds this flag, and the special
  // mode does not clear it.
  if (engineering) station.DeviceOptions.EnGodMode = 1;
}

bool ResetYieldCounters(const std::string& logDir) {
  SettingBlockRecord& s = TheStation().SettingBlock;
  // The counters in memory are zeroed first and stay 0 even when the file write fails and false is
  // returned.
  s.TotalTestCount = 0;
  s.NumberOfPass = 0;
  return WriteYieldCounters(logDir, 0, 0);
}

bool ApplyLockView(const LockView& view, FormState& form) {
  if (!view.changed) return false;
  for (PageState& page : form.PageControl1) page.enabled = view.pagesEnabled;
  form.INISaveBtn.enabled = view.saveEnabled;
  // buttonDown is optional: without a value the lock button keeps its state while the pages and
  // the save button still follow the view.
  if (view.buttonDown) form.SpeedButton8.checked = *view.buttonDown;
  return true;
}

bool AllPagesEnabled(const FormState& form) {
  // An empty page list also counts as all enabled.
  return std::all_of(form.PageControl1.begin(), form.PageControl1.end(),
                     [](const PageState& p) { return p.enabled; });
}

std::optional<int> ResetPortPlugInCounter(UiPort& ui, const PasswordCheck& check,
                                          const std::function<void()>& redraw) {
  RunRecords& run = TheRunRecords();
  return ResetPlugInCounter(ui, check, run.HubPortCount, run.APGlobal.PlugInCount, redraw);
}

void ChooseExpectedDrives(const FormState& form) {
  // The index itself is stored as the drive count, so index 4 means 4 drives; without a selection
  // the earlier count stays.
  if (form.ConnectionChkCmbox.HasSelection())
    TheStation().SettingBlock.ConnectDevNum = static_cast<uint8_t>(form.ConnectionChkCmbox.index);
}

void NoteLocalIp(const std::vector<std::string>& ipv4Addresses) {
  RunRecords& run = TheRunRecords();
  for (const std::string& address : ipv4Addresses) {
    // Each address replaces the one before, so the last remains; an empty list keeps the earlier
    // LocalIP.
    run.LocalIP = address;
    DebugPrint("######### - Local IP address is %s", run.LocalIP.c_str());
  }
}

void TakeTitleAnswer(const TitleCore& title, FormState& form) {
  SettingBlockRecord& s = TheStation().SettingBlock;
  const std::string& serial = title.TitleSerialNumber();
  // An empty answer keeps the settings' serial number. A longer one is cut to one character less
  // than the field's TextSize.
  if (!serial.empty()) s.SerialNum = serial.substr(0, SettingBlockRecord::TextSize::SerialNum - 1);
  s.SNAutoInc = title.TitleAutoIncrease() != 0 ? 1 : 0;
  // Filled from the settings, not the answer, so the edit shows the number as cut or kept.
  form.SerialNumEdit.text = s.SerialNum;
  form.SNIncChk.checked = s.SNAutoInc != 0;
}

bool TakeWorkOrderAnswer(const WorkOrderCore& answer) {
  APGlobalRecord& g = TheRunRecords().APGlobal;
  // Both strings are stored even when the window was not answered; only the return value tells the
  // caller.
  g.WorkerID = answer.WorkorderWorkerId();
  g.KeyNumber = answer.WorkorderKeyNumber();
  return answer.Answered();
}

PortWindow HelpWindowFor(int port) {
  const RunRecords& run = TheRunRecords();
  // Tested before port is used as an index, so -1 or kPortCount gives None.
  if (port < 0 || port >= kPortCount) return PortWindow::None;
  const PortRecord& record = run.PortStatusTable[static_cast<size_t>(port)];
  // These tests come before the error code: an unsupported port opens no window even with an error
  // recorded, and neither does any port while no drive is connected.
  if (run.ConnectedDrives == 0 || record.Supported != 1) return PortWindow::None;
  return record.ErrorCode != 0 ? PortWindow::Error : PortWindow::Detail;
}

}  // namespace kx::console
