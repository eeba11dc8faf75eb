// The RDT record's pages as a drive may hold them, of any content: the information page, the die
// page, the factory-bad area, the error pages and a maximum-ECC page, each parsed and turned into
// the texts of the RDT log tree. Every part is its own exact-size buffer, so the sanitizers see a
// read past any of them; texts appear only for the positions the dies use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "production/rdt_record.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  constexpr size_t kHead = 3;
  constexpr size_t kParts = 5;
  if (size < kHead || size > 64 * 1024) return 0;
  const unsigned chipEnables = data[0] % 5;
  const unsigned banks = data[1] % 9;
  const uint32_t blocks = data[2] * 4u;
  const size_t part = (size - kHead) / kParts;
  std::vector<std::vector<uint8_t>> parts;
  for (size_t i = 0; i < kParts; ++i) {
    const uint8_t* from = data + kHead + i * part;
    parts.emplace_back(from, from + part);
  }

  const RdtPageIndex index = ParseRdtPageIndex(parts[0]);
  (void)index;
  const RdtInfoPage info(parts[0]);
  if (const auto name = info.DriveName())
    Require(!name->empty() && *name != "." && *name != ".." &&
            name->find_first_of("\\/:") == std::string::npos && name->size() < 120);
  const std::vector<RdtDieEntry> dies = ParseRdtDieEntries(parts[1]);
  Require(dies.size() <= kRdtMaxDieEntries && dies.size() * kRdtDieEntryBytes <= parts[1].size());
  const std::vector<RdtErrorRecord> errors = ParseRdtErrorRecords(parts[3]);
  Require(errors.size() * kRdtErrorRecordBytes <= parts[3].size());

  std::string why;
  const auto positions = RdtPositions::Build(dies, chipEnables, why);
  if (positions) {
    RdtPositionTexts factory;
    StartFactoryBadTexts(*positions, factory);
    AppendFactoryBadLines(parts[2], dies, banks, *positions, factory);
    const RdtReports reports = BuildRdtReports(info, dies, errors, *positions);
    for (size_t p = 0; p < kRdtPositionCount; ++p) {
      Require(positions->Used(p) != reports.texts[p].empty());
      Require(positions->Used(p) != factory[p].empty());
    }
  } else {
    Require(!why.empty());
  }

  RdtMaxEccTable table(blocks);
  table.AddPage(parts[4]);
  const std::string csv = table.Text();
  Require(csv.rfind("Block No.", 0) == 0);
  return 0;
}
