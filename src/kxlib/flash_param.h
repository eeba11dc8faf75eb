// The device library's description of the flash behind the controller: geometry, ECC mode,
// timing, the page map of the loader blocks, feature flags, the system record that goes into the
// configuration page, the firmware settings and the identity texts of the IDENTIFY data.
//
// The station-wide record `FlashParam` (station.h) is written on the main thread only (settings
// load, timing profile, flash part application, configuration readback of the detail window),
// never while workers run. A worker works on its port's copy (PortRunContext.Flash); what it
// reads back from its drive goes there, never into the station-wide record.
//
// Members keep the order of the record; consecutive runs form the records other modules take as
// a unit: the decoded geometry (TotalBlocks .. BankMap), the descriptor record (InfoWord ..
// PageMap) and the system record (DrvCurrent .. HeaderCopy).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kx {

struct FlashParamRecord {
  // Decoded geometry (DecodeFlashGeometry).
  uint16_t TotalBlocks = 0;          // blocks of one chip enable
  uint16_t BlocksPerPlane = 0;       // (TotalBlocks / 2) / Dies
  uint16_t PagesPerBlock = 0;        // halved when HalfPagesPerBlock is set
  uint8_t Dies = 0;                  // dies per chip enable
  uint8_t SectorsPerPage = 0;        // 512-byte sectors of a page
  std::array<uint8_t, 8> BankMap{};  // chip enable of logical bank 0..7 (FwBankSet0..7)

  // From the flash part row.
  uint16_t DoubleBlocks = 0;  // 0 unless EnExtendBlock is set
  uint16_t PlaneBlocks = 0;   // block offset from one die to the next
  uint8_t FlashType = 0;      // selects the low-page map, the size code and the template
  uint8_t CellType = 0;       // cell and interface code
  uint8_t PageMode = 0;       // 1: block numbers unchanged in flash commands, 0: halved
  uint32_t PartExtra = 0;     // passed on to the configuration page

  std::array<uint8_t, 7> TimingSetA{};
  std::array<uint8_t, 7> TimingSetB{};
  std::array<uint8_t, 3> ConfigFlags{};  // RemapEnable (0/1), WriteProtectAbort, KeepSATASpeed
  uint8_t PartConfigByte = 0;
  uint8_t PageModeHigh = 0;  // option byte 10 of flash page commands is 2 x this value
  std::array<uint8_t, 2> LdbkVersionFlags{};   // ORed into option byte 10 (info page, file pages)
  std::array<char, 16> LdbkBlocksSignature{};  // text and its terminating zero
  std::array<char, 16> LdbkConfigSignature{};

  // Descriptor record.
  uint16_t InfoWord = 0;  // packed geometry descriptor of the part
  uint8_t Channels = 0;
  uint8_t Banks = 0;
  uint8_t CeCount = 0;
  uint8_t EccMode = 0;  // 1 BCH-16, 2 BCH-24, 3 BCH-40
  uint8_t HalfPagesPerBlock = 0;
  uint8_t DescriptorFlag = 0;
  uint16_t CapacityGB = 0;
  uint8_t SizeCode = 0;
  uint8_t SizeCodeHalf = 0;
  std::array<char, 32> PartNumber{};
  std::array<uint16_t, 48> PageMap{};  // 0 info page, 1..9 code pages, 10..19 filler, 20..47 files

  // System record.
  uint8_t DrvCurrent = 0;
  std::array<uint8_t, 3> ReadErrorThreshold{};     // BCH-16, BCH-24, BCH-40
  std::array<uint8_t, 3> EccErrorCopyThreshold{};  // BCH-16, BCH-24, BCH-40
  uint8_t DefPercentage = 0;
  uint16_t ResPercentage = 0;  // reserve per mille
  uint8_t WearLevelFrequency = 0;
  uint8_t WearLevelPad = 0;  // the byte after WearLevelFrequency; 0 after an application
  uint16_t WindowWord = 0;   // 10 after an application
  uint8_t HeaderFlashByte = 0;
  uint8_t TrimFlag = 0;  // bit 0: EnTrimCmd
  uint8_t ThermalSensorType = 0;
  uint8_t NBTFlushPairPage = 0;
  uint8_t FeatureFlags = 0;    // bit 0 OneDram, 1 cell type 3/5, 2 PageMode, 5 EnCheckPairPage
  uint8_t LaterSkipFlags = 0;  // bit 0 EccOver, 2 ProgFail, 3 EraseFail, 4 EccFail
  std::array<uint8_t, 5> FlashId{};
  std::array<uint8_t, 2> Unused{};
  std::array<uint8_t, 64> HeaderCopy{};  // bytes 768..831 of the drive's configuration page

