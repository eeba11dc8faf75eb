/*
 * Tests loading the station's settings file into its records and saving those records back as
 * text. A load fills the setting record, the flash record and the station-wide options, and keeps
 * the file's text. A save works from that text and the records, so lines of the loaded file can
 * come through, while an emptied text shows what the writer makes alone. Within a test the
 * fixture's records live on between loads, which is how leftover values are caught. Further groups
 * cover the protected EncryptionString with its station key, saves that fail part way, and the
 * messages for damaged, cut or incomplete files.
 */
#include "production/settings_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "kxlib/station.h"
#include "platform/testing/faulty_file_ops.h"
#include "platform/testing/test_platform.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace kx {
namespace {

using S = SettingBlockRecord;
using F = FlashParamRecord;
using D = DeviceOptionsRecord;
using Getter = std::function<std::string(const S&, const F&)>;

// A string passes unchanged and everything else goes through uint64_t. That one width prints a
// byte as a number and still holds the largest number the table expects, 12345678901.
template <typename T>
std::string Str(const T& v) {
  if constexpr (std::is_same_v<T, std::string>)
    return v;
  else
    return std::to_string(static_cast<uint64_t>(v));
}
// Captures the pointer to member and not a record, so the table can be built before any load and
// the getter still reads what the records hold when the loop calls it. The class in the pointer
// picks between this overload and the one for the flash record.
template <typename T>
Getter M(T S::*m) {
  return [m](const S& s, const F&) { return Str(s.*m); };
}
template <typename T>
Getter M(T F::*m) {
  return [m](const S&, const F& f) { return Str(f.*m); };
}
// For keys that land in the station-wide options: both records are ignored, and TheStation() is
// called at read time, so the value seen is the one the last load stored.
Getter Opt(std::atomic<uint8_t> D::*m) {
  return [m](const S&, const F&) { return Str((TheStation().DeviceOptions.*m).load()); };
}
// The table expects 260 from element 12 where the EnPPID member shows 4 for the same key, so these
// elements are wider than a byte.
Getter Item(size_t i) {
  return [i](const S& s, const F&) { return Str(s.TestItemEnable[i]); };
}
std::string Long(size_t n) {
  return std::string(n, 'a');
}

// Member order matters: members are constructed as declared, and station_ takes its two paths from
// dir_. Neither of those files is created here, so a test that needs pc.ini or a certain key puts
// it there itself, or lets a save make the key.
class SettingsFile : public ::testing::Test {
 protected:
  testing::TempDir dir_{"settings"};
  StationFiles station_{dir_.File("station/pc.ini"), dir_.File("station/station.key")};
  ScopedStation st_;
  platform::TestPlatform platform_;
  IniText text_;
  S settings_;
  F flash_;

