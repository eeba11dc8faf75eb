/*
 * Translates between a FlashParamRecord and the bytes of a configuration page, in both directions.
 * The builders share one descriptor routine, and the program and system forms then add their own
 * fields, partly at the same offsets with other meanings, so one page carries one form. The
 * parsers go through PageReader into the caller's record, where a value the page is too short for
 * stays as it was. PortConfigValues collects the per-port inputs before a build. ParseConfigPage
 * also picks the loader signatures by controller id, and IsLdbkBlocksPage compares against the one
 * stored in the record.
 */
#include "kxlib/config_page.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kxlib/flash_geometry.h"
#include "kxlib/flash_templates.h"
#include "kxlib/station.h"
#include "kxlib/text_and_bytes.h"

namespace kx {
namespace {

using namespace config_offset;

// Subtracting after the first test avoids the wrap that offset + width could have: on a 4096-byte
// page, offset 4095 with width 2 fails because 1 byte is left.
bool Fits(size_t pageSize, size_t offset, size_t width) {
  return offset <= pageSize && width <= pageSize - offset;
}

// Reads fields from a page; a field that does not fit leaves the destination as it was.
class PageReader {
 public:
  explicit PageReader(std::span<const uint8_t> page) : page_(page) {}

  // Gathers the value low byte first, so the host's byte order does not matter: 0x34, 0x12 give
  // 0x1234. T may be at most four bytes wide, the size of the accumulator.
  template <typename T>
  void Get(size_t offset, T& out) const {
    if (!Fits(page_.size(), offset, sizeof(T))) return;
    uint32_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= uint32_t{page_[offset + i]} << (8 * i);
    out = static_cast<T>(v);
  }
  template <typename T, size_t N>
  void GetArray(size_t offset, std::array<T, N>& out) const {
    // Checked as a whole first, so a page that ends inside the array changes no element rather
    // than just the leading ones.
    if (!Fits(page_.size(), offset, N * sizeof(T))) return;
    for (size_t i = 0; i < N; ++i) Get(offset + i * sizeof(T), out[i]);
  }
  std::optional<uint8_t> Byte(size_t offset) const {
    if (!Fits(page_.size(), offset, 1)) return std::nullopt;
    return page_[offset];
  }

