#include "production/settings_file.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "kxlib/text_and_bytes.h"
#include "platform/station_secret.h"

namespace kx {

namespace {

using S = SettingBlockRecord;
using F = FlashParamRecord;
using D = DeviceOptionsRecord;

// In the order in which the file's sections are read and written.
enum class Section : uint8_t {
  Setting,
  TestItems,
  DeviceSetting,
  FlashSetting,
  FwSetting,
  RDSetting
};
constexpr const char* kSectionName[] = {"Setting",      "TestItems", "DeviceSetting",
                                        "FlashSetting", "FwSetting", "RDSetting"};

enum class Form : uint8_t {
  Int,            // leading decimal digits, stored in the target's width (low bits kept)
  Hex,            // "0x" and hexadecimal digits
  Int64,          // decimal digits of a 64-bit value, written unsigned
  Text,           // at most width - 1 characters
  Secret,         // text, written protected
  IdentifyWords,  // the 256 keys key + "%3.3d" of IdentifyOverride
};

// Applied to a loaded number before it is stored in its width.
enum class Rule : uint8_t {
  None,
  Minutes,   // the file holds minutes, the member milliseconds; 0 minutes gives 5
  AtMost20,  // above 20 stored as 20
};

enum class SaveIf : uint8_t {
  Never,
  Always,
  NotEmpty,                // the text member is not empty
  SupportCustIniFilePath,  // SupportCustIniFilePath set
  CopyImageItem,           // TestItemEnable[15] set
  TemperatureItem,         // TestItemEnable[16] set
  EncryptionAllowed,       // EncryptionEnable set and the station's pc.ini missing
  CustomizeIdentify,       // EnCustomizeIdentify set (also the condition of the load)
  GetPutTable,             // EnableGetPutTable set
};

struct TestItem {
  uint8_t index;
};

using Target = std::variant<std::monostate, uint8_t S::*, uint16_t S::*, uint32_t S::*,
                            uint64_t S::*, std::string S::*, TestItem, std::atomic<uint8_t> D::*,
                            uint8_t F::*, uint16_t F::*, uint32_t F::*>;

struct KeyDescriptor {
  Section section;
  const char* key;
  Form form;
  int64_t def = 0;            // numbers
  const char* text_def = "";  // texts
  size_t width = 0;           // texts: field size with its NUL
  Target target{};
  Target copy{};  // a second place the loaded value goes
  Rule rule = Rule::None;
  SaveIf save = SaveIf::Never;
  int save_order = 0;  // position among the saved keys of the section
  // Numbers: the values a load accepts, low..high, as the file writes them (before the rule);
  // high < 0: up to the target's width.
  int64_t low = 0;
  int64_t high = -1;

