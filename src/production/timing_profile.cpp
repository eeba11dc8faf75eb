/*
 * Fills the timing members of a flash parameter record from three numbered sections of an INI
 * text. The text is loaded and its raw content checked against the three chosen section names.
 * Then, for each section, a list pairing key names with addresses inside the record is built and
 * handed to ReadSection, which stores what it looks up. The profile numbers in the record choose
 * the sections, so they must be set before the load. With a path given, a failed load or check
 * does not end the function early: the lookups still run, so old timing values are not kept.
 */
#include "production/timing_profile.h"

#include <cstdio>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "kxlib/debug_print.h"
#include "production/ini_text.h"

namespace kx {

namespace {

// The pointer's type decides how wide the store is. It points into the caller's record, so a list
// of keys must not outlive that record.
struct TimingKey {
  std::string key;
  std::variant<uint8_t*, uint32_t*> place;
};

// Pads the number to at least three digits: 7 ends the name in "_007", while 1000 keeps its four
// digits. The longest kind used here has 36 characters, so the name fits the buffer even with a
// ten-digit number.
std::string SectionName(const char* kind, unsigned number) {
  char name[64];
  std::snprintf(name, sizeof name, "%s_%3.3u", kind, number);
  return name;
}

// Makes one key per element with an unpadded index from 0, such as "SetFeature[0]", so the array's
// size in the record sets how many keys are read.
void AddArray(std::vector<TimingKey>& keys, const char* name, std::span<uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i)
    keys.push_back({std::string(name) + "[" + std::to_string(i) + "]", &bytes[i]});
}

// Reads every key of the section into its place: hexadecimal ("0x") or decimal values.
void ReadSection(const IniText& text, const std::string& section, bool hex,
                 const std::vector<TimingKey>& keys) {
  for (const auto& k : keys) {
    const uint32_t value = hex ? text.GetIniHex(section, k.key, 0)
                               : static_cast<uint32_t>(text.GetIniInt(section, k.key, 0));
    // get_if gives the address of the stored pointer, hence the double dereference. A value of
    // 0x1A5 leaves 0xA5 in a byte member.
    if (auto* byte = std::get_if<uint8_t*>(&k.place))
      **byte = static_cast<uint8_t>(value);
    else
      *std::get<uint32_t*>(k.place) = value;
  }
}

}  // namespace

