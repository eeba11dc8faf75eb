// The arithmetic of the flash geometry: the packed descriptor word of a flash part, the size
// codes and capacity the controller's configuration carries, the block budget, the block address
// mappings between the host's and the controller's block numbers, the table-memory size of the
// program images and the eight-letter flash code.
//
// Every formula that divides by a geometry value checks it first: a geometry with zero channels,
// zero dies, zero sectors per page, zero pages per block or zero blocks is unusable
// (IsFlashGeometryUsable) and is never divided by.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kxlib/flash_param.h"

namespace kx {

// Descriptor word (FlashParam.InfoWord): bits 0..2 sectors per page, 3..5 pages per block,
// 6..8 blocks per chip, 9..10 dies, 11 cell bit (MLC 1, SLC 0), 12..15 descriptor kind.
inline constexpr unsigned kPlaneMappedKind = 2;  // kind with the plane block mapping

constexpr unsigned DescriptorKind(uint16_t infoWord) {
  return infoWord >> 12;
}
constexpr bool DescriptorCellBit(uint16_t infoWord) {
  return (infoWord >> 11) & 1;
}

// The codes of the descriptor's fields; 0 for a code without a value.
uint8_t DecodeSectorsPerPage(uint16_t infoWord);
uint16_t DecodePagesPerBlock(uint16_t infoWord);  // as coded, before any halving
uint16_t DecodeBlocksPerChip(uint16_t infoWord);
uint8_t DecodeDies(uint16_t infoWord);  // die code 3 is not valid: 0

// Fills the decoded geometry of `fp` (TotalBlocks .. BankMap) from fp.InfoWord and
// fp.HalfPagesPerBlock, the bank map from the settings FwBankSet0..7. Returns
// IsFlashGeometryUsable: false leaves the undecodable fields 0 (BlocksPerPlane 0 without dies).
bool DecodeFlashGeometry(FlashParamRecord& fp, std::span<const uint8_t, 8> bankMap);

// True when nothing the formulas divide by is zero: channels, dies, sectors per page, pages per
// block, total blocks and blocks per plane.
bool IsFlashGeometryUsable(const FlashParamRecord& fp);

// The one-byte geometry code (FlashParam.SizeCode): bit 4 clear for the plane-mapped kind
// without DescriptorFlag; bits 2..3 log2(blocks per die) - 10; bits 0..1 log2(pages) - 6. A
// quantity that is not a power of two, or whose code does not fit its two bits, leaves them 0.
uint8_t EncodeFlashSizeCode(const FlashParamRecord& fp);
// The same with the pages per block halved first for the plane-mapped kind and flash types 4, 5,
// 6 (FlashParam.SizeCodeHalf): the flash type, not the cell type, selects this size code.
uint8_t EncodeFlashSizeCodeByType(const FlashParamRecord& fp);

// GB = ((SectorsPerPage / 2) x PagesPerBlock x (TotalBlocks / 1024) x Channels x Banks) / 1024,
// in 64-bit integer arithmetic in this order.
uint64_t CalcFlashCapacity(const FlashParamRecord& fp);

struct BlockBudget {
  uint32_t UserSectors = 0;           // user capacity in sectors
  uint16_t BlocksPerPlanePerDie = 0;  // B
  uint16_t BlocksOverDies = 0;        // B x Dies
  uint16_t ReservedBlocks = 0;        // R x Dies
  uint16_t UsableBlocks = 0;          // U
};

// The block budget with its per-mille reserve. Computed in signed 64-bit: a reserve that eats
// every block gives 0 usable blocks and 0 sectors, never a wrapped count; the sector count
// saturates at 32 bits. Returns false (and a zero budget) for an unusable geometry.
bool CalcBlockBudget(const FlashParamRecord& fp, BlockBudget& out);

// Host block number to the controller's: for the plane-mapped kind without DescriptorFlag,
// (block / (2 x BlocksPerPlane)) x BlocksPerPlane + block mod (2 x BlocksPerPlane), the quotient
// kept to 8 bits; otherwise the block itself with PageMode, else block / 2. With no blocks per
// plane the plane mapping is not possible and the block comes back unchanged.
uint32_t HalveBlockAddress(const FlashParamRecord& fp, uint32_t block);
// The reverse direction: plane-mapped kind without DescriptorFlag: (block / BlocksPerPlane) x 2
// x BlocksPerPlane + (block mod BlocksPerPlane) x 2, quotient kept to 8 bits; otherwise block x 2.
uint32_t DoubleBlockAddress(const FlashParamRecord& fp, uint32_t block);

// Table memory of the program images, a multiple of 16,384 bytes (an exact multiple still gains
// 16,384). Signed 64-bit: a total that 32-bit arithmetic would wrap below zero is clamped at 0,
// and the result saturates at the largest 32-bit multiple of 16,384.
uint32_t CalcMapMemorySize(uint32_t banks, uint32_t channels, uint32_t blocks,
                           uint32_t pagesPerBlock, uint32_t reservePerMille, uint32_t badBlocks);

// The eight-letter flash code of the firmware file name; a position whose rule matches nothing
// keeps the character the buffer held.
void BuildFlashCodeString(const FlashParamRecord& fp, std::span<char, 8> code);

}  // namespace kx
