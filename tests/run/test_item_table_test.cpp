// The test item table and the status texts: rows by id, never by position, and the fields as
// the result log and the panels use them.
#include "run/test_item_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run/port_record.h"
#include "test_paths.h"

namespace kx {
namespace {

TEST(TestItemTable, RowsAreFoundByIdAndThereIsNoRow75) {
  struct Case {
    uint32_t code;
    const char* expectedCode;
    const char* failText;
  };
  const Case cases[] = {
      {0, "", "No Error"},
      {1, "M00", "Flash Module Test Fail"},
      {32, "Q12", "Zero Value Test Fail"},
      {35, "T00", "Timeout"},
      {74, "P13", "RDT DRAM SCREEN Fail"},
      // Past the gap the id no longer equals the position.
      {76, "P14", "Check LTS Result Fail"},
      {77, "P15", "LTS DRAM Fail"},
      {78, "P16", "LTS NAND SCREEN Fail"},
      {80, "P19", "Check PPID Length Fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const TestItemRow* row = FindTestItem(c.code);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Id, c.code);
    EXPECT_EQ(row->Code, c.expectedCode);
    EXPECT_EQ(row->FailText, c.failText);
    EXPECT_EQ(TestItemCode(c.code), c.expectedCode);
  }
  for (const uint32_t missing : {75u, 81u, 1000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(FindTestItem(missing), nullptr);
    EXPECT_EQ(TestItemCode(missing), "");
  }
}

TEST(TestItemTable, IdsAreUniqueAndFieldsFitTheirWidths) {
  std::set<uint16_t> ids;
  for (const TestItemRow& row : TestItemTable) {
    SCOPED_TRACE(row.Id);
    EXPECT_TRUE(ids.insert(row.Id).second);
    EXPECT_LE(row.Code.size(), 3u);
    EXPECT_LE(row.FailText.size(), 31u);
    EXPECT_LE(row.ItemName.size(), 31u);
    EXPECT_LE(row.LogColumn.size(), 15u);
  }
  EXPECT_EQ(ids.size(), 80u);
  EXPECT_EQ(*ids.rbegin(), 80);
  EXPECT_FALSE(ids.contains(75));
}

TEST(TestItemTable, TestItemsHaveANameAndALogColumnEndingInATab) {
  for (int id = kFirstTestItem; id <= kLastTestItem; ++id) {
    SCOPED_TRACE(id);
    const TestItemRow* row = FindTestItem(id);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->ItemName.empty());
    ASSERT_FALSE(row->LogColumn.empty());
    EXPECT_EQ(row->LogColumn.back(), '\t');
  }
  EXPECT_EQ(FindTestItem(25)->ItemName, "R/W Test (Percentage)");
  EXPECT_EQ(FindTestItem(27)->LogColumn, "FRWTest\t");
  // Two rows share a code.
  EXPECT_EQ(FindTestItem(11)->Code, "J00");
  EXPECT_EQ(FindTestItem(29)->Code, "J00");
  EXPECT_EQ(FindTestItem(29)->ItemName, "QC Check Tables");
}

// The README's tables of result codes are this table: every row with a code, once, with its
// code, texts and log column ("—" for an empty text). A row of the README is "| id | code |
// ... |"; the test items' rows have five cells, the other codes' four (the last one free text).
TEST(TestItemTable, TheReadmesResultCodesAreTheTablesRows) {
  std::ifstream readme(std::string(KX_TOOLS) + "/../README.md");
  ASSERT_TRUE(readme.is_open());
  std::map<int, std::vector<std::string>> documented;
  for (std::string line; std::getline(readme, line);) {
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, '|');) {
      const size_t first = cell.find_first_not_of(' ');
      cells.push_back(first == std::string::npos
                          ? ""
                          : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
    }
    // "", id, code, ...: a row whose second cell is a number and third a code.
    if (cells.size() < 5 || cells[0] != "" || cells[1].empty() ||
        cells[1].find_first_not_of("0123456789") != std::string::npos || cells[2].size() != 3)
      continue;
    const int id = std::stoi(cells[1]);
    EXPECT_FALSE(documented.contains(id)) << "id " << id << " twice";
    documented[id] = std::vector<std::string>(cells.begin() + 2, cells.end());
  }
  const auto text = [](std::string_view field) {
    return field.empty() ? std::string("—") : std::string(field);
  };
  std::set<int> coded;
  for (const TestItemRow& row : TestItemTable) {
    if (row.Code.empty()) continue;
    coded.insert(row.Id);
    SCOPED_TRACE(row.Id);
    const auto found = documented.find(row.Id);
    ASSERT_NE(found, documented.end());
    const std::vector<std::string>& cells = found->second;
    EXPECT_EQ(cells[0], row.Code);
    if (row.Id >= kFirstTestItem && row.Id <= kLastTestItem) {
      ASSERT_EQ(cells.size(), 4u);
      EXPECT_EQ(cells[1], row.ItemName);
      EXPECT_EQ(cells[2] + "\t", row.LogColumn);
      EXPECT_EQ(cells[3], row.FailText);
    } else {
      ASSERT_EQ(cells.size(), 3u);
      EXPECT_EQ(cells[1], text(row.FailText));
    }
  }
  std::set<int> ids;
  for (const auto& [id, cells] : documented) ids.insert(id);
  EXPECT_EQ(ids, coded);
}

TEST(StatusTexts, ItemStatesAndRunResultsAsTheResultLogShowsThem) {
  struct Case {
    int32_t value;
    const char* item;
    const char* run;
  };
  const Case cases[] = {
      {ItemPass, "Pass", "Pass"},
      {ItemFail, "Fail", "Fail"},
      {ItemOff, "----", ""},
      {ItemRunning, "", ""},
      {7, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ItemStateText(c.value), c.item);
    EXPECT_EQ(RunResultText(c.value), c.run);
  }
}

TEST(PortRecordText, FieldsKeepAtMostTheirWidthLessOne) {
  PortRecord record;
  SetBoundedText(record.WWN, "5000000000000000000000", PortRecord::TextSize::WWN);
  EXPECT_EQ(record.WWN, "50000000000000000");
  SetBoundedText(record.PPID, "SHORT", PortRecord::TextSize::PPID);
  EXPECT_EQ(record.PPID, "SHORT");
  SetBoundedText(record.SerialNumber, "anything", 0);
  EXPECT_EQ(record.SerialNumber, "");
}

}  // namespace
}  // namespace kx
