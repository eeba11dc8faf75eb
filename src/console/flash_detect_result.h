// The flash auto-detect result window's core: what the detection found (the candidates of the
// last detection), the current flash choice, channel, bank and drive current, and the choice of
// one candidate, which goes back into the settings pages' vendor and part lists.
#pragma once

#include <string>
#include <vector>

#include "console/flash_detection.h"
#include "kxlib/flash_part.h"
#include "kxlib/setting_block.h"
#include "run/ui_port.h"

namespace kx::console {

inline constexpr std::string_view kChooseFlashTypeText = "Please choose one flash type";

// The settings pages' flash lists as the result window uses them.
class FlashChoicePage {
 public:
  virtual ~FlashChoicePage() = default;
  virtual int VendorIndex() const = 0;  // FlashVendorCmbx's selection (-1: none)
  virtual int PartIndex() const = 0;    // FlashCodeCmBx's selection (-1: none)
  // Selects the vendor without rebuilding the part list.
  virtual void SetVendorIndex(int vendor) = 0;
  // The part the part list selects when it is next rebuilt without an operator's change.
  virtual void SetFlashCodePreselect(int part) = 0;
  virtual void UpdateFlashList() = 0;  // rebuilds the part list (no sender)
  virtual void FlashInfoChange() = 0;  // applies the flash change
};

class FlashDetectResultCore {
 public:
  FlashDetectResultCore(FlashChoicePage& page, UiPort& ui) : page_(page), ui_(ui) {}

  // Fills the fields and the list from the results, the part list, the page's current choice
  // and the settings; the last candidate is selected.
  void FormShow(const FlashPartList& list, const DetectionResults& results,
                const SettingBlockRecord& settings);
  // An entry clicked (-1: none): its vendor becomes the page's vendor choice at once.
  void FlashTypeListBoxClick(int index);
  // The list lost its selection (the operator cleared it).
  void ClearSelection() { selected_ = -1; }
  // Close: false when the window stays open (candidates, none selected).
  bool FormCloseBtnClick();

  const std::string& VendorText() const { return vendor_; }
  const std::string& TypeText() const { return type_; }
  const std::string& ChannelBankText() const { return channelBank_; }
  const std::string& DrvCurrentText() const { return drvCurrent_; }
  const std::string& PartNumberLabel() const { return partNumber_; }  // OnfiPartName
  const std::vector<std::string>& Entries() const { return entries_; }
  int Selected() const { return selected_; }

 private:
  const FlashPartList* list_ = nullptr;
  DetectionResults results_;
  FlashChoicePage& page_;
  UiPort& ui_;
  std::string vendor_, type_, channelBank_, drvCurrent_, partNumber_;
  std::vector<std::string> entries_;
  int selected_ = -1;
};

}  // namespace kx::console