TimingProfileLoad LoadTimingProfile(const std::string& path, FlashParamRecord& f) {
  TimingProfileLoad result;
  if (path.empty()) {
    // The status starts as Missing, so it is set to Read here to make the result true when no
    // profile is wanted.
    result.file = platform::FileReadStatus::Read;
    return result;
  }
  IniText text;
  std::string content;
  result.file = LoadIniText(path, text, &content);
  if (result.file == platform::FileReadStatus::Read) {
    // These strings own the characters the views in `sections` refer to, so they must live until
    // the check is done.
    const std::string names[] = {
        SectionName("SETFEATURE_SETTING_BEFORE_SETFEATURE", f.SetFeatureSettingProfile),
        SectionName("IOPAD_SETTING_AFTER_SETFEATURE", f.IoPadSettingProfile),
        SectionName("TIMING_SETTING_AFTER_SETFEATURE", f.TimingSettingProfile)};
    const std::string_view sections[] = {names[0], names[1], names[2]};
    // The check must come before the lookups, because it decides whether they see the loaded text
    // or an empty one.
    if (std::string problem = IniContentProblem(content, sections); !problem.empty()) {
      result.problem = path + ": " + problem;
      DebugPrint("LoadTimingProfile: %s\r\n", result.problem.c_str());
      // No timing profile at all reads as none; one cut mid-line as far as it goes.
      if (!problem.starts_with("the file ends")) text = IniText();
    }
  }

  std::vector<TimingKey> set_feature;
  AddArray(set_feature, "SetFeature", f.SetFeature);
  ReadSection(text, SectionName("SETFEATURE_SETTING_BEFORE_SETFEATURE", f.SetFeatureSettingProfile),
              true, set_feature);

  const std::vector<TimingKey> io_pad = {
      {"IOMode", &f.IOMode}, {"CML", &f.CML}, {"LV18", &f.LV18},   {"FS0", &f.FS0},
      {"FS1", &f.FS1},       {"FS2", &f.FS2}, {"ODTA2", &f.ODTA2}, {"ODTA6", &f.ODTA6}};
  ReadSection(text, SectionName("IOPAD_SETTING_AFTER_SETFEATURE", f.IoPadSettingProfile), false,
              io_pad);

  // Arrays and single registers share one list because they come from the same hexadecimal
  // section. Lookup is by name, so the order of the list does not matter.
  std::vector<TimingKey> timing;
  AddArray(timing, "abTMC", f.abTMC);
  const std::vector<TimingKey> registers = {
      {"bSFTRD_TMC", &f.bSFTRD_TMC},
      {"bNAND_TIMEOUT", &f.bNAND_TIMEOUT},
      {"bTMC_EXT_TWH_HIGH", &f.bTMC_EXT_TWH_HIGH},
      {"bTMC_EXT_TWP_HIGH", &f.bTMC_EXT_TWP_HIGH},
      {"bTMC_EXT_TREH_HIGH", &f.bTMC_EXT_TREH_HIGH},
      {"bTMC_EXT_TRP_HIGH", &f.bTMC_EXT_TRP_HIGH},
      {"bTMC_EXT_TCALS_HIGH", &f.bTMC_EXT_TCALS_HIGH},
      {"bTMC_EXT_TCALH_HIGH", &f.bTMC_EXT_TCALH_HIGH},
      {"bTMC_EXT_TCW_HIGH", &f.bTMC_EXT_TCW_HIGH},
      {"bTMC_EXT_RD_TIME_HIGH", &f.bTMC_EXT_RD_TIME_HIGH},
      {"bTMC_EXT_TCLR_HIGH", &f.bTMC_EXT_TCLR_HIGH},
      {"bTMC_EXT_TWB_HIGH", &f.bTMC_EXT_TWB_HIGH},
      {"bTMC_EXT_TRHW_HIGH", &f.bTMC_EXT_TRHW_HIGH},
      {"bTMC_EXT_TWHR_HIGH", &f.bTMC_EXT_TWHR_HIGH},
      {"bTMC_EXT_TADL_HIGH", &f.bTMC_EXT_TADL_HIGH},
      {"bTMC_EXT_TDBSY_HIGH", &f.bTMC_EXT_TDBSY_HIGH},
      {"bTMC_EXT_TWPV_HIGH", &f.bTMC_EXT_TWPV_HIGH},
      {"bTMC_EXT_TWHV_HIGH", &f.bTMC_EXT_TWHV_HIGH},
      {"bTMC_EXT_TCWAW_HIGH", &f.bTMC_EXT_TCWAW_HIGH},
      {"bFRC_DQS", &f.bFRC_DQS},
  };
  timing.insert(timing.end(), registers.begin(), registers.end());
  AddArray(timing, "abDDR_TMC", f.abDDR_TMC);
  const std::vector<TimingKey> tail = {
      {"bTCDPSH_HIGH_BYTE", &f.bTCDPSH_HIGH_BYTE},
      {"bTDQSRE_HIGH_BYTE", &f.bTDQSRE_HIGH_BYTE},
      {"bTPRE_HIGH_BYTE", &f.bTPRE_HIGH_BYTE},
      {"bTRPST_HIGH_BYTE", &f.bTRPST_HIGH_BYTE},
      {"bTWPST_HIGH_BYTE", &f.bTWPST_HIGH_BYTE},
      {"bTCLHZ_HIGH_BYTE", &f.bTCLHZ_HIGH_BYTE},
      {"bTCAD_HIGH_BYTE", &f.bTCAD_HIGH_BYTE},
      {"bTCR_TRPSTH", &f.bTCR_TRPSTH},
      {"bONFI3_TRPSTH_PAUSE_T", &f.bONFI3_TRPSTH_PAUSE_T},
      {"bONFI3_PAUSE_T1_T2", &f.bONFI3_PAUSE_T1_T2},
      {"bONFI3_PAUSE_T3_T4", &f.bONFI3_PAUSE_T3_T4},
      {"bONFI3_RDECC_CHK_TCSD", &f.bONFI3_RDECC_CHK_TCSD},
      {"dwDQSI_DLY", &f.dwDQSI_DLY},
      {"dwDQSO_DLY", &f.dwDQSO_DLY},
  };
  timing.insert(timing.end(), tail.begin(), tail.end());
  ReadSection(text, SectionName("TIMING_SETTING_AFTER_SETFEATURE", f.TimingSettingProfile), true,
              timing);
  // The problem stays in the result even when values were taken from a cut file, so a false result
  // does not mean that the members are all 0.
  return result;
}

}  // namespace kx