  std::string PathOf(const char* name) { return dir_.File(name); }
  std::string Put(const char* name, const std::string& content) {
    return dir_.Write(name, content);
  }
  static std::string Get(const std::string& path) { return testing::TempDir::Read(path); }
  // Drops the load's result, so files with out-of-range values can go through it too. A test that
  // checks the result calls LoadToolIni itself.
  void Load(const std::string& content) {
    LoadToolIni(Put("load.ini", content), text_, settings_, flash_, station_);
  }
  // The EXPECT_TRUE makes a failed save fail the test, so tests that expect a failure call
  // SaveToolIni directly. The file stays in place, and several tests load it again by name.
  std::string Save() {
    EXPECT_TRUE(SaveToolIni(PathOf("save.ini"), text_, settings_, flash_, station_));
    return Get(PathOf("save.ini"));
  }
};

// Every key: its default (from an empty file, loaded over a record that held other values) and
// the conversion of a value into its place and width.
TEST_F(SettingsFile, EveryKeyDefaultAndConversion) {
  // def is expected after an empty file, value is what the file holds, and loaded is what must
  // come out. In each row loaded differs from def; otherwise a key that was ignored would pass.
  struct KeyCase {
    const char* section;
    const char* key;
    Getter get;
    std::string def;
    std::string value;
    std::string loaded;
  };
  // 260 is 256 + 4, so a byte field keeps 4; 65537 is 65536 + 1, so a 16-bit field keeps 1.
  // FwBankSet4 defaults to 4, so its row uses 265, which leaves 9. Not every row is a cut to
  // width: TimeOut turns 1 minute into 60000 ms, CheckSnLengthValue holds 25 down to 20, and
  // OutputDriverStrength reads hexadecimal, 0x11F leaving 0x1F, which is 31. EnPPID,
  // CheckFlashMask and IDE_UDMA5 have two rows because one key fills two places.
  const KeyCase cases[] = {
      {"Setting", "ShowTitle", M(&S::ShowTitle), "0", "260", "4"},
      {"Setting", "EnDumpFreeBlockInfo", M(&S::EnDumpFreeBlockInfo), "0", "260", "4"},
      {"Setting", "EnUpdateFirmwareMode", M(&S::EnUpdateFirmwareMode), "0", "260", "4"},
      {"Setting", "ProductModel", M(&S::ProductModel), "KX", Long(90), Long(79)},
      {"Setting", "MPVersion", M(&S::MPVersion), "0", "260", "4"},
      {"Setting", "TimeOut", M(&S::TimeOut), "12000000", "1", "60000"},
      {"Setting", "ConnectDevNum", M(&S::ConnectDevNum), "0", "260", "4"},
      {"Setting", "EnBarCode", M(&S::EnBarCode), "0", "260", "4"},
      {"Setting", "EnableWorkOrder", Opt(&D::EnableWorkOrder), "0", "260", "4"},
      {"Setting", "EnSaveDefectTable", Opt(&D::EnSaveDefectTable), "0", "260", "4"},
      {"Setting", "EnKeepEraseCount", M(&S::EnKeepEraseCount), "0", "260", "4"},
      {"Setting", "UpdateFirmwareA2B", M(&S::UpdateFirmwareA2B), "0", "260", "4"},
      {"Setting", "EnBarCodeWWN", M(&S::EnBarCodeWWN), "0", "260", "4"},
      {"Setting", "EnCustomizeIdentify", M(&S::EnCustomizeIdentify), "0", "260", "4"},
      {"Setting", "EnKeepSmartInfo", M(&S::EnKeepSmartInfo), "0", "260", "4"},
      {"Setting", "EnNoCheckBridge", Opt(&D::EnNoCheckBridge), "0", "260", "4"},
      {"Setting", "SataBusMode", Opt(&D::SataBusMode), "2", "257", "1"},
      {"Setting", "EnAutoExecuteAfterInputSn", M(&S::EnAutoExecuteAfterInputSn), "0", "260", "4"},
      {"Setting", "BarCodeInputMode", M(&S::BarCodeInputMode), "0", "260", "4"},
      {"Setting", "BarCodeInputMaxCnt", M(&S::BarCodeInputMaxCnt), "0", "260", "4"},
      {"Setting", "EnBrenvikSnToWWN", M(&S::EnBrenvikSnToWWN), "0", "260", "4"},
      {"Setting", "EnBrenvikLogResult", M(&S::EnBrenvikLogResult), "0", "260", "4"},
      {"Setting", "BrenvikSnToWWNMode", M(&S::BrenvikSnToWWNMode), "0", "260", "4"},
      {"Setting", "EnCheckToolOnRemoteDisk", M(&S::EnCheckToolOnRemoteDisk), "1", "256", "0"},
      {"Setting", "EnBuildModifiedGDP", M(&S::EnBuildModifiedGDP), "0", "260", "4"},
      {"Setting", "EnNoCheckPartition", M(&S::EnNoCheckPartition), "0", "260", "4"},
      {"Setting", "SupportCustIniFilePath", M(&S::SupportCustIniFilePath), "0", "260", "4"},
      {"Setting", "CustIniFilePath", M(&S::CustIniFilePath), "", Long(300), Long(259)},
      {"Setting", "EnNoCheckRDTSn", M(&S::EnNoCheckRDTSn), "0", "260", "4"},
      {"Setting", "EnPPID", M(&S::EnPPID), "0", "260", "4"},
      {"Setting", "EnPPID", Item(12), "0", "260", "260"},
      {"Setting", "EnCRCLabel", M(&S::EnCRCLabel), "1", "256", "0"},
      {"Setting", "EnDumpRawForBINTool", M(&S::EnDumpRawForBINTool), "0", "260", "4"},
      {"Setting", "EnWriteLogFileNameEnd", M(&S::EnWriteLogFileNameEnd), "0", "260", "4"},
      {"Setting", "EnNORPAWWN", M(&S::EnNORPAWWN), "0", "260", "4"},
      {"Setting", "EnGetFlashParamTab", M(&S::EnGetFlashParamTab), "1", "256", "0"},
      {"Setting", "EnCheckPairPage", M(&S::EnCheckPairPage), "0", "260", "4"},
      {"Setting", "EnSelectDevice", M(&S::EnSelectDevice), "0", "260", "4"},

      {"TestItems", "EnFlashModule", Item(1), "1", "5", "5"},
      {"TestItems", "CheckFlashMask", M(&S::CheckFlashMask), "31", "263", "7"},
      {"TestItems", "CheckFlashMask", Opt(&D::CheckFlashMask), "31", "263", "7"},
      {"TestItems", "EnSataTest", Item(3), "0", "5", "5"},
      {"TestItems", "EnFlashTest", Item(4), "0", "5", "5"},
      {"TestItems", "EnPreFormat", Item(7), "0", "5", "5"},
      {"TestItems", "EnDownload", Item(8), "0", "5", "5"},
      {"TestItems", "EnUpload", Item(9), "0", "5", "5"},
      {"TestItems", "DownloadType", M(&S::DownloadType), "1", "258", "2"},
      {"TestItems", "EnRWTest", Item(10), "0", "5", "5"},
      {"TestItems", "EnCheckTables", Item(11), "0", "5", "5"},
      {"TestItems", "EnSetMaxLBA", Item(13), "0", "5", "5"},
      {"TestItems", "SetMaxLBAValue", M(&S::SetMaxLBAValue), "0", "12345678901", "12345678901"},
      {"TestItems", "EnFormat", Item(14), "0", "5", "5"},
      {"TestItems", "DiskLabel", M(&S::DiskLabel), "SSD Disk", Long(45), Long(39)},
      {"TestItems", "DiskFormat", M(&S::DiskFormat), "0", "260", "4"},
      {"TestItems", "EnCopyImage", Item(15), "0", "5", "5"},
      {"TestItems", "CopyImagePath", M(&S::CopyImagePath), "", Long(300), Long(259)},
      {"TestItems", "EnGenImage", M(&S::EnGenImage), "0", "260", "4"},
      {"TestItems", "EnCheckTemperature", Item(16), "0", "5", "5"},
      {"TestItems", "CheckMaxTemperatureValue", M(&S::CheckMaxTemperatureValue), "0", "260", "4"},
      {"TestItems", "EnReadRDTLog", M(&S::EnReadRDTLog), "0", "260", "4"},
      {"TestItems", "EnCheckRDT", M(&S::EnCheckRDT), "0", "260", "4"},
      {"TestItems", "CheckRDTMode", M(&S::CheckRDTMode), "0", "260", "4"},
      {"TestItems", "EnCheckSnLength", M(&S::EnCheckSnLength), "0", "260", "4"},
      {"TestItems", "CheckSnLengthValue", M(&S::CheckSnLengthValue), "12", "25", "20"},
      {"TestItems", "CheckPPIDLengthValue", M(&S::CheckPPIDLengthValue), "23", "260", "4"},

      {"DeviceSetting", "SerialNum", M(&S::SerialNum), "KX_0123456789", Long(30), Long(21)},
      {"DeviceSetting", "FirmwareVer", M(&S::FirmwareVer), "12345678", Long(30), Long(9)},
      {"DeviceSetting", "ModelNum", M(&S::ModelNum), "Kestrix KXR3XX SSD", Long(50), Long(41)},
      {"DeviceSetting", "SNAutoInc", M(&S::SNAutoInc), "0", "260", "4"},
      {"DeviceSetting", "SNDecimal", M(&S::SNDecimal), "0", "258", "2"},
      {"DeviceSetting", "SNLength", M(&S::SNLength), "12", "260", "4"},
      {"DeviceSetting", "SNErrReuse", M(&S::SNErrReuse), "0", "260", "4"},
      {"DeviceSetting", "EncryptionEnable", M(&S::EncryptionEnable), "0", "260", "4"},
      {"DeviceSetting", "EncryptionString", M(&S::EncryptionString), "Tormelq", Long(30), Long(23)},
      {"DeviceSetting", "IDE_UDMA5", M(&S::IDE_UDMA5), "0", "257", "1"},
      {"DeviceSetting", "IDE_UDMA5", Opt(&D::IDE_UDMA5), "0", "257", "1"},
      {"DeviceSetting", "OUI", M(&S::OUI), "000000", Long(10), Long(7)},
      {"DeviceSetting", "UID", M(&S::UID), "000000000", Long(15), Long(11)},
      {"DeviceSetting", "UIDAutoInc", M(&S::UIDAutoInc), "0", "260", "4"},
      {"DeviceSetting", "UIDDecimal", M(&S::UIDDecimal), "0", "258", "2"},
      {"DeviceSetting", "LimitSATASpeed", M(&S::LimitSATASpeed), "0", "3", "3"},
      {"DeviceSetting", "EnKeepRDTSN", M(&S::EnKeepRDTSN), "0", "260", "4"},

      {"FlashSetting", "ExtFlashFile", M(&S::ExtFlashFile), "Flash.ini", Long(300), Long(259)},
      {"FlashSetting", "Capacity", M(&S::Capacity), "0", "260", "4"},
      {"FlashSetting", "FlashUniName", M(&S::FlashUniName), "WBG", Long(12), Long(9)},
      {"FlashSetting", "Channel", M(&S::Channel), "8", "260", "4"},
      {"FlashSetting", "Bank", M(&S::Bank), "2", "260", "4"},
      {"FlashSetting", "DrvCurrent", M(&S::DrvCurrent), "1", "260", "4"},
      {"FlashSetting", "FwBankSet0", M(&S::FwBankSet0), "0", "265", "9"},
      {"FlashSetting", "FwBankSet1", M(&S::FwBankSet1), "1", "265", "9"},
      {"FlashSetting", "FwBankSet2", M(&S::FwBankSet2), "2", "265", "9"},
      {"FlashSetting", "FwBankSet3", M(&S::FwBankSet3), "3", "265", "9"},
      {"FlashSetting", "FwBankSet4", M(&S::FwBankSet4), "4", "265", "9"},
      {"FlashSetting", "FwBankSet5", M(&S::FwBankSet5), "5", "265", "9"},
      {"FlashSetting", "FwBankSet6", M(&S::FwBankSet6), "6", "265", "9"},
      {"FlashSetting", "FwBankSet7", M(&S::FwBankSet7), "7", "265", "9"},

      {"FwSetting", "DefPercentage", M(&S::DefPercentage), "48", "260", "4"},
      {"FwSetting", "ResPercentage", M(&S::ResPercentage), "68", "65537", "1"},
      {"FwSetting", "Bch16ReadErrorThreshold", M(&S::Bch16ReadErrorThreshold), "13", "260", "4"},
      {"FwSetting", "Bch24ReadErrorThreshold", M(&S::Bch24ReadErrorThreshold), "20", "260", "4"},
      {"FwSetting", "Bch40ReadErrorThreshold", M(&S::Bch40ReadErrorThreshold), "34", "260", "4"},
      {"FwSetting", "Bch16EccErrorCopyThreshold", M(&S::Bch16EccErrorCopyThreshold), "6", "260",
       "4"},
      {"FwSetting", "Bch24EccErrorCopyThreshold", M(&S::Bch24EccErrorCopyThreshold), "15", "260",
       "4"},
      {"FwSetting", "Bch40EccErrorCopyThreshold", M(&S::Bch40EccErrorCopyThreshold), "27", "260",
       "4"},
      {"FwSetting", "WearLevelFrequency", M(&S::WearLevelFrequency), "128", "260", "4"},
      {"FwSetting", "RemapEnable", M(&S::RemapEnable), "1", "256", "0"},
      {"FwSetting", "WriteProtectAbort", M(&S::WriteProtectAbort), "0", "260", "4"},
      {"FwSetting", "KeepSATASpeed", M(&S::KeepSATASpeed), "0", "260", "4"},
      {"FwSetting", "EnDeviceSleep", M(&S::EnDeviceSleep), "0", "260", "4"},
      {"FwSetting", "EnSkipEraseGood", M(&S::EnSkipEraseGood), "0", "260", "4"},
      {"FwSetting", "EnEarlyBad", M(&S::EnEarlyBad), "0", "260", "4"},
      {"FwSetting", "EnEraseReBuildBad", M(&S::EnEraseReBuildBad), "0", "260", "4"},
      {"FwSetting", "EnTrimCmd", M(&S::EnTrimCmd), "1", "256", "0"},
      {"FwSetting", "ThermalSensorType", M(&F::ThermalSensorType), "0", "260", "4"},
      {"FwSetting", "NBTFlushPairPage", M(&F::NBTFlushPairPage), "0", "260", "4"},
      {"FwSetting", "EnLaterSkipEccOver", M(&S::EnLaterSkipEccOver), "0", "260", "4"},
      {"FwSetting", "EnLaterSkipProgFail", M(&S::EnLaterSkipProgFail), "0", "260", "4"},
      {"FwSetting", "EnLaterSkipEraseFail", M(&S::EnLaterSkipEraseFail), "0", "260", "4"},
      {"FwSetting", "EnLaterSkipEccFail", M(&S::EnLaterSkipEccFail), "0", "260", "4"},
      {"FwSetting", "EnExtendBlock", M(&S::EnExtendBlock), "0", "260", "4"},
      {"FwSetting", "ProhibitRemapOffset", M(&F::ProhibitRemapOffset), "0", "65537", "1"},
      {"FwSetting", "EnRegMap", M(&F::EnRegMap), "0", "260", "4"},
      {"FwSetting", "CustomerID", M(&F::CustomerID), "1", "260", "4"},
      {"FwSetting", "CustomizeUserLBA", M(&F::CustomizeUserLBA), "0", "123456789", "123456789"},
      {"FwSetting", "SetFeatureSettingProfile", M(&F::SetFeatureSettingProfile), "0", "260", "4"},
      {"FwSetting", "IoPadSettingProfile", M(&F::IoPadSettingProfile), "0", "260", "4"},
      {"FwSetting", "TimingSettingProfile", M(&F::TimingSettingProfile), "0", "260", "4"},
      {"FwSetting", "EnIoPadTimingSettingProfile", M(&F::EnIoPadTimingSettingProfile), "0", "260",
       "4"},
      {"FwSetting", "IdleFlushTime", M(&S::IdleFlushTime), "65535", "65537", "1"},
      {"FwSetting", "DiffRatioRange", M(&S::DiffRatioRange), "38", "260", "4"},
      {"FwSetting", "EnCodeBlockLowPage", M(&F::EnCodeBlockLowPage), "0", "260", "4"},
      {"FwSetting", "EnSPI", M(&F::EnSPI), "0", "260", "4"},
      {"FwSetting", "SPI_IPC_Config", M(&F::SPI_IPC_Config), "0", "260", "4"},
      {"FwSetting", "OutputDriverStrength", M(&F::OutputDriverStrength), "255", "0x11F", "31"},
      {"FwSetting", "FwShiftRdMode", M(&F::FwShiftRdMode), "0", "260", "4"},

      {"RDSetting", "EnableGetPutTable", M(&S::EnableGetPutTable), "0", "260", "4"},
      {"RDSetting", "TableIn", M(&S::TableIn), "", Long(300), Long(259)},
      {"RDSetting", "TableOut", M(&S::TableOut), "", Long(300), Long(259)},
      {"RDSetting", "LaterTableIn", M(&S::LaterTableIn), "", Long(300), Long(259)},
      {"RDSetting", "LaterTableOut", M(&S::LaterTableOut), "", Long(300), Long(259)},
      {"RDSetting", "DumpDebugFile", Opt(&D::DumpDebugFile), "0", "260", "4"},
      {"RDSetting", "EnBatchMode", Opt(&D::EnBatchMode), "0", "260", "4"},
      {"RDSetting", "EnGodMode", Opt(&D::EnGodMode), "0", "260", "4"},
      {"RDSetting", "EnableTestBinMode", M(&S::EnableTestBinMode), "0", "260", "4"},
  };
  // The order of the two loads matters: the empty file comes second, over a record known to hold
  // another value. A load that only stored the keys it found would leave that value there and fail
  // the second check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Load(std::string("[") + c.section + "]\n" + c.key + "=" + c.value + "\n");
    EXPECT_EQ(c.get(settings_, flash_), c.loaded);
    Load("");
    EXPECT_EQ(c.get(settings_, flash_), c.def);
  }
  EXPECT_EQ(settings_.EnLaterBad, 1);
}

