// The rows of a day's result log as the round tests read them back.
#pragma once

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

// Field indexes of a row without PPID: 0 No., 1 Port., 2 start, 3 end, 4..6 work order,
// 7 serial, 8 WWN, 9.. item columns (all 32 items in the list), then the result.
constexpr size_t kSerialField = 7;
constexpr size_t kFirstItemField = 9;
constexpr size_t kResultField = kFirstItemField + 32;
inline size_t ItemField(int id) {
  return kFirstItemField + static_cast<size_t>(id) - 1;
}

}  // namespace kx::testing
