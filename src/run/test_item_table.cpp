/*
 * Maps an error code to its row of fixed texts, and from there to the short code shown for it. The
 * rows are constant and their texts are string literals, so pointers and views handed out stay
 * valid for the whole run. TestItemCode goes through FindTestItem, which makes the search by Id
 * the single place where a code is matched. Short codes are no key for the way back: "J00" stands
 * in both row 11 and row 29. The row count in the header has to follow the list: a row too many
 * does not compile, while one too few leaves a default row with Id 0 at the end.
 */
#include "run/test_item_table.h"

#include <algorithm>

namespace kx {

// clang-format off
const std::array<TestItemRow, kTestItemRows> TestItemTable = {{
    {0, "", "No Error", "", ""},
    {1, "M00", "Flash Module Test Fail", "Flash Module Test", "Module\t"},
    {2, "A01", "Rebuild Bad Block Fail", "Rebuild Bad Block", "RebuildBB\t"},
    {3, "A00", "Bus Interface Test Fail", "Bus Interface Test", "SATA\t"},
    {4, "B00", "Flash Interface Test Fail", "Flash Interface Test", "Flash\t"},
    {5, "H00", "Dram Test Fail", "Dram Test", "Dram\t"},
    {6, "H01", "EraseBlocks Fail", "EraseBlocks", "E_B\t"},
    {7, "C00", "Pre-Format Fail", "Preformat", "P_F\t"},
    {8, "D00", "Download Firmware Fail", "Download", "Down\t"},
    {9, "U00", "Upload Firmware Fail", "Upload", "UP\t"},
    {10, "E00", "R/W Test Fail", "R/W Test", "R/W\t"},
    {11, "J00", "Check Tables Fail", "Check Tables", "Check Table\t"},
    {12, "W00", "Write PPID Fail", "Write PPID", "Write PPID\t"},
    {13, "J02", "Set Max LBA Fail", "Set Max LBA", "Set Max LBA\t"},
    {14, "F00", "Disk Format Fail", "Disk Format", "Format\t"},
    {15, "I00", "Copy Image Fail", "Copy Image", "CopyImage\t"},
    {16, "Q09", "Check Temperature Fail", "Check Temperature", "CheckTemper\t"},
    {17, "Q00", "Model Number Check Fail", "Model Number", "Model\t"},
    {18, "Q01", "Firmware Version Check Fail", "Firmware Version", "FMVer\t"},
    {19, "Q02", "Vendor Name Check Fail", "Vendor Name", "VName\t"},
    {20, "Q03", "Product Name Check Fail", "Product Name", "PName\t"},
    {21, "Q04", "IDEMA Capacity Check Fail", "IDEMA Capacity Check", "Capa\t"},
    {22, "Q05", "Serial Number Check Fail", "Serial Number Check", "SN\t"},
    {23, "Q06", "LBA Capacity Check Fail", "LBA Capacity Check", "CapaLBA\t"},
    {24, "E02", "Partial R/W Test Fail", "R/W Test (Partial)", "PRWTest\t"},
    {25, "E04", "Percentage R/W Test Fail", "R/W Test (Percentage)", "FERRWTest\t"},
    {26, "E05", "Full Write Test Fail", "Write Test (Full)", "FWTest\t"},
    {27, "E01", "Full R/W Test Fail", "R/W Test (Full)", "FRWTest\t"},
    {28, "G00", "Erase All Data Fail", "EraseAllData", "Erase\t"},
    {29, "J00", "QC Check Tables Fail", "QC Check Tables", "QC Check Table\t"},
    {30, "Q10", "Check SATA3 Speed Fail", "Check SATA3 Speed", "SATA3 Speed\t"},
    {31, "Q11", "Check PPID Fail", "Check PPID", "Check PPID\t"},
    {32, "Q12", "Zero Value Test Fail", "Zero Value Test", "Zero Test\t"},
    {33, "", "", "", ""},
    {34, "K00", "Check Loader Block Fail", "", ""},
    {35, "T00", "Timeout", "", ""},
    {36, "E03", "Random Read Test Fail", "", ""},
    {37, "J01", "Bad block is over", "", ""},
    {38, "Q07", "Folder Check Fail", "", ""},
    {39, "Q08", "File R/W Test Fail", "", ""},
    {40, "C01", "", "", ""},
    {41, "C02", "", "", ""},
    {42, "C03", "Over defect ratio", "", ""},
    {43, "C04", "", "", ""},
    {44, "C05", "", "", ""},
    {45, "C06", "", "", ""},
    {46, "C07", "Try Remap Fail", "", ""},
    {47, "C08", "", "", ""},
    {48, "B01", "", "", ""},
    {49, "B02", "", "", ""},
    {50, "B03", "", "", ""},
    {51, "B04", "", "", ""},
    {52, "B05", "", "", ""},
    {53, "B06", "", "", ""},
    {54, "B07", "", "", ""},
    {55, "B08", "", "", ""},
    {56, "B09", "", "", ""},
    {57, "B10", "", "", ""},
    {58, "B11", "", "", ""},
    {59, "B12", "Dram 1 Test Fail", "Dram 1 Test", ""},
    {60, "B13", "Dram 2 Test Fail", "Dram 2 Test", ""},
    {61, "B14", "Dram both Test Fail", "Dram both Test", ""},
    {62, "P00", "Check Chip Fail", "Check Chip", ""},
    {63, "P01", "Check Erase Count Fail", "Check Erase Count", ""},
    {64, "P03", "Check RDT Result Fail", "Check RDT Result", ""},
    {65, "P04", "Check SN Length Fail", "Check SN Length", ""},
    {66, "P05", "BB/plane Over Spec Fail", "BB/plane Over Spec", ""},
    {67, "P06", "Upper Prog. Fail Over Spec Fail", "Upper Prog. Fail Over Spec", ""},
    {68, "P07", "ECC Fail Happen Fail", "ECC Fail Happen", ""},
    {69, "P08", "Set Serial Fail", "Set Serial", ""},
    {70, "P09", "Check RDT Serial Fail", "Check RDT Serial", ""},
    {71, "P10", "Get Smart Info Fail", "Get Smart Info", ""},
    {72, "P11", "RDT Log Dump Fail", "RDT Log Dump", ""},
    {73, "P12", "RDT Log Result Fail", "RDT Log Result", ""},
    {74, "P13", "RDT DRAM SCREEN Fail", "Check RDT DRAM SCREEN", ""},
    {76, "P14", "Check LTS Result Fail", "Check LTS Result", ""},
    {77, "P15", "LTS DRAM Fail", "Check LTS DRAM", ""},
    {78, "P16", "LTS NAND SCREEN Fail", "Check LTS NAND SCREEN", ""},
    {79, "P18", "Jump To Loader Fail", "Jump To Loader", ""},
    {80, "P19", "Check PPID Length Fail", "Check PPID Length", ""},
}};
// clang-format on

const TestItemRow* FindTestItem(uint32_t code) {
  // Linear search on the Id member, with the first match winning. Position and Id agree only up to
  // 74: Id 76 sits at index 75 and Id 80 at index 79, so indexing with the code would give the
  // wrong row there and run past the end for 80. The code is compared at its full 32 bits, so
  // 65537 finds nothing instead of being cut down to row 1.
  const auto row = std::ranges::find(TestItemTable, code, &TestItemRow::Id);
  // The end test has to come before the dereference, since an unknown code such as 75 leaves the
  // iterator at the end. &* turns the iterator into a plain pointer into the table, which the
  // caller must not free.
  return row == TestItemTable.end() ? nullptr : &*row;
}

// An empty result does not prove that the code is unknown: rows 0 and 33 exist and have an empty
// Code too. A caller that must tell the two apart needs FindTestItem and its nullptr.
std::string_view TestItemCode(uint32_t code) {
  const TestItemRow* row = FindTestItem(code);
  // The null test guards the member access; code 35 gives "T00", code 75 the empty view.
  return row == nullptr ? std::string_view{} : row->Code;
}

}  // namespace kx
