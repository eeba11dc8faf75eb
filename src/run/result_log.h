// The station's record of production: at the end of every normal round the main thread writes one
// row per drive into the day's tab-separated result log in the log folder, optionally the same
// rows into "SingleExecuteResult.log" (the last round only) and an empty PASS or FAIL marker file
// per drive.
//
// The log folder `LogDir` is a prefix ending in a separator ("log/" beside the program); every
// file here is named by appending to it. The day's logs are LogDir + "YYYYMMDD" + "_NNN.txt"
// (indexes from 1,000 on take the digits they need): the current one is the highest index
// before the first gap, unless it holds 83,000 bytes or more, and then the next. A log that is
// full before a round's rows go in is not extended; one below the limit takes the whole round.
// Nor is a log whose header names other columns than the round's rows have (the test-item list
// or the PPID column changed during the day): every row of a log stands under its own header.
//
// What a crash leaves: a new log is created with its header line whole (a temporary file linked
// into place), and each row is appended in one write and flushed, a failed or short write being
// cut off again (platform/append_file.h), so the log holds whole rows only and never loses one
// written before. A row that could not be appended is reported to the caller (rowless): the
// round's other rows are still tried.
//
// File names built from serial numbers are made safe for the file system (FileNameSafe); the log
// text keeps them as they are. Texts are bytes: what an operator typed or a drive answered is
// written unchanged, whatever its encoding.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kxlib/setting_block.h"
#include "platform/clock.h"
#include "run/port_record.h"

namespace kx {

inline constexpr uint32_t kLogFileMaxSize = 83'000;
inline constexpr uint32_t kLogFileIndexLimit = 100'000;
inline constexpr std::string_view kSingleExecuteResultName = "SingleExecuteResult.log";
inline constexpr std::string_view kLogOpenFailedText = "Fail to open/create log file!";
inline constexpr std::string_view kLogOpenFailedCaption = "Error";
inline constexpr std::string_view kLogDirFailedText = "Cannot create log directory.";
inline constexpr uint8_t kFreeBlockAttributeId = 0xEB;
inline constexpr int kDownloadItem = 8;

// The day's log: its name pattern, the current file and its index.
struct DailyLog {
  // LogDir, the date and "_%03d.txt": the pattern the index completes. Shown, never used as a
  // format (LogDir is outside text); DailyLogName builds the names.
  std::string LogFileTemplate;
  std::string LogFileName;
  uint32_t LogFileMaxSize = kLogFileMaxSize;
  uint32_t LogFileIndex = 0;
};

// The log folder is missing and cannot be created; what() is kLogDirFailedText, Folder() the
// folder.
class LogDirectoryError : public std::runtime_error {
 public:
  explicit LogDirectoryError(std::string folder)
      : std::runtime_error(std::string(kLogDirFailedText)), folder_(std::move(folder)) {}
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
};

// What the operator is told of it: the station's text, then the folder on a line of its own.
std::string LogDirectoryText(const LogDirectoryError& error);

// The day's log of that index.
std::string DailyLogName(const DailyLog& log, uint32_t index);

// Sets the day's log for `today`: creates the folder (one level) when missing, throwing
// LogDirectoryError when that fails, then picks the index as described above.
void ChooseDailyLogFile(DailyLog& log, const std::string& logDir, const platform::LocalTime& today);

// "YYYY/MM/DD hh:mm:ss" and a tab: how a row shows the round's start and end.
std::string ResultTimeText(const platform::LocalTime& time);

// The test item ids of the log's item columns, in column order: for each id 1..32, one column for
// every entry of the test-item list whose text is that item's name (check marks do not matter).
std::vector<int> ResultLogColumns(std::span<const std::string> testItemList);
std::string BuildResultLogHeader(std::span<const int> columns, bool enPPID);

struct ResultRowFields {
  uint32_t rowNumber = 0;
  int port = 0;
  std::string_view startText;  // ResultTimeText of the round's start
  std::string_view endText;
  std::string_view workerId;
  std::string_view keyNumber;
  std::string_view weekCode;
  bool enPPID = false;
  std::span<const int> columns;
  std::optional<uint32_t> batchRound;  // "Batch Mode Round %d" with this number
  std::span<const uint16_t> freeBlocks;
};
std::string BuildResultLogRow(const ResultRowFields& fields, const PortRecord& record);

// The values of the SMART attribute table's entries (30 of 12 bytes from byte 2) whose id is
// 0xEB: bytes 7 and 8 as byte 7 x 256 + byte 8. A block shorter than the table gives the entries
// it holds.
std::vector<uint16_t> FreeBlockValues(std::span<const uint8_t> smart);
// Reads the port's SMART data after the drive has left its loader mode (after the workers; the
// round calls it off the main thread): the free-block values, none when the read fails.
std::vector<uint16_t> ReadFreeBlockValues(int port);

// The text with every character a file name cannot carry ("/", "\", control characters and
// the characters other systems refuse: : * ? " < > |) replaced by "_".
std::string FileNameSafe(std::string_view text);

// LogDir + "/MP_<serial>_YYYYMMDD_hhmmss_PASS.log" (or _FAIL.log).
std::string MarkerFileName(const std::string& logDir, std::string_view serial,
                           const platform::LocalTime& end, bool failed);

struct ResultRowsRequest {
  DailyLog* log = nullptr;
  std::string logDir;
  std::span<const int> ports;  // the selected drives, in port order
  const PortTable* table = nullptr;
  uint32_t matchedDeviceCount = 0;
  const SettingBlockRecord* settings = nullptr;  // the station's, after the round
  std::span<const std::string> testItemList;
  std::string_view workerId;
  std::string_view keyNumber;
  std::string_view weekCode;
  platform::LocalTime start;
  bool singleExecuteResult = false;  // the command-line switch
  std::optional<uint32_t> batchRound;
  // Reads a drive's free-block values (EnDumpFreeBlockInfo); ReadFreeBlockValues by default.
  std::function<std::vector<uint16_t>(int port)> readFreeBlocks = ReadFreeBlockValues;
  // Whether the port is on the USB command path (no free-block values then).
  std::function<bool(int port)> usbCommandPath;
};

struct ResultRowsResult {
  bool written = false;  // false: the log could be neither opened nor created
  // The ports whose row is not in the log (every port when it could not be opened, else those
  // whose append failed): reported like a log that cannot be opened, and not counted in the
  // yield.
  std::vector<int> rowless;
  // "SingleExecuteResult.log" and the marker files, where asked for, were written.
  bool othersWritten = true;
  // The files of the round that were not written whole (the day's log, "SingleExecuteResult.log",
  // a marker file), each once, in the order they were tried: what the operator's message names.
  std::vector<std::string> unwrittenFiles;
  platform::LocalTime end;
  // With SNErrReuse: the ports whose download item failed, in port order.
  std::vector<int> failedDownloadPorts;
};

// A message about records that were not written: `text` (the station's own, kept exact), then
// each file's path on a line of its own.
std::string RecordFailureText(std::string_view text, std::span<const std::string> files);

// Writes the round's rows (and "SingleExecuteResult.log" and the marker files as the settings and
// the switch ask). With EnWriteLogFileNameEnd the day's log is chosen again first (which may
// throw LogDirectoryError). The end time is taken once the log is open. The caller shows the
// message when nothing could be written.
ResultRowsResult WriteResultRows(const ResultRowsRequest& request);

}  // namespace kx
