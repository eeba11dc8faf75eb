/*
 * Checks how ApplyFlashPart turns a part row and the settings into a flash parameter record. One
 * test goes end to end: it loads the sample settings, part list and timing profile into the
 * station-wide record and applies a row by its index. The others pass a hand-made row and their
 * own records straight to the function, changing one input at a time and reading the result.
 * Application also writes back into the settings, so tests that reuse a record must set its inputs
 * again before each call.
 */
#include "production/flash_part_apply.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>

#include "kxlib/flash_geometry.h"
#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "production/flash_part_list.h"
#include "production/settings_file.h"
#include "test_paths.h"

namespace kx {
namespace {

// Ends in a slash because the tests append bare file names to it.
const std::string kStation = std::string(KX_TOOLS) + "/station/";

// Gives each test sample settings and a default flash record. flash_ keeps its contents between
// applications inside one test, which the page map and readback tests depend on.
class FlashPartApply : public ::testing::Test {
 protected:
  // Runs before each test, so settings changed by one test do not reach the next.
  void SetUp() override { settings_ = SettingsFromSample(); }

  // The station's sample settings file, loaded as the station loads it.
  static SettingBlockRecord SettingsFromSample() {
    SettingBlockRecord settings;
    // The loader fills a flash record as well; it is dropped here, and only the settings are
    // returned.
    FlashParamRecord flash;
    IniText text;
    // Paths that do not exist keep the machine's own station files out of the result.
    const StationFiles noStationFiles{"/nonexistent/pc.ini", "/nonexistent/station.key"};
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value. After a failed load the test therefore goes on with whatever settings were
    // read.
    EXPECT_TRUE(LoadToolIni(kStation + "KXMPTOOL.ini", text, settings, flash, noStationFiles));
    return settings;
  }

  // A part row like the list's: 16 sectors, 256 pages, 4,096 blocks, 1 die, MLC, kind 0.
  static FlashPart Row() {
    FlashPart part;
    part.UniName = "WBG";
    part.PartNo = "NDR64G2A";
    // 0x0852 by bit fields: bits 0-2 are 2 (16 sectors), bits 3-5 are 2 (256 pages), bits 6-8 are
    // 1 (4,096 blocks) and bits 9-10 are 0 (1 die). The cases below change single fields of this
    // word.
    part.InfoWord = 0x0852;
    part.CECount = 1;
    part.EccMode = 2;
    part.FlashId = {0x9A, 0xD7, 0x94, 0x32, 0x76};
    part.FlashType = 4;
    part.CellType = 1;
    return part;
  }