TEST_F(SettingsFile, MissingFileGivesEveryDefault) {
  // The records and the text get old content first. The load returns false, yet it must still
  // empty the text and set the defaults, or the serial number "old" would stay in use.
  settings_.TimeOut = 1;
  settings_.SerialNum = "old";
  flash_.OutputDriverStrength = 0;
  text_ = IniText("[Setting]\nTimeOut=1\n");
  EXPECT_FALSE(LoadToolIni(PathOf("missing.ini"), text_, settings_, flash_, station_));
  EXPECT_TRUE(text_.Empty());
  EXPECT_EQ(settings_.TimeOut, 12000000u);
  EXPECT_EQ(settings_.SerialNum, "KX_0123456789");
  EXPECT_EQ(flash_.OutputDriverStrength, 0xFF);
  EXPECT_EQ(settings_.EnLaterBad, 1);
}

TEST_F(SettingsFile, LoadRules) {
  Load("[Setting]\nTimeOut=0\n");
  // 0 minutes stands for 5, and 5 × 60000 is 300000 ms. The save turns the stored time back into
  // minutes, so it writes 5 and the 0 is gone from the file.
  EXPECT_EQ(settings_.TimeOut, 300000u);
  EXPECT_NE(Save().find("\nTimeOut=5\n"), std::string::npos);

  // The longest watchdog the timer holds (below 2^31 ms) is taken and saved as it was written.
  Load("[Setting]\nTimeOut=35791\n");
  // 35791 × 60000 = 2147460000, just under 2^31 = 2147483648. One minute more would make
  // 2147520000 and pass it.
  EXPECT_EQ(settings_.TimeOut, 35791u * 60000u);
  EXPECT_NE(Save().find("\nTimeOut=35791\n"), std::string::npos);

  // The file names no SerialNum, so the default KX_0123456789 meets the decimal rule. Text with
  // anything but digits becomes zeros over its full length, 13 here and 4 for the UID 12A4, so a
  // decimal increment then starts from digits.
  Load("[DeviceSetting]\nSNDecimal=1\nUID=12A4\nUIDDecimal=1\n");
  EXPECT_EQ(settings_.SerialNum, "0000000000000");
  EXPECT_EQ(settings_.UID, "0000");
  Load("[DeviceSetting]\nSNDecimal=0\nUID=12A4\nSerialNum=0123\n");
  EXPECT_EQ(settings_.SerialNum, "0123");
  EXPECT_EQ(settings_.UID, "12A4");

  // Prefix rule: a longer key written first is read by the shorter one.
  Load("[Setting]\nEnBarCodeWWN=1\nEnBarCode=0\n");
  // The 1 comes from the EnBarCodeWWN line, although the key's own line says 0. A file must
  // therefore hold the shorter key first.
  EXPECT_EQ(settings_.EnBarCode, 1);

  // EnLaterBad goes back to 1 although the file does not name it, while FlashName survives: a load
  // sets the members it knows and does not clear the whole record.
  settings_.EnLaterBad = 0;
  settings_.FlashName = "kept";  // a member without a key
  Load("[FwSetting]\nEnDeviceSleep=1\n");
  EXPECT_EQ(settings_.EnLaterBad, 1);
  EXPECT_EQ(settings_.FlashName, "kept");
}

