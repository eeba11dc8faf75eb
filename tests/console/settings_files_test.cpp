// Settings load and save: the station's sample files come back byte for byte, every key of the
// settings file survives the controls, a failed start-up never writes the settings file, and the
// operator's Load INI / Save INI with their texts and prompts.
#include "console/settings_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include "console/form_rig.h"
#include "platform/testing/faulty_file_ops.h"
#include "production/settings_file.h"
#include "run/run_records.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace kx::console {
namespace {

using testing::FormRig;
using testing::TempDir;

// Reads a sample from the tools folder, not from a test's own copy, so it also serves as the
// expected text after a test has run.
std::string Sample(std::string_view name) {
  return TempDir::Read(std::string(KX_TOOLS) + "/station/" + std::string(name));
}

// A program folder with the sample station files and a plug-in counter file.
class SettingsRig : public FormRig {
 public:
  // Each rig gets its own folder with copies of the samples, and the paths set here point into it,
  // so the samples stay as they are. ProgramFolder ends in a slash because names are appended to
  // it directly. The counter file carries a limit, so StartUpLoad has no need to ask for one.
  SettingsRig() : dir("settings_files") {
    for (const char* name : {"KXMPTOOL.ini", "Flash.ini", "TMC.ini"}) dir.Write(name, Sample(name));
    paths.ProgramFolder = dir.Path().string() + "/";
    paths.LogDir = paths.ProgramFolder + "log/";
    paths.PlugInCountPath = dir.File("KXPlugInCount.log");
    paths.Station.pc_ini = dir.File("pc.ini");
    paths.Station.station_key = dir.File("station.key");
    dir.Write("KXPlugInCount.log", "[PlugInRecord]\nMaxPlugInCount=500\n");
  }
  // Builds the object on first use, so a test can change files, paths and form before anything
  // reads them. Later calls return the same object, which carries what StartUpLoad found on to
  // Close.
  SettingsFiles& Files() {
    if (!files) {
      files.emplace(Context(), ui, paths, ini, *station, *run);
    }
    return *files;
  }
  // Reads the file on disk, not the ini member, so it shows what was really saved.
  std::string Ini() const { return TempDir::Read(dir.File("KXMPTOOL.ini")); }

  TempDir dir;
  ScopedRunRecords run;
  ConsolePaths paths;
  IniText ini;
  // Declared last and so destroyed first, while the paths, the text and the run records it was
  // given still exist.
  std::optional<SettingsFiles> files;
};

// Loading and closing without an edit must not change a byte, even though Close writes the
// settings from the controls. The yield log did not exist before and is expected with both
// counters at 0.
TEST(SettingsFiles, SampleFilesComeBackByteForByte) {
  SettingsRig rig;
  ASSERT_TRUE(rig.Files().StartUpLoad());
  // The streamed text is evaluated only when the expectation fails, and then there is at least one
  // message to index.
  EXPECT_TRUE(rig.ui.shown.empty()) << rig.ui.shown[0].text;
  EXPECT_TRUE(rig.Files().ControlsHoldLoadedSettings());
  EXPECT_EQ(rig.form.INIFileEdit.text, "KXMPTOOL.ini");
  // A search that may match at position 0 alone is a test for the prefix; the checksum itself is
  // left open.
  EXPECT_EQ(rig.form.CRC32Label.caption.rfind("CRC32: ", 0), 0u);
  EXPECT_EQ(rig.form.VolumeLabeledEdit.text, "SSD Disk");
  EXPECT_EQ(rig.form.FlashCodeCmBx.index, 2);  // WBS
  EXPECT_EQ(rig.station->TimingProfilePath, rig.paths.ProgramFolder + "TMC.ini");
  rig.Files().Close();
  EXPECT_TRUE(rig.ui.shown.empty());
  for (const char* name : {"KXMPTOOL.ini", "Flash.ini", "TMC.ini"})
    EXPECT_EQ(TempDir::Read(rig.dir.File(name)), Sample(name)) << name;
  EXPECT_EQ(TempDir::Read(rig.paths.LogDir + "KXSSD.log"),
            "[TestRecord]\nTotalTestCount=0\nNumberOfPass=0\n");
  EXPECT_EQ(TempDir::Read(rig.paths.PlugInCountPath), "[PlugInRecord]\nMaxPlugInCount=500\n");
}

// The value a key gets for the walk below: not its default, and one the controls can hold.
std::string WalkValue(const ToolIniKeyInfo& key) {
  // Keys for which the general rule below does not serve. IdleFlushTime is one: its default is -1,
  // from which the rule would make -2. Parts.ini has to exist in the rig's folder when it is
  // loaded.
  static const std::map<std::string_view, std::string> special = {
      {"ExtFlashFile", "Parts.ini"},
      {"FlashUniName", "CX64"},
      {"Channel", "3"},
      {"Bank", "4"},
      {"DrvCurrent", "6"},
      {"SNLength", "16"},
      {"TimeOut", "30"},
      {"ProductModel", "ACME"},
      {"SerialNum", "KX_9"},
      {"IdleFlushTime", "300"},
  };
  if (const auto found = special.find(key.key); found != special.end()) return found->second;
  // Text values are a run of Q, at most five and at most width - 1 of them, so a width of 4 gives
  // QQQ and one of 40 gives QQQQQ.
  if (key.kind == ToolIniKeyInfo::Kind::Text)
    return std::string(std::min<size_t>(key.width - 1, 5), 'Q');
  // One less than the default, or 1 where the default is 0, so the value always differs from the
  // default: 30 becomes 29 and 1 becomes 0.
  return std::to_string(key.number_default == 0 ? 1 : key.number_default - 1);
}

// The word number is padded to three digits, so word 7 under a prefix P is P007. The prefix is
// copied into a string first because the format needs a terminated text, which a string_view does
// not promise.
std::string IdentifyKey(std::string_view prefix, int word) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%03d", std::string(prefix).c_str(), word);
  return name;
}

