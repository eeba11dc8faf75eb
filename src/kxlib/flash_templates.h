// The flash-type templates that the system image's header page carries at 1600, and the
// low-page lists of the multi-level flash types. They are one data source: the station copies
// the templates into the image and builds its loader-block page maps from the lists; the
// simulated drive reads the same tables to know which pages share cells.
//
// How the templates are built:
// - Template 0 (no flash type): 256 bytes of 0xFF, then 768 zero bytes.
// - Templates 1..11 are pair-page tables: 512 little-endian 16-bit words, word p = the page that
//   shares its cells with page p of a block (kNoPairedPage when page p shares its cells with no
//   other page). Types 1, 2 and 3 are single-level types: every word is kNoPairedPage.
// - For the multi-level types (4..11) the low pages (programmed first, safe on their own) are
//   the pages of the type's low-page sequence below 512; every other page is a high page. The
//   i-th low page pairs with the i-th high page, so a high page always comes after its partner
//   in program order. Low pages left over at the end of the block have no partner.
// - The low-page sequences, entry k of each (the first 48 entries are the page maps of the
//   loader blocks):
//     type 4:          0, 1, 2, 3, then 4 x (k div 2) - 2 + (k mod 2)   (6, 7, 10, 11, ...)
//     type 5:          0, then 2k - 1                                   (1, 3, 5, ...)
//     types 6, 7, 8, 9: 0..3, then 4 x (k div 2) - 4 + (k mod 2)         (4, 5, 8, 9, 12, ...)
//     type 10:         0..5, 7, 8, then 4 x (k div 2) - 6 + (k mod 2)   (10, 11, 14, 15, ...)
//     type 11:         0..11, then 4 x (k div 2) - 10 + (k mod 2)       (14, 15, 18, 19, ...)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kx {

inline constexpr size_t kFlashTemplateSize = 1024;
inline constexpr unsigned kFlashTypeCount = 12;  // types 0..11
inline constexpr size_t kPairTablePages = kFlashTemplateSize / 2;
inline constexpr uint16_t kNoPairedPage = 0xFFFF;
inline constexpr size_t kLowPageMapEntries = 48;

// The 1,024-byte template of a flash type; empty for a type above 11.
std::span<const uint8_t> FlashTypeTemplate(unsigned flashType);

// Copies the template of flash type 0..11 to the start of the destination; another type, or a
// destination shorter than a template, copies nothing (false).
bool CopyFlashTypeTemplate(std::span<uint8_t> destination, unsigned flashType);

// Entry k of the low-page sequence of a multi-level flash type (4..11); none for other types.
std::optional<uint16_t> LowPageEntry(unsigned flashType, unsigned k);

// The first 48 entries of the type's low-page sequence (the loader-block page map); none for a
// type without low pages.
std::optional<std::array<uint16_t, kLowPageMapEntries>> LowPageList(unsigned flashType);

// From the type's template: the page sharing cells with the given page, kNoPairedPage when
// none (also for pages beyond the table and types without a table).
uint16_t PairedPage(unsigned flashType, unsigned page);

// True when the page is a low page of the type (a page of a single-level type is always low).
bool IsLowPage(unsigned flashType, unsigned page);

}  // namespace kx