TEST_F(SettingsFile, IdentifyOverridesFollowEnCustomizeIdentify) {
  Load(
      "[Setting]\nEnCustomizeIdentify=1\n[DeviceSetting]\nIdentiyData000=Z1234\n"
      "IdentiyData255=Z12345678\n");
  EXPECT_EQ(st_->IdentifyOverride[0], "Z1234");
  EXPECT_EQ(st_->IdentifyOverride[1], "XXXXX");
  EXPECT_EQ(st_->IdentifyOverride[255], "Z1234");  // 5 characters at most
  text_ = IniText();
  const std::string saved = Save();
  EXPECT_NE(saved.find("\nUIDDecimal=0\nIdentiyData000="), std::string::npos);
  EXPECT_NE(saved.find("\nIdentiyData000=Z1234\nIdentiyData001=XXXXX\n"), std::string::npos);
  EXPECT_NE(saved.find("\nIdentiyData255=Z1234\n"), std::string::npos);

  // Off: a previous product's overrides are dropped and none is written.
  Load("[DeviceSetting]\nIdentiyData000=Z1234\n");
  for (const auto& entry : st_->IdentifyOverride) EXPECT_EQ(entry, "");
  // The loaded text still holds its IdentiyData000 line. Without this, the search below could find
  // that line instead of one the writer added.
  text_ = IniText();
  EXPECT_EQ(Save().find("IdentiyData"), std::string::npos);
}

TEST_F(SettingsFile, DefaultFileWrittenFromAnEmptyFile) {
  // The comparison is byte for byte, so a changed default, a new key that is written or a moved
  // line shows here, and the fixture file has to change with it.
  Load("");
  text_ = IniText();
  const std::string expected = Get(std::string(KX_FIXTURES) + "/settings/default_KXMPTOOL.ini");
  EXPECT_EQ(Save(), expected);
}

