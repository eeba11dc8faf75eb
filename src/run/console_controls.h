// The window's values that START and the round read beside the settings block: the test-item
// list, the batch repeat count, the firmware choice and the RD page's table operation. The window
// fills them from its controls whenever START or the round takes the controls
// (StationEvents::ReadControls); the headless rig, which has no window, sets them itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

struct ConsoleControls {
  std::vector<std::string> TestItemList;  // FunCheckListBox's entries (all 32 items by default)
  uint32_t RepeatTimes = 0;               // LabeledEditRepeatTimes
  bool SataBinChk = true;
  bool UsbBinChk = false;
  std::string ActivePage;  // the caption of the settings pages' active page ("RD": table page)
  bool ClaimNewChk = false;
  bool GetDefTabChk = false;
  bool PutDefTabChk = false;
  bool GetLaterTabChk = false;
  bool PutLaterTabChk = false;
  std::string TableInEdit;
  std::string TableOutEdit;
  std::string LaterTableInEdit;
  std::string LaterTableOutEdit;
};

}  // namespace kx
