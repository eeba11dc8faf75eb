// Each drive's outcome of a round, as the station recorded it: the live record's final result and
// error code and the temperature it read, and the result log's cells (the serial number and WWN
// handed out, each item's cell, the result). The outcomes of the two sides of the round travel
// between processes as text, one line per drive, and are compared drive by drive (the station's
// port numbers differ: the real kernel numbers the gadgets after the machine's own USB ports).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "run/run_records.h"

namespace kx::kernel_test {

// An item the simulated station fails while the drive on the real kernel passes it. A worker
// marks every later item failed without running it, so a drive whose first failure is such an
// item may differ there, in the later items and in its result and error code; nowhere else.
struct KnownDifference {
  int item;
  const char* reason;
};

struct DriveResult {
  int port = -1;
  int32_t finalResult = 0;
  uint32_t errorCode = 0;
  int temperature = 0;               // degrees, as item 16 read it (0: none read)
  std::string serial;                // handed out
  std::string wwn;                   // handed out
  std::map<int, std::string> cells;  // the log's cell of each of the round's items
  std::string result;                // the log's result cell: "Pass" or the failure's code
  bool operator==(const DriveResult&) const = default;
};

// The drives on `ports`, in that order, from the live records and the day's log, with the cells
// of `items`. A drive without a row in the log has no cells.
std::vector<DriveResult> CollectResults(std::span<const int> ports, const RunRecords& records,
                                        const std::string& logText, std::span<const int> items);

std::string ResultsText(const std::vector<DriveResult>& drives);
std::optional<std::vector<DriveResult>> ParseResults(const std::string& text);

struct Comparison {
  std::string report;   // a table per drive, every difference marked
  int differences = 0;  // not known
  int knownDifferences = 0;
};

// Drive i of `kernel` against drive i of `simulated`, the cells of `items` (in the order a
// worker runs them), the known differences allowed as KnownDifference says.
Comparison CompareResults(const std::vector<DriveResult>& kernel,
                          const std::vector<DriveResult>& simulated, std::span<const int> items,
                          std::span<const KnownDifference> known);

}  // namespace kx::kernel_test
