/*
 * Turns a capacity in GB into the reserved ratio of the station's flash. The "Set" handler checks
 * the form, parses the text, bounds it by the raw capacity, then stores the ratio and calls
 * FlashInfoChange. The restore handler ends in the same call with the default ratio. Both work on
 * the shared station record, so the flash geometry must be filled in before a capacity can be
 * accepted.
 */
#include "console/idema_calculator.h"

#include "console/flash_choice.h"
#include "console/strict_int.h"
#include "kxlib/station.h"

namespace kx::console {

namespace {

constexpr uint64_t kIdemaSectorsPerGB = 1'953'504;
constexpr uint64_t kIdemaSectorsBase = 21'168;

bool IsDigit(char32_t key) {
  return key >= U'0' && key <= U'9';
}

}  // namespace

std::string IdemaTooLargeText(uint64_t maxGB) {
  return "Please input a correct IDEMA capacity(less than or equal to " + std::to_string(maxGB) +
         ")";
}

uint64_t IdemaMaxCapacityGB(const FlashParamRecord& flash) {
  const uint64_t blocksK = flash.TotalBlocks / 1024u;
  const uint64_t pageK = (uint64_t{flash.SectorsPerPage} * 512u) / 1024u;
  // With 8 channels, 4 banks, 4096 blocks, 256 pages and 16 sectors per page: 8 x 4 x 4 x 256 x 8
  // / 1024 = 256.
  return (uint64_t{flash.Channels} * flash.Banks * blocksK * flash.PagesPerBlock * pageK) / 1024u;
}

uint64_t IdemaUserSectors(uint64_t gb) {
  return gb * kIdemaSectorsPerGB + kIdemaSectorsBase;
}

uint64_t RawFlashSectors(const FlashParamRecord& flash) {
  return uint64_t{flash.Channels} * flash.Banks * flash.PagesPerBlock * flash.SectorsPerPage *
         flash.TotalBlocks;
}

std::optional<uint16_t> IdemaReservedRatio(uint64_t gb, const FlashParamRecord& flash) {
  const uint64_t total = RawFlashSectors(flash);
  if (total == 0) return std::nullopt;
  const auto user = static_cast<double>(IdemaUserSectors(gb));
  // For that flash, 536,870,912 raw sectors, 256 GB needs 500,118,192: about 6.846 percent
  // remains, stored as 68.
  const auto ratio = static_cast<float>(100.0 - (user * 100.0) / static_cast<double>(total));
  // The "Set" handler computes the ratio before it compares capacities, so an oversized one gets
  // here with a negative result; converting that to uint16_t would be undefined.
  const float perMille = ratio * 10.0f;
  // At most the raw capacity, the user sectors never reach the raw ones: 0 < ratio <= 100.
  if (!(perMille >= 0.0f)) return 0;
  return static_cast<uint16_t>(perMille);
}

void CalcIDEMAToRatioBnClick(PagesContext& pages) {
  FormState& form = pages.Form;
  if (pages.CheckFormParameter) pages.CheckFormParameter();
  const std::string& text = form.IDEMAEdit.text;
  if (text.empty()) {
    pages.Ui.Message(kIdemaEmptyText);
    return;
  }
  const auto gb = ParseStrictInt<int32_t>(text);
  // A negative number parses, and would become a huge capacity in the unsigned casts below.
  if (gb < 0) throw ConversionError(ConversionErrorText(text));
  if (gb == 0) {
    pages.Ui.Message(kIdemaZeroText);
    return;
  }
  Station& station = TheStation();
  const uint64_t maxGB = IdemaMaxCapacityGB(station.FlashParam);
  const std::optional<uint16_t> perMille =
      IdemaReservedRatio(static_cast<uint64_t>(gb), station.FlashParam);
  if (static_cast<uint64_t>(gb) > maxGB || !perMille) {
    pages.Ui.Message(IdemaTooLargeText(maxGB));
    return;
  }
  // Every refusal has returned or thrown by now, so the edit and the setting change together.
  form.IDEMARatio.text = std::to_string(*perMille);
  station.SettingBlock.ResPercentage = *perMille;
  FlashInfoChange(pages);
}

void RestoreReservedRatioClick(PagesContext& pages) {
  // Checked before the edits are cleared, so a refused number leaves both texts and the ratio
  // alone.
  if (pages.CheckFormParameter) pages.CheckFormParameter();
  pages.Form.IDEMAEdit.text.clear();
  pages.Form.IDEMARatio.text.clear();
  TheStation().SettingBlock.ResPercentage = kDefaultResPercentage;
  FlashInfoChange(pages);
}

std::optional<char32_t> NumeralKeyPress(char32_t key) {
  // Tab passes, for example, while a minus sign or decimal point is dropped.
  if (key == kKeyEnter || key == kKeyBackspace || IsDigit(key) || key < U' ') return key;
  return std::nullopt;
}

std::optional<char32_t> IDEMACapacityEditKeyPress(char32_t key) {
  if (key == kKeyBackspace || IsDigit(key)) return key;
  return std::nullopt;
}

}  // namespace kx::console
