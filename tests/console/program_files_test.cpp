/*
 * Checks how the console finds its program and firmware files, judges them and shows their names
 * and versions. The tests build small binary images with texts at fixed offsets and a closing
 * checksum, put them in the fixture's program folder and run the page handlers on them. The
 * results are read back from the shared records, the station, the form and the messages shown to
 * the operator. Tests that loop over cases reuse one fixture, so they reset files, messages and
 * some fields before each call.
 */
#include "console/program_files.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "console/test_items.h"
#include "pages_fixture.h"

namespace kx::console {
namespace {

// A file of `size` bytes with the given texts at their offsets; `whole`: the byte-sum check
// passes (0xA5 at size - 2 and every byte adding up to 0).
struct Field {
  // The text overwrites the bytes from this offset on, as many as it is long.
  size_t at;
  std::string text;
};
// The order matters: the fields go in first, then the marker, and the checksum last, because it
// covers the fields. A field has to end before the last two bytes, which are overwritten here, and
// size must be at least 2.
std::string ImageFile(size_t size, std::initializer_list<Field> fields, bool whole = true) {
  std::string content(size, '\0');
  for (const Field& f : fields) content.replace(f.at, f.text.size(), f.text);
  content[size - 2] = static_cast<char>(0xA5);
  // Every byte but the 0xA5 one counts.
  const unsigned sum = std::accumulate(content.begin(), content.end() - 2, 0u,
                                       [](unsigned s, char c) { return s + uint8_t(c); });
  // Makes the sum a multiple of 256. An image holding just 123456 sums to 309, and 309 % 256 is
  // 53, so the byte becomes 203. The outer modulo turns 256 into 0 when the sum is already a
  // multiple. Without whole the byte is one too high.
  content[size - 1] = static_cast<char>((256 - sum % 256) % 256 + (whole ? 0 : 1));
  return content;
}

// A program image with its version at offset 772. An empty version leaves zero bytes there, while
// the checksum still holds.
std::string ProgramFile(std::string version) {
  return ImageFile(1024, {{772, std::move(version)}});
}

using ProgramFiles = testing::PagesFixture;

// A missing program and one without a version are told apart: the first clears BinFilesOk, the
// second brings a corrupt-file message and leaves the flag at 1. Each program is checked on its
// own, so two problems give two messages, GDP.bin first.
TEST_F(ProgramFiles, CheckBinFilesTellsAMissingOrVersionlessProgram) {
  struct Case {
    const char* name;
    const char* gdp;       // nullptr: missing
    const char* sataTest;  // nullptr: missing
    std::vector<std::string> texts;
    uint8_t binFilesOk;
    std::string gdpVersion;
    std::string testVersion;
  };
  const std::string folder = pages_.ProgramFolder;
  const Case cases[] = {
      {"both present", "123456", "654321", {}, 1, "123456", "654321"},
      {"diagnostic program missing",
       nullptr,
       "654321",
       {"<WARNING> Can't find file : " + folder + "GDP.bin"},
       0,
       "",
       "654321"},
      {"both missing",
       nullptr,
       nullptr,
       {"<WARNING> Can't find file : " + folder + "GDP.bin",
        "<WARNING> Can't find file : " + folder + "satatest.bin"},
       0,
       "",
       ""},
      {"empty versions",
       "",
       "",
       {"The GDP.bin is a corrupt file, please check it.\n" + folder + "GDP.bin",
        "The satatest.bin is a corrupt file, please check it.\n" + folder + "satatest.bin"},
       1,
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so a file from the case before would otherwise hide a missing
    // one.
    std::filesystem::remove(dir_.File("GDP.bin"));
    std::filesystem::remove(dir_.File("satatest.bin"));
    if (c.gdp) dir_.Write("GDP.bin", ProgramFile(c.gdp));
    if (c.sataTest) dir_.Write("satatest.bin", ProgramFile(c.sataTest));
    ui_.shown.clear();
    // The flag starts at 1, so a 0 afterwards can come from nowhere but the call. The stale
    // version below must be replaced even when the file is missing.
    records_->BinFilesOk = 1;
    records_->APGlobal.GdpVersion = "stale";
    CheckBinFiles(pages_);
    EXPECT_EQ(ui_.Texts(), c.texts);
    EXPECT_EQ(records_->BinFilesOk, c.binFilesOk);
    EXPECT_EQ(records_->APGlobal.GdpVersion, c.gdpVersion);
    EXPECT_EQ(records_->APGlobal.SataTestVersion, c.testVersion);
    // The paths are set whether or not the files exist.
    EXPECT_EQ(station_->GdpProgramPath, folder + "GDP.bin");
    EXPECT_EQ(station_->TestProgramPath, folder + "satatest.bin");
  }
  // A file too short to hold a version is as corrupt as one with an empty version.
  dir_.Write("GDP.bin", "short");
  // With this program whole, the one expected message belongs to the short file.
  dir_.Write("satatest.bin", ProgramFile("654321"));
  ui_.shown.clear();
  CheckBinFiles(pages_);
  EXPECT_EQ(ui_.Texts(),
            std::vector<std::string>{"The GDP.bin is a corrupt file, please check it.\n" + folder +
                                     "GDP.bin"});
}

// The operator part appears when both the worker id and the key number are set; either one alone
// leaves the caption as it is without an operator. The application title depends on the interface
// word and carries no operator part.
TEST_F(ProgramFiles, CaptionNamesTheInterfaceAndTheOperator) {
  struct Case {
    const char* name;
    std::string word;
    std::string worker;
    std::string key;
    std::string caption;
  };
  const std::string sata = "Kestrix T72 SATA M.P. Tool A.2.03.044(RC5)";
  const Case cases[] = {
      {"no operator", "SATA", "", "", sata},
      {"worker id alone", "SATA", "W1", "", sata},
      {"key number alone", "SATA", "", "K1", sata},
      {"both", "SATA", "W1", "K1", sata + " WorkerID: W1 KeyNumber: K1"},
      {"a USB port", "USB", "", "", "Kestrix T72 USB M.P. Tool A.2.03.044(RC5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pages_.InterfaceWord = c.word;
    records_->APGlobal.WorkerID = c.worker;
    records_->APGlobal.KeyNumber = c.key;
    ShowCaptionString(pages_);
    EXPECT_EQ(form_.Caption, c.caption);
    EXPECT_EQ(form_.ApplicationTitle, CaptionTitle(c.word));
  }
}

// The USB name is the SATA name with its fifth character replaced by U: SYS_S.bin becomes
// SYS_U.bin and FDCCBAH#.bin becomes FDCCUAH#.bin. A name too short to have a fifth character
// comes back unchanged.
TEST(FirmwareNames, FlashCodeOverTheTemplateOrTheDefault) {
  FlashParamRecord flash;
  EXPECT_EQ(SataFirmwareName(flash, true), "SYS_S.bin");
  EXPECT_EQ(UsbFirmwareName("SYS_S.bin"), "SYS_U.bin");
  EXPECT_EQ(UsbFirmwareName("FDCCBAH#.bin"), "FDCCUAH#.bin");
  EXPECT_EQ(UsbFirmwareName("SYS"), "SYS");
}

// The program version is cut into 1, 2 and 3 characters, the SYS version into 1, 2, 3, 3, 2 and 5.
// That makes 16, so the seventeenth character, Q, is dropped. The dots stay when characters run
// out: ABCDEFG gives A.BC.DEF.G and two bare dots.
TEST(ProgramVersionText, DottedVersionsWithEmptyPiecesForMissingCharacters) {
  EXPECT_EQ(ProgramVersionText("GDP.bin", "123456", "ABCDEFGHIJKLMNOPQ"),
            "GDP.bin(1.23.456), SYS(A.BC.DEF.GHI.JK.LMNOP)");
  EXPECT_EQ(ProgramVersionText("GDP.bin", "12", "ABCDEFG"), "GDP.bin(1.2.), SYS(A.BC.DEF.G..)");
  EXPECT_EQ(ProgramVersionText("GDP.bin", "", ""), "GDP.bin(..), SYS(.....)");
}

// Starts with the program's path and version already known, because the version line names both,
// and with a serial number length of 8, which is below the minimum for USB.
class FirmwareChoice : public testing::PagesFixture {
 protected:
  FirmwareChoice() {
    station_->GdpProgramPath = pages_.ProgramFolder + "GDP.bin";
    records_->APGlobal.GdpVersion = "123456";
    form_.SNLengthSpin.text = "8";
  }
  // The sample settings name WBG: its firmware files are these.
  static constexpr const char* kSata = "FDCCBAH#.bin";
  static constexpr const char* kUsb = "FDCCUAH#.bin";

  // The image code is expected as 3412, the second byte first, just as the revision comes out with
  // each pair of characters swapped.
  static std::string SataFile(bool whole = true) {
    // Revision "1A2B3C4D" in ATA string order, version "3.01.002.003.04.5678x", image code 0x12
    // 0x34.
    return ImageFile(2048, {{126, "A1B2C3D4"}, {774, "301002003045678XY"}, {1308, "\x12\x34"}},
                     whole);
  }
  static std::string UsbFile(bool whole = true) {
    return ImageFile(2048, {{777, "777"}, {816, "TAG1"}}, whole);
  }
};

// Where both files are chosen and present, the USB file supplies the version number and the image
// code. Missing files are still named, without a revision in brackets, and bring no message here.
// Choosing USB raises the length from 8 to its minimum of 12, whether the file exists or not.
TEST_F(FirmwareChoice, NamesVersionsStatusAndGroupsOfTheChosenFiles) {
  struct Case {
    const char* name;
    bool sata, usb;
    bool sataFile, usbFile;
    std::string status;
    std::string version;
    std::string code;
    std::string spin;
    std::string label;
  };
  const Case cases[] = {
      {"SATA present", true, false, true, false, std::string(kSata) + " (1A2B3C4D)", "301", "3412",
       "8", "Serial Number (20) "},
      {"SATA and USB present", true, true, true, true,
       std::string(kSata) + " (1A2B3C4D) / " + kUsb + " (TAG1)", "777", "TAG1", "12",
       "Serial Number (12-20) "},
      {"USB alone", false, true, false, true, std::string(kUsb) + " (TAG1)", "777", "TAG1", "12",
       "Serial Number (12-20) "},
      {"both missing", true, true, false, false, std::string(kSata) + " / " + kUsb, "", "", "12",
       "Serial Number (12-20) "},
      {"neither chosen", false, false, true, true, "", "", "", "8", "Serial Number (20) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.File(kSata));
    std::filesystem::remove(dir_.File(kUsb));
    if (c.sataFile) dir_.Write(kSata, SataFile());
    if (c.usbFile) dir_.Write(kUsb, UsbFile());
    form_.SataBinChk.checked = c.sata;
    form_.UsbBinChk.checked = c.usb;
    // Put back for each case, since a USB case leaves 12 behind and the last case expects 8.
    form_.SNLengthSpin.text = "8";
    // ImageCodeText is not cleared here, so the empty code expected in the case with both files
    // missing shows that the handler drops the TAG1 of the case before.
    records_->APGlobal.FwVersionNumber.clear();
    ui_.shown.clear();
    BinFileChkClick(pages_);
    const APGlobalRecord& g = records_->APGlobal;
    EXPECT_EQ(ui_.Texts(), std::vector<std::string>{});
    EXPECT_EQ(form_.StatusBar1[1], c.status);
    EXPECT_EQ(g.FwVersionNumber, c.version);
    EXPECT_EQ(g.ImageCodeText, c.code);
    EXPECT_EQ(form_.SNLengthSpin.text, c.spin);
    EXPECT_EQ(form_.SNLengthSpin.minimum, c.usb ? 12 : 1);
    EXPECT_EQ(form_.SerialNumLabel.caption, c.label);
    EXPECT_EQ(form_.SATAGroupBox.visible, c.sata);
    EXPECT_EQ(form_.USBGroupBox.visible, c.usb);
    EXPECT_EQ(form_.Caption, "Kestrix T72 SATA M.P. Tool A.2.03.044(RC5)");
    if (c.sata) {
      EXPECT_EQ(g.SataBinName, kSata);
    }
    if (c.usb) {
      EXPECT_EQ(g.UsbBinName, kUsb);
    }
  }
  // The last case chose nothing: the versions of the earlier files are gone.
  EXPECT_EQ(records_->APGlobal.SysFwVersion, "");
}

// The record keeps all 17 version characters, the header info the first eight, and the version
// line the first 16, which is why the final Y is absent there.
TEST_F(FirmwareChoice, SataFileVersionsAndTheProgramVersionLine) {
  dir_.Write(kSata, SataFile());
  form_.SataBinChk.checked = true;
  BinFileChkClick(pages_);
  const APGlobalRecord& g = records_->APGlobal;
  EXPECT_EQ(g.SysFwVersion, "301002003045678XY");
  EXPECT_EQ(g.SysFwRevision, "1A2B3C4D");
  EXPECT_EQ(station_->BinHeaderInfo.SysFwVersion, "30100200");
  EXPECT_EQ(form_.StatusBar1[2], "GDP.bin(1.23.456), SYS(3.01.002.003.04.5678X)");
  // The chosen part was applied first: the name follows the settings' part.
  EXPECT_EQ(station_->SettingBlock.FlashName, "NDR64G2A");
}

// Both images have a checksum that is off by one, yet their names and revisions are still shown.
// With SpecialMode set, the same two files bring no message.
TEST_F(FirmwareChoice, ACorruptFileIsToldOutsideTheSpecialModeAndStaysChosen) {
  const std::string sataPath = pages_.ProgramFolder + kSata;
  const std::string usbPath = pages_.ProgramFolder + kUsb;
  dir_.Write(kSata, SataFile(false));
  dir_.Write(kUsb, UsbFile(false));
  form_.SataBinChk.checked = true;
  form_.UsbBinChk.checked = true;
  BinFileChkClick(pages_);
  EXPECT_EQ(ui_.Texts(),
            (std::vector<std::string>{"The " + sataPath + " is a corrupt file, please check it.",
                                      "The " + usbPath + " is a corrupt file, please check it."}));
  EXPECT_EQ(records_->APGlobal.SataBinName, kSata);
  EXPECT_EQ(form_.StatusBar1[1], std::string(kSata) + " (1A2B3C4D) / " + kUsb + " (TAG1)");

  ui_.shown.clear();
  records_->APGlobal.SpecialMode = 1;
  BinFileChkClick(pages_);
  EXPECT_TRUE(ui_.shown.empty());
}

// No firmware files are written here, so the status shows the bare names.
TEST_F(FirmwareChoice, DefaultFirmwareModeNamesBothFilesAlike) {
  records_->APGlobal.DefaultFwMode = 1;
  form_.SataBinChk.checked = true;
  form_.UsbBinChk.checked = true;
  BinFileChkClick(pages_);
  EXPECT_EQ(records_->APGlobal.SataBinName, "SYS_S.bin");
  EXPECT_EQ(records_->APGlobal.UsbBinName, "SYS_U.bin");
  EXPECT_EQ(form_.StatusBar1[1], "SYS_S.bin / SYS_U.bin");
}

// The handler of the test item list must also run the firmware choice. The Download entry is
// unchecked, yet with the SATA box checked the download item is expected to end up enabled.
TEST_F(FirmwareChoice, TheTestItemListRunsTheChoice) {
  form_.SataBinChk.checked = true;
  form_.FunCheckListBox.entries = {{"Preformat", true}, {"Download", false}};
  FunCheckListBoxClickCheck(pages_);
  EXPECT_EQ(form_.StatusBar1[1], kSata);
  EXPECT_EQ(station_->SettingBlock.TestItemEnable[kDownloadItem], 1u);
}

}  // namespace
}  // namespace kx::console