// The sample with every key of the table present at its default, so that a switch that makes
// the save write other keys finds them in the file.
IniText CompleteSample() {
  // Starts from the sample, so keys it already has keep their values and places; missing number
  // and text keys are added with their defaults.
  IniText text(Sample("KXMPTOOL.ini"));
  for (const ToolIniKeyInfo& key : ToolIniKeyList()) {
    switch (key.kind) {
      case ToolIniKeyInfo::Kind::Number:
        // A negative default (IdleFlushTime's -1) is what the missing key gives: the file holds
        // no sign, but the 16-bit value it stands for.
        if (text.GetIniString(key.section, key.key, "\x01") == "\x01")
          text.SetIniString(key.section, key.key,
                            std::to_string(key.number_default < 0 ? 65535 : key.number_default));
        break;
      case ToolIniKeyInfo::Kind::Text:
        // The default handed in is a character no real value is expected to hold, so getting it
        // back means the key is missing. A key that is present but empty is left alone.
        if (text.GetIniString(key.section, key.key, "\x01") == "\x01")
          text.SetIniString(key.section, key.key, key.text_default);
        break;
      // All 256 words are written without looking first, so values the sample may hold for them
      // are replaced by the default.
      case ToolIniKeyInfo::Kind::IdentifyWords:
        for (int w = 0; w < 256; ++w)
          text.SetIniString(key.section, IdentifyKey(key.key, w), key.text_default);
        break;
      // Left as the sample has it, and the walk over the keys skips this kind too.
      case ToolIniKeyInfo::Kind::Secret:
        break;
    }
  }
  return text;
}

