// The station's run settings. The members are named after the keys of the settings file
// ("KXMPTOOL.ini"); members without a key are set only from the settings pages. The station's
// record (station.h) has the main thread as its only writer; each worker gets its own copy of the
// record when it starts (PortRunContext.Settings).
//
// Text members are std::string holding at most TextSize::<member> - 1 characters: the sizes are
// the widths the station gives those fields (the loader and the pages cut to them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kx {

constexpr size_t kTestItemSlots = 33;  // indexed by test item id 1..32; 0 belongs to no item

struct SettingBlockRecord {
  struct TextSize {
    static constexpr size_t ProductModel = 80;
    static constexpr size_t CustIniFilePath = 260;
    static constexpr size_t DiskLabel = 40;
    static constexpr size_t CopyImagePath = 260;
    static constexpr size_t SerialNum = 22;
    static constexpr size_t FirmwareVer = 10;
    static constexpr size_t ModelNum = 42;
    static constexpr size_t VendorID = 6;
    static constexpr size_t ProductID = 6;
    static constexpr size_t VendorName = 10;
    static constexpr size_t ProductName = 18;
    static constexpr size_t ManufStr = 18;
    static constexpr size_t ProdStr = 26;
    static constexpr size_t EncryptionString = 24;
    static constexpr size_t OUI = 8;
    static constexpr size_t UID = 12;
    static constexpr size_t ExtFlashFile = 260;
    static constexpr size_t FlashUniName = 10;
    static constexpr size_t FlashName = 32;
    static constexpr size_t TablePath = 260;  // TableIn, TableOut, LaterTableIn, LaterTableOut
    static constexpr size_t SnCheckValue = 40;
    static constexpr size_t SnCheckMask = 40;
  };

  // Yield counters, kept in their own file.
  uint32_t TotalTestCount = 0;
  uint32_t NumberOfPass = 0;

  // [Setting]
  std::string ProductModel;
  uint8_t MPVersion = 0;
  uint8_t ShowTitle = 0;
  uint32_t TimeOut = 0;  // worker watchdog interval in ms (the file holds minutes)
  uint8_t ConnectDevNum = 0;
  uint8_t EnBarCode = 0;
  uint8_t EnDumpFreeBlockInfo = 0;
  uint8_t EnUpdateFirmwareMode = 0;
  uint8_t EnBarCodeWWN = 0;
  uint8_t EnCustomizeIdentify = 0;
  uint8_t EnAutoExecuteAfterInputSn = 0;
  uint8_t BarCodeInputMode = 0;
  uint8_t BarCodeInputMaxCnt = 0;
  uint8_t EnBrenvikSnToWWN = 0;
  uint8_t EnBrenvikLogResult = 0;
  uint8_t BrenvikSnToWWNMode = 0;
  uint8_t EnCheckToolOnRemoteDisk = 0;
  uint8_t EnBuildModifiedGDP = 0;
  uint8_t SupportCustIniFilePath = 0;
  std::string CustIniFilePath;
  uint8_t EnNoCheckRDTSn = 0;
  uint8_t EnPPID = 0;
  uint8_t EnCRCLabel = 0;
  uint8_t EnDumpRawForBINTool = 0;
  uint8_t EnWriteLogFileNameEnd = 0;
  uint8_t EnNORPAWWN = 0;
  uint8_t EnGetFlashParamTab = 0;
  uint8_t EnCheckPairPage = 0;
  uint8_t EnSelectDevice = 0;
  uint8_t EnNoCheckPartition = 0;

  // [TestItems]
  std::array<uint32_t, kTestItemSlots> TestItemEnable{};
  uint8_t EnReadRDTLog = 0;
  uint8_t EnCheckRDT = 0;
  uint8_t CheckRDTMode = 0;
  uint8_t EnCheckSnLength = 0;
  uint8_t CheckSnLengthValue = 0;  // at most 20
  uint8_t CheckPPIDLengthValue = 0;
  uint8_t CheckFlashMask = 0;  // bits 0..4: flash id bytes compared
  uint8_t DownloadType = 0;    // bit 0 SATA image, bit 1 USB image
  uint8_t DiskFormat = 0;
  std::string DiskLabel;
  std::string CopyImagePath;
  uint8_t EnGenImage = 0;
  uint8_t CheckMaxTemperatureValue = 0;
  uint64_t SetMaxLBAValue = 0;

