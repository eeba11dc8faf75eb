/*
 * Checks the byte layout of a flash controller's config page: the builders that write a
 * FlashParamRecord and a port's values into it, and the parsers that read them back. Sample() and
 * SamplePort() supply the input, and Touched() turns a builder into the set of offsets it writes,
 * which is compared with named ranges. Later tests look at single values, feed built pages to the
 * parsers, and cut pages short to check bounds. The program form and the system form give
 * different meanings to some of the same offsets, so a page is built in one form before it is
 * checked.
 */
#include "kxlib/config_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "kxlib/flash_geometry.h"
#include "kxlib/flash_templates.h"
#include "kxlib/station.h"

namespace kx {
namespace {

using Page = std::vector<uint8_t>;

// A record with a distinct value in every member the page carries.
FlashParamRecord Sample() {
  FlashParamRecord fp;
  fp.InfoWord = 0x0A89;  // 8 sectors, 128 pages, 8,192 blocks, 2 dies
  fp.Channels = 4;
  fp.Banks = 2;
  // The decode is handed the record itself, so the info word, channels and banks are set before
  // it. Of the eight bytes, the first (3) is expected at page offset 1368 and the last (6) at
  // 1375.
  DecodeFlashGeometry(fp, std::array<uint8_t, 8>{3, 1, 4, 1, 5, 9, 2, 6});
  fp.DescriptorFlag = 1;
  fp.CellType = 3;
  fp.EccMode = 2;
  fp.DrvCurrent = 0x37;
  fp.SizeCode = 0x19;
  fp.ResPercentage = 0x0144;
  // The 5 is a flag that is set but is not 1. The page keeps one bit per flag, so these three give
  // 0x05 at offset 1298 and parse back as 1, 0, 1.
  fp.ConfigFlags = {5, 0, 1};
  fp.CeCount = 2;
  fp.FeatureFlags = 0x27;
  // Indexed by ECC mode minus one, as is the next list. With EccMode 2 a system page carries 12
  // and 22.
  fp.ReadErrorThreshold = {11, 12, 13};
  fp.EccErrorCopyThreshold = {21, 22, 23};
  fp.DefPercentage = 0x1F;
  fp.ProhibitRemapOffset = 0x1234;
  fp.DoubleBlocks = 0x0102;
  fp.PlaneBlocks = 0x0304;
  fp.TrimFlag = 1;
  fp.ThermalSensorType = 2;
  fp.NBTFlushPairPage = 3;
  fp.CustomizeUserLBA = 0x11223344;
  fp.PartExtra = 0x55667788;
  fp.WindowWord = 10;
  fp.FlashType = 4;
  fp.EnCodeBlockLowPage = 1;
  fp.EnIoPadTimingSettingProfile = 1;
  fp.IoPadSettingProfile = 7;
  fp.OutputDriverStrength = 0x3C;
  fp.ODTA2 = 1;
  fp.FS1 = 1;
  fp.IOMode = 1;
  for (uint8_t i = 0; i < 7; ++i) fp.abTMC[i] = 0x40 + i;
  fp.bTCR_TRPSTH = 0x77;
  fp.bONFI3_RDECC_CHK_TCSD = 0x78;
  fp.dwDQSI_DLY = 0x01020304;
  fp.dwDQSO_DLY = 0x05060708;
  return fp;
}

// 8 x 1 x 6 = 48 counts, running from 0x0100 to 0x012F. The values pass 0xFF so that both bytes of
// a count matter, and each differs from its neighbours, so a shifted table shows.
const std::vector<uint16_t> kCarriedCounts = [] {
  std::vector<uint16_t> counts(8 * 1 * 6);
  std::iota(counts.begin(), counts.end(), uint16_t{0x0100});
  return counts;
}();

ConfigPortValues SamplePort() {
  ConfigPortValues port;
  port.LoaderBlock = {0x0010, 0x0011, 0x0200, 0x0301};
  // The first count does not fit in a byte: the system page holds only its low byte, 0x05, at
  // offset 1384.
  port.UnitBadBlocks = {0x0105, 6, 7, 8, 9, 10, 11, 12};
  // Above 16 bits on purpose. Offset 1404 of the program form carries the whole value, while the
  // table memory size uses only the low 16 bits, 0x0064 = 100.
  port.BadBlockTotal = 0x10064;
  port.HeaderFlashByte = 0;
  port.BadBlockCounts = kCarriedCounts;
  port.LoaderFileWord = 0xBEEF;
  return port;
}

using Builder = std::function<void(const FlashParamRecord&, std::span<uint8_t>)>;

// The bytes a builder touched: run it on a page of 0xA5 and on a page of 0x5A; a byte it left
// alone keeps the sentinel in both, a byte it wrote (or ORed into) differs in at least one.
std::set<size_t> Touched(const Builder& build, const FlashParamRecord& fp) {
  // The two fills are bitwise complements. A plain write can match at most one of them, and ORing
  // in any set bit changes the page where that bit was clear. Only ORing in zero goes unseen, so
  // the sample needs non-zero values in such bytes.
  Page a(kConfigPageSize, 0xA5), b(kConfigPageSize, 0x5A);
  build(fp, a);
  build(fp, b);
  std::set<size_t> touched;
  for (size_t i = 0; i < kConfigPageSize; ++i) {
    if (a[i] != 0xA5 || b[i] != 0x5A) touched.insert(i);
  }
  return touched;
}

// Both ends of a range are included: {1287, 1287} is one byte and {1280, 1286} is seven.
std::set<size_t> Bytes(std::initializer_list<std::pair<size_t, size_t>> ranges) {
  std::set<size_t> s;
  for (auto [first, last] : ranges) {
    for (size_t i = first; i <= last; ++i) s.insert(i);
  }
  return s;
}

// The first set is taken by value and grown, so the shared constants passed in stay unchanged.
std::set<size_t> Join(std::set<size_t> a, const std::set<size_t>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// Offset 1287 is left out because the descriptor builders do not touch it; only the program config
// writes it. Offset 1303 is also kept apart, since it depends on the IO pad switch.
const std::set<size_t> kDescriptor = Bytes({{1280, 1286}, {1288, 1301}});
// The last range is the eight bytes given to the geometry decode, 1368..1375, followed by 24 bytes
// of multiples of 16, 1376..1399.
const std::set<size_t> kProgramConfigExtra = Bytes({{1287, 1287}, {1312, 1314}, {1368, 1399}});
// These offsets overlap the program form: 1376..1399 hold the multiples of 16 there, and 1400
// starts the table memory size instead of PartExtra.
const std::set<size_t> kSysParams = Bytes({{1376, 1381}, {1384, 1387}, {1392, 1394}, {1396, 1403}});
// 1,024 bytes of flash type template, then 48 counts of two bytes each, 2624..2719. The template
// part is missing for a type that has no template; the table part does not depend on it.
const std::set<size_t> kTemplateAndTable = Bytes({{1600, 2623}, {2624, 2624 + 96 - 1}});
// Written only while EnIoPadTimingSettingProfile is set. The gap at 1574 and 1575 must keep what
// the page held before.
const std::set<size_t> kTiming = Bytes({{1536, 1573}, {1576, 1587}});

// One run of a builder: change is applied to a fresh sample record, then build runs, and the
// touched offsets must equal expected exactly, neither more nor fewer.
struct BuilderCase {
  const char* name;
  std::function<void(FlashParamRecord&)> change;
  Builder build;
  std::set<size_t> expected;
};

// Adapts a builder that takes a record, port values and a page to the two-argument form Touched()
// calls, with SamplePort() filled in. The system header tables share this signature and go through
// it too.
Builder Program(void (*f)(const FlashParamRecord&, const ConfigPortValues&, std::span<uint8_t>)) {
  return [f](const FlashParamRecord& fp, std::span<uint8_t> page) { f(fp, SamplePort(), page); };
}
// As Program(), for the builders that also take the idle flush time. The time is captured by
// value, so one builder can appear in several rows with different times.
Builder Sys(void (*f)(const FlashParamRecord&, const ConfigPortValues&, uint16_t,
                      std::span<uint8_t>),
            uint16_t idle) {
  return [f, idle](const FlashParamRecord& fp, std::span<uint8_t> page) {
    f(fp, SamplePort(), idle, page);
  };
}

TEST(ConfigPage, EachBuilderChangesExactlyItsBytes) {
  const auto none = [](FlashParamRecord&) {};
  const auto noIoPad = [](FlashParamRecord& fp) { fp.EnIoPadTimingSettingProfile = 0; };
  const auto eccMode0 = [](FlashParamRecord& fp) { fp.EccMode = 0; };
  const auto type12 = [](FlashParamRecord& fp) { fp.FlashType = 12; };
  const Builder params = [](const FlashParamRecord& fp, std::span<uint8_t> page) {
    BuildProgramPortParams(fp, SamplePort(), page, 11);
  };
  // A last argument of 3 instead of 11 must leave the page untouched, hence the empty expected set
  // for this builder.
  const Builder otherVariant = [](const FlashParamRecord& fp, std::span<uint8_t> page) {
    BuildProgramPortParams(fp, SamplePort(), page, 3);
  };
  const auto io = Bytes({{1303, 1303}});
  // The system descriptor adds 1304 in both rows. Offset 1305 comes with the IO pad profile and
  // 1306 with an idle time that fits in a byte, so the row with neither expects 1304 alone.
  const auto sysDescriptor = Join(Join(kDescriptor, io), Bytes({{1304, 1306}}));
  const BuilderCase cases[] = {
      {"program descriptor", none, Program(BuildProgramDescriptor), Join(kDescriptor, io)},
      {"program descriptor, no IO pad", noIoPad, Program(BuildProgramDescriptor), kDescriptor},
      {"program config", none, Program(BuildProgramConfig),
       Join(Join(kDescriptor, io), kProgramConfigExtra)},
      {"program port params", none, params, Bytes({{1400, 1447}})},
      {"other variant", none, otherVariant, {}},
      {"sys descriptor", none, Sys(BuildSysDescriptor, 200), sysDescriptor},
      {"sys descriptor, idle 300, no IO pad", noIoPad, Sys(BuildSysDescriptor, 300),
       Join(kDescriptor, Bytes({{1304, 1304}}))},
      {"sys config block", none, Sys(BuildSysConfigBlock, 200),
       Join(sysDescriptor, Bytes({{1312, 1313}, {1368, 1375}}))},
      {"sys config block, ECC mode 0 keeps thresholds", eccMode0, Sys(BuildSysConfigBlock, 200),
       Join(sysDescriptor, Bytes({{1368, 1375}}))},
      {"sys header tables", none, Program(BuildSysHeaderTables),
       Join(Join(kSysParams, kTiming), kTemplateAndTable)},
      {"sys header tables, no IO pad", noIoPad, Program(BuildSysHeaderTables),
       Join(kSysParams, kTemplateAndTable)},
      {"sys header tables, no template for type 12", type12, Program(BuildSysHeaderTables),
       Join(Join(kSysParams, kTiming), Bytes({{2624, 2624 + 96 - 1}}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sample for each row, so that one row's change does not carry over into the next.
    FlashParamRecord fp = Sample();
    c.change(fp);
    const auto touched = Touched(c.build, fp);
    // The two differences are taken separately to tell a stray write from a missing one. Sets
    // iterate in ascending order, which set_difference requires, so the first element reported is
    // the lowest offset.
    std::vector<size_t> extra, missing;
    std::set_difference(touched.begin(), touched.end(), c.expected.begin(), c.expected.end(),
                        std::back_inserter(extra));
    std::set_difference(c.expected.begin(), c.expected.end(), touched.begin(), touched.end(),
                        std::back_inserter(missing));
    EXPECT_TRUE(extra.empty()) << "first unexpected byte " << (extra.empty() ? 0 : extra[0]);
    EXPECT_TRUE(missing.empty()) << "first byte not written " << (missing.empty() ? 0 : missing[0]);
  }
}

// Low byte first: bytes 0x34 0x12 read as 0x1234. The shift binds tighter than the OR. There is no
// bounds check, so at + 1 must lie inside the page.
uint16_t Le16(const Page& p, size_t at) {
  return static_cast<uint16_t>(p[at] | p[at + 1] << 8);
}
// The upper half is widened to 32 bits before the shift; as a promoted signed int, a half of
// 0x8000 or more would not fit after moving up 16 places.
uint32_t Le32(const Page& p, size_t at) {
  return Le16(p, at) | uint32_t{Le16(p, at + 2)} << 16;
}

TEST(ConfigPage, BuiltValues) {
  const FlashParamRecord fp = Sample();
  // A zeroed page matters here: byte 1282 is ORed into, so older content would show up in the
  // expected 0x23.
  Page page(kConfigPageSize, 0);
  BuildSysConfigBlock(fp, SamplePort(), 200, page);
  BuildSysHeaderTables(fp, SamplePort(), page);
  EXPECT_EQ(Le16(page, 1280), 0x0A89);
  // Descriptor flag 1 in bit 5 (0x20) together with cell type 3 in the low four bits.
  EXPECT_EQ(page[1282], 0x23);
  EXPECT_EQ(page[1298], 0x05);  // flags 5, 0, 1
  EXPECT_EQ(page[1303], 0x89);  // ODTA2 bit 0, FS1 bit 3, IOMode bit 7
  EXPECT_EQ(page[1305], 7);
  EXPECT_EQ(page[1306], 200);
  EXPECT_EQ(page[1312], 12);  // BCH-24 thresholds for ECC mode 2
  EXPECT_EQ(page[1313], 22);
  EXPECT_EQ(page[1368], 3);
  EXPECT_EQ(page[1375], 6);
  EXPECT_EQ(page[1384], 0x05);  // low byte of unit 0
  EXPECT_EQ(Le32(page, 1400), 0x55667788u);
  EXPECT_EQ(page[1536], 0x40);
  EXPECT_EQ(page[1542], 0x46);
  EXPECT_EQ(page[1573], 0x77);
  EXPECT_EQ(page[1579], 0x78);
  EXPECT_EQ(Le32(page, 1580), 0x01020304u);
  EXPECT_EQ(Le32(page, 1584), 0x05060708u);
  const auto t4 = FlashTypeTemplate(4);
  EXPECT_TRUE(std::equal(t4.begin(), t4.end(), page.begin() + 1600));
  EXPECT_EQ(Le16(page, 2624), 0x0100);
  // The last of the 48 counts, index 47: 0x0100 + 47 = 0x012F.
  EXPECT_EQ(Le16(page, 2624 + 2 * 47), 0x012F);

  Page program(kConfigPageSize, 0);
  // The program form gets its own page, because it puts other values at 1312, 1313 and 1376
  // onwards than the system form above.
  BuildProgramConfig(fp, SamplePort(), program);
  EXPECT_EQ(program[1312], 0x1F);  // defect percentage
  EXPECT_EQ(program[1313], 0x34);  // low byte of the remap offset
  // The product wraps at a byte: i = 15 gives 0xF0 and i = 16 gives 256, stored as 0. The stream
  // after the check names the failing index.
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(program[1376 + i], static_cast<uint8_t>(16 * i)) << i;
  // Asserted rather than expected: if the builder refuses, the values below were not written and
  // further checks would only add noise.
  ASSERT_TRUE(BuildProgramPortParams(fp, SamplePort(), program, 11));
  EXPECT_EQ(Le32(program, 1404), 0x10064u);
  EXPECT_EQ(Le16(program, 1408), 0xBEEF);
  EXPECT_EQ(Le16(program, 1410), 10);
  EXPECT_EQ(Le16(program, 1412), 0x0102);
  EXPECT_EQ(Le16(program, 1414), 0x0304);
  EXPECT_EQ(program[1417], 1);
  // The low-page list for flash type 4: 0 to 3, then pairs four apart (6, 7, 10, 11 and so on).
  // Its 16 entries fill 1418..1433, and the remaining 14 bytes up to 1447 are zero.
  const uint8_t lowPages4[16] = {0, 1, 2, 3, 6, 7, 10, 11, 14, 15, 18, 19, 22, 23, 26, 27};
  EXPECT_TRUE(std::equal(std::begin(lowPages4), std::end(lowPages4), program.begin() + 1418));
  EXPECT_TRUE(std::all_of(program.begin() + 1434, program.begin() + 1448,
                          [](uint8_t b) { return b == 0; }));
}

TEST(ConfigPage, ProgramParamsLowPagesAndSteps) {
  struct Case {
    const char* name;
    uint8_t lowPage;
    uint8_t flashType;
    std::vector<uint8_t> bytes18to33;
  };
  // The first and last rows expect the same bytes for different reasons: the first has the
  // low-page switch off, the last has it on but a flash type without a list. Both give 0..9
  // followed by zeros.
  const Case cases[] = {
      {"no low pages", 0, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0}},
      {"type 5", 1, 5, {0, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29}},
      {"type 8", 1, 8, {0, 1, 2, 3, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 24, 25}},
      {"type 10", 1, 10, {0, 1, 2, 3, 4, 5, 7, 8, 10, 11, 14, 15, 18, 19, 22, 23}},
      {"type 11", 1, 11, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 18, 19}},
      {"type without a list keeps 0..9", 1, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlashParamRecord fp = Sample();
    fp.EnCodeBlockLowPage = c.lowPage;
    fp.FlashType = c.flashType;
    // Filled with 0xEE so that the trailing zeros in the expected rows must really be written by
    // the builder.
    Page page(kConfigPageSize, 0xEE);
    BuildProgramPortParams(fp, SamplePort(), page, 11);
    EXPECT_TRUE(std::equal(c.bytes18to33.begin(), c.bytes18to33.end(), page.begin() + 1418));
  }
}

// The table memory size is rounded up to whole page sets of all channels: 8 sectors x 1,024 x
// 4 channels = 32,768 bytes.
TEST(ConfigPage, TableMemorySizeRounding) {
  FlashParamRecord fp;
  fp.InfoWord = 0x0289;
  fp.Channels = 4;
  fp.Banks = 2;
  DecodeFlashGeometry(fp, std::array<uint8_t, 8>{});
  // Set after the decode, so the sizes below rest on these block and page counts whatever the
  // decode put there.
  fp.TotalBlocks = 4096;
  fp.PagesPerBlock = 256;
  fp.ResPercentage = 68;
  ConfigPortValues port;
  Page page(kConfigPageSize, 0);
  // 5,898,240 = 180 x 32,768: stays.
  BuildProgramPortParams(fp, port, page, 11);
  EXPECT_EQ(Le32(page, 1400), 5898240u);
  // 5,685,248 = 173.5 x 32,768: up to the next multiple. Only the low 16 bits of the total count.
  port.BadBlockTotal = 0x10064;
  BuildProgramPortParams(fp, port, page, 11);
  // 174 x 32,768 = 5,701,632, which is 16,384 bytes more than the unrounded size.
  EXPECT_EQ(Le32(page, 1400), 174u * 32768);
  // Without a geometry there is nothing to round to: the size stays as computed.
  fp.Channels = 0;
  BuildProgramPortParams(fp, port, page, 11);
  // Half the former rounding unit tells the cases apart: 5,685,248 = 347 x 16,384 is a multiple of
  // 16,384 but not of 32,768. With zero channels the unit itself would be zero, so rounding has to
  // be skipped.
  EXPECT_EQ(Le32(page, 1400) % 16384, 0u);
}

// --- Parsers and round trips ----------------------------------------------------------------

TEST(ConfigPage, FlagAndCellTypeByte) {
  FlashParamRecord fp = Sample();
  Page page(kConfigPageSize, 0);
  page[1282] = 0x40;
  BuildSysDescriptor(fp, SamplePort(), 0xFFFF, page);
  // The builder ORs into this byte, so the 0x40 already there survives: 0x40 | 0x20 | 0x03 = 0x63.
  // The parser must then ignore bit 6 when it takes the flag and the cell type.
  EXPECT_EQ(page[1282], 0x63);
  FlashParamRecord back;
  ParseConfigPage(page, back);
  EXPECT_EQ(back.DescriptorFlag, 1);
  EXPECT_EQ(back.CellType, 3);
  // A cell type above four bits cannot set the flag bit.
  fp.DescriptorFlag = 0;
  // 0x23 has bit 5 set, the same bit as the descriptor flag. Only its low four bits may reach the
  // page, or the parser would read a flag that was never set.
  fp.CellType = 0x23;
  // Cleared by hand because the builder does not remove bits left by the previous build.
  page[1282] = 0;
  BuildSysDescriptor(fp, SamplePort(), 0xFFFF, page);
  EXPECT_EQ(page[1282], 0x03);
}

TEST(ConfigPage, ThresholdsByEccMode) {
  struct Case {
    uint8_t eccMode;
    uint8_t at1312, at1313;  // on a page of 0x99 bytes
    size_t parsedIndex;
  };
  // Modes 1 to 3 select entry mode - 1. For modes 0 and 7 the builder writes no thresholds, so the
  // 0x99 fill stays, and the parser stores what it finds in the last entry, index 2.
  const Case cases[] = {
      {1, 11, 21, 0}, {2, 12, 22, 1}, {3, 13, 23, 2}, {0, 0x99, 0x99, 2}, {7, 0x99, 0x99, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.eccMode});
    FlashParamRecord fp = Sample();
    fp.EccMode = c.eccMode;
    Page page(kConfigPageSize, 0x99);
    BuildSysConfigBlock(fp, SamplePort(), 0xFFFF, page);
    EXPECT_EQ(page[1312], c.at1312);
    EXPECT_EQ(page[1313], c.at1313);
    // A fresh record, so the parser has to choose the entry from the ECC mode on the page.
    FlashParamRecord back;
    ParseConfigPage(page, back);
    EXPECT_EQ(back.ReadErrorThreshold[c.parsedIndex], c.at1312);
    EXPECT_EQ(back.EccErrorCopyThreshold[c.parsedIndex], c.at1313);
  }
}

TEST(ConfigPage, IdleFlushTime) {
  // Only a time that fits in one byte is stored. 255 is the largest; 256 would truncate to 0,
  // which is itself a time that can be stored, so larger values leave the byte as it was (0x99
  // here).
  for (auto [idle, expected] : {std::pair<uint16_t, uint8_t>{300, 0x99},
                                {200, 200},
                                {255, 255},
                                {256, 0x99},
                                {0xFFFF, 0x99},
                                {0, 0}}) {
    Page page(kConfigPageSize, 0x99);
    BuildSysDescriptor(Sample(), SamplePort(), idle, page);
    EXPECT_EQ(page[1306], expected) << idle;
  }
}

// Holds the members that come back from both page forms. CellType is compared by the system test
// alone, since the program form's parsers leave it at 0.
void ExpectSameCarriedValues(const FlashParamRecord& back, const FlashParamRecord& fp) {
  EXPECT_EQ(back.InfoWord, fp.InfoWord);
  EXPECT_EQ(back.DescriptorFlag, fp.DescriptorFlag);
  EXPECT_EQ(back.Channels, fp.Channels);
  EXPECT_EQ(back.Banks, fp.Banks);
  EXPECT_EQ(back.EccMode, fp.EccMode);
  EXPECT_EQ(back.CeCount, fp.CeCount);
}

TEST(ConfigPage, SystemFormRoundTrip) {
  for (uint8_t eccMode : {1, 2, 3}) {
    SCOPED_TRACE(int{eccMode});
    FlashParamRecord fp = Sample();
    fp.EccMode = eccMode;
    // Values of 0 and 1 only, as other non-zero flags would not compare equal after the trip.
    fp.ConfigFlags = {1, 1, 0};
    Page page(kConfigPageSize, 0);
    BuildSysConfigBlock(fp, SamplePort(), 0xFFFF, page);
    // Both builders fill the same page before it is parsed. Their byte ranges do not overlap, so
    // the second call does not disturb the first one's values.
    BuildSysHeaderTables(fp, SamplePort(), page);
    FlashParamRecord back;
    ParseConfigPage(page, back);
    std::array<uint16_t, 4> loaderBlocks{};
    ParseConfigLoaderBlocks(page, loaderBlocks);
    ExpectSameCarriedValues(back, fp);
    EXPECT_EQ(back.CellType, fp.CellType);
    EXPECT_EQ(back.ConfigFlags, fp.ConfigFlags);
    // A page carries thresholds for its own ECC mode only, so just that entry is compared.
    EXPECT_EQ(back.ReadErrorThreshold[eccMode - 1], fp.ReadErrorThreshold[eccMode - 1]);
    EXPECT_EQ(back.EccErrorCopyThreshold[eccMode - 1], fp.EccErrorCopyThreshold[eccMode - 1]);
    EXPECT_EQ(back.DoubleBlocks, fp.DoubleBlocks);
    EXPECT_EQ(back.PlaneBlocks, fp.PlaneBlocks);
    EXPECT_EQ(back.TrimFlag, fp.TrimFlag);
    EXPECT_EQ(back.CustomizeUserLBA, fp.CustomizeUserLBA);
    EXPECT_EQ(loaderBlocks, SamplePort().LoaderBlock);
  }
  // Flags come back as 0 or 1.
  FlashParamRecord fp = Sample();
  Page page(kConfigPageSize, 0);
  BuildSysConfigBlock(fp, SamplePort(), 0xFFFF, page);
  FlashParamRecord back;
  ParseConfigPage(page, back);
  EXPECT_EQ(back.ConfigFlags, (std::array<uint8_t, 3>{1, 0, 1}));
}

TEST(ConfigPage, ProgramFormRoundTrip) {
  const FlashParamRecord fp = Sample();
  Page page(kConfigPageSize, 0);
  BuildProgramConfig(fp, SamplePort(), page);
  FlashParamRecord back;
  // Two parsers together recover the program form, both filling the same record.
  ParseConfigFlashParams(page, back);
  ParseConfigTiming(page, back);
  ExpectSameCarriedValues(back, fp);
  EXPECT_EQ(back.SizeCode, fp.SizeCode);
  EXPECT_EQ(back.CellType, 0);  // the flash parameter parser takes the flag only
  EXPECT_EQ(back.DrvCurrent, fp.DrvCurrent);
  EXPECT_EQ(back.ResPercentage, fp.ResPercentage);
  EXPECT_EQ(back.DefPercentage, fp.DefPercentage);
  EXPECT_EQ(back.FeatureFlags, fp.FeatureFlags);
}

// The loader info page: part number at 608, the low-page list at 640, the table list at 560.
TEST(ConfigPage, LoaderInfoPageFields) {
  Page page(kConfigPageSize, 0);
  const std::string part = "H27UBG8T2BTR-BC";
  std::copy(part.begin(), part.end(), page.begin() + 608);
  // Entry k is a 16-bit value, low byte first, at 640 + 2k. 3k stays within a byte up to 3 x 47 =
  // 141, so only the last entry gets a high byte of 1: 0x0100 + 141 = 397. That proves the high
  // byte is read.
  for (size_t k = 0; k < 48; ++k) {
    page[640 + 2 * k] = static_cast<uint8_t>(k * 3);
    page[641 + 2 * k] = static_cast<uint8_t>(k == 47 ? 1 : 0);
  }
  page[560] = 5;
  // Entries start at 568, eight bytes after the count, each made of two 16-bit values with the low
  // byte first: 0x01 0x02 reads as 0x0201.
  const uint8_t entries[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xEE, 0xEE};
  std::copy(std::begin(entries), std::end(entries), page.begin() + 568);
  FlashParamRecord fp;
  ParseConfigFlashParams(page, fp);
  EXPECT_EQ(FixedFieldText(fp.PartNumber), part);
  EXPECT_EQ(fp.PageMap[1], 3);
  EXPECT_EQ(fp.PageMap[47], 0x0100 + 141);
  LoaderFileTableRecord table;
  ParseConfigTableList(page, table);
  EXPECT_EQ(table.Count, 5);
  EXPECT_EQ(table.Entries[0], (std::array<uint16_t, 2>{0x0201, 0x0403}));
  EXPECT_EQ(table.Entries[1], (std::array<uint16_t, 2>{0x0605, 0x0807}));
}

TEST(ConfigPage, SignatureByControllerId) {
  struct Case {
    const char* id;
    const char* blocks;
    const char* config;
    std::array<uint8_t, 2> flags;
  };
  // The first three characters decide, so a trailing letter or space does not matter, but case
  // does: "t76" is not recognised.
  const Case cases[] = {
      {"T73A", "LDBK BLOCKS V40", "LDBK CONFIG V40", {0, 0}},
      {"T75 ", "LDBK BLOCKS V40", "LDBK CONFIG V40", {0, 0}},
      {"T76B", "LDBK BLOCKS V50", "LDBK CONFIG V50", {1, 1}},
      {"T77", "LDBK BLOCKS V50", "LDBK CONFIG V50", {1, 1}},
      {"T72Z", "LDBK BLOCKS V51", "LDBK CONFIG V51", {0, 0}},
      // Another id keeps what applying the flash part set.
      {"T78A", "LDBK BLOCKS V51", "LDBK CONFIG V51", {0, 1}},
      {"t76", "LDBK BLOCKS V51", "LDBK CONFIG V51", {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    FlashParamRecord fp;
    SetFixedFieldText(fp.LdbkBlocksSignature, kLdbkBlocksV51);
    SetFixedFieldText(fp.LdbkConfigSignature, kLdbkConfigV51);
    // The preset {0, 1} separates the T72 row from an unrecognised id. Both end with the V51
    // signatures, but T72 resets the flags to {0, 0} while an unknown id keeps {0, 1}.
    fp.LdbkVersionFlags = {0, 1};
    Page page(kConfigPageSize, 0);
    std::copy_n(c.id, std::char_traits<char>::length(c.id), page.begin() + 812);
    ParseConfigPage(page, fp);
    EXPECT_EQ(FixedFieldText(fp.LdbkBlocksSignature), c.blocks);
    EXPECT_EQ(FixedFieldText(fp.LdbkConfigSignature), c.config);
    EXPECT_EQ(fp.LdbkVersionFlags, c.flags);
    EXPECT_TRUE(std::equal(fp.HeaderCopy.begin(), fp.HeaderCopy.end(), page.begin() + 768));

    // The loader-block page check follows the chosen signature, its zero included.
    Page ldbk(64, 0);
    // The signature is 15 characters, and the page's own zero serves as the 16th byte. Overwriting
    // that byte must make the check fail, as must a span of only 15 bytes, although all the
    // characters match.
    std::copy_n(c.blocks, 15, ldbk.begin());
    EXPECT_TRUE(IsLdbkBlocksPage(ldbk, fp));
    ldbk[15] = 'X';
    EXPECT_FALSE(IsLdbkBlocksPage(ldbk, fp));
    EXPECT_FALSE(IsLdbkBlocksPage(std::span(ldbk).first(15), fp));
  }
}

// --- Bounds ---------------------------------------------------------------------------------

// A page shorter than the block: every builder writes only inside it, and a field cut by the
// end is not written at all.
TEST(ConfigPage, ShortPagesAreNeverWrittenPast) {
  const FlashParamRecord fp = Sample();
  const ConfigPortValues port = SamplePort();
  for (size_t size : {0, 1, 1281, 1289, 1300, 1420, 1600, 2000, 2624, 2700, 4096}) {
    SCOPED_TRACE(size);
    // The builders see only the first size bytes. The rest of the buffer acts as a guard area, and
    // the 16 extra bytes leave some of it even behind a full-length page.
    Page buffer(kConfigPageSize + 16, 0xC3);
    const auto page = std::span(buffer).first(size);
    BuildProgramConfig(fp, port, page);
    BuildProgramPortParams(fp, port, page, 11);
    BuildSysConfigBlock(fp, port, 100, page);
    BuildSysHeaderTables(fp, port, page);
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<ptrdiff_t>(size), buffer.end(),
                            [](uint8_t b) { return b == 0xC3; }));
  }
  // A 16-bit field cut by the end of the page is skipped whole.
  Page cut(1281, 0xC3);
  // The info word takes 1280 and 1281, and the span ends after 1280. Writing its low byte alone
  // would leave a page with half a value.
  BuildProgramDescriptor(fp, port, cut);
  EXPECT_EQ(cut[1280], 0xC3);
  // A short page lends nothing to a parser: the record keeps its values.
  FlashParamRecord parsed = Sample();
  const FlashParamRecord before = parsed;
  // Zeros differ from the sample's info word and reserve percentage, so a partial read would show.
  // Each span ends inside or before a field: 1281 splits the info word, and 600 stops short of the
  // part number at 608.
  Page shortPage(1287, 0);
  ParseConfigPage(std::span(shortPage).first(1281), parsed);
  ParseConfigFlashParams(std::span(shortPage).first(600), parsed);
  ParseConfigTiming(shortPage, parsed);
  EXPECT_EQ(parsed.InfoWord, before.InfoWord);
  EXPECT_EQ(parsed.PartNumber, before.PartNumber);
  EXPECT_EQ(parsed.ResPercentage, before.ResPercentage);
  EXPECT_EQ(parsed.LdbkBlocksSignature, before.LdbkBlocksSignature);
}

TEST(ConfigPage, PortValuesFromThePortTableAndThePortsBinHeader) {
  ScopedStation st;
  st->PortDevice[2].LoaderBlock = {1, 2, 3, 4};
  st->PortDevice[2].BadBlockTotal = 77;
  st->PortDevice[2].UnitBadBlocks[0] = 9;
  // The table exists but has no dimensions yet, and that alone must keep the counts empty.
  st->PortDevice[2].BadBlockTable.AllocateZeroed(kBadBlockTableCounts);
  st->PortDevice[2].BadBlockTable.data()[47] = 0x1234;
  EXPECT_TRUE(PortConfigValues(2).BadBlockCounts.empty());  // no "T72" header read: none

  // The station's header values reach the port with its next run, not before.
  st->BinHeaderInfo.TableChannels = 8;
  st->BinHeaderInfo.TableBanks = 1;
  st->BinHeaderInfo.TableCounts = 6;
  EXPECT_TRUE(PortConfigValues(2).BadBlockCounts.empty());
  st->BeginPortRun(2);
  const ConfigPortValues v = PortConfigValues(2);
  EXPECT_EQ(v.LoaderBlock, (std::array<uint16_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(v.BadBlockTotal, 77u);
  EXPECT_EQ(v.UnitBadBlocks[0], 9);
  ASSERT_EQ(v.BadBlockCounts.size(), 48u);
  EXPECT_EQ(v.BadBlockCounts[47], 0x1234);
  st->BeginPortRun(3);
  EXPECT_TRUE(PortConfigValues(3).BadBlockCounts.empty());  // no table allocated
  // Port numbers just outside both ends of the table give empty values instead of indexing past
  // it.
  EXPECT_EQ(PortConfigValues(-1).BadBlockTotal, 0u);
  EXPECT_EQ(PortConfigValues(kPortCount).BadBlockTotal, 0u);
}

}  // namespace
}  // namespace kx