// First the complete file must survive unchanged, which gives the walk a sound base. Then each key
// in turn is changed on that base and sent through load and close. A key that a control fails to
// take, or that the save drops, shows up as a difference in the text.
TEST(SettingsFiles, EveryKeyReachesTheControlsAndComesBack) {
  const IniText complete = CompleteSample();
  {
    SettingsRig rig;  // the complete file itself
    rig.dir.Write("KXMPTOOL.ini", complete.Text());
    ASSERT_TRUE(rig.Files().StartUpLoad());
    rig.Files().Close();
    EXPECT_EQ(rig.Ini(), complete.Text());
  }
  for (const ToolIniKeyInfo& key : ToolIniKeyList()) {
    // The encryption string is written protected whenever it is saved (settings_file's tests).
    if (key.kind == ToolIniKeyInfo::Kind::Secret || key.key == "EncryptionEnable") continue;
    IniText text = complete;
    if (key.kind == ToolIniKeyInfo::Kind::IdentifyWords) {
      // The words are changed together with their switch. Steps of 3 from 0 to 255 touch 86 words
      // and leave their neighbours at the default, so a word that slipped by one place would be
      // noticed.
      text.SetIniString("Setting", "EnCustomizeIdentify", "1");
      for (int w = 0; w < 256; w += 3)
        text.SetIniString(key.section, IdentifyKey(key.key, w), "Z1A2B");
    } else {
      text.SetIniString(key.section, key.key, WalkValue(key));
    }
    // The case that changes SNDecimal also gets a serial number made of digits alone, so that the
    // two settings fit each other.
    if (key.key == "SNDecimal") text.SetIniString("DeviceSetting", "SerialNum", "0123456789");
    SettingsRig rig;
    // A copy of the normal flash list under the name that WalkValue gives ExtFlashFile. It is
    // written for each key, though just that one case refers to it.
    rig.dir.Write("Parts.ini", Sample("Flash.ini"));
    rig.dir.Write("KXMPTOOL.ini", text.Text());
    ASSERT_TRUE(rig.Files().StartUpLoad()) << key.key;
    rig.Files().Close();
    // The whole file is compared, so a key that disturbs another key's line fails as well.
    EXPECT_EQ(rig.Ini(), text.Text()) << key.section << "/" << key.key;
    EXPECT_TRUE(rig.ui.shown.empty()) << key.key << ": " << rig.ui.Texts().front();
  }
}

// Each case breaks the flash list in another way, and each must end the load with exactly one
// message. Close then has to leave the settings file as it was, because the controls never took
// its values and saving them would overwrite it with something else.
TEST(SettingsFiles, FailedStartUpLeavesTheSettingsFileAlone) {
  struct Case {
    const char* name;
    const char* flash_file;     // ExtFlashFile's value
    const char* flash_content;  // null: no such file
    std::string message;        // "{folder}": the program folder
  };
  const Case cases[] = {
      {"empty name", "", nullptr, "Please make sure the flash file  exist!\n"},
      // Named where it was looked for.
      {"missing list", "Gone.ini", nullptr,
       "Please make sure the flash file {folder}Gone.ini exist!\n"},
      // Named with its path.
      {"no vendor", "Bad.ini", "[Vendor]\nName00=No\n",
       "Please make sure the flash file {folder}Bad.ini format correct!\n"},
      {"malformed part", "Bad.ini", "[Vendor]\nName00=V\n[V]\nName000=WBG -- 1\n",
       "Please make sure the flash file {folder}Bad.ini format correct!\n"},
  };
  for (const Case& c : cases) {
    SettingsRig rig;
    IniText text(Sample("KXMPTOOL.ini"));
    text.SetIniString("FlashSetting", "ExtFlashFile", c.flash_file);
    text.SetIniString("FlashSetting", "Channel", "2");
    rig.dir.Write("KXMPTOOL.ini", text.Text());
    if (c.flash_content != nullptr) rig.dir.Write(c.flash_file, c.flash_content);
    EXPECT_FALSE(rig.Files().StartUpLoad()) << c.name;
    std::string message = c.message;
    // 8 is the length of the placeholder. The case with the empty name has no placeholder, and its
    // message keeps two spaces where the name would stand.
    if (const size_t at = message.find("{folder}"); at != std::string::npos)
      message.replace(at, 8, rig.paths.ProgramFolder);
    EXPECT_EQ(rig.ui.Texts(), std::vector<std::string>{message}) << c.name;
    EXPECT_FALSE(rig.Files().ControlsHoldLoadedSettings());
    rig.Files().Close();
    EXPECT_EQ(rig.Ini(), text.Text()) << c.name;
    // The plug-in counters were read, so they are written; the yield counters were not.
    EXPECT_TRUE(std::filesystem::exists(rig.paths.PlugInCountPath));
    EXPECT_FALSE(std::filesystem::exists(rig.paths.LogDir + "KXSSD.log")) << c.name;
  }
}

