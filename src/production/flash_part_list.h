// The flash parts the station can build drives with, from the flash part list file ("Flash.ini"
// beside the program), read through the platform's INI class:
//   [Vendor]       Name00=<vendor> Name01=... up to the first missing key or the value "No"
//   [<vendor>]     Name000=<part line> Name001=... the same way
// A part line is 18 words separated by blanks or tabs: UniName PartNo, then 16 integers
// (decimal, or hexadecimal after "0x"), each stored into its FlashPart field in order and cut to
// the field's width. A word is letters and digits; any other character where a word should
// start makes the line malformed; words after the 18th are ignored.
//
// Limits: 50 vendors, 500 parts in all, vendor names of 19 characters, part names and numbers of
// 31, part lines of 255, words of 79. A list beyond any of them is malformed like a bad line:
// nothing is ever written past a table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kxlib/flash_part.h"

namespace kx {

// Skips blanks and tabs, then takes letters and digits up to the first other character.
// `consumed` covers the skipped blanks and the word. False when no word starts there.
bool GetNextWord(std::string_view text, std::string& word, size_t& consumed);

// Parses one part line into `part`; false when it is malformed.
bool ParseFlashPartLine(std::string_view line, FlashPart& part);

// Reads the list at `path` (the caller puts the program's folder before the file name) into
// `list`, which is cleared first. True when at least one vendor was read and every part line
// of every vendor parsed. The counts are set in every case; on a malformed line the rows and
// vendor totals before it stay. A file that is not a regular file of at most 16 MB is refused
// (a debug line says why) and reads nothing.
bool LoadFlashList(const std::string& path, FlashPartList& list, int& vendor_count,
                   int& part_count);

}  // namespace kx
