/*
 * Turns a finished round into log text: one tab-separated row per port, appended to a dated,
 * numbered log that starts with a matching header. WriteResultRows drives it: it settles on a log
 * file, builds each row from the port's record and appends it, then writes the optional
 * single-round copy and marker files. The chosen file lives in the caller's DailyLog and carries
 * over between rounds, so a name must have been chosen before the first round unless the settings
 * ask for a new choice each time. The header and row builders take the same column list and must
 * keep the same column order.
 */
#include "run/result_log.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>

#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "kxlib/text_format.h"
#include "kxlib/vendor_commands.h"
#include "platform/append_file.h"
#include "platform/file_replace.h"
#include "platform/platform.h"
#include "production/drive_state.h"
#include "run/test_item_table.h"

namespace kx {

namespace {

// DailyLogName cuts this ending off by its length, so a template must end with exactly this text.
constexpr std::string_view kIndexPattern = "_%03d.txt";
constexpr size_t kSmartTableAt = 2;
constexpr size_t kSmartEntries = 30;
constexpr size_t kSmartEntryBytes = 12;
constexpr size_t kSmartBufferBytes = 65'536;

// Opens the log for appending; creates it with its header line when it does not exist. Not open
// when it can be neither opened nor created.
std::unique_ptr<platform::AppendFile> OpenLog(const std::string& path, std::string_view header) {
  // The first pass may find no file and create it; the second opens it. EEXIST means another
  // writer created it in between, which serves as well.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto log = std::make_unique<platform::AppendFile>(path);
    if (log->IsOpen() || !log->NoSuchFile()) return log;
    const platform::FileWriteResult created = platform::CreateFileWhole(path, header, 0666);
    if (!created && created.error != EEXIST) return log;
  }
  return std::make_unique<platform::AppendFile>(path);
}

// Whether the log at the path begins with a header other than this one: rows with other columns
// (another test-item list, the PPID column switched) would stand under the wrong names there.
bool OtherColumns(const std::string& path, std::string_view header) {
  // Binary mode keeps the header's "\r\n" intact for the comparison. An empty or unreadable file
  // yields no bytes and counts as matching; one shorter than the header counts as different.
  std::ifstream file(path, std::ios::binary);
  std::string first(header.size(), '\0');
  file.read(first.data(), static_cast<std::streamsize>(first.size()));
  first.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  return !first.empty() && first != header;
}

}  // namespace

// Replaces the template's ending with the number: "log/20240305_%03d.txt" and 7 give
// "log/20240305_007.txt". The template is never used as a format, so a percent sign in the
// directory is copied as it stands.
std::string DailyLogName(const DailyLog& log, uint32_t index) {
  std::string name = log.LogFileTemplate.substr(
      0, log.LogFileTemplate.size() - std::min(log.LogFileTemplate.size(), kIndexPattern.size()));
  AppendFormat(name, "_%03u.txt", index);
  return name;
}

std::string LogDirectoryText(const LogDirectoryError& error) {
  return error.what() + ("\n" + error.Folder());
}

void ChooseDailyLogFile(DailyLog& log, const std::string& logDir,
                        const platform::LocalTime& today) {
  log.LogFileMaxSize = kLogFileMaxSize;
  std::filesystem::path folder(logDir);
  if (!folder.has_filename()) folder = folder.parent_path();  // "log/" names the folder "log"
  std::error_code error;
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    // Creates one level only; a missing parent ends in the exception.
    std::filesystem::create_directory(folder, error);
    if (error) throw LogDirectoryError(folder.string());
  }
  log.LogFileTemplate = logDir;
  AppendFormat(log.LogFileTemplate, "%04d%02d%02d", today.year, today.month, today.day);
  log.LogFileTemplate += kIndexPattern;

  // Stops at the first free number and steps back to the last file before it: with 000 to 002
  // present, n is 3 and index 2. If that file is full, index becomes 3. With no number free, the
  // limit itself is used.
  uint32_t index = kLogFileIndexLimit;
  for (uint32_t n = 0; n < kLogFileIndexLimit; ++n) {
    if (!platform::PathExists(DailyLogName(log, n))) {
      index = n == 0 ? 0 : n - 1;
      break;
    }
  }
  const std::optional<uint64_t> size = platform::ReadableSize(DailyLogName(log, index));
  if (size && *size >= log.LogFileMaxSize) ++index;
  log.LogFileIndex = index;
  log.LogFileName = DailyLogName(log, index);
}

// The text carries its own closing tab, so the row builder adds none after the two times.
std::string ResultTimeText(const platform::LocalTime& t) {
  std::string text;
  AppendFormat(text, "%04d/%02d/%02d %02d:%02d:%02d\t", t.year, t.month, t.day, t.hour, t.minute,
               t.second);
  return text;
}