// With neither file present, start-up still succeeds. The limit is asked for first and the missing
// settings file is told second, so the order of the two entries in shown matters. The cancelled
// prompt gives a limit of 1000.
TEST(SettingsFiles, CleanStationPromptsForThePlugInLimitAndCreatesTheFiles) {
  SettingsRig rig;
  std::filesystem::remove(rig.dir.File("KXMPTOOL.ini"));
  std::filesystem::remove(rig.paths.PlugInCountPath);
  rig.ui.Push(std::optional<std::string>());  // Cancel: the default text
  ASSERT_TRUE(rig.Files().StartUpLoad());
  ASSERT_EQ(rig.ui.shown.size(), 2u);
  EXPECT_EQ(rig.ui.shown[0].kind, "input");
  EXPECT_EQ(rig.ui.shown[0].caption, "Initiate Max value of PlugInCounter");
  EXPECT_EQ(rig.ui.shown[0].text, "PlugInCounter Value");
  // The station's text names the file; the defaults are said to apply.
  EXPECT_EQ(rig.ui.shown[1].text, "The " + rig.paths.ProgramFolder +
                                      "KXMPTOOL.ini file cann't be found, and the application "
                                      "will create the file!\nThe default settings apply.");
  EXPECT_EQ(rig.ui.shown[1].caption, "Error");
  // No settings file was read, so there is no checksum to show.
  EXPECT_EQ(rig.form.CRC32Label.caption, "");
  EXPECT_EQ(rig.run->APGlobal.MaxPlugInCount, 1000u);
  const std::string plug_in = TempDir::Read(rig.paths.PlugInCountPath);
  // The new counter file starts with the limit and then one line per port, numbered from 1. The
  // two checks below pin the end of the list at port 50.
  EXPECT_EQ(plug_in.rfind("[PlugInRecord]\nMaxPlugInCount=1000\nPortCount1=0\n", 0), 0u);
  EXPECT_NE(plug_in.find("PortCount50=0\n"), std::string::npos);
  EXPECT_EQ(plug_in.find("PortCount51"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(rig.dir.File("log")));
  rig.Files().Close();
  EXPECT_NE(rig.Ini().find("FlashUniName=WBG\n"), std::string::npos);
}

// An answer that cannot be used ends the start-up. The upper bound is the largest 32-bit value, so
// 4294967296 is the first number above it and must be refused rather than wrap round to 0. Text
// that is no number and a number out of range have different messages.
TEST(SettingsFiles, PlugInLimitMustBeADecimalNumber) {
  struct Case {
    const char* answer;
    bool loads;
    uint32_t limit;
    const char* message;
  };
  const Case cases[] = {
      {"250", true, 250, ""},
      {"abc", false, 0, "'abc' is not a valid integer value"},
      {"-5", false, 0, "'-5' is out of range (0 to 4294967295)"},
      {"4294967296", false, 0, "'4294967296' is out of range (0 to 4294967295)"},
  };
  for (const Case& c : cases) {
    SettingsRig rig;
    // Without this file start-up asks for the limit, which is how the answer pushed below gets
    // used.
    std::filesystem::remove(rig.paths.PlugInCountPath);
    rig.ui.Push(std::optional<std::string>(c.answer));
    EXPECT_EQ(rig.Files().StartUpLoad(), c.loads) << c.answer;
    if (c.loads) {
      EXPECT_EQ(rig.run->APGlobal.MaxPlugInCount, c.limit);
    } else {
      EXPECT_EQ(rig.ui.Texts().back(), c.message);
      // A refused answer leaves no counter file behind, and the Close below must not touch the
      // settings file either.
      EXPECT_FALSE(std::filesystem::exists(rig.paths.PlugInCountPath));
      rig.Files().Close();
      EXPECT_EQ(rig.Ini(), Sample("KXMPTOOL.ini"));
    }
  }
}

// The counters are an array from 0 while the file counts from 1, so PlugInCount[49] is PortCount50
// and a change to index 0 comes back as PortCount1. The file has one line more than the ports
// handled; PortCount51 must pass through the rewrite with its old value.
TEST(SettingsFiles, PlugInCountersOfTheWalkedPortsAreReadAndWritten) {
  SettingsRig rig;
  rig.run->HubPortCount = 60;  // more than the station has: 50 are handled
  std::string text = "[PlugInRecord]\nMaxPlugInCount=7\n";
  for (int k = 1; k <= 51; ++k)
    text += "PortCount" + std::to_string(k) + "=" + std::to_string(k) + "\n";
  rig.dir.Write("KXPlugInCount.log", text);
  ASSERT_TRUE(rig.Files().StartUpLoad());
  EXPECT_EQ(rig.run->APGlobal.MaxPlugInCount, 7u);
  EXPECT_EQ(rig.run->APGlobal.PlugInCount[49], 50u);
  rig.run->APGlobal.PlugInCount[0] = 99;
  rig.Files().Close();
  const std::string after = TempDir::Read(rig.paths.PlugInCountPath);
  EXPECT_NE(after.find("PortCount1=99\n"), std::string::npos);
  EXPECT_NE(after.find("PortCount51=51\n"), std::string::npos);
}

// MPVersion 1 locks the settings even if they were unlocked before, while 0 leaves the lock as it
// was, in either state. The log folder is expected below the program folder with a closing slash,
// and the load itself creates it.
TEST(SettingsFiles, LoadRelocksAndFindsTheLogFolder) {
  struct Case {
    const char* mp_version;
    bool unlocked_before;
    bool unlocked_after;
    const char* log_path;  // null: no key
    std::string log_dir;   // relative to the program folder, or absolute when starting with '/'
  };
  const Case cases[] = {
      {"1", true, false, nullptr, "log/"},
      {"0", true, true, "log", "log/"},
      {"0", false, false, "LOGS/", "LOGS/"},
  };
  for (const Case& c : cases) {
    SettingsRig rig;
    IniText text(Sample("KXMPTOOL.ini"));
    text.SetIniString("Setting", "MPVersion", c.mp_version);
    // The plain name log goes into the file as it is and must resolve to the folder below the
    // program folder. The other name is written as a full path, since the temporary folder is not
    // known when the table is built.
    if (c.log_path != nullptr)
      text.SetIniString(
          "Setting", "LogPath",
          std::string(c.log_path) == "log" ? "log" : rig.paths.ProgramFolder + c.log_path);
    rig.dir.Write("KXMPTOOL.ini", text.Text());
    rig.form.SettingsUnlocked = c.unlocked_before;
    ASSERT_TRUE(rig.Files().StartUpLoad());
    EXPECT_EQ(rig.form.SettingsUnlocked, c.unlocked_after) << c.mp_version;
    EXPECT_EQ(rig.paths.LogDir, rig.paths.ProgramFolder + c.log_dir);
    EXPECT_TRUE(std::filesystem::is_directory(rig.paths.LogDir));
  }
}

// The parents of the folder do not exist either. The message names the path without its closing
// slash, and after the failed load Close must leave the settings file alone.
TEST(SettingsFiles, LogFolderThatCannotBeMadeEndsTheLoad) {
  SettingsRig rig;
  IniText text(Sample("KXMPTOOL.ini"));
  text.SetIniString("Setting", "LogPath", rig.paths.ProgramFolder + "no/such/folder/");
  rig.dir.Write("KXMPTOOL.ini", text.Text());
  EXPECT_FALSE(rig.Files().StartUpLoad());
  // The station's text, and the folder on a line of its own.
  EXPECT_EQ(rig.ui.Texts(), std::vector<std::string>{"Cannot create log directory.\n" +
                                                     rig.paths.ProgramFolder + "no/such/folder"});
  rig.Files().Close();
  EXPECT_EQ(rig.Ini(), text.Text());
}

// The display puts passes before the total, so 10 of 12 reads 10 / 12. The count is then raised in
// the settings, not in the edit field, and Close must write it from there.
TEST(SettingsFiles, YieldCountersAreReadAndShown) {
  SettingsRig rig;
  std::filesystem::create_directory(rig.dir.File("log"));
  rig.dir.Write("log/KXSSD.log", "[TestRecord]\nTotalTestCount=12\nNumberOfPass=10\n");
  ASSERT_TRUE(rig.Files().StartUpLoad());
  EXPECT_EQ(rig.form.YieldEdit.text, "10 / 12");
  rig.Settings().TotalTestCount = 13;
  rig.Files().Close();
  EXPECT_EQ(TempDir::Read(rig.paths.LogDir + "KXSSD.log"),
            "[TestRecord]\nTotalTestCount=13\nNumberOfPass=10\n");
}

// A new file takes effect only when its load succeeds: the controls, the current path and the
// flash callback all follow the loaded flag. The flash list is refused by its name, whatever the
// case of its letters.
TEST(SettingsFiles, LoadIniButton) {
  struct Case {
    const char* name;
    std::optional<std::string> chosen;  // relative to the program folder
    std::vector<std::string> texts;     // after the dialog's caption
    bool loaded;
  };
  const Case cases[] = {
      {"cancel", std::nullopt, {}, false},
      {"the flash list",
       "Flash.ini",
       {"The file is a setting file for flash, please choose a correct setting file for MP tool"},
       false},
      {"the flash list upper-cased",
       "FLASH.INI",
       {"The file is a setting file for flash, please choose a correct setting file for MP tool"},
       false},
      {"another settings file", "other.ini", {}, true},
  };
  for (const Case& c : cases) {
    SettingsRig rig;
    ASSERT_TRUE(rig.Files().StartUpLoad());
    IniText other(Sample("KXMPTOOL.ini"));
    other.SetIniString("DeviceSetting", "ModelNum", "Other Model");
    rig.dir.Write("other.ini", other.Text());
    // This case gets a file of its own under the upper-case name, which matters where file names
    // are case-sensitive. It is empty, so the refusal cannot come from its contents.
    if (std::string(c.name) == "the flash list upper-cased") rig.dir.Write("FLASH.INI", "");
    rig.ui.Push(c.chosen ? std::optional(rig.paths.ProgramFolder + *c.chosen) : std::nullopt);
    int flash_changes = 0;
    // Set after start-up, so the counter sees just the load started by the button. It must be
    // called once for a successful load and not at all otherwise.
    rig.Files().flash_info_change = [&] { ++flash_changes; };
    rig.Files().INILoadBtnClick();
    ASSERT_GE(rig.ui.shown.size(), 1u);
    EXPECT_EQ(rig.ui.shown[0].kind, "open");
    const std::vector<std::string> texts = rig.ui.Texts();
    // The first text belongs to the dialog itself, so the comparison starts at the second.
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end()), c.texts) << c.name;
    EXPECT_EQ(rig.form.OpenDialog1.initial_dir, rig.paths.ProgramFolder);
    EXPECT_EQ(rig.form.ModelNumEdit.text, c.loaded ? "Other Model" : "KXR30X SATA SSD") << c.name;
    EXPECT_EQ(rig.paths.IniPath,
              rig.paths.ProgramFolder + (c.loaded ? "other.ini" : "KXMPTOOL.ini"));
    EXPECT_EQ(flash_changes, c.loaded ? 1 : 0);
  }
}