// The station's sample file, which a new program folder gets, is as the station writes it: its
// values saved from scratch give it back byte for byte (every saved key, in the writer's order).
TEST_F(SettingsFile, TheSampleFileIsAsTheStationWritesIt) {
  const std::string sample = Get(std::string(KX_TOOLS) + "/station/KXMPTOOL.ini");
  Load(sample);
  // Without this the save would start from the sample's own text and could match merely by leaving
  // its lines alone.
  text_ = IniText();
  EXPECT_EQ(Save(), sample);
}

TEST_F(SettingsFile, RoundTripChangesOnlyTheExpectedLines) {
  const std::string fixtures = std::string(KX_FIXTURES) + "/settings/";
  // Unlike in the tests just above, the loaded text stays for the save, so lines without a new
  // value can come through from the input file. The time-out of 30 minutes is 1800000 ms in the
  // record.
  LoadToolIni(fixtures + "roundtrip_in.ini", text_, settings_, flash_, station_);
  EXPECT_EQ(settings_.TimeOut, 30u * 60000u);
  EXPECT_EQ(flash_.OutputDriverStrength, 0x33);
  settings_.SerialNum = "KX010";
  settings_.UID = "000000002";
  settings_.TestItemEnable[16] = 0;  // temperature check switched off: its value line stays
  EXPECT_EQ(Save(), Get(fixtures + "roundtrip_out.ini"));
  // Saved twice (the current file and the station's own), the same text both times.
  ASSERT_TRUE(SaveToolIni(PathOf("second.ini"), text_, settings_, flash_, station_));
  EXPECT_EQ(Get(PathOf("second.ini")), Get(fixtures + "roundtrip_out.ini"));
}

TEST_F(SettingsFile, ConditionalKeys) {
  Load("");
  text_ = IniText();
  // Set by hand after the load, because the defaults leave these options off. Each switch goes
  // with its value: element 15 with CopyImagePath, element 16 with the temperature limit,
  // EnableGetPutTable with the table names.
  settings_.SupportCustIniFilePath = 1;
  settings_.CustIniFilePath = "alt.ini";
  settings_.TestItemEnable[15] = 1;
  settings_.CopyImagePath = "img.bin";
  settings_.TestItemEnable[16] = 1;
  settings_.CheckMaxTemperatureValue = 70;
  settings_.EnableGetPutTable = 1;
  settings_.TableIn = "in.txt";
  settings_.ExtFlashFile = "";
  const std::string saved = Save();
  // Each search string spans neighbouring lines, so it checks a line's place as well as its
  // presence. The table names keep their lines when empty, while an empty ExtFlashFile is left out
  // and its section begins with Capacity.
  EXPECT_NE(saved.find("\nSupportCustIniFilePath=1\nCustIniFilePath=alt.ini\n"), std::string::npos);
  EXPECT_NE(saved.find("\nDiskLabel=SSD Disk\nCopyImagePath=img.bin\nEnCheckTemperature=1\n"
                       "CheckMaxTemperatureValue=70\n"),
            std::string::npos);
  EXPECT_NE(saved.find("\n\n[RDSetting]\nTableIn=in.txt\nTableOut=\nLaterTableIn=\n"
                       "LaterTableOut=\n"),
            std::string::npos);
  EXPECT_EQ(saved.find("ExtFlashFile"), std::string::npos);
  EXPECT_NE(saved.find("[FlashSetting]\nCapacity=0\n"), std::string::npos);
}

TEST_F(SettingsFile, SaveFailureIsReported) {
  Load("");
  const ToolIniSave result =
      SaveToolIni(PathOf("no_dir/x.ini"), text_, settings_, flash_, station_);
  EXPECT_FALSE(result.written);
  EXPECT_TRUE(platform_.debug.Contains("Cannot write " + PathOf("no_dir/x.ini")));
}

// A save that fails on the way (the disk fills up 4 KB into the file, the flush fails) leaves
// the settings file the station had, byte for byte.
TEST_F(SettingsFile, AFailedSaveLeavesTheOldFileByteForByte) {
  const std::string fixtures = std::string(KX_FIXTURES) + "/settings/";
  const std::string old = Get(fixtures + "roundtrip_in.ini");
  const std::string path = Put("station.ini", old);
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut at 4 KB" : "flush fails");
    platform_.debug.Clear();
    // Runs before faults exists, so the load sees ordinary file access. It also resets the records
    // that the previous pass changed.
    ASSERT_TRUE(LoadToolIni(path, text_, settings_, flash_, station_));
    settings_.SerialNum = "KX999";
    // Even with an empty value, a line such as IdentiyData000= takes 16 bytes with its line end,
    // and 256 of them make 4096. The other keys come on top, so the cut falls inside the new text.
    settings_.EnCustomizeIdentify = 1;  // 256 more lines: the new text is well over 4 KB
    platform::FaultyFileOps faults;
    if (cut)
      faults.fail_after_bytes = 4096;
    else
      faults.fail_sync = true;
    const ToolIniSave result = SaveToolIni(path, text_, settings_, flash_, station_);
    EXPECT_FALSE(result);
    EXPECT_FALSE(result.written);
    if (cut) {
      // Shows that the save really reached the cut. Had it failed earlier, the old file would be
      // unchanged as well and this pass would prove nothing.
      EXPECT_EQ(faults.bytes_written, 4096u);
    }
    EXPECT_EQ(Get(path), old);
    EXPECT_TRUE(platform_.debug.Contains("Cannot write " + path));
  }
}

// Adds a known secret and the means to look for it. The rule under test is that secret_ may stand
// in clear in the record, but not in a file the station saves or in a log line.
class SettingsSecret : public SettingsFile {
 protected:
  const std::string secret_ = "S3cret-Value";
  bool NoLineHoldsTheSecret() {
    for (const auto& line : platform_.debug.Lines())
      if (line.find(secret_) != std::string::npos) return false;
    return true;
  }
  // The file's EncryptionString line, without its line end.
  static std::string SecretLine(const std::string& text) {
    // The leading line feed ties the match to a line's start, so a key in the very first line is
    // not found. Take a text made of a line feed, EncryptionString=A and a line feed: at is 0 and
    // the next line feed is at 19, so 19 - 0 - 1 = 18 characters are taken from position 1.
    // Without a closing line feed the count becomes huge, and substr stops at the end of the text.
    const auto at = text.find("\nEncryptionString=");
    if (at == std::string::npos) return "";
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  }
  // The secret is set after the load, because a load without the key puts the default in
  // EncryptionString. The switch must be on for the save to add the key. The result stays in
  // save.ini, ready to be loaded again.
  std::string SaveProtected() {
    Load("[DeviceSetting]\nEncryptionEnable=1\n");
    settings_.EncryptionString = secret_;
    return Save();
  }
};

