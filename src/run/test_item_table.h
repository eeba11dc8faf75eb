// The fixed table of test items and failure causes. An error code anywhere in the station is the
// id of a row; rows are looked up by id, never by position (there is no row 75). Rows 1..32 are
// the test items in the order of the test-item list: their item name is the list entry, the
// panel caption while the item runs and the key of the item's result-log column.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kx {

struct TestItemRow {
  uint16_t Id = 0;
  std::string_view Code;       // three characters ("M00"), empty for none
  std::string_view FailText;   // at most 31 characters
  std::string_view ItemName;   // at most 31 characters
  std::string_view LogColumn;  // result-log column header, ending in a tab; at most 15 characters
};

constexpr size_t kTestItemRows = 80;
constexpr int kFirstTestItem = 1;
constexpr int kLastTestItem = 32;

// Error codes the run records itself.
constexpr uint32_t kErrorPreformat = 7;  // also the abort's
constexpr uint32_t kErrorTimeout = 35;   // the watchdog's

extern const std::array<TestItemRow, kTestItemRows> TestItemTable;

// The row whose id is the code; nullptr for 75 and for codes above 80 (callers then show an
// empty code and text).
const TestItemRow* FindTestItem(uint32_t code);
// The row's code, or the empty text when there is no row.
std::string_view TestItemCode(uint32_t code);

}  // namespace kx
