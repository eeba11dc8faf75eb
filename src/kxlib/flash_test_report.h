// The report texts of a failed flash test: the error report and the error window turn the detail
// data a drive left (the flash interface test's result list, or the scan result records of the
// flash module test, the pre-format and the loader-block check) into CR LF lines, ending with the
// flash units that had failures.
//
// The detail data comes from the drive: every count, kind and index in it is bounded before use.
// A walk stops at the end of the detail slot (kErrorDetailSize bytes, or the span given when it
// is shorter), a page kind outside the name table prints kUnknownPageKind, and a unit index
// outside the 32-unit tally is not counted. 16-bit fields of a scan result record are
// little-endian.
//
// Unit index = channel + bank x FlashParam.Channels; a geometry with no channels counts units as
// if it had one channel (never a division by zero), and a ratio over no blocks per plane is 0.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kxlib/flash_param.h"

namespace kx {

inline constexpr const char* kUnknownPageKind = "Unknown Page";
inline constexpr int kReportUnitCount = 32;

// What the error reports of a round also take from a formatter; the error window asks for none.
// A null member is not written.
struct ReportOutputs {
  uint32_t* reportedErrorCode = nullptr;  // the code of the last entry that carries one
  uint32_t* errorCount = nullptr;         // units in the final unit list (with subError)
  uint32_t* subError = nullptr;           // the highest listed unit (with errorCount)
};

// The flash interface test's result list (the whole detail slot: bytes 0..3 are not read, then
// entries of channel, bank, kind, unused) appended to text as report lines.
void FormatFlashInterfaceTestReport(std::span<const uint8_t> resultList,
                                    const FlashParamRecord& flash, std::string& text,
                                    const ReportOutputs& outputs = {});

// n scan result records, the list starting at the detail slot's byte 1 (records of kind 128 and
// 130 span 17 bytes, the others 16), appended to text as report lines.
void FormatScanResultReport(uint8_t n, std::span<const uint8_t> records,
                            const FlashParamRecord& flash, std::string& text,
                            const ReportOutputs& outputs = {});

}  // namespace kx
