// The rows of a day's result log as the round tests read them back.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kx::testing {

// The rows of the log (without the header), split into their fields.
inline std::vector<std::vector<std::string>> Rows(const std::string& log) {
  std::vector<std::vector<std::string>> rows;
  size_t at = log.find("\r\n");
  while (at != std::string::npos && at + 2 < log.size()) {
    const size_t end = log.find("\r\n", at + 2);
    const std::string line = log.substr(at + 2, end - at - 2);
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
      fields.push_back(line.substr(from, tab - from));
    fields.push_back(line.substr(from));
    rows.push_back(fields);
    at = end;
  }
  return rows;
}

// The rows of the log with each field under its column's header text, blanks trimmed ("No.",
// "SerialNumber", "R/W", "Result"): a log whose columns follow the product's test-item list.
using NamedRow = std::map<std::string, std::string>;
inline std::vector<NamedRow> NamedRows(const std::string& log) {
  const auto trim = [](const std::string& text) {
    const size_t from = text.find_first_not_of(' ');
    const size_t to = text.find_last_not_of(' ');
    return from == std::string::npos ? std::string() : text.substr(from, to - from + 1);
  };
  const size_t headerEnd = log.find("\r\n");
  std::vector<std::string> names;
  const std::string header = log.substr(0, headerEnd);
  for (size_t from = 0, tab; (tab = header.find('\t', from)) != std::string::npos; from = tab + 1)
    names.push_back(trim(header.substr(from, tab - from)));
  std::vector<NamedRow> named;
  for (const std::vector<std::string>& fields : Rows(log)) {
    NamedRow row;
    for (size_t k = 0; k < names.size() && k < fields.size(); ++k) row[names[k]] = fields[k];
    named.push_back(std::move(row));
  }
  return named;
}

// Field indexes of a row without PPID: 0 No., 1 Port., 2 start, 3 end, 4..6 work order,
// 7 serial, 8 WWN, 9.. item columns (all 32 items in the list), then the result.
constexpr size_t kSerialField = 7;
constexpr size_t kFirstItemField = 9;
constexpr size_t kResultField = kFirstItemField + 32;
inline size_t ItemField(int id) {
  return kFirstItemField + static_cast<size_t>(id) - 1;
}

}  // namespace kx::testing
