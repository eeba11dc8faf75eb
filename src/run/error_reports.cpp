/*
 * Turns the error details of failed drives into text files at the end of a round.
 * WriteErrorReports goes through the listed ports, picks each drive's slot by its error code, has
 * the text built and puts it in place under a name made of time, port and serial number. Building
 * the text for codes 4 and 7 also changes the port's record, so the table is an output as well as
 * an input.
 */
#include "run/error_reports.h"

#include <algorithm>
#include <array>

#include "kxlib/flash_test_report.h"
#include "kxlib/port_device.h"
#include "kxlib/station.h"
#include "kxlib/text_format.h"
#include "platform/file_replace.h"
#include "run/result_log.h"

namespace kx {

namespace {

constexpr uint32_t kCodeFlashInterface = 4;
constexpr uint32_t kCodePreformat = 7;
constexpr uint32_t kCodeDownload = 8;

// Pointers into the caller's record: what a formatter writes through them is in the port table at
// once, so they must not be kept beyond the record's life.
ReportOutputs OutputsOf(PortRecord& record) {
  return {&record.ReportedErrorCode, &record.ErrorCount, &record.SubError};
}

// The kind is the slot's first byte. Each text has exactly one %d, filled from the slot's second
// byte, and a new text must keep to that. Any other kind gives no line, and the report then starts
// with the dump.
const char* TableCompareLine(uint8_t kind) {
  switch (kind) {
    case 208:
      return "ch %d defect table compare fail\r\n";
    case 209:
      return "ch %d early table compare fail\r\n";
    case 210:
      return "ch %d remap table compare fail\r\n";
    case 211:
      return "ch %d smart table compare fail\r\n";
    default:
      return nullptr;
  }
}

std::string DownloadReport(std::span<const uint8_t, kErrorDetailSize> slot,
                           const FlashParamRecord& flash) {
  std::string text;
  if (const char* line = TableCompareLine(slot[0])) AppendFormat(text, line, int{slot[1]});
  // Whole lines of the page data that lie below the page size and inside the slot.
  const size_t pageBytes = size_t{flash.SectorsPerPage} * 512;
  // The slot's end allows offsets up to 2,032 (2 + 2,032 + 8 = 2,042, while the next line would
  // need 2,050 bytes), so a page of 4 sectors or more gives 255 lines and a page of 1 sector gives
  // 64.
  for (size_t offset = 0;
       offset < pageBytes && kDownloadReportDumpAt + offset + 8 <= kErrorDetailSize; offset += 8) {
    const uint8_t* b = slot.data() + kDownloadReportDumpAt + offset;
    AppendFormat(text, "%04X : %02X, %02X, %02X, %02X, %02X, %02X, %02X, %02X\r\n",
                 static_cast<unsigned>(offset), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
  }
  // Appended by length, so zero bytes stay in the text and it cannot be handled as a C string.
  text.append(reinterpret_cast<const char*>(slot.data()), kDownloadReportRawBytes);
  return text;
}

}  // namespace

bool HasErrorReport(uint32_t errorCode) {
  return errorCode == kCodeFlashInterface || errorCode == kCodePreformat ||
         errorCode == kCodeDownload;
}

std::string ErrorReportFileName(const std::string& logDir, const platform::LocalTime& end, int port,
                                std::string_view serial) {
  std::string name = logDir;
  // Ports count from 0 in the table and from 1 in the name: port 0 is written as 01.
  AppendFormat(name, "Error_%04d%02d%02d%02d%02d_%02d_", end.year, end.month, end.day, end.hour,
               end.minute, port + 1);
  name += FileNameSafe(serial.substr(0, kErrorReportSerialMax));
  name += ".txt";
  return name;
}

std::string ErrorReportContent(std::span<const uint8_t> slot, const FlashParamRecord& flash,
                               PortRecord& record) {
  // The slot as a whole 2,048-byte block: what a shorter (or missing) slot lacks reads as zero.
  std::array<uint8_t, kErrorDetailSize> block{};
  std::copy_n(slot.begin(), std::min(slot.size(), block.size()), block.begin());
  std::string text;
  switch (record.ErrorCode) {
    case kCodeFlashInterface:
      FormatFlashInterfaceTestReport(block, flash, text, OutputsOf(record));
      break;
    case kCodePreformat:
      // Byte 0 is passed on its own, the other 2,047 bytes as the data behind it.
      FormatScanResultReport(block[0], std::span<const uint8_t>(block).subspan(1), flash, text,
                             OutputsOf(record));
      break;
    case kCodeDownload:
      text = DownloadReport(block, flash);
      break;
    default:
      break;
  }
  return text;
}

std::vector<int> WriteErrorReports(const std::string& logDir, const platform::LocalTime& end,
                                   std::span<const int> ports, PortTable& table) {
  Station& station = TheStation();
  std::vector<int> unwritten;
  for (int port : ports) {
    PortRecord& record = table[static_cast<size_t>(port)];
    if (!HasErrorReport(record.ErrorCode)) continue;
    const std::span<const uint8_t> slot =
        station.PortErrorDetail.Slot(port, static_cast<int>(record.ErrorCode));
    // Built before the file is tried, so the record's refined fields stand even when the file
    // cannot be written.
    const std::string content = ErrorReportContent(slot, station.RunContext(port).Flash, record);
    if (!platform::ReplaceFileWhole(ErrorReportFileName(logDir, end, port, record.SerialNumber),
                                    content))
      unwritten.push_back(port);
  }
  return unwritten;
}

}  // namespace kx