TEST_F(SettingsSecret, SavedProtectedAndReadBack) {
  const std::string saved = SaveProtected();
  EXPECT_EQ(saved.find(secret_), std::string::npos);
  const auto at = saved.find("\nEncryptionString=ENC2:");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(saved.find("\nIDE_UDMA5="), at);
  EXPECT_LT(at, saved.find("\nOUI="));

  // The key was made for this station, readable by its owner only.
  const auto perms = std::filesystem::status(station_.station_key).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const ToolIniLoad loaded = LoadToolIni(PathOf("save.ini"), text_, settings_, flash_, station_);
  EXPECT_TRUE(loaded);
  EXPECT_FALSE(loaded.secret_unreadable);
  EXPECT_EQ(settings_.EncryptionString, secret_);
  // Saved again unchanged: the protected line stays as it was.
  EXPECT_EQ(Save(), saved);
  // Changed: a new protected value that reads back.
  settings_.EncryptionString = "Other";
  // A different line alone could also be a damaged one, so the load that follows has to show that
  // it opens to the new value.
  EXPECT_NE(SecretLine(Save()), SecretLine(saved));
  LoadToolIni(PathOf("save.ini"), text_, settings_, flash_, station_);
  EXPECT_EQ(settings_.EncryptionString, "Other");
  EXPECT_TRUE(NoLineHoldsTheSecret());
}

// A protected value that does not read is an error the load returns, never the built-in
// default; a save keeps its line byte for byte and, where it should write the value, fails.
TEST_F(SettingsSecret, AnUnreadableValueIsReportedAndItsLineKept) {
  const std::string saved = SaveProtected();
  const std::string line = SecretLine(saved);
  ASSERT_FALSE(line.empty());
  const std::string key_text = Get(station_.station_key);
  std::string damaged = line;
  // Puts an a in the fifth place from the end, or a b where an a already stands. The character is
  // sure to change while prefix and length stay, so neither of those can be what the load rejects.
  damaged[damaged.size() - 5] = damaged[damaged.size() - 5] == 'a' ? 'b' : 'a';
  // station changes the key file just before the load, and why is the reason the log must give. A
  // wrong key and a damaged value share one reason, because the load reports them alike; an absent
  // key and an unknown form each have their own.
  struct Case {
    const char* name;
    std::string line;
    std::function<void()> station;
    const char* why;
  };
  const Case cases[] = {
      {"no station key", line, [&] { std::filesystem::remove(station_.station_key); },
       "no station key at"},
      {"another station's key", line,
       [&] { Put("station/station.key", std::string(64, '1') + "\n"); },
       "not made with this station's key, or damaged"},
      {"damaged value", damaged, [] {}, "not made with this station's key, or damaged"},
      {"an older build's form", "EncryptionString=ENC1:000000000000004a6e2e359a", [] {},
       "protected in a form this build does not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first two cases remove or replace the key, so the original is put back before each case,
    // and only then does the case make its own change.
    Put("station/station.key", key_text);
    c.station();
    platform_.debug.Clear();
    const std::string file = "[DeviceSetting]\nEncryptionEnable=1\n" + c.line + "\nOUI=1234\n";
    settings_.EncryptionString = "before";
    const ToolIniLoad loaded =
        LoadToolIni(Put("load.ini", file), text_, settings_, flash_, station_);
    // The file itself was read, so the failure comes from the secret alone and has its own flag; a
    // caller that looks only at the file status would miss it.
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.file, platform::FileReadStatus::Read);
    EXPECT_TRUE(loaded.secret_unreadable);
    EXPECT_EQ(settings_.EncryptionString, "");
    EXPECT_TRUE(platform_.debug.Contains("EncryptionString: the protected value cannot be read ("));
    EXPECT_TRUE(platform_.debug.Contains(c.why));

    // Enabled: the save should write the value; it cannot, so the line stays and it fails.
    for (const std::string value : {"", "New-Value"}) {
      // Tried with the empty value the load left and with one entered since. In neither case may
      // the save replace a line it could not read, so written is true while secret_saved, and with
      // it the whole result, is false.
      settings_.EncryptionString = value;
      settings_.OUI = "ABCDEF";  // every other key is saved all the same
      const ToolIniSave result =
          SaveToolIni(PathOf("save.ini"), text_, settings_, flash_, station_);
      EXPECT_TRUE(result.written);
      EXPECT_FALSE(result.secret_saved);
      EXPECT_FALSE(result);
      EXPECT_EQ(SecretLine(Get(PathOf("save.ini"))), c.line);
      EXPECT_NE(Get(PathOf("save.ini")).find("\nOUI=ABCDEF\n"), std::string::npos);
    }
    EXPECT_TRUE(platform_.debug.Contains("its line is kept and the value is not saved"));
    // Disabled: nothing to write, the line stays all the same.
    settings_.EncryptionEnable = 0;
    const ToolIniSave result = SaveToolIni(PathOf("save.ini"), text_, settings_, flash_, station_);
    EXPECT_TRUE(result);
    EXPECT_EQ(SecretLine(Get(PathOf("save.ini"))), c.line);
    settings_.EncryptionEnable = 1;
  }
  EXPECT_EQ(Get(station_.station_key), key_text);  // never replaced
}

TEST_F(SettingsSecret, OlderClearTextIsReadAndNeverWrittenBackInClear) {
  // A value without a protection prefix is taken as clear text. The text kept from the load holds
  // that line, so the save has to deal with it even with EncryptionEnable at 0; left alone, it
  // would go back to disk in clear.
  Load("[DeviceSetting]\nEncryptionEnable=0\nEncryptionString=" + secret_ + "\n");
  EXPECT_EQ(settings_.EncryptionString, secret_);
  const std::string saved = Save();  // not saved as a key (disabled), but protected in place
  EXPECT_EQ(saved.find(secret_), std::string::npos);
  EXPECT_NE(saved.find("\nEncryptionString=ENC2:"), std::string::npos);
  LoadToolIni(PathOf("save.ini"), text_, settings_, flash_, station_);
  EXPECT_EQ(settings_.EncryptionString, secret_);

  // No key in the file: the built-in default, which is no error.
  const ToolIniLoad loaded = LoadToolIni(Put("load.ini", "[DeviceSetting]\nEncryptionEnable=0\n"),
                                         text_, settings_, flash_, station_);
  // An absent key and an unreadable one are different outcomes: the first gives the default and
  // success, the second an empty value and failure.
  EXPECT_TRUE(loaded);
  EXPECT_EQ(settings_.EncryptionString, "Tormelq");
}

