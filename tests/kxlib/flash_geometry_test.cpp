/*
 * Pins the flash geometry arithmetic to worked numbers, largely through tables of named cases. A
 * 16-bit descriptor word is decoded into sectors, pages, blocks and dies, and the size codes,
 * block budget and letter code are computed from that same record, so decoding comes first. The
 * capacity and address tests fill in the derived fields by hand instead, which reaches values no
 * descriptor word gives. The table memory size stands apart and takes plain numbers. Records with
 * a zero in them also go through the dividing functions, since an integer division by zero would
 * end the run.
 */
#include "kxlib/flash_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace kx {
namespace {

constexpr std::array<uint8_t, 8> kBankMap = {0, 1, 2, 3, 4, 5, 6, 7};

// A record decoded from a descriptor word, as the flash part application leaves it.
FlashParamRecord Decoded(uint16_t infoWord, uint8_t channels = 4, uint8_t banks = 2) {
  FlashParamRecord fp;
  fp.InfoWord = infoWord;
  fp.Channels = channels;
  fp.Banks = banks;
  // The result is dropped, so a refused word still yields a record with a zero in it, which the
  // test of unusable geometry needs. Fields that do not come from the word, such as the cell type,
  // have to be set on the returned record.
  DecodeFlashGeometry(fp, kBankMap);
  return fp;
}

// --- Descriptor decoding -------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  // Four codes are packed from the low bits up: three bits each for sectors, pages and blocks,
  // then two for dies. 0x0289 holds 1, 1, 2 and 1, which gives 4 << 1 = 8 sectors, 64 << 1 = 128
  // pages, 2,048 << 2 = 8,192 blocks and 1 << 1 = 2 dies.
  uint16_t infoWord;
  uint8_t halfPages;
  uint8_t sectors;
  uint16_t pages;
  uint16_t blocks;
  uint8_t dies;
  // Total blocks over dies over two planes: 8,192 / 2 / 2 = 2,048. It comes out 0 when the die
  // code or the blocks code is not valid.
  uint16_t blocksPerPlane;
  bool usable;
};