// Columns come out in item number order, whatever the order of the list. An entry that matches no
// row is dropped, and a repeated entry repeats its column.
std::vector<int> ResultLogColumns(std::span<const std::string> testItemList) {
  std::vector<int> columns;
  for (int id = kFirstTestItem; id <= kLastTestItem; ++id) {
    const TestItemRow* row = FindTestItem(static_cast<uint32_t>(id));
    for (const std::string& entry : testItemList)
      if (row != nullptr && entry == row->ItemName) columns.push_back(id);
  }
  return columns;
}

std::string BuildResultLogHeader(std::span<const int> columns, bool enPPID) {
  std::string header = "  No.\t Port.\t     StartTime \t     EndTime \t WorkOrder\t PartNumber\t";
  header += " WeekCode\t SerialNumber\t";
  if (enPPID) header += " PPID\t";
  header += " WWN\t";
  // The lookup is used unchecked: the ids must come from ResultLogColumns, which keeps only those
  // with a table row.
  for (int id : columns) header += FindTestItem(static_cast<uint32_t>(id))->LogColumn;
  header += "Result\t\r\n";
  return header;
}

std::string BuildResultLogRow(const ResultRowFields& f, const PortRecord& record) {
  std::string row;
  AppendFormat(row, "%06u\t%06d\t", f.rowNumber, f.port + 1);
  row.append(f.startText).append(f.endText);
  // These two stand under the header's WorkOrder and PartNumber.
  row.append(f.workerId).append("\t").append(f.keyNumber).append("\t");
  row.append(f.weekCode).append("\t");
  row.append(record.SerialNumber).append("\t");
  if (f.enPPID) row.append(record.PPID).append("\t");
  row.append(record.WWN).append("\t");
  for (int id : f.columns)
    row.append(ItemStateText(record.ItemStatus[static_cast<size_t>(id)])).append("\t");
  // A failed drive shows the code of the failure it reports; any other its result's text.
  row.append(record.FinalResult == RunFail ? TestItemCode(record.ReportedErrorCode)
                                           : ItemStateText(record.FinalResult));
  row.append("\t");
  if (f.batchRound) AppendFormat(row, "Batch Mode Round %u", *f.batchRound);
  // Free-block values follow the last named column and have no header. Without a batch round its
  // place stays empty, so the values still start one column further on.
  for (uint16_t value : f.freeBlocks) AppendFormat(row, "\t%06u", unsigned{value});
  row.append("\r\n");
  return row;
}

std::vector<uint16_t> FreeBlockValues(std::span<const uint8_t> smart) {
  std::vector<uint16_t> values;
  for (size_t k = 0; k < kSmartEntries; ++k) {
    // Entry k starts at 2 + 12k, so the last one, k = 29, covers bytes 350 to 361. A shorter
    // buffer ends the scan before a partial entry.
    const size_t at = kSmartTableAt + k * kSmartEntryBytes;
    if (at + kSmartEntryBytes > smart.size()) break;
    if (smart[at] == kFreeBlockAttributeId)
      values.push_back(static_cast<uint16_t>(smart[at + 7] << 8 | smart[at + 8]));
  }
  return values;
}

std::vector<uint16_t> ReadFreeBlockValues(int port) {
  std::vector<uint8_t> buffer(kSmartBufferBytes, 0);
  WaitLeaveLoaderMode(port, buffer);
  // Clears what the wait may have left in the shared buffer, so that it can't be read as table
  // entries.
  std::ranges::fill(buffer, uint8_t{0});
  if (VC_STD_SmartReadData(port, 1, buffer) != VcResult::Success) return {};
  return FreeBlockValues(buffer);
}

std::string FileNameSafe(std::string_view text) {
  std::string safe(text);
  for (char& c : safe) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed and would be
    // replaced as control characters. "A/B:1" becomes "A_B_1".
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
      c = '_';
  }
  return safe;
}

std::string MarkerFileName(const std::string& logDir, std::string_view serial,
                           const platform::LocalTime& end, bool failed) {
  // Only the serial is made safe; the directory keeps its separators.
  std::string name = logDir + "/MP_" + FileNameSafe(serial);
  AppendFormat(name, "_%04d%02d%02d_%02d%02d%02d_%s.log", end.year, end.month, end.day, end.hour,
               end.minute, end.second, failed ? "FAIL" : "PASS");
  return name;
}

std::string RecordFailureText(std::string_view text, std::span<const std::string> files) {
  std::string message(text);
  for (const std::string& file : files) message += "\n" + file;
  return message;
}