TEST_F(SettingsSecret, PcIniKeepsTheLineTheFileHad) {
  // pc.ini is empty here, and its presence is enough. With it in place a save adds no
  // EncryptionString line, even with the switch on and a value set, and still reports success,
  // which Save() checks.
  std::filesystem::create_directories(dir_.Path() / "station");
  Put("station/pc.ini", "");
  Load("[DeviceSetting]\nEncryptionEnable=1\n");
  settings_.EncryptionString = secret_;
  EXPECT_EQ(Save().find("EncryptionString"), std::string::npos);

  // A line already in the file goes through unchanged, and the secret in the record does not
  // replace it.
  const std::string old_line = "EncryptionString=ENC2:00";
  Load("[DeviceSetting]\nEncryptionEnable=1\n" + old_line + "\n");
  settings_.EncryptionString = secret_;
  EXPECT_NE(Save().find("\n" + old_line + "\n"), std::string::npos);
}

TEST_F(SettingsSecret, WithoutAStationKeyNothingNewIsWrittenInClear) {
  // The key's folder is a file: no key can be made.
  Put("blocker", "");
  // A path below a plain file cannot be created whatever rights the user has, so this holds for
  // root too, where a read-only folder would not stop the write.
  station_.station_key = dir_.File("blocker/station.key");
  Load("[DeviceSetting]\nEncryptionEnable=1\n");
  settings_.EncryptionString = secret_;
  // Save() would not do here, because a result without the secret converts to false. The save is
  // partial: the other keys reach the file and the EncryptionString line is left out altogether.
  ToolIniSave result = SaveToolIni(PathOf("save.ini"), text_, settings_, flash_, station_);
  EXPECT_TRUE(result.written);  // every other key is saved
  EXPECT_FALSE(result.secret_saved);
  std::string saved = Get(PathOf("save.ini"));
  EXPECT_EQ(saved.find(secret_), std::string::npos);
  EXPECT_EQ(saved.find("EncryptionString"), std::string::npos);
  EXPECT_TRUE(platform_.debug.Contains("EncryptionString: the value cannot be protected"));
  EXPECT_TRUE(NoLineHoldsTheSecret());

  // A value an older file holds is neither lost nor rewritten with the new one.
  const std::string old_line = "EncryptionString=Older1";
  // The file brings an older clear value, then the record gets a new one. Without a key the save
  // can protect neither, so the old line stays in the file and the new value must not appear.
  Load("[DeviceSetting]\nEncryptionEnable=1\n" + old_line + "\n");
  settings_.EncryptionString = secret_;
  result = SaveToolIni(PathOf("save.ini"), text_, settings_, flash_, station_);
  EXPECT_FALSE(result.secret_saved);
  saved = Get(PathOf("save.ini"));
  EXPECT_NE(saved.find("\n" + old_line + "\n"), std::string::npos);
  EXPECT_EQ(saved.find(secret_), std::string::npos);
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// A file that is no settings file is named with the reason and gives every default; a cut file
// is read as far as it goes and named as cut; a value beyond its key's width or range names the
// key, the value as written and the range, a negative value too (it would read as 0); a real
// file that lacks keys is no problem (they keep their defaults).
TEST_F(SettingsFile, MalformedFilesAreNamedWithTheirReason) {
  // [Setting] and TimeOut=3 take 10 bytes each with their line ends, so the first binary byte is
  // at offset 20. The explicit length of 23 keeps the zero byte, which would otherwise end the
  // string. 3 minutes is 180000 ms; files refused as a whole show the default 12000000 even where
  // they hold TimeOut=3.
  const struct {
    const char* name;
    std::string content;
    std::string problem;  // empty: none
    // A range error does not always bring the default: -5 and "ten" end as 5 minutes, 300000,
    // while 35792 is held to 35791 minutes. In the channel rows 4294967300 is 2^32 + 4, which 32
    // bits would turn into an acceptable 4, so the range check must go by the value as written.
    uint32_t timeOut;     // what the load gave TimeOut (ms)
  } cases[] = {
      {"keys missing", "[Setting]\nTimeOut=3\n", "", 180000},
      {"CR LF lines", "[Setting]\r\nTimeOut=3\r\n", "", 180000},
      {"empty", "", "the file is empty", 12000000},
      {"binary", std::string("[Setting]\nTimeOut=3\n\0\x01\x02", 23),
       "the file holds binary data (byte 0x00 at offset 20)", 12000000},
      {"garbage", "TimeOut=3\nsomething else\n",
       "the file holds none of the sections [Setting], [TestItems], [DeviceSetting], "
       "[FlashSetting], [FwSetting], [RDSetting]",
       12000000},
      {"a section name in a line", "[Settings]\nTimeOut=3\n", "the file holds none", 12000000},
      {"cut mid-line", "[Setting]\nTimeOut=3\nEnBarC",
       "the file ends in the middle of line 3 (\"EnBarC\"): it was cut short", 180000},
      // A range error names the key, the value as written and the range.
      {"beyond the width", "[FlashSetting]\nDrvCurrent=256\n",
       "DrvCurrent=256 in [FlashSetting] is out of range (0..255)", 12000000},
      {"beyond what a number reads", "[FlashSetting]\nDrvCurrent=4294967300\n",
       "DrvCurrent=4294967300 in [FlashSetting] is out of range (0..255)", 12000000},
      {"no channel", "[FlashSetting]\nChannel=0\n",
       "Channel=0 in [FlashSetting] is out of range (1..8)", 12000000},
      {"channels not a number", "[FlashSetting]\nChannel=abc\n",
       "Channel=abc in [FlashSetting] is out of range (1..8)", 12000000},
      {"too many channels", "[FlashSetting]\nChannel=99\n",
       "Channel=99 in [FlashSetting] is out of range (1..8)", 12000000},
      {"channels past a number", "[FlashSetting]\nChannel=4294967300\n",
       "Channel=4294967300 in [FlashSetting] is out of range (1..8)", 12000000},
      {"too many banks", "[FlashSetting]\nBank=99\n",
       "Bank=99 in [FlashSetting] is out of range (1..8)", 12000000},
      {"the most channels and banks", "[FlashSetting]\nChannel=8\nBank=8\n", "", 12000000},
      // 0 minutes is the 5-minute watchdog; a negative time-out or one past what the watchdog's
      // timer holds is none the station can keep.
      {"no time-out: 5 minutes", "[Setting]\nTimeOut=0\n", "", 300000},
      {"the longest time-out", "[Setting]\nTimeOut=35791\n", "", 35791u * 60000u},
      {"a negative time-out", "[Setting]\nTimeOut=-5\n",
       "TimeOut=-5 in [Setting] is out of range (0..35791)", 300000},
      {"a time-out the watchdog cannot hold", "[Setting]\nTimeOut=35792\n",
       "TimeOut=35792 in [Setting] is out of range (0..35791)", 35791u * 60000u},
      {"a time-out past any number", "[Setting]\nTimeOut=99999999999\n",
       "TimeOut=99999999999 in [Setting] is out of range (0..35791)", 35791u * 60000u},
      {"a time-out that is no number", "[Setting]\nTimeOut=ten\n",
       "TimeOut=ten in [Setting] is out of range (0..35791)", 300000},
      {"a time-out after a blank", "[Setting]\nTimeOut= 30\n",
       "TimeOut= 30 in [Setting] is out of range (0..35791)", 300000},
      {"a speed limit IDENTIFY has no code for", "[DeviceSetting]\nLimitSATASpeed=4\n",
       "LimitSATASpeed=4 in [DeviceSetting] is out of range (0..3)", 12000000},
      {"a negative number of a key without a range", "[FwSetting]\nIdleFlushTime=-1\n",
       "IdleFlushTime=-1 in [FwSetting] is out of range (0..65535)", 12000000},
      {"a negative switch", "[FwSetting]\nEnSPI=-1\n",
       "EnSPI=-1 in [FwSetting] is out of range (0..255)", 12000000},
      {"a negative sector count", "[TestItems]\nSetMaxLBAValue=-2048\n",
       "SetMaxLBAValue=-2048 in [TestItems] is out of range (0..9223372036854775807)", 12000000},
      // A word where a number goes reads as 0 as the file's format reads it, where 0 is a value
      // of the key.
      {"a switch that is no number", "[FwSetting]\nEnSPI=yes\n", "", 12000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolIniLoad load =
        LoadToolIni(Put("load.ini", c.content), text_, settings_, flash_, station_);
    EXPECT_EQ(static_cast<bool>(load), c.problem.empty());
    if (c.problem.empty()) {
      // The streamed part is evaluated only when the expectation fails. In a passing row the
      // vector is empty, and front() on it would be undefined.
      EXPECT_TRUE(load.problems.empty()) << load.problems.front();
    } else {
      // This has to be an assertion, because element 0 is read next. The count of one also shows
      // that a single fault is not reported twice.
      ASSERT_EQ(load.problems.size(), 1u);
      // Only the start of the message is compared, after the file's path, so a row may give a
      // shortened text, as the one for [Settings] does.
      EXPECT_TRUE(load.problems[0].starts_with(PathOf("load.ini") + ": " + c.problem))
          << load.problems[0];
    }
    EXPECT_EQ(settings_.TimeOut, c.timeOut);
  }
}

// A file the station wrote holds every key it always writes. Cut short at a line end, it lacks
// whole sections (named: no whole settings file lacks one) or, cut within its last section, the
// keys at the section's end (named like the keys an older tool did not know, the first five).
TEST_F(SettingsFile, KeysAndSectionsAFileLacksAreNamed) {
  const std::string sample = Get(std::string(KX_TOOLS) + "/station/KXMPTOOL.ini");
  // The text up to the line that begins with `line`, and the text without that line.
  const auto before = [](const std::string& text, const std::string& line) {
    return text.substr(0, text.find("\n" + line) + 1);
  };
  // at is the start of the line, and the text goes on after that line's own line feed, so no blank
  // line is left. The line must again exist after a line feed.
  const auto without = [](const std::string& text, const std::string& line) {
    const size_t at = text.find("\n" + line) + 1;
    return text.substr(0, at) + text.substr(text.find('\n', at) + 1);
  };
  // A section whose header stands without keys counts as lacking, as the cut before DefPercentage
  // shows. Once a section is lacking, single keys are not listed as well: the cut before SerialNum
  // loses that key too, yet keys is empty. A list names five keys and counts the rest, so 18 lost
  // keys give five names and "13 more".
  const struct {
    const char* name;
    std::string content;
    std::string sections;  // what lacking_sections says after the file's name
    std::string keys;      // what lacking_keys says after it
  } cases[] = {
      {"the whole sample", sample, "", ""},
      {"cut before its last line", before(sample, "EnSPI="), "",
       "the file lacks keys the station always writes ([FwSetting] EnSPI): their defaults apply"},
      {"cut after a section's first key", before(sample, "ResPercentage="), "",
       "the file lacks keys the station always writes ([FwSetting] ResPercentage, "
       "Bch16ReadErrorThreshold, Bch24ReadErrorThreshold, Bch40ReadErrorThreshold, "
       "Bch16EccErrorCopyThreshold and 13 more): their defaults apply"},
      {"cut after a section's header", before(sample, "DefPercentage="),
       "the file lacks [FwSetting], which the station always writes: it was cut short or is not "
       "a whole settings file",
       ""},
      {"cut before a section", before(sample, "[FwSetting]"),
       "the file lacks [FwSetting], which the station always writes: it was cut short or is not "
       "a whole settings file",
       ""},
      {"cut within the serial numbers", before(sample, "SerialNum="),
       "the file lacks [FlashSetting], [FwSetting], which the station always writes: it was cut "
       "short or is not a whole settings file",
       ""},
      {"keys an older tool did not write", without(sample, "EnKeepSmartInfo="), "",
       "the file lacks keys the station always writes ([Setting] EnKeepSmartInfo): their "
       "defaults apply"},
      {"keys of two sections", before(without(sample, "EnBarCodeWWN="), "EnSPI="), "",
       "the file lacks keys the station always writes ([Setting] EnBarCodeWWN; [FwSetting] "
       "EnSPI): their defaults apply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Put("load.ini", c.content);
    const ToolIniLoad load = LoadToolIni(path, text_, settings_, flash_, station_);
    // Nothing else is wrong with the file: its keys are read, the others have their defaults.
    EXPECT_TRUE(load.problems.empty()) << load.problems.front();
    // Whole strings are compared, which also fixes the order of sections and keys. Where nothing
    // is lacking, the string is empty and does not even hold the path.
    EXPECT_EQ(load.lacking_sections, c.sections.empty() ? "" : path + ": " + c.sections);
    EXPECT_EQ(load.lacking_keys, c.keys.empty() ? "" : path + ": " + c.keys);
  }
  // A file that is not read lacks nothing it is told of: it is missing, or its problem is told.
  EXPECT_EQ(LoadToolIni(PathOf("none.ini"), text_, settings_, flash_, station_).lacking_sections,
            "");
  EXPECT_EQ(LoadToolIni(Put("load.ini", ""), text_, settings_, flash_, station_).lacking_sections,
            "");
}

}  // namespace
}  // namespace kx