  // Firmware settings ([FwSetting]).
  uint16_t ProhibitRemapOffset = 0;
  uint8_t CustomerID = 0;
  uint32_t CustomizeUserLBA = 0;
  uint8_t SetFeatureSettingProfile = 0;
  uint8_t IoPadSettingProfile = 0;
  uint8_t TimingSettingProfile = 0;
  uint8_t EnIoPadTimingSettingProfile = 0;
  uint8_t EnRegMap = 0;
  uint8_t EnCodeBlockLowPage = 0;
  uint8_t EnSPI = 0;
  uint8_t SPI_IPC_Config = 0;
  uint8_t OutputDriverStrength = 0;
  uint8_t FwShiftRdMode = 0;

  // Timing profile ("TMC.ini"), named as its keys.
  std::array<uint8_t, 4> SetFeature{};
  uint8_t IOMode = 0;
  uint8_t CML = 0;
  uint8_t LV18 = 0;
  uint8_t FS0 = 0;
  uint8_t FS1 = 0;
  uint8_t FS2 = 0;
  uint8_t ODTA2 = 0;
  uint8_t ODTA6 = 0;
  std::array<uint8_t, 7> abTMC{};
  uint8_t bSFTRD_TMC = 0;
  uint8_t bNAND_TIMEOUT = 0;
  uint8_t bTMC_EXT_TWH_HIGH = 0;
  uint8_t bTMC_EXT_TWP_HIGH = 0;
  uint8_t bTMC_EXT_TREH_HIGH = 0;
  uint8_t bTMC_EXT_TRP_HIGH = 0;
  uint8_t bTMC_EXT_TCALS_HIGH = 0;
  uint8_t bTMC_EXT_TCALH_HIGH = 0;
  uint8_t bTMC_EXT_TCW_HIGH = 0;
  uint8_t bTMC_EXT_RD_TIME_HIGH = 0;
  uint8_t bTMC_EXT_TCLR_HIGH = 0;
  uint8_t bTMC_EXT_TWB_HIGH = 0;
  uint8_t bTMC_EXT_TRHW_HIGH = 0;
  uint8_t bTMC_EXT_TWHR_HIGH = 0;
  uint8_t bTMC_EXT_TADL_HIGH = 0;
  uint8_t bTMC_EXT_TDBSY_HIGH = 0;
  uint8_t bTMC_EXT_TWPV_HIGH = 0;
  uint8_t bTMC_EXT_TWHV_HIGH = 0;
  uint8_t bTMC_EXT_TCWAW_HIGH = 0;
  uint8_t bFRC_DQS = 0;
  std::array<uint8_t, 3> abDDR_TMC{};
  uint8_t bTCDPSH_HIGH_BYTE = 0;
  uint8_t bTDQSRE_HIGH_BYTE = 0;
  uint8_t bTPRE_HIGH_BYTE = 0;
  uint8_t bTRPST_HIGH_BYTE = 0;
  uint8_t bTWPST_HIGH_BYTE = 0;
  uint8_t bTCLHZ_HIGH_BYTE = 0;
  uint8_t bTCAD_HIGH_BYTE = 0;
  uint8_t bTCR_TRPSTH = 0;
  uint8_t bONFI3_TRPSTH_PAUSE_T = 0;
  uint8_t bONFI3_PAUSE_T1_T2 = 0;
  uint8_t bONFI3_PAUSE_T3_T4 = 0;
  uint8_t bONFI3_RDECC_CHK_TCSD = 0;
  uint32_t dwDQSI_DLY = 0;
  uint32_t dwDQSO_DLY = 0;

  // Identity texts (copies of FirmwareVer, ModelNum, EncryptionString, OUI).
  std::array<char, 10> IdentityFirmwareVer{};
  std::array<char, 42> IdentityModelNum{};
  std::array<char, 24> IdentityEncryptionString{};
  std::array<char, 8> IdentityOUI{};
};

// A fixed-width text field: the text up to its first zero byte (or the whole field).
std::string_view FixedFieldText(std::span<const char> field);

// Copies text into a fixed-width field: at most the field's size, the rest zero-filled. Without
// room left the text is cut and carries no terminating zero (the field width is the format).
void SetFixedFieldText(std::span<char> field, std::string_view text);

}  // namespace kx
