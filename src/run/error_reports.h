// The error report of a drive that failed with code 4 (flash interface test), 7 (pre-format,
// also the abort's code) or 8 (download), written into the log folder at the end of a round from
// the port's error-detail slot of that code: LogDir + "Error_YYYYMMDDhhmm_PP_<serial>.txt".
//
// Code 4 and code 7 reports are the texts of the flash test report formatters, which also refine
// the drive's reported code, error count and sub-error (the panels show them). A code-8 report is
// the failing table's line, a hex dump of the page data in the slot and the slot's first 512
// bytes as raw bytes.
//
// The texts are growable strings; every walk over a slot stays inside its 2,048 bytes. The
// serial number in the file name is at most 40 characters and made safe for the file system.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kxlib/flash_param.h"
#include "platform/clock.h"
#include "run/port_record.h"

namespace kx {

inline constexpr size_t kErrorReportSerialMax = 40;
inline constexpr size_t kDownloadReportRawBytes = 512;
inline constexpr size_t kDownloadReportDumpAt = 2;  // the page data starts at slot byte 2

// Whether a drive with this error code gets a report.
bool HasErrorReport(uint32_t errorCode);

std::string ErrorReportFileName(const std::string& logDir, const platform::LocalTime& end, int port,
                                std::string_view serial);

// The report of the record's ErrorCode from its detail slot (a slot shorter than 2,048 bytes
// reads as zeros beyond its end). Codes 4 and 7 refine the record's ReportedErrorCode,
// ErrorCount and SubError. Empty for other codes.
std::string ErrorReportContent(std::span<const uint8_t> slot, const FlashParamRecord& flash,
                               PortRecord& record);

// Our own text: the operator is told when a failed drive's report could not be written.
inline constexpr std::string_view kErrorReportFailedText =
    "Fail to write the error report of a failed drive! (see the debug log)";

// The report of every listed drive whose code has one, in the order given. A file that cannot
// be written is skipped (a debug line); the others are still written. Returns the ports whose
// report was not written.
std::vector<int> WriteErrorReports(const std::string& logDir, const platform::LocalTime& end,
                                   std::span<const int> ports, PortTable& table);

}  // namespace kx
