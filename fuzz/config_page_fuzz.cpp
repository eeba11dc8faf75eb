// Configuration-page parsers and builders on pages of any size and content: a parser takes only
// what lies inside the page, a builder writes only inside it, and what a builder wrote into a
// whole page parses back to the same descriptor values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kxlib/config_page.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xC3;

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  if (size > 3 * kConfigPageSize) return 0;
  const std::span<const uint8_t> input(data, size);

  // Parsers, into a record of this drive's own.
  FlashParamRecord fp;
  ParseConfigPage(input, fp);
  ParseConfigFlashParams(input, fp);
  ParseConfigTiming(input, fp);
  LoaderFileTableRecord table;
  ParseConfigTableList(input, table);
  ConfigPortValues port;
  ParseConfigLoaderBlocks(input, port.LoaderBlock);
  IsLdbkBlocksPage(input, fp);

  // Whatever the page said becomes the values the builders write, with the members the page
  // does not carry taken from its first bytes.
  auto byte = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
  fp.FlashType = byte(0) % 16;
  fp.EnIoPadTimingSettingProfile = byte(1) & 1;
  fp.EnCodeBlockLowPage = byte(1) & 2;
  fp.SectorsPerPage = byte(2);
  fp.TotalBlocks = static_cast<uint16_t>(byte(3) << 8 | byte(4));
  fp.PagesPerBlock = static_cast<uint16_t>(byte(5) << 8 | byte(6));
  port.BadBlockTotal = uint32_t{byte(7)} << 24 | uint32_t{byte(8)} << 16 | byte(9);
  port.LoaderFileWord = table.Entries[0][0];
  std::vector<uint16_t> counts(byte(10) % 97, 0x1234);
  port.BadBlockCounts = counts;
  const uint16_t idle = static_cast<uint16_t>(byte(11) << 1);

  std::vector<uint8_t> buffer(input.begin(), input.end());
  buffer.resize(size + kGuard, kGuardByte);
  const std::span<uint8_t> page(buffer.data(), size);
  BuildProgramConfig(fp, port, page);
  BuildProgramPortParams(fp, port, page, kProgramParamsVariant);
  BuildSysConfigBlock(fp, port, idle, page);
  BuildSysHeaderTables(fp, port, page);
  Require(std::all_of(buffer.begin() + static_cast<ptrdiff_t>(size), buffer.end(),
                      [](uint8_t b) { return b == kGuardByte; }));

  if (size >= kConfigPageSize) {
    FlashParamRecord back;
    ParseConfigPage(page, back);
    Require(back.InfoWord == fp.InfoWord && back.Channels == fp.Channels &&
            back.Banks == fp.Banks && back.CeCount == fp.CeCount &&
            back.DescriptorFlag == (fp.DescriptorFlag ? 1 : 0));
    std::array<uint16_t, 4> blocks{};
    ParseConfigLoaderBlocks(page, blocks);
    Require(blocks == port.LoaderBlock);
  }
  return 0;
}
