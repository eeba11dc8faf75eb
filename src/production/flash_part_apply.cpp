/*
 * Turns one flash part row and the settings into the flash parameters that the rest of the
 * production code works from. The order matters: the timing profile is loaded first, the row and
 * the settings are written over it, and the geometry is decoded before the size codes and capacity
 * are worked out from the record. FlashFeatureFlags comes last because it adjusts values that
 * earlier steps have set. The settings are changed too, as the flash name, serial number and UID
 * are written back into them.
 */
#include "production/flash_part_apply.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "kxlib/config_page.h"
#include "kxlib/debug_print.h"
#include "kxlib/flash_geometry.h"
#include "kxlib/flash_templates.h"
#include "kxlib/station.h"
#include "production/timing_profile.h"

namespace kx {
namespace {

constexpr std::array<uint8_t, 7> kTimingSetA = {0x90, 0x90, 0x22, 0x04, 0x9B, 0xF9, 0x54};
constexpr std::array<uint8_t, 7> kTimingSetB = {0x10, 0x10, 0x11, 0x00, 0x9B, 0xF9, 0x54};
constexpr std::array<uint8_t, 7> kTimingSetBSlow = {0x00, 0x00, 0x22, 0x04, 0xFF, 0xFF, 0x1F};
constexpr uint16_t kWindowWord = 10;
constexpr size_t kUidLength = 9;

// Gives a flag byte with one bit set, or 0: Bit(true, 5) is 0x20. Only bits 0 to 7 survive the cut
// to a byte.
uint8_t Bit(bool on, int bit) {
  return static_cast<uint8_t>(on ? 1u << bit : 0u);
}

}  // namespace

// With length 5, "12" becomes "00012" and "1234567" becomes "34567". Text that already has the
// length comes back unchanged, so applying a part twice does not alter it further.
std::string FitToLengthLeftPadded(const std::string& text, size_t length) {
  if (text.size() >= length) return text.substr(text.size() - length);
  return std::string(length - text.size(), '0') + text;
}

bool ApplyFlashPart(const FlashPart& part, SettingBlockRecord& settings, FlashParamRecord& flash,
                    const std::string& timingProfilePath) {
  settings.FlashName = part.PartNo.substr(0, SettingBlockRecord::TextSize::FlashName - 1);
  LoadTimingProfile(timingProfilePath, flash);

  // The part's row (each value cut to its member's width) and the channels and banks in use.
  flash.InfoWord = static_cast<uint16_t>(part.InfoWord);
  flash.CeCount = static_cast<uint8_t>(part.CECount);
  flash.EccMode = static_cast<uint8_t>(part.EccMode);
  // Two fields come out of Option: for 0x123456 this one takes 0x12 and PartConfigByte takes the
  // low byte 0x56. The middle byte is not stored here.
  flash.HalfPagesPerBlock = static_cast<uint8_t>(part.Option >> 16);
  SetFixedFieldText(flash.PartNumber, part.PartNo);
  flash.PartConfigByte = static_cast<uint8_t>(part.Option);
  flash.DescriptorFlag = static_cast<uint8_t>(part.DescriptorFlag);
  flash.DoubleBlocks = settings.EnExtendBlock ? part.DoubleBlocks : 0;
  flash.PlaneBlocks = part.PlaneBlocks;
  flash.FlashType = part.FlashType;
  flash.CellType = part.CellType;
  flash.PageMode = static_cast<uint8_t>(part.PageMode);
  flash.PartExtra = part.PartExtra;
  flash.Channels = settings.Channel;
  flash.Banks = settings.Bank;

  flash.TrimFlag = Bit(settings.EnTrimCmd, 0);
  // The whole byte is assigned, so bits 1 and 2 start at 0 here; FlashFeatureFlags fills them from
  // the cell type and page mode.
  flash.FeatureFlags = Bit(settings.OneDram, 0) | Bit(settings.EnCheckPairPage, 5);
  flash.LaterSkipFlags =
      Bit(settings.EnLaterSkipEccOver, 0) | Bit(settings.EnLaterSkipProgFail, 2) |
      Bit(settings.EnLaterSkipEraseFail, 3) | Bit(settings.EnLaterSkipEccFail, 4);

  const std::array<uint8_t, 8> bankMap = {
      settings.FwBankSet0, settings.FwBankSet1, settings.FwBankSet2, settings.FwBankSet3,
      settings.FwBankSet4, settings.FwBankSet5, settings.FwBankSet6, settings.FwBankSet7};
  // The channels, banks and descriptor must already be in `flash` at this point. An unusable
  // result does not stop the function: it only forces the capacity to 0, adds the debug line and
  // becomes the return value.
  const bool usable = DecodeFlashGeometry(flash, bankMap);
  flash.SizeCode = EncodeFlashSizeCode(flash);
  flash.SizeCodeHalf = EncodeFlashSizeCodeByType(flash);
  // Capped rather than cut: 70,000 is stored as 65,535, where a plain cast to 16 bits would leave
  // 4,464.
  flash.CapacityGB =
      usable ? static_cast<uint16_t>(std::min<uint64_t>(CalcFlashCapacity(flash), 0xFFFF)) : 0;

  // The system record.
  flash.FlashId = part.FlashId;
  flash.DefPercentage = settings.DefPercentage;
  flash.ResPercentage = settings.ResPercentage;
  // Both threshold arrays run in the order BCH-16, BCH-24, BCH-40; FlashFeatureFlags relies on
  // index 1 being BCH-24.
  flash.ReadErrorThreshold = {settings.Bch16ReadErrorThreshold, settings.Bch24ReadErrorThreshold,
                              settings.Bch40ReadErrorThreshold};
  flash.EccErrorCopyThreshold = {settings.Bch16EccErrorCopyThreshold,
                                 settings.Bch24EccErrorCopyThreshold,
                                 settings.Bch40EccErrorCopyThreshold};
  flash.WearLevelFrequency = settings.WearLevelFrequency;
  flash.WearLevelPad = 0;
  flash.DrvCurrent = settings.DrvCurrent;
  flash.WindowWord = kWindowWord;

  flash.PageModeHigh = 0;
  SetFixedFieldText(flash.LdbkBlocksSignature, kLdbkBlocksV51);
  SetFixedFieldText(flash.LdbkConfigSignature, kLdbkConfigV51);
  flash.LdbkVersionFlags = {0, 0};  // the flags that go with the V51 signatures
  flash.TimingSetA = kTimingSetA;
  flash.TimingSetB = kTimingSetB;
  flash.ConfigFlags = {settings.RemapEnable, settings.WriteProtectAbort, settings.KeepSATASpeed};

  SetFixedFieldText(flash.IdentityFirmwareVer, settings.FirmwareVer);
  SetFixedFieldText(flash.IdentityModelNum, settings.ModelNum);
  SetFixedFieldText(flash.IdentityEncryptionString, settings.EncryptionString);
  SetFixedFieldText(flash.IdentityOUI, settings.OUI);

  // The switch is read from `flash`, not from the settings. When it is off, entry k is simply page
  // k; when it is on, the map comes from the low-page list of the flash type.
  if (!flash.EnCodeBlockLowPage) {
    for (size_t k = 0; k < flash.PageMap.size(); ++k) flash.PageMap[k] = static_cast<uint16_t>(k);
  } else if (const auto lowPages = LowPageList(flash.FlashType)) {
    flash.PageMap = *lowPages;
  }  // a type without low pages keeps the map it had

  // The serial number cannot grow past its field, whatever SNLength asks.
  const size_t snLength =
      std::min<size_t>(settings.SNLength, SettingBlockRecord::TextSize::SerialNum - 1);
  settings.SerialNum = FitToLengthLeftPadded(settings.SerialNum, snLength);
  settings.UID = FitToLengthLeftPadded(settings.UID, kUidLength);

  // Must follow the assignments above: it replaces timing set B, can override the BCH-24 copy
  // threshold taken from the settings, and reads the part number, cell type and page mode just
  // stored.
  FlashFeatureFlags(flash);

  if (!usable) {
    const std::string partNumber(FixedFieldText(flash.PartNumber));
    DebugPrint("ApplyFlashPart: %s has an unusable geometry (descriptor 0x%04X, %u channels)\r\n",
               partNumber.c_str(), unsigned{flash.InfoWord}, unsigned{flash.Channels});
  }
  return usable;
}

// A row beyond the table leaves the transfer mode alone as well, while a row with an unusable
// geometry still updates it.
bool ApplyFlashPart(size_t row) {
  Station& station = TheStation();
  if (row >= station.FlashList.FlashPartTable.size()) return false;
  const bool usable = ApplyFlashPart(station.FlashList.FlashPartTable[row], station.SettingBlock,
                                     station.FlashParam, station.TimingProfilePath);
  station.TransferMode = station.DeviceOptions.SataBusMode.load();
  return usable;
}

void FlashFeatureFlags(FlashParamRecord& flash) {
  flash.PageModeHigh = 1;
  const bool cellType3or5 = flash.CellType == 3 || flash.CellType == 5;
  // Bits 1 and 2 are cleared before they are set, so a repeated call leaves no stale flag. With
  // 0x21 on entry, cell type 3 and a page mode other than 0, the result is 0x27.
  flash.FeatureFlags = static_cast<uint8_t>((flash.FeatureFlags & ~0x06) | Bit(cellType3or5, 1) |
                                            Bit(flash.PageMode != 0, 2));
  // This group is wider than the one behind bit 1: cell types 1 and 6 take the slow set without
  // getting that flag.
  const bool slowTiming =
      flash.CellType == 1 || flash.CellType == 3 || flash.CellType == 5 || flash.CellType == 6;
  flash.TimingSetB = slowTiming ? kTimingSetBSlow : kTimingSetB;
  // Parts of family 1 whose number reads HDG08 or PFG08 from its third character copy data away
  // from 15 corrected bits on in BCH-24 mode.
  const std::string_view family(flash.PartNumber.data() + 2, 5);
  if (DescriptorKind(flash.InfoWord) == 1 && (family == "HDG08" || family == "PFG08")) {
    flash.EccErrorCopyThreshold[1] = 15;
  }
  // Brings the first flag to exactly 0 or 1, so a setting of 2 becomes 1. The other two flags keep
  // the values from the settings.
  flash.ConfigFlags[0] = flash.ConfigFlags[0] != 0 ? 1 : 0;
}

}  // namespace kx