// With the custom path switched on, the button goes straight to the named file and opens no
// dialog. A missing file is told and a second click, once the file exists, loads it.
TEST(SettingsFiles, LoadIniWithTheCustomPath) {
  SettingsRig rig;
  IniText text(Sample("KXMPTOOL.ini"));
  text.SetIniString("Setting", "SupportCustIniFilePath", "1");
  text.SetIniString("Setting", "CustIniFilePath", rig.paths.ProgramFolder + "custom.ini");
  rig.dir.Write("KXMPTOOL.ini", text.Text());
  ASSERT_TRUE(rig.Files().StartUpLoad());
  rig.Files().INILoadBtnClick();
  EXPECT_EQ(rig.ui.Texts(), std::vector<std::string>{"File " + rig.paths.ProgramFolder +
                                                     "custom.ini does not exist."});
  EXPECT_EQ(rig.ui.shown[0].icon, UiPort::Icon::Question);

  IniText custom(Sample("KXMPTOOL.ini"));  // custom-path mode off in the file itself
  custom.SetIniString("DeviceSetting", "FirmwareVer", "CUSTOM1");
  rig.dir.Write("custom.ini", custom.Text());
  // Turned off beforehand, so that finding it enabled afterwards proves the load did it.
  rig.form.INISaveBtn.enabled = false;
  rig.Files().INILoadBtnClick();
  // The count of 1 is the message from the first click; the second adds nothing.
  EXPECT_EQ(rig.ui.shown.size(), 1u) << "no dialog, no message";
  EXPECT_EQ(rig.form.FirmwareVerEdit.text, "CUSTOM1");
  // The loaded file has the mode off, yet the mode and the path set before must stay, or the next
  // click would open the dialog.
  EXPECT_EQ(rig.Settings().SupportCustIniFilePath, 1);
  EXPECT_EQ(rig.Settings().CustIniFilePath, rig.paths.ProgramFolder + "custom.ini");
  EXPECT_TRUE(rig.form.INISaveBtn.enabled);
}

