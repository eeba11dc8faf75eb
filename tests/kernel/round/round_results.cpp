/*
 * Gathers each drive's outcome from the live port records and the tab-separated log, turns it into
 * text and back, and sets two lists of outcomes side by side. ResultsText and ParseResults must
 * agree on keys and separators. CompareResults pairs the drives by index, so both lists need the
 * same drive order. For each pair it looks up one known difference, then feeds field after field
 * to a Table, which writes the report and the counts into the same Comparison.
 */
#include "round/round_results.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "run/log_rows.h"

namespace kx::kernel_test {

namespace {

// Succeeds only when the whole text is one number in T's range: "000006" gives 6, while "", "x"
// and "12x" fail, as does a leading blank or plus sign. After "12x" the value already holds 12, so
// look at the return value first.
template <class T>
bool ParseNumber(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The known difference a drive's outcome shows: the simulated drive failed first at the item
// the drive on the real kernel passed; nullptr when there is none.
const KnownDifference* KnownDifferenceOf(const DriveResult& kernel, const DriveResult& simulated,
                                         std::span<const KnownDifference> differences) {
  for (const KnownDifference& known : differences) {
    const auto passed = kernel.cells.find(known.item);
    // The error code is taken as the number of the first failed item, so code 14 matches an entry
    // for item 14. A kernel cell that is missing or reads anything but "Pass" gives no match.
    if (simulated.errorCode == static_cast<uint32_t>(known.item) && passed != kernel.cells.end() &&
        passed->second == "Pass")
      return &known;
  }
  return nullptr;
}

// Writes straight into the caller's Comparison through a reference, so that object must outlive
// the table.
class Table {
 public:
  explicit Table(Comparison& comparison) : comparison_(comparison) {}
  // One line: the field, both sides and, when they differ, whether the difference is known.
  void Line(const std::string& what, const std::string& kernel, const std::string& simulated,
            const KnownDifference* known, bool waived) {
    std::string line = "  " + Pad(what, 12) + Pad(kernel, 14) + Pad(simulated, 14);
    if (kernel != simulated) {
      // Both conditions are needed: the drive has a known difference, and this field is one it may
      // explain.
      if (known != nullptr && waived) {
        ++comparison_.knownDifferences;
        line += "known (item " + std::to_string(known->item) + ")";
      } else {
        ++comparison_.differences;
        line += "DIFFERENT";
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    comparison_.report += line + "\n";
  }

 private:
  static std::string Pad(std::string text, size_t width) {
    if (text.empty()) text = "(empty)";
    // At least one blank follows the text even when it is wider than its column, so a 20-character
    // serial number does not run into the next one.
    text.resize(std::max(width, text.size() + 1), ' ');
    return text;
  }
  Comparison& comparison_;
};

// A cell missing on both sides compares as equal; missing on one side only, it shows as "(none)"
// and counts as a difference.
std::string CellOf(const DriveResult& drive, int item) {
  const auto cell = drive.cells.find(item);
  return cell == drive.cells.end() ? "(none)" : cell->second;
}

}  // namespace

std::vector<DriveResult> CollectResults(std::span<const int> ports, const RunRecords& records,
                                        const std::string& logText, std::span<const int> items) {
  const auto rows = testing::Rows(logText);
  std::vector<DriveResult> drives;
  for (int port : ports) {
    const PortRecord& record = records.PortStatusTable.at(static_cast<size_t>(port));
    DriveResult d;
    d.port = port;
    d.finalResult = record.FinalResult;
    d.errorCode = record.ErrorCode;
    d.temperature = record.Temperature;
    // The log numbers ports from 1; the last row of the port is the round's.
    const auto row = std::find_if(rows.rbegin(), rows.rend(), [&](const auto& fields) {
      int logged = 0;
      // The size check comes first, so a short row is never indexed past its end. Port 5 matches a
      // row whose port field reads "000006".
      return fields.size() > testing::kResultField && ParseNumber(fields[1], logged) &&
             logged == port + 1;
    });
    // Without a row the drive keeps its empty strings and is still added below, so drive i stays
    // the one on ports[i].
    if (row != rows.rend()) {
      d.serial = (*row)[testing::kSerialField];
      d.wwn = (*row)[testing::kSerialField + 1];  // a row without PPID
      for (int id : items) d.cells[id] = (*row)[testing::ItemField(id)];
      d.result = (*row)[testing::kResultField];
    }
    drives.push_back(std::move(d));
  }
  return drives;
}

// One line per drive, its fields "name=value" apart by tabs (a serial number may hold blanks;
// nothing here holds a tab).
std::string ResultsText(const std::vector<DriveResult>& drives) {
  std::string text;
  for (const DriveResult& d : drives) {
    text += "port=" + std::to_string(d.port) + "\tfinal=" + std::to_string(d.finalResult) +
            "\tcode=" + std::to_string(d.errorCode) +
            "\ttemperature=" + std::to_string(d.temperature) + "\tserial=" + d.serial +
            "\twwn=" + d.wwn + "\tresult=" + d.result;
    // Cells go out under their bare item number, which is how ParseResults tells them from the
    // named fields.
    for (const auto& [id, cell] : d.cells) text += "\t" + std::to_string(id) + "=" + cell;
    text += "\n";
  }
  return text;
}

// One bad field rejects the whole text, not just its drive. Fields left out keep their DriveResult
// defaults, and empty text gives an empty list.
std::optional<std::vector<DriveResult>> ParseResults(const std::string& text) {
  std::vector<DriveResult> drives;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    DriveResult d;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) {
      // Splits at the first '=', so a value may hold more of them, and "9=" comes back as an empty
      // cell.
      const size_t eq = field.find('=');
      if (eq == std::string::npos) return std::nullopt;
      const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      int item = 0;
      bool ok = true;
      if (key == "port")
        ok = ParseNumber(value, d.port);
      else if (key == "final")
        ok = ParseNumber(value, d.finalResult);
      else if (key == "code")
        ok = ParseNumber(value, d.errorCode);
      else if (key == "temperature")
        ok = ParseNumber(value, d.temperature);
      else if (key == "serial")
        d.serial = value;
      else if (key == "wwn")
        d.wwn = value;
      else if (key == "result")
        d.result = value;
      else if (ParseNumber(key, item))
        d.cells[item] = value;
      else
        ok = false;
      if (!ok) return std::nullopt;
    }
    drives.push_back(std::move(d));
  }
  return drives;
}

Comparison CompareResults(const std::vector<DriveResult>& kernel,
                          const std::vector<DriveResult>& simulated, std::span<const int> items,
                          std::span<const KnownDifference> differences) {
  Comparison comparison;
  Table table(comparison);
  // Unequal counts make one difference however many drives are lacking; the pairs that exist are
  // still compared.
  if (kernel.size() != simulated.size()) {
    comparison.report += "drives: " + std::to_string(kernel.size()) + " on the real kernel, " +
                         std::to_string(simulated.size()) + " on the simulated station\n";
    ++comparison.differences;
  }
  for (size_t i = 0; i < std::min(kernel.size(), simulated.size()); ++i) {
    const DriveResult& k = kernel[i];
    const DriveResult& s = simulated[i];
    comparison.report += "drive " + std::to_string(i + 1) + ": port " + std::to_string(k.port) +
                         " on the real kernel, port " + std::to_string(s.port) +
                         " on the simulated station\n";
    comparison.report += "              real kernel   simulated\n";
    const KnownDifference* known = KnownDifferenceOf(k, s, differences);
    // The null entry means a different serial number or WWN is never waived.
    table.Line("serial", k.serial, s.serial, nullptr, false);
    table.Line("WWN", k.wwn, s.wwn, nullptr, false);
    bool after = false;  // past the known difference's item in the worker's order
    for (int id : items) {
      const bool atKnown = known != nullptr && id == known->item;
      const std::string simulatedCell = CellOf(s, id);
      // With items 1, 7, 14, 17, 30 and a known failure at 14, cells 14, 17 and 30 may be waived,
      // 1 and 7 not. A later simulated cell other than "Fail" was not just marked, so a difference
      // there counts.
      table.Line("item " + std::to_string(id), CellOf(k, id), simulatedCell, known,
                 atKnown || (after && simulatedCell == "Fail"));
      after = after || atKnown;
    }
    // These follow from the first failure, so a known difference waives them all; when there is
    // none, Line counts them as usual.
    table.Line("result", k.result, s.result, known, true);
    table.Line("final", std::to_string(k.finalResult), std::to_string(s.finalResult), known, true);
    table.Line("error code", std::to_string(k.errorCode), std::to_string(s.errorCode), known, true);
    table.Line("temperature", std::to_string(k.temperature), std::to_string(s.temperature), known,
               true);
    if (known != nullptr)
      comparison.report +=
          "  known difference at item " + std::to_string(known->item) + ": " + known->reason + "\n";
  }
  comparison.report += "differences: " + std::to_string(comparison.differences) +
                       ", known: " + std::to_string(comparison.knownDifferences) + "\n";
  return comparison;
}

}  // namespace kx::kernel_test