ResultRowsResult WriteResultRows(const ResultRowsRequest& request) {
  const SettingBlockRecord& settings = *request.settings;
  DailyLog& log = *request.log;
  ResultRowsResult result;

  const std::vector<int> columns = ResultLogColumns(request.testItemList);
  const std::string header = BuildResultLogHeader(columns, settings.EnPPID != 0);
  // "SingleExecuteResult.log" holds the header and the round's rows; it is written whole at the
  // end, with the header alone when the log cannot be written.
  std::optional<std::string> single;
  if (request.singleExecuteResult) single = header;
  // Lists a path once, however many ports fail on it.
  const auto unwritten = [&result](const std::string& path) {
    if (std::ranges::find(result.unwrittenFiles, path) == result.unwrittenFiles.end())
      result.unwrittenFiles.push_back(path);
  };
  auto writeSingle = [&] {
    const std::string path = request.logDir + std::string(kSingleExecuteResultName);
    // Counts as success when no single-round file was asked for.
    if (!single || platform::ReplaceFileWhole(path, *single).ok) return true;
    unwritten(path);
    return false;
  };
  // Picks up a change of date, and may throw LogDirectoryError before any row is written.
  if (settings.EnWriteLogFileNameEnd != 0)
    ChooseDailyLogFile(log, request.logDir, platform::TheClock().Now());

  std::unique_ptr<platform::AppendFile> file = OpenLog(log.LogFileName, header);
  // A full log, or one whose header names other columns than this round's rows have, is not
  // extended: the rows go to the next index, which starts with this header (a log past a gap,
  // or another station's, keeps the rows it holds).
  for (uint32_t step = 0; file->IsOpen() && step < kLogFileIndexLimit; ++step) {
    // Size is tested only here, before the first row, so a round stays in one file even if its
    // rows take it past the limit.
    const std::optional<uint64_t> size = file->Size();
    const bool full = size && *size >= log.LogFileMaxSize;
    if (!full && !OtherColumns(log.LogFileName, header)) break;
    log.LogFileIndex += 1;
    log.LogFileName = DailyLogName(log, log.LogFileIndex);
    file = OpenLog(log.LogFileName, header);
  }
  if (!file->IsOpen()) {
    DebugPrint("Cannot open the result log %s\r\n", log.LogFileName.c_str());
    unwritten(log.LogFileName);
    // No port gets a row or a marker here, and the failed-download list stays empty.
    result.rowless.assign(request.ports.begin(), request.ports.end());
    result.othersWritten = writeSingle();
    return result;
  }
  // Means that the log was opened; a port whose append fails later is still listed in rowless.
  result.written = true;
  result.end = platform::TheClock().Now();

  // The count is taken to include this round already: a total of 120 with 8 matched devices gives
  // base 112 and rows 113 to 120. Signed 64-bit arithmetic lets a smaller total go negative, and
  // numbering then starts at 1.
  const int64_t base = int64_t{settings.TotalTestCount} - int64_t{request.matchedDeviceCount};
  uint32_t rowNumber = base > 0 ? static_cast<uint32_t>(base) : 0;
  const std::string startText = ResultTimeText(request.start);
  const std::string endText = ResultTimeText(result.end);
  const bool freeBlocks = settings.EnDumpFreeBlockInfo != 0 &&
                          settings.TestItemEnable[kDownloadItem] != 0 && request.readFreeBlocks;
  for (int port : request.ports) {
    const PortRecord& record = (*request.table)[static_cast<size_t>(port)];
    std::vector<uint16_t> values;
    const bool usbPath =
        request.usbCommandPath ? request.usbCommandPath(port) : PortRouteOf(port)->UsbCmdPath != 0;
    // Ports on the USB command path are not queried, so their rows end without these values.
    if (freeBlocks && !usbPath) values = request.readFreeBlocks(port);
    ResultRowFields fields;
    // The number is used up even if the append fails, which leaves a gap in the log.
    fields.rowNumber = ++rowNumber;
    fields.port = port;
    fields.startText = startText;
    fields.endText = endText;
    fields.workerId = request.workerId;
    fields.keyNumber = request.keyNumber;
    fields.weekCode = request.weekCode;
    fields.enPPID = settings.EnPPID != 0;
    fields.columns = columns;
    fields.batchRound = request.batchRound;
    fields.freeBlocks = values;
    const std::string row = BuildResultLogRow(fields, record);
    std::string message;
    if (file->AppendWhole(row, message)) {
      // Only rows that reached the log are copied, so the two files agree.
      if (single) *single += row;
    } else {
      // The drive has no row: it is reported like a log that cannot be opened, and not
      // counted in the yield.
      DebugPrint("%s\r\n", message.c_str());
      unwritten(log.LogFileName);
      result.rowless.push_back(port);
    }
    // The marker does not depend on the row having been written. All ports share one end time, so
    // only serial and result tell a round's markers apart.
    if (settings.EnBrenvikLogResult != 0) {
      const std::string marker = MarkerFileName(request.logDir, record.SerialNumber, result.end,
                                                record.FinalResult == RunFail);
      if (!platform::CreateEmptyFile(marker, message)) {
        DebugPrint("%s\r\n", message.c_str());
        unwritten(marker);
        result.othersWritten = false;
      }
    }
    if (settings.SNErrReuse != 0 && record.ItemStatus[kDownloadItem] == ItemFail)
      result.failedDownloadPorts.push_back(port);
  }
  if (!writeSingle()) result.othersWritten = false;
  return result;
}

}  // namespace kx
