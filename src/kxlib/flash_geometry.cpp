/*
 * Turns the packed info word of a flash descriptor into page, block and die counts, and derives
 * capacities, size codes, block addresses and a code string from the record. DecodeFlashGeometry
 * comes first, as it fills fields that the later calculations read. An undefined code decodes to
 * 0, and IsFlashGeometryUsable turns such a zero into a refusal. The functions keep no state
 * between calls.
 */
#include "kxlib/flash_geometry.h"

#include <algorithm>
#include <limits>

#include "kxlib/text_and_bytes.h"

namespace kx {
namespace {

// The kind alone is not enough: a non-zero DescriptorFlag switches the plane-mapped treatment off.
bool IsPlaneMapped(const FlashParamRecord& fp) {
  return DescriptorKind(fp.InfoWord) == kPlaneMappedKind && fp.DescriptorFlag == 0;
}

// The two-bit code log2(value) - base; 0 when value is not a power of two or out of range.
uint8_t Log2Code(uint64_t value, unsigned base) {
  // With base 10, 1,024 gives 0, 2,048 gives 1 and 8,192 gives 3. A result of 0 therefore does not
  // tell 2^base from an unusable value.
  unsigned n = 0;
  if (!ExactLog2(value, n) || n < base || n - base > 3) return 0;
  return static_cast<uint8_t>(n - base);
}

// Bits 0..1 hold the pages code, bits 2..3 the code for blocks per die, and bit 4 is set unless
// the record is plane-mapped. Without plane mapping, 1 die, 4,096 blocks (PlaneBlocks 0, not
// doubled) and 256 pages give 0x10 + 2 x 4 + 2 = 0x1A.
uint8_t SizeCode(const FlashParamRecord& fp, uint32_t pagesPerBlock) {
  uint8_t code = IsPlaneMapped(fp) ? 0 : 0x10;
  if (fp.Dies != 0) {
    uint64_t blocks = fp.PlaneBlocks != 0 ? uint64_t{fp.PlaneBlocks} * 2 * fp.Dies
                                          : uint64_t{fp.TotalBlocks} * (fp.DoubleBlocks ? 2 : 1);
    code |= Log2Code(blocks / fp.Dies, 10) << 2;
  }
  code |= Log2Code(pagesPerBlock, 6);
  return code;
}

// 'A', 'B', ... for 2^base, 2^(base + 1), ... (`letters` of them); other values leave the letter.
void SetPowerLetter(char& letter, uint64_t value, unsigned base, unsigned letters = 4) {
  unsigned n = 0;
  if (ExactLog2(value, n) && n >= base && n - base < letters) {
    letter = static_cast<char>('A' + n - base);
  }
}

}  // namespace

uint8_t DecodeSectorsPerPage(uint16_t infoWord) {
  static constexpr uint8_t kCodes[8] = {4, 8, 16, 32, 0, 0, 0, 0};
  return kCodes[infoWord & 7];
}

uint16_t DecodePagesPerBlock(uint16_t infoWord) {
  static constexpr uint16_t kCodes[8] = {64, 128, 256, 512, 0, 0, 0, 0};
  return kCodes[(infoWord >> 3) & 7];
}

uint16_t DecodeBlocksPerChip(uint16_t infoWord) {
  static constexpr uint16_t kCodes[8] = {2048, 4096, 8192, 16384, 1024, 0, 0, 0};
  return kCodes[(infoWord >> 6) & 7];
}

uint8_t DecodeDies(uint16_t infoWord) {
  static constexpr uint8_t kCodes[4] = {1, 2, 4, 0};
  return kCodes[(infoWord >> 9) & 3];
}

// Info word 0x252 gives 16 sectors per page, 256 pages, 4,096 blocks and 2 dies, so 4,096 / 2 / 2
// = 1,024 blocks per plane. Channels is not decoded here and must already be set, or the result is
// false. The fields are overwritten even then.
bool DecodeFlashGeometry(FlashParamRecord& fp, std::span<const uint8_t, 8> bankMap) {
  fp.SectorsPerPage = DecodeSectorsPerPage(fp.InfoWord);
  fp.PagesPerBlock = DecodePagesPerBlock(fp.InfoWord);
  if (fp.HalfPagesPerBlock != 0) fp.PagesPerBlock /= 2;
  fp.TotalBlocks = DecodeBlocksPerChip(fp.InfoWord);
  fp.Dies = DecodeDies(fp.InfoWord);
  fp.BlocksPerPlane = fp.Dies != 0 ? static_cast<uint16_t>((fp.TotalBlocks / 2) / fp.Dies) : 0;
  std::copy(bankMap.begin(), bankMap.end(), fp.BankMap.begin());
  return IsFlashGeometryUsable(fp);
}

// CalcBlockBudget divides by the dies, pages, channels and sectors tested here, so a zero must be
// caught first.
bool IsFlashGeometryUsable(const FlashParamRecord& fp) {
  return fp.Channels != 0 && fp.Dies != 0 && fp.SectorsPerPage != 0 && fp.PagesPerBlock != 0 &&
         fp.TotalBlocks != 0 && fp.BlocksPerPlane != 0;
}

uint8_t EncodeFlashSizeCode(const FlashParamRecord& fp) {
  return SizeCode(fp, fp.PagesPerBlock);
}

uint8_t EncodeFlashSizeCodeByType(const FlashParamRecord& fp) {
  uint32_t pages = fp.PagesPerBlock;
  // Tests the kind alone; DescriptorFlag plays no part in this halving.
  if (DescriptorKind(fp.InfoWord) == kPlaneMappedKind && fp.FlashType >= 4 && fp.FlashType <= 6) {
    pages /= 2;
  }
  return SizeCode(fp, pages);
}

// Half the sectors per page is the page size in KB, and the two divisions by 1,024 bring the
// product to GB: 16 sectors, 256 pages, 4,096 blocks, 4 channels and 2 banks give 8 x 256 x 4 x 4
// x 2 / 1,024 = 64.
uint64_t CalcFlashCapacity(const FlashParamRecord& fp) {
  return (uint64_t{fp.SectorsPerPage} / 2 * fp.PagesPerBlock * (fp.TotalBlocks / 1024u) *
          fp.Channels * fp.Banks) /
         1024;
}

bool CalcBlockBudget(const FlashParamRecord& fp, BlockBudget& out) {
  out = BlockBudget{};
  if (!IsFlashGeometryUsable(fp)) return false;
  const int64_t b = (fp.TotalBlocks / fp.Dies) / 2;
  // ResPercentage counts thousandths: 70 of 1,024 blocks gives 71, and the added 1 makes 72. With
  // 2 dies, 2,048 - 144 = 1,904 blocks stay usable.
  const int64_t r = (int64_t{fp.ResPercentage} * b) / 1000 + 1;
  const int64_t overDies = b * fp.Dies;
  const int64_t reserved = r * fp.Dies;
  const int64_t usable = std::max<int64_t>(overDies - reserved, 0);
  // These are integer divisions: above 128 pages per block the first gives 0 and nothing more is
  // held back, while 64 pages, 4 channels and 16 sectors give 2 x 2 x 1 = 4.
  const auto k =
      static_cast<uint8_t>((128 / fp.PagesPerBlock) * (8 / fp.Channels) * (16 / fp.SectorsPerPage));
  const int64_t sectors = std::max<int64_t>(usable - k, 0) * fp.Channels * 2 * fp.Banks *
                          fp.PagesPerBlock * fp.SectorsPerPage;
  out.BlocksPerPlanePerDie = static_cast<uint16_t>(b);
  out.BlocksOverDies = static_cast<uint16_t>(overDies);
  out.ReservedBlocks = static_cast<uint16_t>(std::min<int64_t>(reserved, 0xFFFF));
  out.UsableBlocks = static_cast<uint16_t>(usable);
  out.UserSectors =
      static_cast<uint32_t>(std::min<int64_t>(sectors, std::numeric_limits<uint32_t>::max()));
  return true;
}

uint32_t HalveBlockAddress(const FlashParamRecord& fp, uint32_t block) {
  if (IsPlaneMapped(fp)) {
    if (fp.BlocksPerPlane == 0) return block;
    const uint32_t span = 2u * fp.BlocksPerPlane;
    return static_cast<uint8_t>(block / span) * uint32_t{fp.BlocksPerPlane} + block % span;
  }
  return fp.PageMode != 0 ? block : block / 2;
}

uint32_t DoubleBlockAddress(const FlashParamRecord& fp, uint32_t block) {
  if (IsPlaneMapped(fp)) {
    // A plane size of 0 would be a division by zero, so the block number goes back unchanged.
    if (fp.BlocksPerPlane == 0) return block;
    const uint32_t bpp = fp.BlocksPerPlane;
    return static_cast<uint8_t>(block / bpp) * 2 * bpp + (block % bpp) * 2;
  }
  return block * 2;
}

uint32_t CalcMapMemorySize(uint32_t banks, uint32_t channels, uint32_t blocks,
                           uint32_t pagesPerBlock, uint32_t reservePerMille, uint32_t badBlocks) {
  constexpr int64_t kUnit = 16384;
  const int64_t a = banks, b = channels, c = blocks, d = pagesPerBlock, e = reservePerMille;
  const int64_t f = badBlocks;
  // The reserve in whole blocks, rounded down: 70 per mille of 4,096 is 286.
  const int64_t r = (e * c) / 1000;
  const int64_t u = c - r;
  const int64_t h = a * b;
  // M goes negative when the bad blocks outnumber the reserve; the signed total then equals
  // what 32-bit arithmetic gives wherever that does not wrap, and only a negative total is
  // clamped.
  const int64_t m = h * (r - 3) - f;
  const int64_t s = 8 * c + 5 * u + 5 * r + 1616;
  const int64_t total =
      std::max<int64_t>(h * s + 160 * m + 8 * (d * m + 1) + 8 * (h * u + 1) + 0x300000, 0);
  // Goes up to the next multiple of 16,384 even from an exact one, so a total of 0 still gives
  // 16,384.
  const int64_t size = (total / kUnit + 1) * kUnit;
  // The largest multiple of 16,384 that fits 32 bits, so a capped size stays aligned.
  constexpr int64_t kLargest = (int64_t{std::numeric_limits<uint32_t>::max()} / kUnit) * kUnit;
  return static_cast<uint32_t>(std::min(size, kLargest));
}

// Each position is written only when a rule matches; otherwise the caller's character stays, so
// the array must be filled beforehand.
void BuildFlashCodeString(const FlashParamRecord& fp, std::span<char, 8> code) {
  const unsigned kind = DescriptorKind(fp.InfoWord);
  const bool cellBit = DescriptorCellBit(fp.InfoWord);

  switch (fp.CellType) {
    case 0:
    case 4:
      code[0] = 'A';
      break;
    case 2:
      code[0] = 'B';
      break;
    case 8:
      code[0] = 'C';
      break;
    case 3:
    case 5:
      code[0] = 'D';
      break;
    case 7:
      code[0] = 'E';
      break;
    case 1:
    case 6:
      code[0] = 'F';
      break;
    default:
      break;
  }

  if (kind == kPlaneMappedKind) {
    if (fp.PageMode != 0) {
      code[1] = 'C';
    } else if (fp.CellType == 4 || fp.CellType == 6) {
      code[1] = cellBit ? 'A' : 'G';
    } else {
      code[1] = fp.PartNumber[10] == 'K' ? 'F' : 'B';
    }
  } else if ((fp.InfoWord >= 4096 && kind != 4) || fp.PageMode != 0) {
    if ((kind == 1 || kind == 3) && fp.PageMode == 0) code[1] = 'E';
  } else {
    code[1] = cellBit ? 'D' : 'H';
  }
  // Comes after the choices above because it overrides them.
  if (fp.FwShiftRdMode == 1) code[1] = 'F';

  if (fp.Dies != 0) SetPowerLetter(code[2], fp.TotalBlocks / fp.Dies, 10, 5);  // blocks per die
  // Read from the info word again, so the halving in DecodeFlashGeometry does not change this
  // letter.
  SetPowerLetter(code[3], DecodePagesPerBlock(fp.InfoWord), 6);                // pages as coded
  SetPowerLetter(code[4], fp.SectorsPerPage / 2u, 2);                          // page size in KB

  if (fp.Dies == 1) {
    code[5] = 'A';
  } else if (fp.Dies == 2) {
    code[5] = fp.PlaneBlocks == 0 ? 'B' : 'C';
  }

  if (fp.Channels >= 1 && fp.Channels <= 4 && fp.Banks >= 1 && fp.Banks <= 4) {
    // One letter for both counts, 'A' to 'P': 4 channels and 2 banks give 'A' + 3 + 4 = 'H'.
    code[6] = static_cast<char>('A' + (fp.Channels - 1) + 4 * (fp.Banks - 1));
  }

  if (fp.CustomerID >= 1 && fp.CustomerID <= 3)
    code[7] = static_cast<char>('A' + fp.CustomerID - 1);
}

}  // namespace kx