  // [DeviceSetting]
  std::string SerialNum;
  std::string FirmwareVer;
  std::string ModelNum;
  uint8_t SNAutoInc = 0;
  uint8_t SNDecimal = 0;
  uint8_t SNErrReuse = 0;
  uint8_t SNLength = 0;
  std::string VendorID;     // window
  std::string ProductID;    // window
  std::string VendorName;   // window
  std::string ProductName;  // window
  std::string ManufStr;     // window
  std::string ProdStr;      // window
  uint8_t EncryptionEnable = 0;
  std::string EncryptionString;  // secret: never logged
  std::string OUI;
  std::string UID;
  uint8_t UIDAutoInc = 0;
  uint8_t UIDDecimal = 0;
  uint8_t LimitSATASpeed = 0;  // 0..3
  uint8_t EnKeepRDTSN = 0;
  uint8_t IDE_UDMA5 = 0;

  // [FlashSetting]
  std::string ExtFlashFile;
  uint8_t Capacity = 0;
  std::string FlashUniName;
  std::string FlashName;  // window: part number of the applied flash part
  uint8_t Channel = 0;
  uint8_t Bank = 0;
  uint8_t DrvCurrent = 0;
  uint8_t FwBankSet0 = 0;
  uint8_t FwBankSet1 = 0;
  uint8_t FwBankSet2 = 0;
  uint8_t FwBankSet3 = 0;
  uint8_t FwBankSet4 = 0;
  uint8_t FwBankSet5 = 0;
  uint8_t FwBankSet6 = 0;
  uint8_t FwBankSet7 = 0;

  // [FwSetting]
  uint8_t DefPercentage = 0;   // per mille
  uint16_t ResPercentage = 0;  // per mille
  uint8_t Bch16ReadErrorThreshold = 0;
  uint8_t Bch24ReadErrorThreshold = 0;
  uint8_t Bch40ReadErrorThreshold = 0;
  uint8_t Bch16EccErrorCopyThreshold = 0;
  uint8_t Bch24EccErrorCopyThreshold = 0;
  uint8_t Bch40EccErrorCopyThreshold = 0;
  uint8_t WearLevelFrequency = 0;
  uint8_t EnSMART = 0;       // window
  uint8_t EnSecurity = 0;    // window
  uint8_t EnSlumber = 0;     // window
  uint8_t EnInterleave = 0;  // window
  uint8_t EnScramble = 0;    // window
  uint8_t RemapEnable = 0;
  uint8_t WriteProtectAbort = 0;
  uint8_t KeepSATASpeed = 0;
  uint8_t EnDeviceSleep = 0;
  uint8_t EnParalMem = 0;       // window
  uint8_t EnSecurityErase = 0;  // window
  uint8_t EnSkipEraseGood = 0;
  uint8_t EnEarlyBad = 0;
  uint8_t EnLaterBad = 0;  // window; every settings load sets it to 1
  uint8_t EnEraseReBuildBad = 0;
  uint8_t EnTrimCmd = 0;
  uint8_t EnKeepEraseCount = 0;   // [Setting]
  uint8_t UpdateFirmwareA2B = 0;  // [Setting]
  uint8_t EnKeepSmartInfo = 0;    // [Setting]
  uint8_t EnLaterSkipEccOver = 0;
  uint8_t EnLaterSkipProgFail = 0;
  uint8_t EnLaterSkipEraseFail = 0;
  uint8_t EnLaterSkipEccFail = 0;
  uint8_t OneDram = 0;  // window
  uint8_t EnExtendBlock = 0;
  uint16_t IdleFlushTime = 0;
  uint8_t DiffRatioRange = 0;

  // [RDSetting]
  uint8_t EnableGetPutTable = 0;
  std::string TableIn;
  std::string TableOut;
  std::string LaterTableIn;
  std::string LaterTableOut;
  uint8_t EnableTestBinMode = 0;  // loaded; nothing else reads it

  // Window only.
  uint16_t IDEMACapacity = 0;
  uint16_t RWTestPercentageValue = 0;
  uint16_t RWTestPercentageCycle = 0;
  uint32_t LBACapacity = 0;
  uint16_t WTestFullCycle = 0;
  uint16_t RWTestFullCycle = 0;
  uint8_t SnCheckPattern = 0;
  std::string SnCheckValue;
  std::string SnCheckMask;
  uint8_t SpecialModeMark = 0;
  uint8_t CheckedItemCount = 0;  // at most 32
  uint8_t CloseAfterRebuild = 0;
  uint8_t RepairUsedModule = 0;
};

// Identity overrides of the IDENTIFY data, one per word 0..255: an entry "Z" followed by up to
// four hexadecimal digits gives the word that value; any other entry (empty, "XXXXX") leaves the
// word as the firmware has it. Entries hold at most kIdentifyOverrideSize - 1 characters.
constexpr size_t kIdentifyWords = 256;
constexpr size_t kIdentifyOverrideSize = 6;

}  // namespace kx
