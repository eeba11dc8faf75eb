// The flash choice of the Flash Setting page: the vendor and part lists of the flash part list,
// the channel and bank choices, and what a choice means (the status line, the part's details,
// the user capacity). Every change is applied at once: the controls are taken into the
// settings, the chosen part is applied to the flash parameters, and the settings are shown
// again.
//
// Indexes from the controls are never trusted: a vendor or part selection outside its list, a
// part position beyond the list (ChosenPartIndex) and vendor totals beyond the part table are
// clamped or refused, never used to index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/pages_context.h"
#include "kxlib/flash_part.h"

namespace kx::console {

inline constexpr std::string_view kNoVendorText = "Please select a valid Flash Vendor!";

// "<UniName>  /  <PartNo> (<CECount>CE)".
std::string FlashPartItemText(const FlashPart& part);

// The first row and the end of vendor v's rows in the part table; an empty range for a vendor
// outside the list or totals beyond the table.
struct PartRows {
  size_t First = 0;
  size_t End = 0;
};
PartRows VendorPartRows(const FlashPartList& list, int vendor);

// The vendor list rebuilt by a handler (the settings shown, flash auto-detection): the chosen
// vendor's parts, the form's ChosenPartIndex selected (clamped to the list); nothing applied.
void UpdateFlashList(PagesContext& pages);
// The operator's choice of a vendor: the vendor's parts, its first one selected and applied
// (FlashInfoChange) as the operator's part.
void FlashVendorCmbxChange(PagesContext& pages);

// The operator's choice of a part: that part is the settings' from here on (settings that
// named a part the list does not hold may be used and saved again), then FlashInfoChange.
void FlashCodeCmBxChange(PagesContext& pages);

// The operator's choice of a part, channel or bank (and the calculator's buttons, the
// auto-detect result): the status line, the round trip
// controls -> settings -> part applied -> controls, the user capacity into the flash parameters
// and the page, then the test-item list. A number edit that is not a number ends it with
// ConversionError (from the round trip), as the operator's action it is.
void FlashInfoChange(PagesContext& pages);

// Applies the part the settings name (FlashUniName; the first row when none matches) to the
// station's flash parameters and shows its details in FlashDetailMemo. The cell bit chooses the
// low-page map of the next application (EnCodeBlockLowPage).
void ChangeGlobalParameter(PagesContext& pages);

// The user capacity in 512-byte sectors of the current flash parameters (0 for an unusable
// geometry).
uint32_t CalcTotalLBASectors();

// "%4.2f" of the sectors in GB (10^9 bytes) and in GiB.
std::string CapacityGBText(uint32_t sectors);
std::string CapacityGiBText(uint32_t sectors);

}  // namespace kx::console
