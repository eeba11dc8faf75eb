// The IDEMA calculator of the Flash Setting page: a marketed capacity in GB (10^9 bytes) turned
// into the reserved block ratio (per mille) that leaves exactly the IDEMA sector count of that
// capacity to the user, and the key filters of its edits.
//
// The arithmetic is done in 64 bits and narrowed only at the end (the ratio into the 16-bit
// ResPercentage): a flash whose raw sector count passes 32 bits gets its true ratio, and the
// largest capacity is compared unnarrowed, so a big flash never wraps it to a small bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/pages_context.h"
#include "kxlib/flash_param.h"

namespace kx::console {

inline constexpr uint16_t kDefaultResPercentage = 68;
inline constexpr std::string_view kIdemaEmptyText = "Please input a IDEMA capacity";
inline constexpr std::string_view kIdemaZeroText =
    "Please input a correct IDEMA capacity(not equal to 0)";

// "Please input a correct IDEMA capacity(less than or equal to %d)".
std::string IdemaTooLargeText(uint64_t maxGB);

// The raw flash capacity in GiB, each division truncating: (channels x banks x (blocks per chip
// enable / 1024) x pages per block x ((sectors per page x 512) / 1024)) / 1024.
uint64_t IdemaMaxCapacityGB(const FlashParamRecord& flash);
// The IDEMA user sector count of a capacity: G x 1,953,504 + 21,168.
uint64_t IdemaUserSectors(uint64_t gb);
// Raw 512-byte sectors: channels x banks x pages per block x sectors per page x blocks per chip
// enable.
uint64_t RawFlashSectors(const FlashParamRecord& flash);
// The reserved ratio in per mille for a capacity of at most IdemaMaxCapacityGB: 100 - S x 100 /
// T in single precision, times 10, truncated. nullopt when the flash has no sectors.
std::optional<uint16_t> IdemaReservedRatio(uint64_t gb, const FlashParamRecord& flash);

// The "Set" button: the capacity of IDEMAEdit turned into the ratio, shown in IDEMARatio, stored
// in the settings' ResPercentage and applied (FlashInfoChange). An empty text, 0 or a capacity
// above the flash's raw one is told to the operator and changes nothing; a text that is not a
// decimal number of at most 2^31 - 1, or a negative one, throws ConversionError before anything
// changes.
void CalcIDEMAToRatioBnClick(PagesContext& pages);
// "Restore default value": both edits emptied, ResPercentage back to 68 and applied.
void RestoreReservedRatioClick(PagesContext& pages);

// Key filters: the character the edit receives, or nullopt when the key is dropped.
inline constexpr char32_t kKeyEnter = U'\r';
inline constexpr char32_t kKeyBackspace = U'\b';
// IDEMAEdit, the maximum temperature and the maximum LBA: Enter, Backspace and digits pass,
// other characters from the space upwards are dropped, other control characters pass.
std::optional<char32_t> NumeralKeyPress(char32_t key);
// IDEMACapacityEdit: only digits and Backspace pass (Enter too is dropped).
std::optional<char32_t> IDEMACapacityEditKeyPress(char32_t key);

}  // namespace kx::console