  ScopedStation st_;
  platform::TestPlatform platform_;
  SettingBlockRecord settings_;
  FlashParamRecord flash_;
};

// The station's own files end to end: the sample settings, a row of the sample part list and
// the sample timing profile into the station-wide record.
TEST_F(FlashPartApply, RowOfTheSamplePartListWithTheSampleSettings) {
  Station& st = *st_;
  SettingBlockRecord& SettingBlock = st.SettingBlock;
  int vendors = 0, parts = 0;
  ASSERT_TRUE(LoadFlashList(kStation + "Flash.ini", st.FlashList, vendors, parts));
  // The whole record is replaced first; the channel, bank and extend settings must come after it
  // or they would be lost.
  SettingBlock = SettingsFromSample();
  SettingBlock.Channel = 4;
  SettingBlock.Bank = 2;
  SettingBlock.EnExtendBlock = 1;
  st.DeviceOptions.SataBusMode = 1;
  st.TimingProfilePath = kStation + "TMC.ini";

  const size_t row = st.FlashList.FlashVendorPartCount[1] + 1;  // Cellix CX64: plane mapping
  // Stops the test if the sample list is reordered, since every value expected below belongs to
  // this one part.
  ASSERT_EQ(st.FlashList.FlashPartTable[row].UniName, "CX64");
  ASSERT_TRUE(ApplyFlashPart(row));

  const FlashParamRecord& fp = st.FlashParam;
  EXPECT_EQ(SettingBlock.FlashName, "CLX64G16");
  EXPECT_EQ(FixedFieldText(fp.PartNumber), "CLX64G16");
  // 0x2A53 carries the geometry checked further down: bits 0-2 are 3 (32 sectors), bits 3-5 are 2
  // (256 pages), bits 6-8 are 1 (4,096 blocks), bits 9-10 are 1 (2 dies), and 0x2000 marks plane
  // mapping.
  EXPECT_EQ(fp.InfoWord, 0x2A53);
  EXPECT_EQ(fp.CeCount, 2);
  EXPECT_EQ(fp.EccMode, 3);
  EXPECT_EQ(fp.FlashId, (std::array<uint8_t, 5>{0xC5, 0x3A, 0x14, 0x8A, 0x5A}));
  EXPECT_EQ(fp.PlaneBlocks, 2048);
  EXPECT_EQ(fp.FlashType, 5);
  EXPECT_EQ(fp.CellType, 4);
  EXPECT_EQ(fp.PageMode, 1);
  EXPECT_EQ(fp.PartExtra, 0x10u);
  EXPECT_EQ(fp.Channels, 4);
  EXPECT_EQ(fp.Banks, 2);
  // 32 sectors, 256 pages, 4,096 blocks, 2 dies.
  EXPECT_EQ(fp.SectorsPerPage, 32);
  EXPECT_EQ(fp.PagesPerBlock, 256);
  EXPECT_EQ(fp.TotalBlocks, 4096);
  EXPECT_EQ(fp.Dies, 2);
  EXPECT_EQ(fp.BlocksPerPlane, 1024);
  EXPECT_EQ(fp.BankMap, (std::array<uint8_t, 8>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(fp.SizeCode, 0x0A);      // plane-mapped, 4,096 blocks per die, 256 pages
  EXPECT_EQ(fp.SizeCodeHalf, 0x09);  // flash type 5: pages halved
  EXPECT_EQ(fp.CapacityGB, 128);     // (16 x 256 x 4 x 4 x 2) / 1,024
  // The system record from the settings.
  EXPECT_EQ(fp.ResPercentage, SettingBlock.ResPercentage);
  // Compared with the settings instead of literals, so other values in the sample file do not
  // break these checks.
  EXPECT_EQ(fp.DefPercentage, SettingBlock.DefPercentage);
  EXPECT_EQ(fp.DrvCurrent, SettingBlock.DrvCurrent);
  EXPECT_EQ(fp.WearLevelFrequency, SettingBlock.WearLevelFrequency);
  // The threshold arrays go by ECC strength: index 0 takes the Bch16 setting, 1 the Bch24 setting
  // and 2 the Bch40 setting.
  EXPECT_EQ(fp.ReadErrorThreshold[2], SettingBlock.Bch40ReadErrorThreshold);
  EXPECT_EQ(fp.EccErrorCopyThreshold[0], SettingBlock.Bch16EccErrorCopyThreshold);
  EXPECT_EQ(fp.WindowWord, 10);
  EXPECT_EQ(fp.WearLevelPad, 0);
  EXPECT_EQ(fp.PageModeHigh, 1);
  EXPECT_EQ(FixedFieldText(fp.LdbkBlocksSignature), "LDBK BLOCKS V51");
  EXPECT_EQ(FixedFieldText(fp.LdbkConfigSignature), "LDBK CONFIG V51");
  EXPECT_EQ(fp.TimingSetA, (std::array<uint8_t, 7>{0x90, 0x90, 0x22, 0x04, 0x9B, 0xF9, 0x54}));
  EXPECT_EQ(fp.TimingSetB, (std::array<uint8_t, 7>{0x10, 0x10, 0x11, 0x00, 0x9B, 0xF9, 0x54}));
  // Masked to two bits because other bits of the byte follow settings such as OneDram, whose
  // sample values do not matter here.
  EXPECT_EQ(fp.FeatureFlags & 0x06, 0x04);  // page mode, not cell type 3 or 5
  EXPECT_EQ(FixedFieldText(fp.IdentityModelNum), SettingBlock.ModelNum);
  EXPECT_EQ(FixedFieldText(fp.IdentityFirmwareVer), SettingBlock.FirmwareVer);
  EXPECT_EQ(FixedFieldText(fp.IdentityOUI), SettingBlock.OUI);
  EXPECT_EQ(SettingBlock.SerialNum.size(), SettingBlock.SNLength);
  EXPECT_EQ(SettingBlock.UID.size(), 9u);
  EXPECT_EQ(st.TransferMode, 1);
  // The sample timing profile's section 000 was read.
  EXPECT_EQ(fp.abTMC[0], 0x22);
  EXPECT_EQ(fp.IOMode, 1);

  // The table size is the first index past the last row, and it must be refused.
  EXPECT_FALSE(ApplyFlashPart(st.FlashList.FlashPartTable.size()));
}

// Both texts are fitted from the right: too long loses leading characters, too short gains leading
// zeros. With length 12, the 13 characters of KX_0000001234 lose the K; the UID is fitted to 9
// characters, so 12345 becomes 000012345.
TEST_F(FlashPartApply, SerialNumberAndUidLengths) {
  struct Case {
    std::string serial;
    uint8_t snLength;
    std::string uid;
    std::string serialAfter;
    std::string uidAfter;
  };
  const Case cases[] = {
      {"KX_0000001234", 12, "12345", "X_0000001234", "000012345"},
      {"123", 6, "0123489ABCD", "000123", "23489ABCD"},
      {"ABC", 3, "123456789", "ABC", "123456789"},
      // The serial number never grows past its 21-character field.
      {"7", 40, "", "000000000000000000007", "000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    // All three inputs are set in each round because the application replaces the serial number
    // and UID with their fitted forms.
    settings_.SerialNum = c.serial;
    settings_.SNLength = c.snLength;
    settings_.UID = c.uid;
    ApplyFlashPart(Row(), settings_, flash_, "");
    EXPECT_EQ(settings_.SerialNum, c.serialAfter);
    EXPECT_EQ(settings_.UID, c.uidAfter);
  }
}

TEST_F(FlashPartApply, PageMapByLowPageChoiceAndType) {
  std::array<uint16_t, 48> identity{};
  std::iota(identity.begin(), identity.end(), uint16_t{0});

  // The low-page choice is read from the flash record itself, not from the settings, so it has to
  // be set before the application.
  flash_.EnCodeBlockLowPage = 1;
  FlashPart part = Row();
  part.FlashType = 4;
  ApplyFlashPart(part, settings_, flash_, "");
  EXPECT_EQ((std::vector<uint16_t>(flash_.PageMap.begin(), flash_.PageMap.begin() + 8)),
            (std::vector<uint16_t>{0, 1, 2, 3, 6, 7, 10, 11}));
  // The expected values fit a simple rule: from entry 2 on, an even index i gives page 2i - 2 and
  // an odd one 2i - 3. Entry 6 is 10, and entry 47 is 94 - 3 = 91.
  EXPECT_EQ(flash_.PageMap[47], 91);

  part.FlashType = 11;
  ApplyFlashPart(part, settings_, flash_, "");
  EXPECT_EQ(flash_.PageMap[12], 14);
  EXPECT_EQ(flash_.PageMap[47], 83);

  // A type without low pages keeps the map it had.
  part.FlashType = 2;
  // The 83 expected next is left over from the type 11 application above, so the order of these
  // calls matters.
  ApplyFlashPart(part, settings_, flash_, "");
  EXPECT_EQ(flash_.PageMap[47], 83);

  flash_.EnCodeBlockLowPage = 0;
  // With the choice off, the type no longer matters. Type 2 comes first, while the map still holds
  // type 11's pages, which shows that the identity map is really written.
  for (uint8_t type : {2, 4, 11}) {
    part.FlashType = type;
    ApplyFlashPart(part, settings_, flash_, "");
    EXPECT_EQ(flash_.PageMap, identity) << int{type};
  }
}

// One row per rule: a change to the settings or the part, and what the record shows.
TEST_F(FlashPartApply, FlagsAndThresholds) {
  struct Case {
    const char* name;
    std::function<void(SettingBlockRecord&, FlashPart&)> change;
    std::function<void(const FlashParamRecord&)> check;
  };
  const Case cases[] = {
      {"RemapEnable 5 gives flag 1", [](auto& s, auto&) { s.RemapEnable = 5; },
       [](const auto& f) { EXPECT_EQ(f.ConfigFlags[0], 1); }},
      {"flags 1 and 2 as set",
       [](auto& s, auto&) {
         // Only the first flag is reduced to 0 or 1, as the 5 in the case above shows; the 3 given
         // here passes through unchanged.
         s.RemapEnable = 0;
         s.WriteProtectAbort = 3;
         s.KeepSATASpeed = 1;
       },
       [](const auto& f) {
         EXPECT_EQ(f.ConfigFlags, (std::array<uint8_t, 3>{0, 3, 1}));
       }},
      {"double blocks need EnExtendBlock",
       [](auto& s, auto& p) {
         s.EnExtendBlock = 0;
         p.DoubleBlocks = 4096;
       },
       [](const auto& f) { EXPECT_EQ(f.DoubleBlocks, 0); }},
      {"double blocks with EnExtendBlock",
       [](auto& s, auto& p) {
         s.EnExtendBlock = 1;
         p.DoubleBlocks = 4096;
       },
       [](const auto& f) { EXPECT_EQ(f.DoubleBlocks, 4096); }},
      {"HDG08 of family 1 copies from 15",
       [](auto& s, auto& p) {
         s.Bch24EccErrorCopyThreshold = 40;
         p.PartNo = "H2HDG08XYZ";
         // 0x1852 is the usual row's 0x0852 with 0x1000 added, which makes it family 1. The 15
         // needs both this family and the name within the part number; otherwise the setting of 40
         // stays.
         p.InfoWord = 0x1852;
       },
       [](const auto& f) { EXPECT_EQ(f.EccErrorCopyThreshold[1], 15); }},
      {"PFG08 of family 1 copies from 15",
       [](auto& s, auto& p) {
         s.Bch24EccErrorCopyThreshold = 40;
         p.PartNo = "XXPFG08";
         p.InfoWord = 0x1852;
       },
       [](const auto& f) { EXPECT_EQ(f.EccErrorCopyThreshold[1], 15); }},
      {"HDG08 of family 0 keeps the setting",
       [](auto& s, auto& p) {
         s.Bch24EccErrorCopyThreshold = 40;
         p.PartNo = "H2HDG08XYZ";
       },
       [](const auto& f) { EXPECT_EQ(f.EccErrorCopyThreshold[1], 40); }},
      {"short part number",
       [](auto& s, auto& p) {
         s.Bch24EccErrorCopyThreshold = 40;
         // Too short to contain either name, so the setting stays although the family matches.
         p.PartNo = "HD";
         p.InfoWord = 0x1852;
       },
       [](const auto& f) { EXPECT_EQ(f.EccErrorCopyThreshold[1], 40); }},
      {"setting flags",
       [](auto& s, auto&) {
         s.EnTrimCmd = 1;
         s.OneDram = 1;
         s.EnCheckPairPage = 1;
         s.EnLaterSkipEccOver = 1;
         // The one later-skip setting left off; the three that are on account for the three bits
         // of 0x19.
         s.EnLaterSkipProgFail = 0;
         s.EnLaterSkipEraseFail = 1;
         s.EnLaterSkipEccFail = 1;
       },
       [](const auto& f) {
         EXPECT_EQ(f.TrimFlag, 1);
         EXPECT_EQ(f.FeatureFlags, 0x21);
         EXPECT_EQ(f.LaterSkipFlags, 0x19);
       }},
      {"cell type 3: feature bit 1 and slow set B",
       [](auto& s, auto& p) {
         // Both settings are cleared because they add bits of their own to FeatureFlags. What
         // remains is 0x02 for cell type 3 plus 0x04 for page mode, giving 0x06.
         s.OneDram = 0;
         s.EnCheckPairPage = 0;
         p.CellType = 3;
         p.PageMode = 0x101;  // low byte only
       },
       [](const auto& f) {
         EXPECT_EQ(f.PageMode, 1);
         EXPECT_EQ(f.FeatureFlags, 0x06);
         EXPECT_EQ(f.TimingSetB, (std::array<uint8_t, 7>{0, 0, 0x22, 0x04, 0xFF, 0xFF, 0x1F}));
       }},
      {"cell type 2: normal set B", [](auto&, auto& p) { p.CellType = 2; },
       [](const auto& f) { EXPECT_EQ(f.TimingSetB[0], 0x10); }},
      {"option bytes", [](auto&, auto& p) { p.Option = 0x01005A; },
       [](const auto& f) {
         EXPECT_EQ(f.PartConfigByte, 0x5A);
         EXPECT_EQ(f.HalfPagesPerBlock, 1);
         EXPECT_EQ(f.PagesPerBlock, 128);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes a copy of the settings and fills a new flash record, so no case sees the
    // effects of another.
    SettingBlockRecord settings = settings_;
    FlashPart part = Row();
    c.change(settings, part);
    FlashParamRecord flash;
    EXPECT_TRUE(ApplyFlashPart(part, settings, flash, ""));
    c.check(flash);
  }
}

// A plane-mapped part of 256 pages and 4,096 blocks on 1 die has the size code 0x0A; its half
// code halves the pages for flash types 4, 5 and 6, whatever the cell type.
TEST_F(FlashPartApply, HalfSizeCodeFollowsTheFlashType) {
  struct Case {
    uint8_t flashType;
    uint8_t cellType;
    uint8_t sizeCodeHalf;
  };
  // Cell types vary along with the flash types to show that they have no influence: types 7 and 3
  // keep the full code 0x0A whatever the cell type.
  const Case cases[] = {{4, 1, 0x09}, {5, 0, 0x09}, {6, 2, 0x09}, {7, 4, 0x0A}, {3, 5, 0x0A}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flash type " << int{c.flashType});
    FlashPart part = Row();
    // The usual row's word with the plane-mapping bit 0x2000 added.
    part.InfoWord = 0x2852;
    part.FlashType = c.flashType;
    part.CellType = c.cellType;
    FlashParamRecord flash;
    ASSERT_TRUE(ApplyFlashPart(part, settings_, flash, ""));
    EXPECT_EQ(flash.SizeCode, 0x0A);
    EXPECT_EQ(flash.SizeCodeHalf, c.sizeCodeHalf);
  }
}

TEST_F(FlashPartApply, ApplicationOverwritesWhatAReadbackLeft) {
  // Fields are first given values the application must replace; in a new record, a write that
  // never happened could go unnoticed.
  flash_.LdbkVersionFlags = {1, 1};
  SetFixedFieldText(flash_.LdbkBlocksSignature, "LDBK BLOCKS V50");
  flash_.PageModeHigh = 7;
  flash_.TrimFlag = 0xFF;
  flash_.LaterSkipFlags = 0xFF;
  settings_.EnTrimCmd = 0;
  ApplyFlashPart(Row(), settings_, flash_, "");
  EXPECT_EQ(FixedFieldText(flash_.LdbkBlocksSignature), "LDBK BLOCKS V51");
  EXPECT_EQ(flash_.LdbkVersionFlags, (std::array<uint8_t, 2>{0, 0}));
  EXPECT_EQ(flash_.PageModeHigh, 1);
  EXPECT_EQ(flash_.TrimFlag, 0);
  // 0xE2 picks the bits that the later-skip settings do not use; the others depend on the sample
  // settings.
  EXPECT_EQ(flash_.LaterSkipFlags & 0xE2, 0);
}

TEST_F(FlashPartApply, UnusableGeometryIsReported) {
  struct Case {
    const char* name;
    uint32_t infoWord;
    uint8_t channels;
  };
  // The first two words each hold a code without a meaning: 3 in bits 9-10 and 5 in bits 0-2. The
  // last has a good word but zero channels.
  const Case cases[] = {
      {"die code 3", 0x0652, 4},
      {"sectors code 5", 0x0855, 4},
      {"no channels", 0x0852, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the message from an earlier case would satisfy the check for this one.
    platform_.debug.Clear();
    FlashPart part = Row();
    part.InfoWord = c.infoWord;
    settings_.Channel = c.channels;
    FlashParamRecord flash;
    EXPECT_FALSE(ApplyFlashPart(part, settings_, flash, ""));
    EXPECT_EQ(flash.CapacityGB, 0);
    EXPECT_TRUE(platform_.debug.Contains("NDR64G2A has an unusable geometry"));
    BlockBudget budget;
    // The record left by a failed application is refused by the block budget as well.
    EXPECT_FALSE(CalcBlockBudget(flash, budget));
  }
  platform_.debug.Clear();
  // The last case left the channel count at 0. With it restored, the same row applies and nothing
  // is written to the debug output.
  settings_.Channel = 4;
  EXPECT_TRUE(ApplyFlashPart(Row(), settings_, flash_, ""));
  EXPECT_TRUE(platform_.debug.Lines().empty());
}

}  // namespace
}  // namespace kx
