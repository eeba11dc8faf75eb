/*
 * Lists the candidates of a flash detection and puts the chosen one back into the settings page.
 * FormShow must run first, as it fills the texts and keeps the results that the click and close
 * handlers index. A click moves only the page's vendor, while closing sets vendor and part and
 * applies them.
 */
#include "console/flash_detect_result.h"

#include <algorithm>

namespace kx::console {

namespace {

const FlashPart* RowOf(const FlashPartList& list, int vendor, int part) {
  if (vendor < 0 || vendor >= static_cast<int>(kMaxFlashVendors) || part < 0) return nullptr;
  // The vendor's running total is its first row and the part counts from there. A row beyond the
  // table gives nullptr.
  const size_t row =
      list.FlashVendorPartCount[static_cast<size_t>(vendor)] + static_cast<size_t>(part);
  return row < kMaxFlashParts ? &list.FlashPartTable[row] : nullptr;
}

std::string VendorName(const FlashPartList& list, int vendor) {
  if (vendor < 0 || vendor >= static_cast<int>(kMaxFlashVendors)) return {};
  return list.FlashVendorName[static_cast<size_t>(vendor)];
}

}  // namespace

void FlashDetectResultCore::FormShow(const FlashPartList& list, const DetectionResults& results,
                                     const SettingBlockRecord& s) {
  // Only the pointer is kept, so the list must outlive later clicks. The results are copied.
  list_ = &list;
  results_ = results;
  // Limits the count to the arrays' capacity, as the loop below and the later selection index them
  // by it.
  results_.DetectedCount = std::min<uint32_t>(results.DetectedCount, kMaxDetectedParts);
  const int v = page_.VendorIndex();
  vendor_ = VendorName(list, v);
  type_.clear();
  if (const FlashPart* p = RowOf(list, v, page_.PartIndex()))
    type_ = p->UniName + "  /  " + p->PartNo + " (x" + std::to_string(p->CECount) + ")";
  channelBank_ = std::to_string(s.Channel) + " / " + std::to_string(s.Bank);
  // The setting is a step number: 0 shows 2mA, 3 shows 8mA.
  drvCurrent_ = std::to_string((s.DrvCurrent + 1) * 2) + "mA";
  partNumber_ = results.OnfiPartName;
  entries_.clear();
  for (uint32_t i = 0; i < results_.DetectedCount; ++i) {
    const FlashPart* p = RowOf(list, results_.DetectedVendor[i], results_.DetectedPartInVendor[i]);
    if (p == nullptr) {
      // An unknown part still takes an empty entry, which keeps entry positions equal to result
      // positions.
      entries_.emplace_back();
      continue;
    }
    entries_.push_back(p->UniName + "  /  " + p->PartNo + " (" + std::to_string(p->CECount) +
                       "CE)" + " (" + std::to_string(p->FlashType) + ")");
  }
  selected_ = entries_.empty() ? -1 : static_cast<int>(entries_.size()) - 1;
}

void FlashDetectResultCore::FlashTypeListBoxClick(int index) {
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  selected_ = index;
  const int vendor = results_.DetectedVendor[static_cast<size_t>(index)];
  page_.SetVendorIndex(vendor);
  if (list_ != nullptr) vendor_ = VendorName(*list_, vendor);
}

bool FlashDetectResultCore::FormCloseBtnClick() {
  if (entries_.empty()) return true;
  if (selected_ < 0) {
    ui_.Message(kChooseFlashTypeText);
    return false;
  }
  const auto i = static_cast<size_t>(selected_);
  // The vendor is set again because the candidate preselected by FormShow never went through a
  // click. Vendor and part must both be set before the list is rebuilt from them, and
  // FlashInfoChange then applies the rebuilt selection.
  page_.SetVendorIndex(results_.DetectedVendor[i]);
  page_.SetFlashCodePreselect(results_.DetectedPartInVendor[i]);
  page_.UpdateFlashList();
  page_.FlashInfoChange();
  return true;
}

}  // namespace kx::console
