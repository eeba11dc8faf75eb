/*
 * Turns the raw result bytes of the flash interface test and of the block scan into report text,
 * an error code and a per-unit summary. Each formatter walks its records in order, appends a line
 * for the kinds it knows and adds failures to a local tally indexed by channel and bank. After the
 * walk, AppendUnitList turns the tally into the closing list and fills the optional error count
 * and sub-error. Text is only appended, so what the caller already holds in the string stays in
 * front.
 */
#include "kxlib/flash_test_report.h"

#include <algorithm>
#include <array>

#include "kxlib/port_device.h"
#include "kxlib/text_format.h"

namespace kx {

namespace {

using UnitTally = std::array<uint32_t, kReportUnitCount>;

// The unit arithmetic never divides by zero channels.
unsigned ChannelsOf(const FlashParamRecord& flash) {
  return std::max<unsigned>(flash.Channels, 1);
}

// Units number the channels of bank 0 first, then those of bank 1: with 4 channels, channel 2 of
// bank 1 is unit 2 + 1 x 4 = 6. AppendUnitList reverses this with 6 mod 4 and 6 div 4, which gives
// the same pair back only while the channel is below the channel count. A unit past the end of the
// tally is dropped from the summary.
void Count(UnitTally& tally, const FlashParamRecord& flash, uint8_t channel, uint8_t bank,
           uint32_t amount) {
  const unsigned unit = channel + bank * ChannelsOf(flash);
  if (unit < tally.size()) tally[unit] += amount;
}

// Each call overwrites the previous code, so the last record that carries a code decides what the
// caller sees.
void SetCode(const ReportOutputs& outputs, uint32_t code) {
  if (outputs.reportedErrorCode) *outputs.reportedErrorCode = code;
}

// "Bad CH/CE:" and one line per unit with a count, in ascending order; the error count and the
// sub-error follow the list when both are asked for.
template <class LineFn>
void AppendUnitList(const UnitTally& tally, const FlashParamRecord& flash, std::string& text,
                    const ReportOutputs& outputs, LineFn line) {
  const unsigned channels = ChannelsOf(flash);
  uint32_t listed = 0;
  for (unsigned unit = 0; unit < tally.size(); ++unit) {
    if (tally[unit] == 0) continue;
    if (listed++ == 0) text += "\r\nBad CH/CE:\r\n";
    line(unit % channels, unit / channels, tally[unit]);
    // Units come in ascending order, so the highest listed unit remains as the sub-error. With no
    // unit listed the caller's value stays untouched, while the error count is still set to 0.
    if (outputs.errorCount && outputs.subError) *outputs.subError = unit;
  }
  // This is the number of units listed, not the sum of their counts.
  if (outputs.errorCount && outputs.subError) *outputs.errorCount = listed;
}

// --- flash interface test ---

constexpr size_t kInterfaceFirstEntry = 4;
// Channel, bank and kind take the first three bytes of an entry; the fourth is not read.
constexpr size_t kInterfaceEntryBytes = 4;
constexpr uint8_t kSramKind = 10;

struct InterfaceKind {
  const char* line;  // with the channel and the bank
  uint32_t code;
};

// Kinds 1..11.
constexpr InterfaceKind kInterfaceKinds[] = {
    {"Flash RESET fail. Ch#%2.2X, Bank#%2.2X\r\n", 48},
    {"ReadFlashID fail. Ch#%2.2X, Bank#%2.2X\r\n", 49},
    {"2nd ReadFlashID fail. Ch#%2.2X, Bank#%2.2X\r\n", 50},
    {"Flash Erase fail. Ch#%2.2X, Bank#%2.2X\r\n", 51},
    {"Flash Prog fail when turn on ECC. Ch#%2.2X, Bank#%2.2X\r\n", 52},
    {"Flash Prog fail when turn off ECC. Ch#%2.2X, Bank#%2.2X\r\n", 53},
    {"Flash ECC fail. Ch#%2.2X, Bank#%2.2X\r\n", 54},
    {"Flash SpareBytes fail. Ch#%2.2X, Bank#%2.2X\r\n", 55},
    {"Flash 2nd Erase fail. Ch#%2.2X, Bank#%2.2X\r\n", 56},
    {"Test SRAM Memory Fail\r\n", 57},
    {"ECC Test fail. Ch#%2.2X, Bank#%2.2X\r\n", 58},
};

// --- scan result records ---

constexpr size_t kRecordBytes = 16;
constexpr size_t kSettingRecordBytes = 17;  // kinds 128 and 130
// Kind 129 still advances by 16 bytes like an ordinary record, but is formatted only when 19 bytes
// remain in the list.
constexpr size_t kScanCountsEnd = 19;       // kind 129 reads its counts at +17 and +18
constexpr std::array<const char*, 3> kPageKindNames = {"Code Page", "Def Page", "Remap Page"};

// Reads the low byte first; the caller must make sure that at + 1 lies inside the record.
uint16_t Le16(std::span<const uint8_t> record, size_t at) {
  return static_cast<uint16_t>(record[at] | record[at + 1] << 8);
}

const char* PageKindName(uint16_t kind) {
  return kind < kPageKindNames.size() ? kPageKindNames[kind] : kUnknownPageKind;
}

size_t RecordSpan(uint8_t kind) {
  return kind == 128 || kind == 130 ? kSettingRecordBytes : kRecordBytes;
}

}  // namespace

void FormatFlashInterfaceTestReport(std::span<const uint8_t> resultList,
                                    const FlashParamRecord& flash, std::string& text,
                                    const ReportOutputs& outputs) {
  const auto list = resultList.first(std::min(resultList.size(), kErrorDetailSize));
  UnitTally tally{};
  for (size_t at = kInterfaceFirstEntry; at + kInterfaceEntryBytes <= list.size();
       at += kInterfaceEntryBytes) {
    const uint8_t channel = list[at];
    const uint8_t bank = list[at + 1];
    const uint8_t kind = list[at + 2];
    // 0xFF in any of the three bytes ends the list, so whatever follows in the buffer is not
    // reported.
    if (channel == 0xFF || bank == 0xFF || kind == 0xFF) break;
    if (at == kInterfaceFirstEntry) text += "Flash Interface Test Fail\r\n";
    // An SRAM failure belongs to no channel or bank, so it must stay out of the unit list.
    // Counting comes before the range check below, so an entry of unknown kind still shows up in
    // the list, though it gets no line or code of its own.
    if (kind != kSramKind) Count(tally, flash, channel, bank, 1);
    if (kind < 1 || kind > std::size(kInterfaceKinds)) continue;
    // Kinds start at 1 and the table at 0; kind 10 therefore takes the SRAM entry at index 9,
    // whose text has no placeholders to fill.
    const InterfaceKind& k = kInterfaceKinds[kind - 1];
    if (kind == kSramKind)
      text += k.line;
    else
      AppendFormat(text, k.line, channel, bank);
    SetCode(outputs, k.code);
  }
  AppendUnitList(tally, flash, text, outputs, [&](unsigned channel, unsigned bank, uint32_t) {
    AppendFormat(text, "CH#%d, BK#%d\r\n", channel, bank);
  });
}

void FormatScanResultReport(uint8_t n, std::span<const uint8_t> records,
                            const FlashParamRecord& flash, std::string& text,
                            const ReportOutputs& outputs) {
  // The list starts at the detail slot's byte 1.
  const auto list = records.first(std::min(records.size(), kErrorDetailSize - 1));
  UnitTally tally{};
  bool overRatioHeading = false;
  size_t at = 0;
  // Both limits are needed: n is the stated number of records, and the list may end before that
  // many have been read.
  for (unsigned i = 0; i < n && at < list.size(); ++i) {
    const uint8_t kind = list[at];
    const size_t span = RecordSpan(kind);
    // A record cut off by the end of the list stops the walk instead of being skipped, since the
    // next one could not be located either.
    if (at + std::max(span, kind == 129 ? kScanCountsEnd : size_t{0}) > list.size()) break;
    const auto r = list.subspan(at);  // the check above keeps every field read inside
    // Advancing before the switch lets unknown kinds fall through to the default and still be
    // stepped over.
    at += span;
    const uint8_t channel = r[1];
    const uint8_t bank = r[2];
    const uint16_t value = Le16(r, 4);
    switch (kind) {
      case 1:
      case 2:
        AppendFormat(text, "%s %s. Ch#%2.2X\r\n", PageKindName(value),
                     kind == 1 ? "Does Not Exist" : "Is ECC Fail", channel);
        SetCode(outputs, kind == 1 ? 40 : 41);
        break;
      case 3: {
        if (!overRatioHeading) text += "Number of bad block is over defect ratio:\r\n";
        overRatioHeading = true;
        // Per mille of one plane, rounded down: 50 bad blocks of 2,048 give 50,000 / 2,048 = 24.
        // Without a decoded geometry BlocksPerPlane is 0 and the ratio is reported as 0.
        const unsigned ratio = flash.BlocksPerPlane ? value * 1'000u / flash.BlocksPerPlane : 0;
        AppendFormat(text,
                     "Ch#%2.2X, Bank#%2.2X, Die#%2.2X, BadBlockNum: %d, BadBlockNumRatio(1/1000): "
                     "%d\r\n",
                     channel, bank, r[3], value, ratio);
        // Adds the number of bad blocks, not 1, so records for several dies of the same unit sum
        // up in the closing list. No other kind feeds this tally.
        Count(tally, flash, channel, bank, value);
        SetCode(outputs, 42);
        break;
      }
      case 4:
        text += "Number of free block is too large.\r\n";
        SetCode(outputs, 43);
        break;
      case 5:
        AppendFormat(text, "Total bad block number (%d) is over (MaxFreeBlcokNum-25)\r\n", value);
        SetCode(outputs, 44);
        break;
      case 6:
        text += "Build Table Fail.\r\n";
        SetCode(outputs, 45);
        break;
      // Kinds 7 and 8 only add detail lines; they leave the code and the tally as they are.
      case 7:
        AppendFormat(text, "Ch#%2.2X, Bank#%2.2X, BlockNo#%4.4X\r\n", channel, bank, value);
        break;
      case 8:
        AppendFormat(text, "Ch#%2.2X, Bank#%2.2X, BlockNo#%4.4X, Page#%2.2X, ErrorCode=%d\r\n",
                     channel, bank, value, Le16(r, 6), r[8]);
        break;
      case 9:
        AppendFormat(text, "Ch#%2.2X Try Remap Fail\r\n", channel);
        SetCode(outputs, 46);
        break;
      // Kinds 128 and 130 print the configured values from flash, and their record only triggers
      // the line. Kinds 129 and 131 print the scanned values from the list, so that the two can be
      // compared in the report.
      case 128:
        AppendFormat(text, "Flash Setting - Ch:%2.2X , Bank:%2.2X\r\n", flash.Channels,
                     flash.Banks);
        break;
      case 129:
        AppendFormat(text, "Scan Result -  Ch:%2.2X , Bank:%2.2X\r\n", r[17], r[18]);
        break;
      case 130: {
        const auto& id = flash.FlashId;
        AppendFormat(text, "Flash Setting - ID: %2.2X %2.2X %2.2X %2.2X %2.2X\r\n", id[0], id[1],
                     id[2], id[3], id[4]);
        break;
      }
      case 131:
        AppendFormat(text,
                     "Scan Result -  ID: %2.2X %2.2X %2.2X %2.2X %2.2X (Ch#%2.2X, Bank#%2.2X)\r\n",
                     r[10], r[11], r[12], r[13], r[14], channel, bank);
        break;
      case 132:
        text += "Scan Result - Pair page mismatched!\r\n";
        break;
      default:
        break;
    }
  }
  AppendUnitList(tally, flash, text, outputs, [&](unsigned channel, unsigned ce, uint32_t count) {
    AppendFormat(text, "Ch#%d, CE#%d, BadBlockNum: %d\r\n", channel, ce, static_cast<int>(count));
  });
}

}  // namespace kx
