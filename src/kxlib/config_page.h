// The controller configuration block (`ConfigPage`): the bytes from which the controller learns
// its flash geometry, ECC mode, thresholds, timing and loader blocks. The station writes it into
// the diagnostic and test program images (program form) and into the system firmware image's
// header page (system form), and parses it from the configuration read back from controller
// memory and from the loader info page read from flash.
//
// Offsets count from the start of the page that carries the block; 16- and 32-bit values are
// little-endian; a byte no builder names is left as the page holds it. Builders and parsers
// take the page as a span and touch nothing outside it: a field that does not lie wholly inside
// the span is not written (builders) or not taken (parsers). Parsers write into the record they
// are given: a drive's read-back values belong to its port.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kxlib/flash_param.h"

namespace kx {

inline constexpr size_t kConfigPageSize = 4096;

namespace config_offset {
inline constexpr size_t kLoaderFileCount = 560;
inline constexpr size_t kLoaderFileEntries = 568;  // 4 bytes per entry
inline constexpr size_t kPartNumber = 608;         // 32 bytes, where the download puts it
inline constexpr size_t kLowPageList = 640;        // 48 x 16 bits
inline constexpr size_t kImageHeader = 768;        // 64 bytes
inline constexpr size_t kControllerId = 812;       // inside the image header
inline constexpr size_t kInfoWord = 1280;
inline constexpr size_t kFlagCellType = 1282;
inline constexpr size_t kChannels = 1283;
inline constexpr size_t kBanks = 1284;
inline constexpr size_t kEccMode = 1285;
inline constexpr size_t kDrvCurrent = 1286;
inline constexpr size_t kSizeCode = 1287;
inline constexpr size_t kResPercentage = 1288;
inline constexpr size_t kLoaderBlocks = 1290;  // 4 x 16 bits
inline constexpr size_t kConfigFlags = 1298;
inline constexpr size_t kReserved = 1299;
inline constexpr size_t kCeCount = 1300;
inline constexpr size_t kFeatureFlags = 1301;
inline constexpr size_t kIoPadBits = 1303;
inline constexpr size_t kOutputDriverStrength = 1304;
inline constexpr size_t kIoPadProfile = 1305;
inline constexpr size_t kIdleFlushTime = 1306;
inline constexpr size_t kReadErrorThreshold = 1312;  // program form: defect percentage
inline constexpr size_t kEccCopyThreshold = 1313;    // program form: remap offset low byte
inline constexpr size_t kProgramReserved = 1314;
inline constexpr size_t kBankMap = 1368;            // 8 bytes
inline constexpr size_t kSystemParams = 1376;       // 96 bytes
inline constexpr size_t kPageStepTable = 1376;      // program form, 24 bytes
inline constexpr size_t kProgramParams = 1400;      // program form, 48 bytes
inline constexpr size_t kTimingBlock = 1536;        // 52 bytes
inline constexpr size_t kFlashTypeTemplate = 1600;  // 1,024 bytes
inline constexpr size_t kBadBlockTable = 2624;
}  // namespace config_offset

// The loader file table read back from a drive: its count and the first two of its entries.
struct LoaderFileTableRecord {
  uint8_t Count = 0;
  std::array<std::array<uint16_t, 2>, 2> Entries{};
};

// What the builders take from the drive's port and the firmware header read.
struct ConfigPortValues {
  std::array<uint16_t, 4> LoaderBlock{};
  std::array<uint16_t, 8> UnitBadBlocks{};
  uint32_t BadBlockTotal = 0;
  uint8_t HeaderFlashByte = 0;
  // The bad-block counts the system form carries (channels x banks x counts of the header read).
  std::span<const uint16_t> BadBlockCounts;
  uint16_t LoaderFileWord = 0;  // first word of entry 0 of the port's loader file table
};

// The values of a port's PortDevice record, with as many bad-block counts as the bin header of
// the port's run context says the configuration block carries (LoaderFileWord stays 0: the
// caller sets it from the loader file table its readback keeps). An invalid port gives empty
// values.
ConfigPortValues PortConfigValues(int port);

// Program form.
void BuildProgramDescriptor(const FlashParamRecord& fp, const ConfigPortValues& port,
                            std::span<uint8_t> page);
void BuildProgramConfig(const FlashParamRecord& fp, const ConfigPortValues& port,
                        std::span<uint8_t> page);
// The program parameter block. Only variant 11 is defined (the one the station uses); another
// variant leaves the page as it is and returns false.
inline constexpr int kProgramParamsVariant = 11;
bool BuildProgramPortParams(const FlashParamRecord& fp, const ConfigPortValues& port,
                            std::span<uint8_t> page, int variant);

// System form. `idleFlushTime` is the setting IdleFlushTime (written only when below 256).
void BuildSysDescriptor(const FlashParamRecord& fp, const ConfigPortValues& port,
                        uint16_t idleFlushTime, std::span<uint8_t> page);
void BuildSysConfigBlock(const FlashParamRecord& fp, const ConfigPortValues& port,
                         uint16_t idleFlushTime, std::span<uint8_t> page);
void BuildSysHeaderTables(const FlashParamRecord& fp, const ConfigPortValues& port,
                          std::span<uint8_t> page);

// Byte 1298: bit n set when ConfigFlags[n] is non-zero (n = 0..2).
uint8_t PackConfigFlags(const FlashParamRecord& fp);

// Parsers.
void ParseConfigPage(std::span<const uint8_t> page, FlashParamRecord& fp);
void ParseConfigLoaderBlocks(std::span<const uint8_t> page, std::array<uint16_t, 4>& loaderBlock);
bool IsLdbkBlocksPage(std::span<const uint8_t> page, const FlashParamRecord& fp);
void ParseConfigFlashParams(std::span<const uint8_t> page, FlashParamRecord& fp);
void ParseConfigTiming(std::span<const uint8_t> page, FlashParamRecord& fp);
void ParseConfigTableList(std::span<const uint8_t> page, LoaderFileTableRecord& table);

// The loader-block signatures by controller id (the first three characters at 812).
struct LdbkSignatureRow {
  std::string_view ControllerId;
  std::string_view BlocksSignature;
  std::string_view ConfigSignature;
  std::array<uint8_t, 2> VersionFlags;
};
inline constexpr std::string_view kLdbkBlocksV51 = "LDBK BLOCKS V51";
inline constexpr std::string_view kLdbkConfigV51 = "LDBK CONFIG V51";
inline constexpr LdbkSignatureRow kLdbkSignatureTable[] = {
    {"T73", "LDBK BLOCKS V40", "LDBK CONFIG V40", {0, 0}},
    {"T74", "LDBK BLOCKS V40", "LDBK CONFIG V40", {0, 0}},
    {"T75", "LDBK BLOCKS V40", "LDBK CONFIG V40", {0, 0}},
    {"T76", "LDBK BLOCKS V50", "LDBK CONFIG V50", {1, 1}},
    {"T77", "LDBK BLOCKS V50", "LDBK CONFIG V50", {1, 1}},
    {"T72", kLdbkBlocksV51, kLdbkConfigV51, {0, 0}},
};
// The row of a controller id; none for another id (the signatures then stay as they are).
std::optional<LdbkSignatureRow> LdbkSignatureFor(std::string_view controllerId);

}  // namespace kx
