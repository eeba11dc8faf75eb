// The flash choice of the Flash Setting page: the vendor and part lists of the flash part list,
// the channel and bank choices, and what a choice means (the status line, the part's details,
// the user capacity). Every change is applied at once: the controls are taken into the
// settings, the chosen part is applied to the flash parameters, and the settings are shown
// again. Also the length limits of the identity edits.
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

// The vendor list's change. The operator's choice (`operatorAction`) selects the vendor's first
// part and applies it (FlashInfoChange); a programmatic rebuild (settings shown, auto-detection)
// selects ChosenPartIndex, clamped to the list, and applies nothing.
void UpdateFlashList(PagesContext& pages, bool operatorAction);

// The part, channel or bank choice (and the calculator's Set): the status line, the round trip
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

// The identity edits' change (also on a programmatic change): a text longer than its tag's
// limit is cut to it (tag 0 model number 40, 1 firmware version 8, 2 serial number 20,
// 3 manufacturer and vendor name 16, 4 product string 24). True when the text was cut; the
// view then puts the caret before its last character.
int StringEditLimit(int tag);
bool StringEditChange(EditState& edit, int tag);

}  // namespace kx::console