TEST(FlashGeometry, DecodesTheDescriptorWord) {
  const DecodeCase cases[] = {
      {"worked 0x0289", 0x0289, 0, 8, 128, 8192, 2, 2048, true},
      {"all codes 0", 0x0000, 0, 4, 64, 2048, 1, 1024, true},
      {"largest codes", 0x04DB, 0, 32, 512, 16384, 4, 2048, true},
      {"blocks code 4 is 1024", 0x0100, 0, 4, 64, 1024, 1, 512, true},
      {"half pages", 0x0289, 1, 8, 64, 8192, 2, 2048, true},
      {"kind bits ignored", 0x2A89, 0, 8, 128, 8192, 2, 2048, true},
      {"die code 3 not valid", 0x0689, 0, 8, 128, 8192, 0, 0, false},
      {"sectors code 4", 0x028C, 0, 0, 128, 8192, 2, 2048, false},
      {"pages code 7", 0x02B9, 0, 8, 0, 8192, 2, 2048, false},
      {"blocks code 5", 0x0349, 0, 8, 128, 0, 2, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlashParamRecord fp;
    fp.InfoWord = c.infoWord;
    fp.HalfPagesPerBlock = c.halfPages;
    fp.Channels = 4;
    // A refused word still fills in every value that could be decoded, so the fields below are
    // compared for those cases too and not just the return value.
    EXPECT_EQ(DecodeFlashGeometry(fp, kBankMap), c.usable);
    EXPECT_EQ(fp.SectorsPerPage, c.sectors);
    EXPECT_EQ(fp.PagesPerBlock, c.pages);
    EXPECT_EQ(fp.TotalBlocks, c.blocks);
    EXPECT_EQ(fp.Dies, c.dies);
    EXPECT_EQ(fp.BlocksPerPlane, c.blocksPerPlane);
    EXPECT_EQ(fp.BankMap, kBankMap);
  }
  // The word itself is the usable 0x0289 from the first case; leaving the channel count unset is
  // enough to make the geometry unusable.
  FlashParamRecord noChannels;
  noChannels.InfoWord = 0x0289;
  EXPECT_FALSE(DecodeFlashGeometry(noChannels, kBankMap));
}

// Nothing that divides by a geometry value runs on a geometry that has a zero in it.
TEST(FlashGeometry, UnusableGeometryIsNeverDivided) {
  for (uint16_t infoWord : {0x0689, 0x028C, 0x02B9, 0x0349}) {
    SCOPED_TRACE(infoWord);
    FlashParamRecord fp = Decoded(infoWord);
    BlockBudget budget;
    // Starts at a value other than 0, so the check below proves that a refused budget is cleared
    // rather than left with old numbers.
    budget.UserSectors = 99;
    EXPECT_FALSE(CalcBlockBudget(fp, budget));
    EXPECT_EQ(budget.UserSectors, 0u);
    // No result is compared from here to the letter code: the check is that the calls return at
    // all with a zero among their divisors.
    EncodeFlashSizeCode(fp);
    EncodeFlashSizeCodeByType(fp);
    CalcFlashCapacity(fp);
    std::array<char, 8> code{};
    BuildFlashCodeString(fp, code);
    // Set after decoding, so only the kind changes and the decoded zeros stay as they are.
    fp.InfoWord |= 0x2000;  // the plane-mapped kind divides by BlocksPerPlane
    const uint32_t halved = HalveBlockAddress(fp, 77);
    const uint32_t doubled = DoubleBlockAddress(fp, 77);
    // True for 0x0689 (no dies) and 0x0349 (no blocks). The other two words still have 2,048
    // blocks per plane, and their mapped addresses are not compared here.
    if (fp.BlocksPerPlane == 0) {  // no plane mapping possible: the block comes back unchanged
      EXPECT_EQ(halved, 77u);
      EXPECT_EQ(doubled, 77u);
    }
  }
  FlashParamRecord noChannels = Decoded(0x0289, 0);
  BlockBudget budget;
  EXPECT_FALSE(CalcBlockBudget(noChannels, budget));
}

// --- Size codes and capacity ---------------------------------------------------------------

struct SizeCodeCase {
  const char* name;
  uint16_t infoWord;
  uint8_t descriptorFlag;
  uint16_t doubleBlocks;
  uint16_t planeBlocks;
  uint8_t flashType;
  uint8_t cellType;
  // Bits 0-1 carry the page code and bits 2-3 the code for blocks per die; a value that has no
  // two-bit code leaves its field 0. With double blocks, 4,096 becomes 8,192 per die (code 3), so
  // 0x10 + 0x0C + 0x01 = 0x1D. Bit 4 is clear for the plane-mapped kind unless the descriptor flag
  // is set.
  uint8_t sizeCode;
  // The same code after halving the pages where that applies: 128 pages become 64, the page code
  // drops from 1 to 0 and 0x09 turns into 0x08.
  uint8_t sizeCodeHalf;
};

TEST(FlashGeometry, SizeCodes) {
  const SizeCodeCase cases[] = {
      // 8,192 blocks / 2 dies = 4,096 per die (code 2), 128 pages (code 1), kind 0: bit 4.
      {"kind 0", 0x0289, 0, 0, 0, 0, 0, 0x19, 0x19},
      {"double blocks", 0x0289, 0, 1, 0, 0, 0, 0x1D, 0x1D},
      {"plane blocks win", 0x0289, 0, 1, 1024, 0, 0, 0x15, 0x15},
      {"plane-mapped kind", 0x2289, 0, 0, 0, 0, 0, 0x09, 0x09},
      {"plane-mapped with flag", 0x2289, 1, 0, 0, 0, 0, 0x19, 0x19},
      // The half code follows the flash type (4, 5, 6), never the cell type.
      {"flash type 4 halves pages", 0x2289, 0, 0, 0, 4, 0, 0x09, 0x08},
      {"flash type 5 halves pages", 0x2289, 0, 0, 0, 5, 0, 0x09, 0x08},
      {"flash type 6 halves pages", 0x2289, 0, 0, 0, 6, 0, 0x09, 0x08},
      {"flash type 3 does not", 0x2289, 0, 0, 0, 3, 5, 0x09, 0x09},
      {"flash type 7 does not", 0x2289, 0, 0, 0, 7, 4, 0x09, 0x09},
      {"cell type 5 alone does not", 0x2289, 0, 0, 0, 0, 5, 0x09, 0x09},
      {"halving only for plane-mapped kind", 0x0289, 0, 0, 0, 4, 0, 0x19, 0x19},
      {"halving also with the flag", 0x2289, 1, 0, 0, 4, 0, 0x19, 0x18},
      {"blocks not a power of two", 0x0289, 0, 0, 3000, 0, 0, 0x11, 0x11},
      {"16,384 per die does not fit two bits", 0x00C9, 0, 0, 0, 0, 0, 0x11, 0x11},
      {"32 pages halved out of range", 0x2000, 0, 0, 0, 4, 0, 0x04, 0x04},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The word is decoded first and the overrides are set afterwards, so they reach the encoders
    // without having changed the decoded geometry.
    FlashParamRecord fp = Decoded(c.infoWord);
    fp.DescriptorFlag = c.descriptorFlag;
    fp.DoubleBlocks = c.doubleBlocks;
    fp.PlaneBlocks = c.planeBlocks;
    fp.FlashType = c.flashType;
    fp.CellType = c.cellType;
    EXPECT_EQ(EncodeFlashSizeCode(fp), c.sizeCode);
    EXPECT_EQ(EncodeFlashSizeCodeByType(fp), c.sizeCodeHalf);
  }
}

TEST(FlashGeometry, CapacityInGigabytes) {
  FlashParamRecord fp;
  fp.SectorsPerPage = 8;
  fp.PagesPerBlock = 256;
  fp.TotalBlocks = 4096;
  fp.Channels = 4;
  fp.Banks = 2;
  EXPECT_EQ(CalcFlashCapacity(fp), 32u);  // (4 x 256 x 4 x 4 x 2) / 1,024
  fp.TotalBlocks = 1500;                  // integer steps in order: 1500 / 1024 = 1
  EXPECT_EQ(CalcFlashCapacity(fp), 8u);
  // Beyond 32 bits before the last division.
  fp.SectorsPerPage = 32;
  // The product before the last division is 16 x 512 x 16 x 255 x 255 = 8,522,956,800, about twice
  // what 32 bits can hold.
  fp.PagesPerBlock = 512;
  fp.TotalBlocks = 16384;
  fp.Channels = 255;
  fp.Banks = 255;
  // The leading 64-bit operand makes the whole expected product 64 bits wide; with plain int
  // literals it would overflow in the test itself.
  EXPECT_EQ(CalcFlashCapacity(fp), uint64_t{16} * 512 * 16 * 255 * 255 / 1024);
}

// --- Block budget ---------------------------------------------------------------------------

TEST(FlashGeometry, BlockBudget) {
  FlashParamRecord fp;
  fp.TotalBlocks = 4096;
  fp.BlocksPerPlane = 2048;
  fp.Dies = 1;
  fp.ResPercentage = 68;
  fp.PagesPerBlock = 256;
  fp.SectorsPerPage = 8;
  fp.Channels = 4;
  fp.Banks = 1;
  BlockBudget b;
  ASSERT_TRUE(CalcBlockBudget(fp, b));
  EXPECT_EQ(b.BlocksPerPlanePerDie, 2048);
  EXPECT_EQ(b.BlocksOverDies, 2048);
  // The reserve is counted in thousandths and rounded up by one whole block: 2,048 x 68 / 1,000 =
  // 139, plus 1.
  EXPECT_EQ(b.ReservedBlocks, 140);
  EXPECT_EQ(b.UsableBlocks, 1908);
  // The factor 8 is 4 channels times 2 planes. Nothing more is kept back here, because 128 / 256
  // pages is 0 in integers and makes the whole product k of the next case 0.
  EXPECT_EQ(b.UserSectors, 1908u * 8 * 1 * 256 * 8);

  // k = (128 / 64) x (8 / 1) x (16 / 4) = 64 blocks kept back.
  fp.TotalBlocks = 1024;
  fp.BlocksPerPlane = 512;
  fp.ResPercentage = 0;
  fp.PagesPerBlock = 64;
  fp.SectorsPerPage = 4;
  fp.Channels = 1;
  ASSERT_TRUE(CalcBlockBudget(fp, b));
  // With 0 thousandths reserved, the extra block of the rounding is still taken.
  EXPECT_EQ(b.ReservedBlocks, 1);
  EXPECT_EQ(b.UsableBlocks, 511);
  EXPECT_EQ(b.UserSectors, (511u - 64) * 1 * 2 * 1 * 64 * 4);

  // Two dies: per-die reserve times dies.
  fp = Decoded(0x0289, 4, 1);  // 8,192 blocks, 2 dies
  fp.ResPercentage = 68;
  ASSERT_TRUE(CalcBlockBudget(fp, b));
  EXPECT_EQ(b.BlocksPerPlanePerDie, 2048);
  EXPECT_EQ(b.BlocksOverDies, 4096);
  // 140 per die times 2. Taking the share of all 4,096 blocks at once would give 278 + 1 = 279
  // instead.
  EXPECT_EQ(b.ReservedBlocks, 280);
  EXPECT_EQ(b.UsableBlocks, 3816);

  // A reserve of every block: nothing usable, never a wrapped count.
  fp.ResPercentage = 5000;
  ASSERT_TRUE(CalcBlockBudget(fp, b));
  EXPECT_EQ(b.UsableBlocks, 0);
  EXPECT_EQ(b.UserSectors, 0u);
}

// --- Block address mappings, pinned as built ------------------------------------------------

struct AddressCase {
  const char* name;
  uint16_t infoWord;
  uint8_t descriptorFlag;
  uint8_t pageMode;
  uint16_t blocksPerPlane;
  uint32_t block;
  // A plane pair is twice the blocks per plane, here 4,096. Block 5000 is remainder 904 in pair 1,
  // so it maps to 1 x 2,048 + 904 = 2952. Outside this mapping the block is simply divided by two,
  // or kept for kind 0 with page mode 1.
  uint32_t halved;
  // Pair times 8,192 plus twice the remainder, which equals plain doubling until the 8-bit
  // quotient wraps: block 32771 then gives 6, not 65542.
  uint32_t doubled;
};

TEST(FlashGeometry, BlockAddressHalvingAndDoubling) {
  const AddressCase cases[] = {
      {"kind 0, page mode 0", 0x0289, 0, 0, 2048, 5, 2, 10},
      {"kind 0, page mode 1", 0x0289, 0, 1, 2048, 5, 5, 10},
      {"plane-mapped, flag set: plain", 0x2289, 1, 0, 2048, 5000, 2500, 10000},
      {"plane-mapped, first plane pair", 0x2289, 0, 0, 2048, 5, 5, 10},
      {"plane-mapped, second plane pair", 0x2289, 0, 0, 2048, 5000, 2048 + 904, 2 * 4096 + 904 * 2},
      {"plane-mapped, page mode ignored", 0x2289, 0, 1, 2048, 4097, 2049, 2 * 4096 + 2},
      // The quotient is kept to 8 bits: 256 plane pairs wrap to 0.
      {"plane-mapped, quotient wraps", 0x2289, 0, 0, 64, 128 * 256 + 3, 3, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled in without decoding, so a case can pair a descriptor word with a plane size the word
    // does not describe, such as 64.
    FlashParamRecord fp;
    fp.InfoWord = c.infoWord;
    fp.DescriptorFlag = c.descriptorFlag;
    fp.PageMode = c.pageMode;
    fp.BlocksPerPlane = c.blocksPerPlane;
    EXPECT_EQ(HalveBlockAddress(fp, c.block), c.halved);
    EXPECT_EQ(DoubleBlockAddress(fp, c.block), c.doubled);
  }
}

// --- Table memory size ----------------------------------------------------------------------

TEST(FlashGeometry, MapMemorySize) {
  struct Case {
    const char* name;
    uint32_t a, b, c, d, e, f;
    uint32_t bytes;
  };
  const Case cases[] = {
      {"two banks, four channels", 2, 4, 2048, 256, 68, 0, 5898240},
      {"with 100 bad blocks", 2, 4, 2048, 256, 68, 100, 5685248},
      {"exact multiple still gains a unit", 1, 2, 640, 128, 68, 8, 3260416 + 16384},
      {"bad blocks equal the reserve", 2, 4, 2048, 256, 68, 8 * (139 - 3), 3506176},
      // M = h x (R - 3) - f goes negative: the value is what 32-bit arithmetic gives as long as
      // the total stays positive ...
      {"more bad blocks than the reserve", 2, 4, 2048, 256, 68, 2000, 1490944},
      {"reserve below three blocks", 1, 1, 1024, 64, 0, 0, 3178496},
      // ... and a total below zero is clamped at 0 (one unit), never wrapped to ~4 GB.
      {"bad blocks far over the reserve", 2, 4, 2048, 256, 68, 5000, 16384},
      {"bad-block count at its 16-bit limit", 2, 4, 2048, 256, 68, 65535, 16384},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the first case the reserve is 2,048 x 68 / 1,000 = 139 blocks. Less 3 and times 2 x 4
    // that is 1,088, and each bad block takes one away: 1,088 of them leave 0, and 2,000 leave
    // -912.
    const uint32_t size = CalcMapMemorySize(c.a, c.b, c.c, c.d, c.e, c.f);
    EXPECT_EQ(size, c.bytes);
    EXPECT_EQ(size % 16384, 0u);
  }
  // Huge inputs saturate at the largest 32-bit multiple of the unit.
  EXPECT_EQ(CalcMapMemorySize(255, 255, 65535, 65535, 999, 0), 0xFFFFC000u);
}

// --- Flash code -----------------------------------------------------------------------------

struct FlashCodeCase {
  const char* name;
  uint16_t infoWord;
  uint8_t cellType;
  uint8_t pageMode;
  uint16_t planeBlocks;
  uint8_t channels;
  uint8_t banks;
  uint8_t customer;
  uint8_t shiftRead;
  // Only the eleventh character matters in these cases: with K there the second letter is F, and
  // with Z it is B.
  const char* partNumber;
  const char* code;
};

// The seventh letter counts channels within banks, (banks - 1) x 4 + (channels - 1) from A: 4
// channels and 2 banks give 7, H, while 1 channel and 4 banks give 12, M. The third letter follows
// blocks per die, from A for 1,024 to E for 16,384.
TEST(FlashGeometry, FlashCodeString) {
  const FlashCodeCase cases[] = {
      {"kind 0 SLC bit", 0x0289, 2, 0, 0, 4, 2, 1, 0, "", "BHCBABHA"},
      {"kind 0 MLC bit", 0x0A89, 2, 0, 0, 4, 2, 1, 0, "", "BDCBABHA"},
      {"plane-mapped cell 4", 0x2A89, 4, 0, 4096, 2, 1, 2, 0, "", "AACBACBB"},
      {"plane-mapped cell 6 SLC bit", 0x2289, 6, 0, 0, 1, 1, 3, 0, "", "FGCBABAC"},
      {"plane-mapped cell 3", 0x2A89, 3, 0, 0, 1, 4, 1, 0, "XXXXXXXXXXZ", "DBCBABMA"},
      {"plane-mapped part ...K", 0x2A89, 3, 0, 0, 1, 4, 1, 0, "XXXXXXXXXXK", "DFCBABMA"},
      {"plane-mapped page mode", 0x2A89, 3, 1, 0, 4, 4, 1, 0, "", "DCCBABPA"},
      {"kind 1 page mode 0", 0x1A89, 8, 0, 0, 1, 1, 1, 0, "", "CECBABAA"},
      {"kind 3 page mode 1 keeps", 0x3A89, 7, 1, 0, 1, 1, 1, 0, "", "E?CBABAA"},
      {"kind 5 keeps", 0x5A89, 1, 0, 0, 1, 1, 1, 0, "", "F?CBABAA"},
      {"kind 4 like kind 0", 0x4A89, 5, 0, 0, 1, 1, 1, 0, "", "DDCBABAA"},
      {"kind 0 page mode 1 keeps", 0x0A89, 0, 1, 0, 1, 1, 1, 0, "", "A?CBABAA"},
      {"shift read wins", 0x2A89, 4, 0, 0, 1, 1, 1, 1, "", "AFCBABAA"},
      // 4 dies, 2 KB pages, 5 channels, customer 0, cell 9: those positions keep "?".
      {"positions without a rule", 0x0440, 9, 0, 0, 5, 1, 0, 0, "", "?HAA????"},
      {"largest values", 0x00DB, 0, 0, 0, 4, 4, 3, 0, "", "AHEDCAPC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlashParamRecord fp = Decoded(c.infoWord, c.channels, c.banks);
    fp.CellType = c.cellType;
    fp.PageMode = c.pageMode;
    fp.PlaneBlocks = c.planeBlocks;
    fp.CustomerID = c.customer;
    fp.FwShiftRdMode = c.shiftRead;
    SetFixedFieldText(fp.PartNumber, c.partNumber);
    std::array<char, 8> code;
    // The builder leaves a position alone when it has no rule for it, so the filler shows which
    // ones were not written.
    code.fill('?');
    BuildFlashCodeString(fp, code);
    EXPECT_EQ(std::string(code.begin(), code.end()), c.code);
  }
}

}  // namespace
}  // namespace kx
