/*
 * Loads timing profiles from an INI file into a flash parameter record and checks which values
 * arrive, how they are read and what the load reports. A test writes the file through the fixture,
 * sets the section numbers in the record and then loads; the same record both chooses the sections
 * and receives the values, so the numbers must be set first. Loading again overwrites the earlier
 * values, with zero where a key is missing. The result reports the file status and a problem text
 * separately, and values can arrive even when there is a problem.
 */
#include "production/timing_profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/testing/test_platform.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace kx {
namespace {

using F = FlashParamRecord;

class TimingProfile : public ::testing::Test {
 protected:
  platform::TestPlatform platform_;
  testing::TempDir dir_{"tmc"};
  // Members are initialised in declaration order, so dir_ must stay above path_, which is built
  // from it.
  std::string path_ = dir_.File("TMC.ini");
  F flash_;
  // Writes to the file path_ names, so a later call replaces the profile that the next load reads.
  void Put(const std::string& text) { dir_.Write("TMC.ini", text); }
};

// Every key of the three sections reaches its member: each key gets a value of its own.
TEST_F(TimingProfile, EveryKeyReachesItsMember) {
  // The getter widens every member to 32 bits, so byte members, array elements and the two delay
  // words can be compared in one loop.
  struct Key {
    const char* name;
    std::function<uint32_t(const F&)> get;
  };
  auto b = [](uint8_t F::*m) { return [m](const F& f) -> uint32_t { return f.*m; }; };
  // The generic member pointer accepts arrays of different lengths; the index is fixed when the
  // getter is made.
  auto at = [](auto F::*m, size_t i) {
    return [m, i](const F& f) -> uint32_t { return (f.*m)[i]; };
  };
  const std::vector<Key> set_feature = {{"SetFeature[0]", at(&F::SetFeature, 0)},
                                        {"SetFeature[1]", at(&F::SetFeature, 1)},
                                        {"SetFeature[2]", at(&F::SetFeature, 2)},
                                        {"SetFeature[3]", at(&F::SetFeature, 3)}};
  const std::vector<Key> io_pad = {{"IOMode", b(&F::IOMode)}, {"CML", b(&F::CML)},
                                   {"LV18", b(&F::LV18)},     {"FS0", b(&F::FS0)},
                                   {"FS1", b(&F::FS1)},       {"FS2", b(&F::FS2)},
                                   {"ODTA2", b(&F::ODTA2)},   {"ODTA6", b(&F::ODTA6)}};
  const std::vector<Key> timing = {
      {"abTMC[0]", at(&F::abTMC, 0)},
      {"abTMC[1]", at(&F::abTMC, 1)},
      {"abTMC[2]", at(&F::abTMC, 2)},
      {"abTMC[3]", at(&F::abTMC, 3)},
      {"abTMC[4]", at(&F::abTMC, 4)},
      {"abTMC[5]", at(&F::abTMC, 5)},
      {"abTMC[6]", at(&F::abTMC, 6)},
      {"bSFTRD_TMC", b(&F::bSFTRD_TMC)},
      {"bNAND_TIMEOUT", b(&F::bNAND_TIMEOUT)},
      {"bTMC_EXT_TWH_HIGH", b(&F::bTMC_EXT_TWH_HIGH)},
      {"bTMC_EXT_TWP_HIGH", b(&F::bTMC_EXT_TWP_HIGH)},
      {"bTMC_EXT_TREH_HIGH", b(&F::bTMC_EXT_TREH_HIGH)},
      {"bTMC_EXT_TRP_HIGH", b(&F::bTMC_EXT_TRP_HIGH)},
      {"bTMC_EXT_TCALS_HIGH", b(&F::bTMC_EXT_TCALS_HIGH)},
      {"bTMC_EXT_TCALH_HIGH", b(&F::bTMC_EXT_TCALH_HIGH)},
      {"bTMC_EXT_TCW_HIGH", b(&F::bTMC_EXT_TCW_HIGH)},
      {"bTMC_EXT_RD_TIME_HIGH", b(&F::bTMC_EXT_RD_TIME_HIGH)},
      {"bTMC_EXT_TCLR_HIGH", b(&F::bTMC_EXT_TCLR_HIGH)},
      {"bTMC_EXT_TWB_HIGH", b(&F::bTMC_EXT_TWB_HIGH)},
      {"bTMC_EXT_TRHW_HIGH", b(&F::bTMC_EXT_TRHW_HIGH)},
      {"bTMC_EXT_TWHR_HIGH", b(&F::bTMC_EXT_TWHR_HIGH)},
      {"bTMC_EXT_TADL_HIGH", b(&F::bTMC_EXT_TADL_HIGH)},
      {"bTMC_EXT_TDBSY_HIGH", b(&F::bTMC_EXT_TDBSY_HIGH)},
      {"bTMC_EXT_TWPV_HIGH", b(&F::bTMC_EXT_TWPV_HIGH)},
      {"bTMC_EXT_TWHV_HIGH", b(&F::bTMC_EXT_TWHV_HIGH)},
      {"bTMC_EXT_TCWAW_HIGH", b(&F::bTMC_EXT_TCWAW_HIGH)},
      {"bFRC_DQS", b(&F::bFRC_DQS)},
      {"abDDR_TMC[0]", at(&F::abDDR_TMC, 0)},
      {"abDDR_TMC[1]", at(&F::abDDR_TMC, 1)},
      {"abDDR_TMC[2]", at(&F::abDDR_TMC, 2)},
      {"bTCDPSH_HIGH_BYTE", b(&F::bTCDPSH_HIGH_BYTE)},
      {"bTDQSRE_HIGH_BYTE", b(&F::bTDQSRE_HIGH_BYTE)},
      {"bTPRE_HIGH_BYTE", b(&F::bTPRE_HIGH_BYTE)},
      {"bTRPST_HIGH_BYTE", b(&F::bTRPST_HIGH_BYTE)},
      {"bTWPST_HIGH_BYTE", b(&F::bTWPST_HIGH_BYTE)},
      {"bTCLHZ_HIGH_BYTE", b(&F::bTCLHZ_HIGH_BYTE)},
      {"bTCAD_HIGH_BYTE", b(&F::bTCAD_HIGH_BYTE)},
      {"bTCR_TRPSTH", b(&F::bTCR_TRPSTH)},
      {"bONFI3_TRPSTH_PAUSE_T", b(&F::bONFI3_TRPSTH_PAUSE_T)},
      {"bONFI3_PAUSE_T1_T2", b(&F::bONFI3_PAUSE_T1_T2)},
      {"bONFI3_PAUSE_T3_T4", b(&F::bONFI3_PAUSE_T3_T4)},
      {"bONFI3_RDECC_CHK_TCSD", b(&F::bONFI3_RDECC_CHK_TCSD)},
      {"dwDQSI_DLY", [](const F& f) { return f.dwDQSI_DLY; }},
      {"dwDQSO_DLY", [](const F& f) { return f.dwDQSO_DLY; }},
  };
  std::string text;
  // The count runs on through all sections: 1 to 4, then 5 to 12, then 13 to 56. Written as
  // hexadecimal digits the last is 0x56 = 86, so each value fits a byte and no two keys share one.
  uint32_t n = 0;
  auto section = [&](const char* header, const std::vector<Key>& keys, bool hex) {
    text += std::string("[") + header + "]\n";
    for (const auto& k : keys) {
      ++n;
      text +=
          std::string(k.name) + "=" + (hex ? "0x" + std::to_string(n) : std::to_string(n)) + "\n";
    }
  };
  // Each kind of section gets a different number, so a load that mixed up the three profile
  // numbers would look for a section that is not there.
  section("SETFEATURE_SETTING_BEFORE_SETFEATURE_001", set_feature, true);
  section("IOPAD_SETTING_AFTER_SETFEATURE_002", io_pad, false);
  section("TIMING_SETTING_AFTER_SETFEATURE_003", timing, true);
  Put(text);
  flash_.SetFeatureSettingProfile = 1;
  flash_.IoPadSettingProfile = 2;
  flash_.TimingSettingProfile = 3;
  LoadTimingProfile(path_, flash_);

  // The check must walk the sections in the order they were written, since the expected values are
  // counted again, not stored.
  n = 0;
  for (const auto* keys : {&set_feature, &io_pad, &timing}) {
    // Only the IO pad section was written in decimal. In the others key 13 was written as "0x13",
    // so 19 is expected.
    const bool hex = keys != &io_pad;
    for (const auto& k : *keys) {
      ++n;
      SCOPED_TRACE(k.name);
      // "0x<n>" is read as hexadecimal digits.
      const uint32_t expected =
          hex ? static_cast<uint32_t>(std::stoul(std::to_string(n), nullptr, 16)) : n;
      EXPECT_EQ(k.get(flash_), expected);
    }
  }
}

TEST_F(TimingProfile, NumberedSectionsFormsAndWidths) {
  Put("[TIMING_SETTING_AFTER_SETFEATURE_007]\nabTMC[0]=0x12\nabTMC[1]=12\ndwDQSI_DLY=0x12345678\n"
      "[TIMING_SETTING_AFTER_SETFEATURE_123]\nabTMC[0]=0x34\n"
      "[SETFEATURE_SETTING_BEFORE_SETFEATURE_000]\nSetFeature[0]=0x1FF\nSetFeature[1]=0X1F\n"
      "[IOPAD_SETTING_AFTER_SETFEATURE_000]\nFS0=12abc\nFS1=0x5\nFS2=260\n");
  // Only the timing number is set. The other two keep their default and select the sections ending
  // in 000; the number is padded to three digits, so 7 finds 007.
  flash_.TimingSettingProfile = 7;
  LoadTimingProfile(path_, flash_);
  EXPECT_EQ(flash_.abTMC[0], 0x12);
  EXPECT_EQ(flash_.abTMC[1], 0);  // no "0x": 0
  EXPECT_EQ(flash_.dwDQSI_DLY, 0x12345678u);
  EXPECT_EQ(flash_.SetFeature[0], 0xFF);  // one byte of 0x1FF
  EXPECT_EQ(flash_.SetFeature[1], 0);     // upper-case X is no hexadecimal value
  // Decimal reading stops at the first character that is no digit: "12abc" gives 12, and "0x5"
  // gives the 0 before the x.
  EXPECT_EQ(flash_.FS0, 12);
  EXPECT_EQ(flash_.FS1, 0);
  // 260 does not fit a byte, so its low byte is kept: 260 - 256 = 4.
  EXPECT_EQ(flash_.FS2, 4);

  flash_.TimingSettingProfile = 123;
  LoadTimingProfile(path_, flash_);
  EXPECT_EQ(flash_.abTMC[0], 0x34);
  EXPECT_EQ(flash_.dwDQSI_DLY, 0u);  // missing in this section
}

TEST_F(TimingProfile, EmptyPathReadsNothingMissingFileReadsZero) {
  // The 9s tell the two cases apart: an empty path leaves the record untouched, while a missing
  // file sets the values to zero.
  flash_.abTMC[0] = 9;
  flash_.IOMode = 9;
  LoadTimingProfile("", flash_);
  EXPECT_EQ(flash_.abTMC[0], 9);
  EXPECT_EQ(flash_.IOMode, 9);
  LoadTimingProfile(dir_.File("missing.ini"), flash_);
  EXPECT_EQ(flash_.abTMC[0], 0);
  EXPECT_EQ(flash_.IOMode, 0);
}

// A file that is no timing profile is named with the reason, as the settings file is, and reads
// like a missing one; one cut mid-line is read as far as it goes.
TEST_F(TimingProfile, AFileThatIsNoTimingProfileIsNamedWithTheReason) {
  // The binary case builds its tail with an explicit length, because a plain literal would end at
  // the zero byte. Its offset is 37 bytes of header line plus 9 of "IOMode=5" with its line break,
  // 46 in all.
  const struct {
    const char* name;
    std::string content;
    std::string problem;  // empty: none
    uint8_t ioMode;       // what the load gave IOMode
  } cases[] = {
      {"the chosen sections", "[IOPAD_SETTING_AFTER_SETFEATURE_000]\nIOMode=5\n", "", 5},
      {"binary", "[IOPAD_SETTING_AFTER_SETFEATURE_000]\nIOMode=5\n" + std::string("\0\x7f", 2),
       "the file holds binary data (byte 0x00 at offset 46)", 0},
      {"none of the chosen sections", "[IOPAD_SETTING_AFTER_SETFEATURE_001]\nIOMode=5\n",
       "the file holds none of the sections [SETFEATURE_SETTING_BEFORE_SETFEATURE_000], "
       "[IOPAD_SETTING_AFTER_SETFEATURE_000], [TIMING_SETTING_AFTER_SETFEATURE_000]",
       0},
      {"empty", "", "the file is empty", 0},
      {"cut mid-line", "[IOPAD_SETTING_AFTER_SETFEATURE_000]\nIOMode=5\nCML=",
       "the file ends in the middle of line 3", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.content);
    // Set again for each case, so that neither the previous load nor an untouched member can pass
    // for a result.
    flash_.IOMode = 9;
    const TimingProfileLoad load = LoadTimingProfile(path_, flash_);
    // The status says only that the file could be read; it is Read even for empty or binary
    // content.
    EXPECT_EQ(load.file, platform::FileReadStatus::Read);
    // A false result does not mean that nothing was loaded: the file cut mid-line reports a
    // problem and still gives IOMode 5.
    EXPECT_EQ(static_cast<bool>(load), c.problem.empty());
    if (c.problem.empty())
      EXPECT_EQ(load.problem, "");
    else
      EXPECT_TRUE(load.problem.starts_with(path_ + ": " + c.problem)) << load.problem;
    EXPECT_EQ(flash_.IOMode, c.ioMode);
  }
}

TEST_F(TimingProfile, StationSampleFile) {
  // The profile numbers are still at their defaults, so the sections ending in 000 are read from
  // the station's own file. Changing these values there means changing them here.
  EXPECT_TRUE(LoadTimingProfile(std::string(KX_TOOLS) + "/station/TMC.ini", flash_));
  EXPECT_EQ(flash_.SetFeature[0], 0x01);
  EXPECT_EQ(flash_.IOMode, 1);
  EXPECT_EQ(flash_.abTMC[0], 0x22);
  // Only the timing section changes, which shows as abTMC[0] going from 0x22 to 0x11.
  flash_.TimingSettingProfile = 1;
  LoadTimingProfile(std::string(KX_TOOLS) + "/station/TMC.ini", flash_);
  EXPECT_EQ(flash_.abTMC[0], 0x11);
}

}  // namespace
}  // namespace kx