 private:
  // A view, not a copy: the page's memory must outlive the reader.
  std::span<const uint8_t> page_;
};

// The IO-pad bits of byte 1303: a setting that is on (non-zero) sets its bit.
uint8_t IoPadBits(const FlashParamRecord& fp) {
  // The position in this list is the bit number, so the order is part of the page format: ODTA2
  // alone gives 0x01, IOMode alone 0x80.
  const uint8_t values[8] = {fp.ODTA2, fp.ODTA6, fp.FS0, fp.FS1,
                             fp.FS2,   fp.LV18,  fp.CML, fp.IOMode};
  uint8_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint8_t>((values[i] != 0) << i);
  return bits;
}

// Bytes 1280..1303 shared by both forms (1287 and 1302 are not part of it).
void BuildDescriptorCommon(const FlashParamRecord& fp, const ConfigPortValues& port,
                           PageWriter& w) {
  w.Put16(kInfoWord, fp.InfoWord);
  // The cell type keeps to its four bits so it cannot set the flag bit.
  w.Or8(kFlagCellType, static_cast<uint8_t>((fp.DescriptorFlag ? 0x20 : 0) | (fp.CellType & 0x0F)));
  w.Put8(kChannels, fp.Channels);
  w.Put8(kBanks, fp.Banks);
  w.Put8(kEccMode, fp.EccMode);
  w.Put8(kDrvCurrent, fp.DrvCurrent);
  w.Put16(kResPercentage, fp.ResPercentage);
  w.Put16Array(kLoaderBlocks, port.LoaderBlock);
  w.Put8(kConfigFlags, PackConfigFlags(fp));
  w.Put8(kReserved, 0);
  w.Put8(kCeCount, fp.CeCount);
  w.Put8(kFeatureFlags, fp.FeatureFlags);
  if (fp.EnIoPadTimingSettingProfile) w.Put8(kIoPadBits, IoPadBits(fp));
}

// The index of the ECC mode's threshold: 1 BCH-16, 2 BCH-24, 3 BCH-40.
std::optional<size_t> BuildThresholdIndex(uint8_t eccMode) {
  // The index counts from zero, so mode 3 gives 2. For mode 0 or 4 there is none, and
  // BuildSysConfigBlock then skips both threshold bytes.
  if (eccMode >= 1 && eccMode <= 3) return eccMode - 1;
  return std::nullopt;
}

// The parser's choice: 1 BCH-16, 2 BCH-24, any other BCH-40.
size_t ParseThresholdIndex(uint8_t eccMode) {
  // Unlike BuildThresholdIndex this has no empty result: a mode such as 0 or 7 read from a page
  // lands in slot 2.
  return eccMode == 1 ? 0 : eccMode == 2 ? 1 : 2;
}

// The timing block at 1536, 52 bytes, in the layout the controller reads.
void BuildTimingBlock(const FlashParamRecord& fp, PageWriter& w) {
  // Array order is byte order on the page, from 1536 on, so moving or inserting an entry shifts
  // what the controller reads.
  const uint8_t head[] = {
      fp.abTMC[0],
      fp.abTMC[1],
      fp.abTMC[2],
      fp.abTMC[3],
      fp.abTMC[4],
      fp.abTMC[5],
      fp.abTMC[6],
      fp.bSFTRD_TMC,
      fp.bNAND_TIMEOUT,
      fp.bTMC_EXT_TWH_HIGH,
      fp.bTMC_EXT_TWP_HIGH,
      fp.bTMC_EXT_TREH_HIGH,
      fp.bTMC_EXT_TRP_HIGH,
      fp.bTMC_EXT_TCALS_HIGH,
      fp.bTMC_EXT_TCALH_HIGH,
      fp.bTMC_EXT_TCW_HIGH,
      fp.bTMC_EXT_RD_TIME_HIGH,
      fp.bTMC_EXT_TCLR_HIGH,
      fp.bTMC_EXT_TWB_HIGH,
      fp.bTMC_EXT_TRHW_HIGH,
      fp.bTMC_EXT_TWHR_HIGH,
      fp.bTMC_EXT_TADL_HIGH,
      fp.bTMC_EXT_TDBSY_HIGH,
      fp.bTMC_EXT_TWPV_HIGH,
      fp.bTMC_EXT_TWHV_HIGH,
      fp.bTMC_EXT_TCWAW_HIGH,
      fp.bFRC_DQS,
      fp.abDDR_TMC[0],
      fp.abDDR_TMC[1],
      fp.abDDR_TMC[2],
      fp.bTCDPSH_HIGH_BYTE,
      fp.bTDQSRE_HIGH_BYTE,
      fp.bTPRE_HIGH_BYTE,
      fp.bTRPST_HIGH_BYTE,
      fp.bTWPST_HIGH_BYTE,
      fp.bTCLHZ_HIGH_BYTE,
      fp.bTCAD_HIGH_BYTE,
      fp.bTCR_TRPSTH,
  };
  // A changed entry count stops the build here instead of running into the two kept bytes.
  static_assert(sizeof(head) == 1574 - 1536, "1536..1573");
  w.PutBytes(kTimingBlock, head);
  // 1574..1575 are kept.
  const uint8_t onfi3[] = {fp.bONFI3_TRPSTH_PAUSE_T, fp.bONFI3_PAUSE_T1_T2, fp.bONFI3_PAUSE_T3_T4,
                           fp.bONFI3_RDECC_CHK_TCSD};
  w.PutBytes(1576, onfi3);
  w.Put32(1580, fp.dwDQSI_DLY);
  w.Put32(1584, fp.dwDQSO_DLY);
}

// The table memory size of the program parameter block, rounded up to whole page sets.
uint32_t ProgramTableMemorySize(const FlashParamRecord& fp, const ConfigPortValues& port) {
  // The size uses the low 16 bits of the bad-block total, while the parameter block's own field at
  // offset 4 carries all 32.
  const uint64_t size =
      CalcMapMemorySize(fp.Banks, fp.Channels, fp.TotalBlocks / 2u, fp.PagesPerBlock,
                        fp.ResPercentage, port.BadBlockTotal & 0xFFFF);
  // One page across all channels: 8 sectors and 2 channels give 16,384 bytes, so a size of 20,000
  // rounds up to 32,768. A zero unit has to leave before the division.
  const uint64_t unit = uint64_t{fp.SectorsPerPage} * 1024 * fp.Channels;
  if (unit == 0) return static_cast<uint32_t>(size);  // no geometry to round to
  const uint64_t rounded = (size + unit - 1) / unit * unit;
  // Capped because a plain cast would wrap a rounded size beyond 32 bits to a small one.
  return static_cast<uint32_t>(std::min<uint64_t>(rounded, std::numeric_limits<uint32_t>::max()));
}

// The descriptor bytes both configuration parsers take: 1280, the flag of 1282, 1283..1285,
// 1287 and 1300.
void TakeDescriptor(const PageReader& r, FlashParamRecord& fp) {
  r.Get(kInfoWord, fp.InfoWord);
  // Bit 5 is the 0x20 that BuildDescriptorCommon sets. The cell type in the low four bits is left
  // to ParseConfigPage, so ParseConfigFlashParams does not change it.
  if (const auto b = r.Byte(kFlagCellType)) fp.DescriptorFlag = (*b >> 5) & 1;
  r.Get(kChannels, fp.Channels);
  r.Get(kBanks, fp.Banks);
  r.Get(kEccMode, fp.EccMode);
  r.Get(kSizeCode, fp.SizeCode);
  r.Get(kCeCount, fp.CeCount);
}

void SetSignatures(FlashParamRecord& fp, const LdbkSignatureRow& row) {
  SetFixedFieldText(fp.LdbkBlocksSignature, row.BlocksSignature);
  SetFixedFieldText(fp.LdbkConfigSignature, row.ConfigSignature);
  fp.LdbkVersionFlags = row.VersionFlags;
}

}  // namespace

ConfigPortValues PortConfigValues(int port) {
  ConfigPortValues v;
  const PortDeviceRecord* record = FindPort(port);
  const PortRunContext* context = FindRunContext(port);
  if (record == nullptr || context == nullptr) return v;
  const PortDeviceRecord& d = *record;
  // The table dimensions come from the port's run context, not directly from the station's
  // BinHeaderInfo.
  const BinHeaderInfoRecord& header = context->BinHeader;
  v.LoaderBlock = d.LoaderBlock;
  v.UnitBadBlocks = d.UnitBadBlocks;
  v.BadBlockTotal = d.BadBlockTotal;
  v.HeaderFlashByte = d.HeaderFlashByte;
  // 8 x 1 x 6 gives 48 counts; a zero dimension gives an empty span, and no table is carried.
  const size_t carried = size_t{header.TableChannels} * header.TableBanks * header.TableCounts;
  // first() must not ask for more than the table holds, hence the min. The span refers to the
  // port's own table, so that table must stay allocated while the result is in use.
  v.BadBlockCounts = d.BadBlockTable.Span().first(std::min(carried, d.BadBlockTable.size()));
  return v;
}

uint8_t PackConfigFlags(const FlashParamRecord& fp) {
  uint8_t bits = 0;
  // Testing against zero first keeps a larger value out of its neighbours' bits: flags 1, 0, 5
  // give 0x05.
  for (int i = 0; i < 3; ++i) bits |= static_cast<uint8_t>((fp.ConfigFlags[i] != 0) << i);
  return bits;
}

void BuildProgramDescriptor(const FlashParamRecord& fp, const ConfigPortValues& port,
                            std::span<uint8_t> page) {
  PageWriter w(page);
  BuildDescriptorCommon(fp, port, w);
}

void BuildProgramConfig(const FlashParamRecord& fp, const ConfigPortValues& port,
                        std::span<uint8_t> page) {
  PageWriter w(page);
  BuildDescriptorCommon(fp, port, w);
  w.Put8(kSizeCode, fp.SizeCode);
  // This form and BuildSysConfigBlock put different values in bytes 1312 and 1313;
  // ParseConfigTiming reads 1312 back with this meaning.
  w.Put8(kReadErrorThreshold, fp.DefPercentage);
  w.Put8(kEccCopyThreshold, static_cast<uint8_t>(fp.ProhibitRemapOffset));
  w.Put8(kProgramReserved, 0);
  w.PutBytes(kBankMap, fp.BankMap);
  std::array<uint8_t, 24> steps{};
  const unsigned sectors = DecodeSectorsPerPage(fp.InfoWord);
  // Each step is cut to one byte: 16 sectors give 0, 32, 64 up to 224 at index 7, then 0 again at
  // index 8. The sector count is decoded from InfoWord, not taken from SectorsPerPage.
  for (unsigned i = 0; i < steps.size(); ++i) steps[i] = static_cast<uint8_t>(sectors * 2 * i);
  w.PutBytes(kPageStepTable, steps);
}

bool BuildProgramPortParams(const FlashParamRecord& fp, const ConfigPortValues& port,
                            std::span<uint8_t> page, int variant) {
  if (variant != kProgramParamsVariant) return false;
  // Composed in a zeroed local block and written in one piece, so the bytes not set below, such as
  // 34..47, go out as zero.
  std::array<uint8_t, 48> block{};
  PageWriter b(block);
  b.Put32(0, ProgramTableMemorySize(fp, port));
  b.Put32(4, port.BadBlockTotal);
  b.Put16(8, port.LoaderFileWord);
  b.Put16(10, fp.WindowWord);
  b.Put16(12, fp.DoubleBlocks);
  b.Put16(14, fp.PlaneBlocks);
  b.Put8(16, port.HeaderFlashByte);
  b.Put8(17, fp.TrimFlag);
  // The default list is 0..9 in bytes 18..27. It stands when the low-page option is off or the
  // flash type has no list.
  for (uint8_t i = 0; i < 10; ++i) b.Put8(18 + i, i);
  if (fp.EnCodeBlockLowPage) {
    if (const auto list = LowPageList(fp.FlashType)) {
      // Overwrites the ten defaults and runs on to byte 33, each list entry cut to its low byte.
      for (size_t i = 0; i < 16; ++i) b.Put8(18 + i, static_cast<uint8_t>((*list)[i]));
    }
  }
  PageWriter(page).PutBytes(kProgramParams, block);
  return true;
}

void BuildSysDescriptor(const FlashParamRecord& fp, const ConfigPortValues& port,
                        uint16_t idleFlushTime, std::span<uint8_t> page) {
  PageWriter w(page);
  BuildDescriptorCommon(fp, port, w);
  w.Put8(kOutputDriverStrength, fp.OutputDriverStrength);
  if (fp.EnIoPadTimingSettingProfile) w.Put8(kIoPadProfile, fp.IoPadSettingProfile);
  // The page has one byte for this setting; 300 would be cut to 44, so larger values leave the
  // page's byte alone.
  if (idleFlushTime < 256) w.Put8(kIdleFlushTime, static_cast<uint8_t>(idleFlushTime));
}

void BuildSysConfigBlock(const FlashParamRecord& fp, const ConfigPortValues& port,
                         uint16_t idleFlushTime, std::span<uint8_t> page) {
  BuildSysDescriptor(fp, port, idleFlushTime, page);
  PageWriter w(page);
  if (const auto i = BuildThresholdIndex(fp.EccMode)) {
    w.Put8(kReadErrorThreshold, fp.ReadErrorThreshold[*i]);
    w.Put8(kEccCopyThreshold, fp.EccErrorCopyThreshold[*i]);
  }
  w.PutBytes(kBankMap, fp.BankMap);
}

void BuildSysHeaderTables(const FlashParamRecord& fp, const ConfigPortValues& port,
                          std::span<uint8_t> page) {
  PageWriter w(page);
  w.Put16(kSystemParams + 0, fp.ResPercentage);
  w.Put16(kSystemParams + 2, fp.DoubleBlocks);
  w.Put16(kSystemParams + 4, fp.PlaneBlocks);
  // Four of the port's eight units are carried, each as its low byte: 260 goes out as 4.
  for (size_t i = 0; i < 4; ++i) {
    w.Put8(kSystemParams + 8 + i, static_cast<uint8_t>(port.UnitBadBlocks[i]));
  }
  w.Put8(kSystemParams + 16, fp.TrimFlag);
  w.Put8(kSystemParams + 17, fp.ThermalSensorType);
  w.Put8(kSystemParams + 18, fp.NBTFlushPairPage);
  w.Put32(kSystemParams + 20, fp.CustomizeUserLBA);
  w.Put32(kSystemParams + 24, fp.PartExtra);
  if (fp.EnIoPadTimingSettingProfile) BuildTimingBlock(fp, w);
  // The template copy gets a bare span instead of the writer, so the bounds are tested here;
  // subspan also needs its offset to lie within the page.
  if (Fits(page.size(), kFlashTypeTemplate, kFlashTemplateSize)) {
    CopyFlashTypeTemplate(page.subspan(kFlashTypeTemplate), fp.FlashType);
  }
  // 48 counts fill bytes 2624..2719; an empty span has nothing to write.
  w.Put16Array(kBadBlockTable, port.BadBlockCounts);
}

void ParseConfigPage(std::span<const uint8_t> page, FlashParamRecord& fp) {
  const PageReader r(page);
  TakeDescriptor(r, fp);
  if (const auto b = r.Byte(kFlagCellType)) fp.CellType = *b & 0x0F;
  if (const auto b = r.Byte(kConfigFlags)) {
    for (int i = 0; i < 3; ++i) fp.ConfigFlags[i] = (*b >> i) & 1;
  }
  // The page's own mode byte chooses the slot, and the other two slots keep their values. Without
  // that byte neither threshold is taken.
  if (const auto mode = r.Byte(kEccMode)) {
    const size_t i = ParseThresholdIndex(*mode);
    r.Get(kReadErrorThreshold, fp.ReadErrorThreshold[i]);
    r.Get(kEccCopyThreshold, fp.EccErrorCopyThreshold[i]);
  }
  // ResPercentage, which the system form also stores at offset 0 of this block, is not taken here;
  // ParseConfigTiming reads it from 1288.
  r.Get(kSystemParams + 2, fp.DoubleBlocks);
  r.Get(kSystemParams + 4, fp.PlaneBlocks);
  r.Get(kSystemParams + 16, fp.TrimFlag);
  r.Get(kSystemParams + 20, fp.CustomizeUserLBA);
  r.GetArray(kImageHeader, fp.HeaderCopy);
  if (Fits(page.size(), kControllerId, 3)) {
    // The view points into the page and is used for the lookup alone, so nothing keeps it after
    // the call.
    const std::string_view id(reinterpret_cast<const char*>(page.data() + kControllerId), 3);
    if (const auto row = LdbkSignatureFor(id)) SetSignatures(fp, *row);
  }
}

void ParseConfigLoaderBlocks(std::span<const uint8_t> page, std::array<uint16_t, 4>& loaderBlock) {
  PageReader(page).GetArray(kLoaderBlocks, loaderBlock);
}

bool IsLdbkBlocksPage(std::span<const uint8_t> page, const FlashParamRecord& fp) {
  const auto& sig = fp.LdbkBlocksSignature;
  // The size test comes first so that memcmp cannot read past a short page. The whole signature
  // field is compared, so any bytes after its text count too.
  return page.size() >= sig.size() && std::memcmp(page.data(), sig.data(), sig.size()) == 0;
}

void ParseConfigFlashParams(std::span<const uint8_t> page, FlashParamRecord& fp) {
  const PageReader r(page);
  if (Fits(page.size(), kPartNumber, fp.PartNumber.size())) {
    // Copied as raw bytes with no closing zero added, so readers must stop at the field's width.
    std::memcpy(fp.PartNumber.data(), page.data() + kPartNumber, fp.PartNumber.size());
  }
  r.GetArray(kLowPageList, fp.PageMap);
  TakeDescriptor(r, fp);
}

void ParseConfigTiming(std::span<const uint8_t> page, FlashParamRecord& fp) {
  const PageReader r(page);
  r.Get(kDrvCurrent, fp.DrvCurrent);
  r.Get(kResPercentage, fp.ResPercentage);
  // Reads byte 1312 in its program-form meaning; ParseConfigPage takes the same byte as a
  // read-error threshold.
  r.Get(kReadErrorThreshold, fp.DefPercentage);
  r.Get(kFeatureFlags, fp.FeatureFlags);
}

void ParseConfigTableList(std::span<const uint8_t> page, LoaderFileTableRecord& table) {
  const PageReader r(page);
  r.Get(kLoaderFileCount, table.Count);
  // Entry 0 starts at 568 and entry 1 at 572, two words each. Count is stored as read and does not
  // limit this loop, so it may exceed the entries kept.
  for (size_t i = 0; i < table.Entries.size(); ++i) {
    r.GetArray(kLoaderFileEntries + 4 * i, table.Entries[i]);
  }
}

std::optional<LdbkSignatureRow> LdbkSignatureFor(std::string_view controllerId) {
  // Longer ids match by their first three characters, so "T72A" finds the "T72" row; a shorter one
  // such as "T7" matches none.
  for (const auto& row : kLdbkSignatureTable) {
    if (controllerId.substr(0, 3) == row.ControllerId) return row;
  }
  return std::nullopt;
}

}  // namespace kx
