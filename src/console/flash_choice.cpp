/*
 * Carries a flash choice from the page's controls to the station's flash parameters and back to
 * the page. The vendor and part handlers prepare the part list and end in FlashInfoChange, which
 * does the round trip: controls into settings, the named part applied, settings shown again,
 * capacity recomputed. VendorPartRows turns a list position into table rows for both the list
 * filling and the status line. The form, the station record and the run records are shared state,
 * so the order of the steps matters.
 */
#include "console/flash_choice.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "console/test_items.h"
#include "kxlib/debug_print.h"
#include "kxlib/flash_geometry.h"
#include "kxlib/station.h"
#include "production/flash_part_apply.h"
#include "run/run_records.h"

namespace kx::console {

namespace {

// The count a choice box's item stands for: the global state's table (the station's own table
// until the window points it elsewhere). While the box chooses nothing (the settings hold a
// count that is none of the choices) it is the settings' count, which the box shows.
std::string ChoiceValue(std::span<const int32_t> table, uint32_t count,
                        std::span<const int32_t> fallback, const ComboState& box,
                        uint8_t settingsCount) {
  // No selection means a count outside the choices, so the settings' own number is shown and no
  // table is indexed.
  if (box.index < 0) return std::to_string(settingsCount);
  if (table.empty()) {
    table = fallback;
    // The count belongs to the table it came with, so it is replaced together with it.
    count = static_cast<uint32_t>(fallback.size());
  }
  // The smaller of the table's size and its stated count is the limit: with a count of 3, index 3
  // gives an empty text.
  const size_t usable = std::min<size_t>(table.size(), count);
  if (box.index < 0 || static_cast<size_t>(box.index) >= usable) return {};
  return std::to_string(table[static_cast<size_t>(box.index)]);
}

void ShowStatusLine(PagesContext& pages) {
  FormState& form = pages.Form;
  if (!form.FlashVendorCmbx.HasSelection() || !form.FlashCodeCmBx.HasSelection()) return;
  const FlashPartList& list = TheStation().FlashList;
  const PartRows rows = VendorPartRows(list, form.FlashVendorCmbx.index);
  // The part box counts from the vendor's first row: with First 12, the box's index 2 is table row
  // 14.
  const size_t row = rows.First + static_cast<size_t>(form.FlashCodeCmBx.index);
  if (row >= rows.End) return;
  const FlashPart& part = list.FlashPartTable[row];
  const APGlobalRecord& g = TheRunRecords().APGlobal;
  const SettingBlockRecord& settings = TheStation().SettingBlock;
  std::array<char, 16> info{};
  std::snprintf(info.data(), info.size(), "0x%04X", part.InfoWord);
  // Guarantees that panel 0 exists. The texts of the other two panels are kept.
  form.StatusBar1.resize(3);
  form.StatusBar1[0] = "Flash: " + part.UniName + "(" + info.data() + ")" + ", Channel: " +
                       ChoiceValue(g.ChannelChoices, g.ChannelChoiceCount, kChannelChoiceTable,
                                   form.FlashChanCmBx, settings.Channel) +
                       ", Bank: " +
                       ChoiceValue(g.BankChoices, g.BankChoiceCount, kBankChoiceTable,
                                   form.FlashBankCmBx, settings.Bank);
}

std::string FixedTwo(double value) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%4.2f", value);
  return text.data();
}

// The chosen vendor's parts into the part list; false (with the message) when no vendor is
// chosen.
bool FillPartList(PagesContext& pages) {
  FormState& form = pages.Form;
  ComboState& parts = form.FlashCodeCmBx;
  // Emptied before the vendor is checked, so a refused choice leaves no parts of the previous
  // vendor behind.
  parts.items.clear();
  parts.index = -1;
  if (!form.FlashVendorCmbx.HasSelection()) {
    pages.Ui.Message(kNoVendorText);
    return false;
  }
  const FlashPartList& list = TheStation().FlashList;
  // A vendor without rows also gets this far: the list stays empty and the result is still true.
  const PartRows rows = VendorPartRows(list, form.FlashVendorCmbx.index);
  for (size_t row = rows.First; row < rows.End; ++row)
    parts.items.push_back(FlashPartItemText(list.FlashPartTable[row]));
  return true;
}

}  // namespace

std::string FlashPartItemText(const FlashPart& part) {
  return part.UniName + "  /  " + part.PartNo + " (" + std::to_string(part.CECount) + "CE)";
}

PartRows VendorPartRows(const FlashPartList& list, int vendor) {
  if (vendor < 0 || static_cast<size_t>(vendor) >= kMaxFlashVendors) return {};
  const auto v = static_cast<size_t>(vendor);
  // The counts are running totals: entry v is the vendor's first row and entry v + 1 its end.
  // Totals of 0, 5, 9 give vendor 1 the rows 5 to 8. The array therefore needs one entry more than
  // there are vendors.
  const size_t first = list.FlashVendorPartCount[v];
  const size_t end = list.FlashVendorPartCount[v + 1];
  if (first > end || end > kMaxFlashParts) return {};
  return {first, end};
}