TEST(SettingsFiles, SaveIniButton) {
  SettingsRig rig;
  ASSERT_TRUE(rig.Files().StartUpLoad());
  rig.form.ModelNumEdit.text = "Saved Model";

  rig.ui.Push(std::nullopt);  // cancel: the controls are taken, nothing is written
  rig.Files().INISaveBtnClick();
  EXPECT_EQ(rig.Settings().ModelNum, "Saved Model");
  EXPECT_EQ(rig.Ini(), Sample("KXMPTOOL.ini"));

  rig.ui.Push(std::optional<std::string>(rig.paths.ProgramFolder + "saved"));  // default extension
  rig.Files().INISaveBtnClick();
  EXPECT_EQ(rig.ui.shown.back().kind, "save");
  EXPECT_EQ(rig.paths.IniPath, rig.paths.ProgramFolder + "saved.ini");
  EXPECT_NE(TempDir::Read(rig.dir.File("saved.ini")).find("ModelNum=Saved Model\n"),
            std::string::npos);

  rig.form.Bch16RdErrThldEdit.text = "x1";  // refused: nothing is saved, the operator is told
  rig.form.ModelNumEdit.text = "Not Saved";
  rig.Files().INISaveBtnClick();
  EXPECT_EQ(rig.ui.Texts().back(), "'x1' is not a valid integer value");
  // The file still holds the text of the successful save, so the refused number kept the new model
  // name out as well.
  EXPECT_EQ(TempDir::Read(rig.dir.File("saved.ini")).find("Not Saved"), std::string::npos);
}