  KeyDescriptor Saved(int order, SaveIf when = SaveIf::Always) const {
    KeyDescriptor d = *this;
    d.save = when;
    d.save_order = order;
    return d;
  }
  KeyDescriptor Also(Target second) const {
    KeyDescriptor d = *this;
    d.copy = second;
    return d;
  }
  KeyDescriptor Within(int64_t from, int64_t to) const {
    KeyDescriptor d = *this;
    d.low = from;
    d.high = to;
    return d;
  }
  KeyDescriptor With(Rule r) const {
    KeyDescriptor d = *this;
    d.rule = r;
    return d;
  }
};

KeyDescriptor Int(Section s, const char* key, int64_t def, Target target) {
  return {s, key, Form::Int, def, "", 0, target};
}
KeyDescriptor Hex(Section s, const char* key, int64_t def, Target target) {
  return {s, key, Form::Hex, def, "", 0, target};
}
KeyDescriptor Int64(Section s, const char* key, int64_t def, Target target) {
  return {s, key, Form::Int64, def, "", 0, target};
}
KeyDescriptor Text(Section s, const char* key, const char* def, size_t width,
                   std::string S::*target) {
  return {s, key, Form::Text, 0, def, width, target};
}

constexpr auto kSet = Section::Setting;
constexpr auto kTest = Section::TestItems;
constexpr auto kDev = Section::DeviceSetting;
constexpr auto kFlash = Section::FlashSetting;
constexpr auto kFw = Section::FwSetting;
constexpr auto kRd = Section::RDSetting;
using Size = S::TextSize;

// The longest watchdog a worker's timer holds (2^31 - 1 ms), in the file's minutes: a longer
// TimeOut would arm no watchdog at all.
constexpr int64_t kMaxTimeOutMinutes = std::numeric_limits<int32_t>::max() / 60000;

// Every key of the file, in the order of the load. Keys whose name begins with another key's
// name (EnBarCode/EnBarCodeWWN, UID/UIDAutoInc/UIDDecimal) are saved after that key, so a file
// the writer creates reads back right.
const std::vector<KeyDescriptor>& ToolIniKeys() {
  static const std::vector<KeyDescriptor> keys = {
      Int(kSet, "ShowTitle", 0, &S::ShowTitle),
      Int(kSet, "EnDumpFreeBlockInfo", 0, &S::EnDumpFreeBlockInfo),
      Int(kSet, "EnUpdateFirmwareMode", 0, &S::EnUpdateFirmwareMode),
      Text(kSet, "ProductModel", "KX", Size::ProductModel, &S::ProductModel).Saved(1),
      Int(kSet, "MPVersion", 0, &S::MPVersion).Saved(2),
      Int(kSet, "TimeOut", 200, &S::TimeOut)
          .With(Rule::Minutes)
          .Within(0, kMaxTimeOutMinutes)
          .Saved(3),
      Int(kSet, "ConnectDevNum", 0, &S::ConnectDevNum).Saved(4),
      Int(kSet, "EnBarCode", 0, &S::EnBarCode).Saved(5),
      Int(kSet, "EnableWorkOrder", 0, &D::EnableWorkOrder),
      Int(kSet, "EnSaveDefectTable", 0, &D::EnSaveDefectTable),
      Int(kSet, "EnKeepEraseCount", 0, &S::EnKeepEraseCount).Saved(6),
      Int(kSet, "UpdateFirmwareA2B", 0, &S::UpdateFirmwareA2B),
      Int(kSet, "EnBarCodeWWN", 0, &S::EnBarCodeWWN).Saved(8),
      Int(kSet, "EnCustomizeIdentify", 0, &S::EnCustomizeIdentify),
      Int(kSet, "EnKeepSmartInfo", 0, &S::EnKeepSmartInfo).Saved(7),
      Int(kSet, "EnNoCheckBridge", 0, &D::EnNoCheckBridge),
      Int(kSet, "SataBusMode", 2, &D::SataBusMode),
      Int(kSet, "EnAutoExecuteAfterInputSn", 0, &S::EnAutoExecuteAfterInputSn),
      Int(kSet, "BarCodeInputMode", 0, &S::BarCodeInputMode),
      Int(kSet, "BarCodeInputMaxCnt", 0, &S::BarCodeInputMaxCnt),
      Int(kSet, "EnBrenvikSnToWWN", 0, &S::EnBrenvikSnToWWN),
      Int(kSet, "EnBrenvikLogResult", 0, &S::EnBrenvikLogResult),
      Int(kSet, "BrenvikSnToWWNMode", 0, &S::BrenvikSnToWWNMode),
      Int(kSet, "EnCheckToolOnRemoteDisk", 1, &S::EnCheckToolOnRemoteDisk),
      Int(kSet, "EnBuildModifiedGDP", 0, &S::EnBuildModifiedGDP),
      Int(kSet, "EnNoCheckPartition", 0, &S::EnNoCheckPartition),
      Int(kSet, "SupportCustIniFilePath", 0, &S::SupportCustIniFilePath).Saved(9),
      Text(kSet, "CustIniFilePath", "", Size::CustIniFilePath, &S::CustIniFilePath)
          .Saved(10, SaveIf::SupportCustIniFilePath),
      Int(kSet, "EnNoCheckRDTSn", 0, &S::EnNoCheckRDTSn),
      Int(kSet, "EnPPID", 0, &S::EnPPID).Also(TestItem{12}),
      Int(kSet, "EnCRCLabel", 1, &S::EnCRCLabel),
      Int(kSet, "EnDumpRawForBINTool", 0, &S::EnDumpRawForBINTool),
      Int(kSet, "EnWriteLogFileNameEnd", 0, &S::EnWriteLogFileNameEnd),
      Int(kSet, "EnNORPAWWN", 0, &S::EnNORPAWWN),
      Int(kSet, "EnGetFlashParamTab", 1, &S::EnGetFlashParamTab),
      Int(kSet, "EnCheckPairPage", 0, &S::EnCheckPairPage),
      Int(kSet, "EnSelectDevice", 0, &S::EnSelectDevice),

      Int(kTest, "EnFlashModule", 1, TestItem{1}),
      Int(kTest, "CheckFlashMask", 31, &S::CheckFlashMask).Also(&D::CheckFlashMask).Saved(1),
      Int(kTest, "EnSataTest", 0, TestItem{3}).Saved(2),
      Int(kTest, "EnFlashTest", 0, TestItem{4}).Saved(3),
      Int(kTest, "EnPreFormat", 0, TestItem{7}).Saved(4),
      Int(kTest, "EnDownload", 0, TestItem{8}).Saved(5),
      Int(kTest, "EnUpload", 0, TestItem{9}),
      Int(kTest, "DownloadType", 1, &S::DownloadType).Saved(6),
      Int(kTest, "EnRWTest", 0, TestItem{10}).Saved(7),
      Int(kTest, "EnCheckTables", 0, TestItem{11}).Saved(8),
      Int(kTest, "EnSetMaxLBA", 0, TestItem{13}).Saved(9),
      Int64(kTest, "SetMaxLBAValue", 0, &S::SetMaxLBAValue).Saved(10),
      Int(kTest, "EnFormat", 0, TestItem{14}).Saved(11),
      Text(kTest, "DiskLabel", "SSD Disk", Size::DiskLabel, &S::DiskLabel).Saved(13),
      Int(kTest, "DiskFormat", 0, &S::DiskFormat).Saved(12),
      Int(kTest, "EnCopyImage", 0, TestItem{15}),
      Text(kTest, "CopyImagePath", "", Size::CopyImagePath, &S::CopyImagePath)
          .Saved(14, SaveIf::CopyImageItem),
      Int(kTest, "EnGenImage", 0, &S::EnGenImage),
      Int(kTest, "EnCheckTemperature", 0, TestItem{16}).Saved(15),
      Int(kTest, "CheckMaxTemperatureValue", 0, &S::CheckMaxTemperatureValue)
          .Saved(16, SaveIf::TemperatureItem),
      Int(kTest, "EnReadRDTLog", 0, &S::EnReadRDTLog).Saved(17),
      Int(kTest, "EnCheckRDT", 0, &S::EnCheckRDT).Saved(18),
      Int(kTest, "CheckRDTMode", 0, &S::CheckRDTMode).Saved(19),
      Int(kTest, "EnCheckSnLength", 0, &S::EnCheckSnLength),
      Int(kTest, "CheckSnLengthValue", 12, &S::CheckSnLengthValue).With(Rule::AtMost20),
      Int(kTest, "CheckPPIDLengthValue", 23, &S::CheckPPIDLengthValue),

      Text(kDev, "SerialNum", "KX_0123456789", Size::SerialNum, &S::SerialNum).Saved(3),
      Text(kDev, "FirmwareVer", "12345678", Size::FirmwareVer, &S::FirmwareVer).Saved(2),
      Text(kDev, "ModelNum", "Kestrix KXR3XX SSD", Size::ModelNum, &S::ModelNum).Saved(1),
      Int(kDev, "SNAutoInc", 0, &S::SNAutoInc).Saved(4),
      Int(kDev, "SNDecimal", 0, &S::SNDecimal).Saved(5),
      Int(kDev, "SNLength", 12, &S::SNLength).Saved(6),
      Int(kDev, "SNErrReuse", 0, &S::SNErrReuse).Saved(7),
      Int(kDev, "EncryptionEnable", 0, &S::EncryptionEnable),
      KeyDescriptor{kDev, "EncryptionString", Form::Secret, 0, "Tormelq", Size::EncryptionString,
                    &S::EncryptionString}
          .Saved(9, SaveIf::EncryptionAllowed),
      Int(kDev, "IDE_UDMA5", 0, &S::IDE_UDMA5).Also(&D::IDE_UDMA5).Saved(8),
      Text(kDev, "OUI", "000000", Size::OUI, &S::OUI).Saved(10),
      Text(kDev, "UID", "000000000", Size::UID, &S::UID).Saved(11),
      Int(kDev, "UIDAutoInc", 0, &S::UIDAutoInc).Saved(12),
      Int(kDev, "UIDDecimal", 0, &S::UIDDecimal).Saved(13),
      KeyDescriptor{kDev, "IdentiyData", Form::IdentifyWords, 0, "XXXXX", kIdentifyOverrideSize}
          .Saved(14, SaveIf::CustomizeIdentify),
      // The speed limit codes IDENTIFY carries; another value would reach the drives as none.
      Int(kDev, "LimitSATASpeed", 0, &S::LimitSATASpeed).Within(0, 3),
      Int(kDev, "EnKeepRDTSN", 0, &S::EnKeepRDTSN),

      Text(kFlash, "ExtFlashFile", "Flash.ini", Size::ExtFlashFile, &S::ExtFlashFile)
          .Saved(1, SaveIf::NotEmpty),
      Int(kFlash, "Capacity", 0, &S::Capacity).Saved(2),
      Text(kFlash, "FlashUniName", "WBG", Size::FlashUniName, &S::FlashUniName).Saved(3),
      // The module test has an ID slot per channel and bank, the bank map 8 entries.
      Int(kFlash, "Channel", 8, &S::Channel).Within(1, 8).Saved(4),
      Int(kFlash, "Bank", 2, &S::Bank).Within(1, 8).Saved(5),
      Int(kFlash, "DrvCurrent", 1, &S::DrvCurrent).Saved(6),
      Int(kFlash, "FwBankSet0", 0, &S::FwBankSet0).Saved(7),
      Int(kFlash, "FwBankSet1", 1, &S::FwBankSet1).Saved(8),
      Int(kFlash, "FwBankSet2", 2, &S::FwBankSet2).Saved(9),
      Int(kFlash, "FwBankSet3", 3, &S::FwBankSet3).Saved(10),
      Int(kFlash, "FwBankSet4", 4, &S::FwBankSet4).Saved(11),
      Int(kFlash, "FwBankSet5", 5, &S::FwBankSet5).Saved(12),
      Int(kFlash, "FwBankSet6", 6, &S::FwBankSet6).Saved(13),
      Int(kFlash, "FwBankSet7", 7, &S::FwBankSet7).Saved(14),

      Int(kFw, "DefPercentage", 48, &S::DefPercentage).Saved(1),
      Int(kFw, "ResPercentage", 68, &S::ResPercentage).Saved(2),
      Int(kFw, "Bch16ReadErrorThreshold", 13, &S::Bch16ReadErrorThreshold).Saved(3),
      Int(kFw, "Bch24ReadErrorThreshold", 20, &S::Bch24ReadErrorThreshold).Saved(4),
      Int(kFw, "Bch40ReadErrorThreshold", 34, &S::Bch40ReadErrorThreshold).Saved(5),
      Int(kFw, "Bch16EccErrorCopyThreshold", 6, &S::Bch16EccErrorCopyThreshold).Saved(6),
      Int(kFw, "Bch24EccErrorCopyThreshold", 15, &S::Bch24EccErrorCopyThreshold).Saved(7),
      Int(kFw, "Bch40EccErrorCopyThreshold", 27, &S::Bch40EccErrorCopyThreshold).Saved(8),
      Int(kFw, "WearLevelFrequency", 128, &S::WearLevelFrequency),
      Int(kFw, "RemapEnable", 1, &S::RemapEnable).Saved(9),
      Int(kFw, "WriteProtectAbort", 0, &S::WriteProtectAbort),
      Int(kFw, "KeepSATASpeed", 0, &S::KeepSATASpeed),
      Int(kFw, "EnDeviceSleep", 0, &S::EnDeviceSleep),
      Int(kFw, "EnSkipEraseGood", 0, &S::EnSkipEraseGood),
      Int(kFw, "EnEarlyBad", 0, &S::EnEarlyBad),
      Int(kFw, "EnEraseReBuildBad", 0, &S::EnEraseReBuildBad),
      Int(kFw, "EnTrimCmd", 1, &S::EnTrimCmd).Saved(10),
      Int(kFw, "ThermalSensorType", 0, &F::ThermalSensorType),
      Int(kFw, "NBTFlushPairPage", 0, &F::NBTFlushPairPage),
      Int(kFw, "EnLaterSkipEccOver", 0, &S::EnLaterSkipEccOver).Saved(11),
      Int(kFw, "EnLaterSkipProgFail", 0, &S::EnLaterSkipProgFail).Saved(12),
      Int(kFw, "EnLaterSkipEraseFail", 0, &S::EnLaterSkipEraseFail).Saved(13),
      Int(kFw, "EnLaterSkipEccFail", 0, &S::EnLaterSkipEccFail).Saved(14),
      Int(kFw, "EnExtendBlock", 0, &S::EnExtendBlock),
      Int(kFw, "ProhibitRemapOffset", 0, &F::ProhibitRemapOffset).Saved(15),
      Int(kFw, "EnRegMap", 0, &F::EnRegMap),
      Int(kFw, "CustomerID", 1, &F::CustomerID),
      Int(kFw, "CustomizeUserLBA", 0, &F::CustomizeUserLBA),
      Int(kFw, "SetFeatureSettingProfile", 0, &F::SetFeatureSettingProfile),
      Int(kFw, "IoPadSettingProfile", 0, &F::IoPadSettingProfile).Saved(16),
      Int(kFw, "TimingSettingProfile", 0, &F::TimingSettingProfile).Saved(17),
      Int(kFw, "EnIoPadTimingSettingProfile", 0, &F::EnIoPadTimingSettingProfile).Saved(18),
      Int(kFw, "IdleFlushTime", -1, &S::IdleFlushTime),
      Int(kFw, "DiffRatioRange", 38, &S::DiffRatioRange),
      Int(kFw, "EnCodeBlockLowPage", 0, &F::EnCodeBlockLowPage),
      Int(kFw, "EnSPI", 0, &F::EnSPI).Saved(19),
      Int(kFw, "SPI_IPC_Config", 0, &F::SPI_IPC_Config),
      Hex(kFw, "OutputDriverStrength", 0xff, &F::OutputDriverStrength),
      Int(kFw, "FwShiftRdMode", 0, &F::FwShiftRdMode),

      Int(kRd, "EnableGetPutTable", 0, &S::EnableGetPutTable),
      Text(kRd, "TableIn", "", Size::TablePath, &S::TableIn).Saved(1, SaveIf::GetPutTable),
      Text(kRd, "TableOut", "", Size::TablePath, &S::TableOut).Saved(2, SaveIf::GetPutTable),
      Text(kRd, "LaterTableIn", "", Size::TablePath, &S::LaterTableIn)
          .Saved(3, SaveIf::GetPutTable),
      Text(kRd, "LaterTableOut", "", Size::TablePath, &S::LaterTableOut)
          .Saved(4, SaveIf::GetPutTable),
      Int(kRd, "DumpDebugFile", 0, &D::DumpDebugFile),
      Int(kRd, "EnBatchMode", 0, &D::EnBatchMode),
      Int(kRd, "EnGodMode", 0, &D::EnGodMode),
      Int(kRd, "EnableTestBinMode", 0, &S::EnableTestBinMode),
  };
  return keys;
}

// Stores a loaded number in its place, in the place's width (low bits kept).
void Store(const Target& target, int64_t value, S& settings, F& flash) {
  auto put = [value](auto& field) {
    field = static_cast<std::remove_reference_t<decltype(field)>>(value);
  };
  std::visit(
      [&](auto member) {
        using M = decltype(member);
        if constexpr (std::is_same_v<M, TestItem>)
          put(settings.TestItemEnable[member.index]);
        else if constexpr (std::is_same_v<M, std::atomic<uint8_t> D::*>)
          (TheStation().DeviceOptions.*member).store(static_cast<uint8_t>(value));
        else if constexpr (std::is_same_v<M, std::string S::*>)
          ;  // texts are not numbers
        else if constexpr (std::is_invocable_v<M, S&>)
          put(settings.*member);
        else if constexpr (std::is_invocable_v<M, F&>)
          put(flash.*member);
      },
      target);
}

int64_t Fetch(const Target& target, const S& settings, const F& flash) {
  return std::visit(
      [&](auto member) -> int64_t {
        using M = decltype(member);
        if constexpr (std::is_same_v<M, TestItem>) {
          return settings.TestItemEnable[member.index];
        } else if constexpr (std::is_same_v<M, std::atomic<uint8_t> D::*>) {
          return (TheStation().DeviceOptions.*member).load();
        } else if constexpr (std::is_same_v<M, std::string S::*> ||
                             std::is_same_v<M, std::monostate>) {
          return 0;
        } else if constexpr (std::is_invocable_v<M, const S&>) {
          return static_cast<int64_t>(settings.*member);
        } else {
          return static_cast<int64_t>(flash.*member);
        }
      },
      target);
}

// The largest value the target's width holds.
int64_t TargetMax(const Target& target) {
  return std::visit(
      [](auto member) -> int64_t {
        using M = decltype(member);
        if constexpr (std::is_same_v<M, TestItem>) {
          return std::numeric_limits<int32_t>::max();  // as far as an integer reads
        } else if constexpr (std::is_same_v<M, std::atomic<uint8_t> D::*>) {
          return std::numeric_limits<uint8_t>::max();
        } else if constexpr (std::is_same_v<M, std::string S::*> ||
                             std::is_same_v<M, std::monostate>) {
          return std::numeric_limits<int64_t>::max();
        } else if constexpr (std::is_invocable_v<M, const S&>) {
          using V = std::remove_cvref_t<std::invoke_result_t<M, const S&>>;
          return static_cast<int64_t>(std::min<uint64_t>(std::numeric_limits<V>::max(),
                                                         std::numeric_limits<int64_t>::max()));
        } else {
          using V = std::remove_cvref_t<std::invoke_result_t<M, const F&>>;
          return static_cast<int64_t>(std::numeric_limits<V>::max());
        }
      },
      target);
}

int64_t ApplyRule(Rule rule, int64_t value) {
  switch (rule) {
    case Rule::None:
      break;
    case Rule::Minutes:
      return value == 0 ? 300000 : std::min(value, kMaxTimeOutMinutes) * 60000;
    case Rule::AtMost20:
      return std::min<int64_t>(value, 20);
  }
  return value;
}

// A value as the file writes it, for a message (the number read from it may be clamped).
std::string WrittenValue(const IniText& text, const char* section, const char* key) {
  constexpr size_t kShown = 40;
  std::string value = text.GetIniString(section, key, "", kShown + 2);
  if (value.size() > kShown) value = value.substr(0, kShown) + "...";
  return value;
}

// How the file writes a number key's value: as the engine reads a number (leading digits, or
// no value at all: the default), as a negative number, or otherwise (read as 0).
enum class WrittenForm : uint8_t { Number, Negative, Other };
WrittenForm FormWritten(const IniText& text, const char* section, const char* key) {
  const std::string value = text.GetIniString(section, key, "");
  const auto digit = [&value](size_t at) {
    return at < value.size() && std::isdigit(static_cast<unsigned char>(value[at])) != 0;
  };
  if (value.empty() || digit(0)) return WrittenForm::Number;
  const size_t sign = value.find_first_not_of(" \t");
  if (sign != std::string::npos && value[sign] == '-' && digit(sign + 1))
    return WrittenForm::Negative;
  return WrittenForm::Other;
}

// The station writes these keys into every file it saves.
bool AlwaysWritten(const KeyDescriptor& d) {
  return d.save == SaveIf::Always || d.save == SaveIf::NotEmpty;
}

// The keys the station always writes that a file it read lacks. A section with none of them
// is what a file cut short at a line end lacks (no station, of any age, writes a file without
// it); keys missing from the sections it holds may be newer than the tool that wrote it.
void NoteLackingKeys(const std::string& path, const IniText& text, ToolIniLoad& result) {
  constexpr char kAbsent[] = "\x01";  // no value of a file that is read holds a control byte
  std::vector<const KeyDescriptor*> written;
  for (const auto& d : ToolIniKeys())
    if (AlwaysWritten(d)) written.push_back(&d);
  std::stable_sort(written.begin(), written.end(), [](const auto* a, const auto* b) {
    return std::pair(a->section, a->save_order) < std::pair(b->section, b->save_order);
  });
  std::vector<const KeyDescriptor*> lacking;
  std::string sections;
  for (size_t at = 0; at < written.size();) {
    const Section section = written[at]->section;
    const char* name = kSectionName[static_cast<int>(section)];
    size_t held = 0, end = at;
    for (; end < written.size() && written[end]->section == section; ++end) {
      if (text.GetIniString(name, written[end]->key, kAbsent) != kAbsent)
        ++held;
      else
        lacking.push_back(written[end]);
    }
    if (held == 0) sections += (sections.empty() ? "[" : ", [") + std::string(name) + "]";
    at = end;
  }
  if (!sections.empty()) {
    result.lacking_sections = path + ": the file lacks " + sections +
                              ", which the station always writes: it was cut short or is not a "
                              "whole settings file";
    return;
  }
  if (lacking.empty()) return;
  constexpr size_t kNamed = 5;
  std::string keys;
  for (size_t k = 0; k < lacking.size() && k < kNamed; ++k) {
    const bool newSection = k == 0 || lacking[k]->section != lacking[k - 1]->section;
    if (k > 0) keys += newSection ? "; " : ", ";
    if (newSection)
      keys += "[" + std::string(kSectionName[static_cast<int>(lacking[k]->section)]) + "] ";
    keys += lacking[k]->key;
  }
  if (lacking.size() > kNamed) keys += " and " + std::to_string(lacking.size() - kNamed) + " more";
  result.lacking_keys =
      path + ": the file lacks keys the station always writes (" + keys + "): their defaults apply";
}

std::string IdentifyKey(const KeyDescriptor& d, size_t word) {
  char number[8];
  std::snprintf(number, sizeof number, "%3.3u", static_cast<unsigned>(word));
  return std::string(d.key) + number;
}

// With the decimal counting on, a number text with any non-digit becomes as many zeros.
void ZeroIfNotDecimal(std::string& text) {
  if (text.find_first_not_of("0123456789") != std::string::npos) text.assign(text.size(), '0');
}

// The encryption string's value: a protected value read with the station key, or the clear
// text of an older file. False when a protected value does not read: the member is left empty
// and the debug line says why, without the value.
bool LoadSecret(const KeyDescriptor& d, const IniText& text, S& settings,
                const StationFiles& station) {
  const char* section = kSectionName[static_cast<int>(d.section)];
  const std::string stored = text.GetIniString(section, d.key, d.text_def);
  std::string& member = settings.*std::get<std::string S::*>(d.target);
  if (!platform::IsProtectedForm(stored)) {
    member = stored.substr(0, d.width - 1);
    return true;
  }
  const platform::StationKeyResult key = platform::ReadStationKey(station.station_key);
  const auto clear =
      key.Ok() ? platform::RevealSecret(stored, d.key, key.key) : std::optional<std::string>();
  if (!clear) {
    member.clear();
    const char* why = !key.Ok() ? key.message.c_str()
                      : stored.starts_with(platform::kProtectedPrefix)
                          ? "not made with this station's key, or damaged"
                          : "protected in a form this build does not read";
    DebugPrint("%s: the protected value cannot be read (%s)\r\n", d.key, why);
    return false;
  }
  member = clear->substr(0, d.width - 1);
  return true;
}

// Writes the encryption string protected. A clear value left by an older file is never written
// back as it stands: it is protected in place even where the key itself is not saved. A
// protected value this station cannot read is kept byte for byte: it may be the only copy.
// False when the value the save should write is not written.
bool SaveSecret(const KeyDescriptor& d, IniText& text, const std::string& value, bool condition,
                const StationFiles& station) {
  const char* section = kSectionName[static_cast<int>(d.section)];
  const std::string existing = text.GetIniString(section, d.key, "");
  std::string clear = value;
  if (platform::IsProtectedForm(existing)) {
    const platform::StationKeyResult key = platform::ReadStationKey(station.station_key);
    const auto old =
        key.Ok() ? platform::RevealSecret(existing, d.key, key.key) : std::optional<std::string>();
    if (!old) {
      if (!condition) return true;
      DebugPrint(
          "%s: the file holds a protected value this station cannot read; its line is "
          "kept and the value is not saved\r\n",
          d.key);
      return false;
    }
    // An unchanged value keeps its line, so a save does not rewrite it with a new nonce.
    if (!condition || *old == value) return true;
  } else if (!condition) {
    if (existing.empty()) return true;
    clear = existing;
  }
  const platform::StationKeyResult key = platform::StationKeyForSave(station.station_key);
  const auto protected_value =
      key.Ok() ? platform::ProtectSecret(clear, d.key, key.key) : std::optional<std::string>();
  if (!protected_value) {
    // Nothing new is written in the clear; a line an older file left stays as it is rather
    // than being lost, until a station key can be had.
    DebugPrint("%s: the value cannot be protected (%s) and is not saved\r\n", d.key,
               key.Ok() ? "the crypto library cannot start" : key.message.c_str());
    return false;
  }
  text.SetIniString(section, d.key, *protected_value);
  return true;
}

bool SaveCondition(SaveIf when, const KeyDescriptor& d, const S& s, const StationFiles& station) {
  switch (when) {
    case SaveIf::Never:
      return false;
    case SaveIf::Always:
      return true;
    case SaveIf::NotEmpty:
      return !(s.*std::get<std::string S::*>(d.target)).empty();
    case SaveIf::SupportCustIniFilePath:
      return s.SupportCustIniFilePath != 0;
    case SaveIf::CopyImageItem:
      return s.TestItemEnable[15] != 0;
    case SaveIf::TemperatureItem:
      return s.TestItemEnable[16] != 0;
    case SaveIf::EncryptionAllowed:
      return s.EncryptionEnable != 0 && !std::ifstream(station.pc_ini).is_open();
    case SaveIf::CustomizeIdentify:
      return s.EnCustomizeIdentify != 0;
    case SaveIf::GetPutTable:
      return s.EnableGetPutTable != 0;
  }
  return false;
}

}  // namespace

ToolIniLoad LoadToolIni(const std::string& path, IniText& text, SettingBlockRecord& settings,
                        FlashParamRecord& flash, const StationFiles& station) {
  ToolIniLoad result;
  std::string content;
  result.file = LoadIniText(path, text, &content);
  if (result.file == platform::FileReadStatus::Read) {
    std::vector<std::string_view> sections(std::begin(kSectionName), std::end(kSectionName));
    if (std::string problem = IniContentProblem(content, sections); !problem.empty()) {
      result.problems.push_back(path + ": " + problem);
      // A file that is no settings file at all gives every default; one cut mid-line is read
      // as far as it goes.
      if (!problem.starts_with("the file ends")) text = IniText();
    } else {
      NoteLackingKeys(path, text, result);
    }
  }
  for (const auto& d : ToolIniKeys()) {
    const char* section = kSectionName[static_cast<int>(d.section)];
    int64_t value = 0;
    switch (d.form) {
      case Form::Int:
        value = text.GetIniInt(section, d.key, static_cast<int32_t>(d.def));
        break;
      case Form::Hex:
        value = text.GetIniHex(section, d.key, static_cast<uint32_t>(d.def));
        break;
      case Form::Int64:
        value = text.GetIniInt64(section, d.key, d.def);
        break;
      case Form::Text:
        settings.*std::get<std::string S::*>(d.target) =
            text.GetIniString(section, d.key, d.text_def, d.width);
        continue;
      case Form::Secret:
        if (!LoadSecret(d, text, settings, station)) result.secret_unreadable = true;
        continue;
      case Form::IdentifyWords:
        // Off: no override of a previous product may reach this product's drives.
        for (size_t w = 0; w < kIdentifyWords; ++w)
          TheStation().IdentifyOverride[w] =
              settings.EnCustomizeIdentify
                  ? text.GetIniString(section, IdentifyKey(d, w), d.text_def, d.width)
                  : std::string();
        continue;
    }
    // Without a range of its own a key is cut to its width as it always was (a default of -1
    // gives the width's largest value): a value past the width is reported. A key with a range
    // takes only a number in it. A minus sign is no part of a number here: "-5" would be read
    // as 0, another value than the one written.
    const bool ranged = d.high >= 0;
    const int64_t high = ranged ? std::min(d.high, TargetMax(d.target)) : TargetMax(d.target);
    const WrittenForm written = FormWritten(text, section, d.key);
    bool outOfRange = written == WrittenForm::Negative || (ranged && written == WrittenForm::Other);
    if (ranged) outOfRange = outOfRange || value < d.low || value > high;
    value = ApplyRule(d.rule, value);
    if (!ranged) outOfRange = outOfRange || value > high;
    if (outOfRange)
      result.problems.push_back(path + ": " + d.key + "=" + WrittenValue(text, section, d.key) +
                                " in [" + section + "] is out of range (" + std::to_string(d.low) +
                                ".." + std::to_string(high) + ")");
    Store(d.target, value, settings, flash);
    Store(d.copy, value, settings, flash);
  }
  if (settings.SNDecimal) ZeroIfNotDecimal(settings.SerialNum);
  if (settings.UIDDecimal) ZeroIfNotDecimal(settings.UID);
  settings.EnLaterBad = 1;
  return result;
}

ToolIniSave SaveToolIni(const std::string& path, IniText& text, const SettingBlockRecord& settings,
                        const FlashParamRecord& flash, const StationFiles& station) {
  ToolIniSave result;
  std::vector<const KeyDescriptor*> saved;
  for (const auto& d : ToolIniKeys())
    if (d.save != SaveIf::Never) saved.push_back(&d);
  std::stable_sort(saved.begin(), saved.end(), [](const auto* a, const auto* b) {
    return std::pair(a->section, a->save_order) < std::pair(b->section, b->save_order);
  });

  for (const KeyDescriptor* d : saved) {
    const char* section = kSectionName[static_cast<int>(d->section)];
    const bool condition = SaveCondition(d->save, *d, settings, station);
    if (d->form == Form::Secret) {
      result.secret_saved =
          SaveSecret(*d, text, settings.*std::get<std::string S::*>(d->target), condition, station);
      continue;
    }
    if (!condition) continue;
    switch (d->form) {
      case Form::Int: {
        int64_t value = Fetch(d->target, settings, flash);
        if (d->rule == Rule::Minutes) value /= 60000;
        text.SetIniInt(section, d->key, static_cast<int32_t>(value));
        break;
      }
      case Form::Hex: {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x",
                      static_cast<unsigned>(Fetch(d->target, settings, flash)));
        text.SetIniString(section, d->key, hex);
        break;
      }
      case Form::Int64:
        text.SetIniInt64(section, d->key, static_cast<uint64_t>(Fetch(d->target, settings, flash)));
        break;
      case Form::Text:
        text.SetIniString(section, d->key, settings.*std::get<std::string S::*>(d->target));
        break;
      case Form::IdentifyWords:
        for (size_t w = 0; w < kIdentifyWords; ++w)
          text.SetIniString(section, IdentifyKey(*d, w), TheStation().IdentifyOverride[w]);
        break;
      case Form::Secret:
        break;
    }
  }
  result.written = SaveIniText(path, text);
  return result;
}

std::vector<ToolIniKeyInfo> ToolIniKeyList() {
  std::vector<ToolIniKeyInfo> list;
  for (const auto& d : ToolIniKeys()) {
    ToolIniKeyInfo info;
    info.section = kSectionName[static_cast<int>(d.section)];
    info.key = d.key;
    switch (d.form) {
      case Form::Int:
      case Form::Hex:
      case Form::Int64:
        info.kind = ToolIniKeyInfo::Kind::Number;
        break;
      case Form::Text:
        info.kind = ToolIniKeyInfo::Kind::Text;
        break;
      case Form::Secret:
        info.kind = ToolIniKeyInfo::Kind::Secret;
        break;
      case Form::IdentifyWords:
        info.kind = ToolIniKeyInfo::Kind::IdentifyWords;
        break;
    }
    info.number_default = d.def;
    info.text_default = d.text_def;
    info.width = d.width;
    info.saved = d.save != SaveIf::Never;
    list.push_back(info);
  }
  return list;
}

}  // namespace kx