void UpdateFlashList(PagesContext& pages) {
  FillPartList(pages);
  ComboState& parts = pages.Form.FlashCodeCmBx;
  // std::clamp needs a range that is not reversed, so an empty list is left unselected. With five
  // parts, a ChosenPartIndex of 7 selects 4 and -1 selects 0.
  if (!parts.items.empty())
    parts.index =
        std::clamp(pages.Form.ChosenPartIndex, 0, static_cast<int>(parts.items.size()) - 1);
}

void FlashVendorCmbxChange(PagesContext& pages) {
  if (pages.CheckFormParameter) pages.CheckFormParameter();
  if (!FillPartList(pages)) return;
  // A vendor with no parts keeps the unlisted part's text, since the operator has not picked a
  // part to replace it.
  if (!pages.Form.FlashCodeCmBx.items.empty()) {
    pages.Form.FlashCodeCmBx.index = 0;
    pages.Form.UnlistedPartText.clear();  // the operator's part from here on
  }
  FlashInfoChange(pages);
}

void FlashCodeCmBxChange(PagesContext& pages) {
  if (pages.CheckFormParameter) pages.CheckFormParameter();
  if (pages.Form.FlashCodeCmBx.HasSelection()) pages.Form.UnlistedPartText.clear();
  FlashInfoChange(pages);
}

void FlashInfoChange(PagesContext& pages) {
  FormState& form = pages.Form;
  Station& station = TheStation();
  if (pages.CheckFormParameter) pages.CheckFormParameter();
  ShowStatusLine(pages);
  // The settings must hold the new choice before ChangeGlobalParameter, which finds the part by
  // the name in the settings and not by the list selection.
  if (pages.GetFormParameter) pages.GetFormParameter();
  ChangeGlobalParameter(pages);
  if (pages.SetFormParameter) pages.SetFormParameter();
  // Comes after the part is applied, because the block budget is computed from the flash
  // parameters that step sets. An unusable geometry stores 0 and shows 0.00 in both capacity
  // fields.
  const uint32_t sectors = CalcTotalLBASectors();
  DebugPrint("######### - totalLBASectors is %u\r\n", sectors);
  station.FlashParam.CustomizeUserLBA = sectors;
  form.CapacityEdit.text = CapacityGBText(sectors);
  form.CapacityEdit2.text = CapacityGiBText(sectors);
  FunCheckListBoxClickCheck(pages);
}

void ChangeGlobalParameter(PagesContext& pages) {
  Station& station = TheStation();
  const int row = FindFlashByName(station.FlashList.FlashPartTable, kMaxFlashParts,
                                  station.SettingBlock.FlashUniName);
  // Must precede the reads below: flash refers to the station's record, so the info word and the
  // details shown are those of the part just applied.
  ApplyFlashPart(static_cast<size_t>(row));
  FlashParamRecord& flash = station.FlashParam;
  const uint16_t info = flash.InfoWord;
  const bool mlc = DescriptorCellBit(info);
  const std::string dies = std::to_string(DecodeDies(info));
  std::vector<std::string>& lines = pages.Form.FlashDetailMemo.lines;
  lines.clear();
  lines.push_back((mlc ? "Type: MLC," : "Type: SLC,") + std::string(" Die: ") + dies);
  flash.EnCodeBlockLowPage = mlc ? 1 : 0;
  lines.push_back("TotalBlock: " + std::to_string(DecodeBlocksPerChip(info)) +
                  ", BlockPage: " + std::to_string(DecodePagesPerBlock(info)));
  lines.push_back("PerPageSize: " + std::to_string(DecodeSectorsPerPage(info) * 512u) +
                  " DieOffset: " + std::to_string(flash.PlaneBlocks));
  lines.push_back("FlashInterface: " + std::to_string(flash.CellType));
}

uint32_t CalcTotalLBASectors() {
  BlockBudget budget;
  return CalcBlockBudget(TheStation().FlashParam, budget) ? budget.UserSectors : 0;
}

std::string CapacityGBText(uint32_t sectors) {
  // Calculated in double, as a 32-bit byte count would wrap from 8,388,608 sectors on. 250,069,680
  // sectors give 128.04 here and 119.24 in GiB.
  return FixedTwo(static_cast<double>(sectors) * 512.0 / 1e9);
}

std::string CapacityGiBText(uint32_t sectors) {
  return FixedTwo(static_cast<double>(sectors) * 512.0 / 1073741824.0);
}

}  // namespace kx::console