// When the current file is not the program's own settings file, Close has to write the same
// settings to both. The cfg folder is made first because saving does not create missing folders.
TEST(SettingsFiles, CloseWithAnotherFileCurrentWritesBoth) {
  SettingsRig rig;
  ASSERT_TRUE(rig.Files().StartUpLoad());
  rig.paths.IniPath = rig.paths.ProgramFolder + "cfg/a.ini";
  std::filesystem::create_directory(rig.dir.File("cfg"));
  rig.form.FirmwareVerEdit.text = "CLOSE1";
  rig.Files().Close();
  EXPECT_NE(TempDir::Read(rig.dir.File("cfg/a.ini")).find("FirmwareVer=CLOSE1\n"),
            std::string::npos);
  EXPECT_NE(rig.Ini().find("FirmwareVer=CLOSE1\n"), std::string::npos);
}

// A relative name is joined to the program folder and an absolute one is used as it stands.
// Nothing was edited, so the file written must equal the sample. A missing folder makes the save
// return false.
TEST(SettingsFiles, SaveIniFileTakesRelativePathsBelowTheProgramFolder) {
  SettingsRig rig;
  ASSERT_TRUE(rig.Files().StartUpLoad());
  std::filesystem::create_directory(rig.dir.File("cfg"));
  EXPECT_TRUE(rig.Files().SaveINIFile("cfg/b.ini"));
  EXPECT_EQ(TempDir::Read(rig.dir.File("cfg/b.ini")), Sample("KXMPTOOL.ini"));
  EXPECT_TRUE(rig.Files().SaveINIFile(rig.dir.File("abs.ini")));
  EXPECT_TRUE(std::filesystem::exists(rig.dir.File("abs.ini")));
  EXPECT_FALSE(rig.Files().SaveINIFile("missing/folder/c.ini"));
}

// A write that fails must not keep the ones after it from being tried, so all three messages are
// expected, in the order settings, yield counters, plug-in counters. The old contents remain
// because the rename that would replace them is the step that fails.
TEST(SettingsFiles, WritesThatFailAtCloseAreToldAndLeaveTheFiles) {
  SettingsRig rig;
  std::filesystem::create_directory(rig.dir.File("log"));
  rig.dir.Write("log/KXSSD.log", "[TestRecord]\nTotalTestCount=4\nNumberOfPass=3\n");
  ASSERT_TRUE(rig.Files().StartUpLoad());
  rig.form.FirmwareVerEdit.text = "LOST";
  rig.Settings().TotalTestCount = 5;
  {
    // The fault is confined to this block, so it covers Close and nothing that follows.
    platform::FaultyFileOps faulty;
    faulty.fail_rename = true;
    rig.Files().Close();
  }
  const std::string p = rig.paths.ProgramFolder;
  EXPECT_EQ(rig.ui.Texts(), (std::vector<std::string>{
                                "Cannot save the settings to " + p + "KXMPTOOL.ini.",
                                "Cannot write the yield counter file " + p + "log/KXSSD.log.",
                                "Cannot write the plug-in counter file " + p + "KXPlugInCount.log.",
                            }));
  EXPECT_EQ(rig.Ini(), Sample("KXMPTOOL.ini"));
  EXPECT_EQ(TempDir::Read(p + "log/KXSSD.log"), "[TestRecord]\nTotalTestCount=4\nNumberOfPass=3\n");
}

// The broken file differs in its model name too, so a control that took any of it before the flash
// list failed would show. After the failure Close writes neither the broken file nor the program's
// own settings file, although the controls still show the earlier values.
TEST(SettingsFiles, LoadIniThatFailsKeepsTheControlsAndSavesNothingAtClose) {
  SettingsRig rig;
  ASSERT_TRUE(rig.Files().StartUpLoad());
  IniText broken(Sample("KXMPTOOL.ini"));
  broken.SetIniString("FlashSetting", "ExtFlashFile", "Gone.ini");
  broken.SetIniString("DeviceSetting", "ModelNum", "Broken Model");
  rig.dir.Write("broken.ini", broken.Text());
  rig.ui.Push(std::optional<std::string>(rig.paths.ProgramFolder + "broken.ini"));
  rig.Files().INILoadBtnClick();
  EXPECT_EQ(rig.ui.Texts().back(),
            "Please make sure the flash file " + rig.paths.ProgramFolder + "Gone.ini exist!\n");
  EXPECT_EQ(rig.form.ModelNumEdit.text, "KXR30X SATA SSD") << "the controls show the previous file";
  EXPECT_FALSE(rig.Files().ControlsHoldLoadedSettings());
  rig.Files().Close();
  EXPECT_EQ(TempDir::Read(rig.dir.File("broken.ini")), broken.Text());
  EXPECT_EQ(rig.Ini(), Sample("KXMPTOOL.ini"));
}

// The lock state is read from SettingsUnlocked and applied to the pages and the save button.
// SpeedButton8 is set to the opposite of it beforehand and must come out unchanged.
TEST(SettingsFiles, ProgramAppliedSettingsLock) {
  for (const bool unlocked : {true, false}) {
    FormState form;
    FillFormChoices(form, kChannelChoiceTable, kBankChoiceTable, 0);
    form.SettingsUnlocked = unlocked;
    form.SpeedButton8.checked = !unlocked;
    ReapplySettingsLock(form);
    for (const PageState& page : form.PageControl1)
      EXPECT_EQ(page.enabled, unlocked) << page.caption;
    EXPECT_EQ(form.INISaveBtn.enabled, unlocked);
    EXPECT_EQ(form.SpeedButton8.checked, !unlocked);
  }
}

}  // namespace
}  // namespace kx::console
