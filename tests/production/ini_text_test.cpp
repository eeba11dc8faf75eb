/*
 * Exercises the INI text class through its getters, its setters and the functions that load and
 * save it. The lookup table sends each case through one dispatcher that picks the getter and
 * returns the result as a string, so one comparison serves numbers and text alike. The setter
 * table compares the whole text after an edit and then reads the value back. The file tests work
 * in a temporary folder and search the test platform's debug log for the reported failure.
 */
#include "production/ini_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/test_platform.h"
#include "support/temp_dir.h"

namespace kx {
namespace {

enum class Form { Int, Int64, Hex, String };

struct LookupCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  Form form;
  // Default for the numeric getters, narrowed to 32 bits for Int and Hex. String cases ignore it,
  // because Read passes the fixed text "dflt" instead.
  int64_t def;
  std::string expected;  // the result as decimal digits, or the string read
  // Limit handed to the string getter: a limit of n keeps n - 1 characters, so 10 turns
  // 123456789012 into 123456789. Left at npos, the value comes back whole.
  size_t size = std::string::npos;
};

// Numbers are compared in decimal whatever their form in the text, so a Hex case holding 0x1F
// expects "31".
std::string Read(const IniText& ini, const LookupCase& c) {
  switch (c.form) {
    case Form::Int:
      return std::to_string(ini.GetIniInt(c.section, c.key, static_cast<int32_t>(c.def)));
    case Form::Int64:
      return std::to_string(ini.GetIniInt64(c.section, c.key, c.def));
    case Form::Hex:
      return std::to_string(ini.GetIniHex(c.section, c.key, static_cast<uint32_t>(c.def)));
    case Form::String:
      return ini.GetIniString(c.section, c.key, "dflt", c.size);
  }
  // Reached only if form holds none of the listed values; it gives every path a return value.
  return {};
}

TEST(IniTextLookup, Cases) {
  // A key matches any line that begins with it and has an equals sign: asking for EnBarCode finds
  // EnBarCodeWWN=1 when that line comes first. The value starts right after the first equals sign,
  // so a blank or a minus sign there leaves no leading digits and reads 0. An empty value differs
  // by getter: Int gives the default, Hex gives 0 and String gives the empty string.
  const LookupCase cases[] = {
      {"plain int", "[Setting]\nConnectDevNum=4\n", "Setting", "ConnectDevNum", Form::Int, 7, "4"},
      {"sign reads 0", "[Setting]\nConnectDevNum=-4\n", "Setting", "ConnectDevNum", Form::Int, 7,
       "0"},
      {"blank reads 0", "[Setting]\nConnectDevNum= 4\n", "Setting", "ConnectDevNum", Form::Int, 7,
       "0"},
      {"hex as int reads 0", "[Setting]\nConnectDevNum=0x4\n", "Setting", "ConnectDevNum",
       Form::Int, 7, "0"},
      {"empty int is default", "[Setting]\nConnectDevNum=\n", "Setting", "ConnectDevNum", Form::Int,
       7, "7"},
      {"leading digits", "[S]\nK=12abc\n", "S", "K", Form::Int, 7, "12"},
      {"longer key first wins", "[Setting]\nEnBarCodeWWN=1\nEnBarCode=0\n", "Setting", "EnBarCode",
       Form::Int, 9, "1"},
      {"shorter key first", "[Setting]\nEnBarCode=0\nEnBarCodeWWN=1\n", "Setting", "EnBarCode",
       Form::Int, 9, "0"},
      {"longer key is not found by its own prefix", "[Setting]\nEnBarCode=0\n", "Setting",
       "EnBarCodeWWN", Form::Int, 9, "9"},
      {"blank before equals", "[Setting]\nEnBarCode = 1\n", "Setting", "EnBarCode", Form::Int, 9,
       "0"},
      {"blank before equals, string", "[Setting]\nEnBarCode = 1\n", "Setting", "EnBarCode",
       Form::String, 0, " 1"},
      {"key only in a later section", "[A]\nX=1\n[B]\nK=5\n", "A", "K", Form::Int, 7, "7"},
      {"second section of the name never read", "[S]\nA=1\n[T]\n[S]\nK=5\n", "S", "K", Form::Int, 7,
       "7"},
      {"empty line does not end the section", "[S]\n\nK=1\n", "S", "K", Form::Int, 7, "1"},
      {"section name case-sensitive", "[s]\nK=1\n", "S", "K", Form::Int, 7, "7"},
      {"key name case-sensitive", "[S]\nk=1\n", "S", "K", Form::Int, 7, "7"},
      {"header must be exact", "[S] \nK=1\n", "S", "K", Form::Int, 7, "7"},
      {"key line without equals skipped", "[S]\nKNote\nK=3\n", "S", "K", Form::Int, 7, "3"},
      {"CR LF line ends", "[S]\r\nK=4\r\n", "S", "K", Form::Int, 7, "4"},
      {"CR LF string has no CR", "[S]\r\nK=abc\r\n", "S", "K", Form::String, 0, "abc"},
      {"CR inside a line dropped", "[S]\r\nK=a\rb\n", "S", "K", Form::String, 0, "ab"},
      {"last line without LF holding equals", "[S]\nK=4", "S", "K", Form::Int, 7, "4"},
      {"last header without LF not seen", "[S]", "S", "K", Form::Int, 7, "7"},
      {"value is after the first equals", "[S]\nK=a=b\n", "S", "K", Form::String, 0, "a=b"},
      {"hex", "[S]\nK=0x1F\n", "S", "K", Form::Hex, 255, "31"},
      {"hex upper X reads 0", "[S]\nK=0X1F\n", "S", "K", Form::Hex, 255, "0"},
      {"hex without prefix reads 0", "[S]\nK=1F\n", "S", "K", Form::Hex, 255, "0"},
      {"hex empty reads 0", "[S]\nK=\n", "S", "K", Form::Hex, 255, "0"},
      {"hex missing is default", "[S]\nJ=0x1\n", "S", "K", Form::Hex, 255, "255"},
      {"hex leading digits", "[S]\nK=0x1Fz\n", "S", "K", Form::Hex, 255, "31"},
      {"string cut to size - 1", "[S]\nK=123456789012\n", "S", "K", Form::String, 0, "123456789",
       10},
      {"empty string is not the default", "[S]\nK=\n", "S", "K", Form::String, 0, ""},
      {"missing string is the default", "[S]\n", "S", "K", Form::String, 0, "dflt"},
      {"missing string default cut too", "[S]\n", "S", "K", Form::String, 0, "df", 3},
      {"int64", "[S]\nK=12345678901\n", "S", "K", Form::Int64, 7, "12345678901"},
      // Saturation: more digits than the type holds give its largest value.
      {"int saturates", "[S]\nK=99999999999\n", "S", "K", Form::Int, 7, "2147483647"},
      {"int just past the top saturates", "[S]\nK=2147483648\n", "S", "K", Form::Int, 7,
       "2147483647"},
      {"int top", "[S]\nK=2147483647\n", "S", "K", Form::Int, 7, "2147483647"},
      {"int64 saturates", "[S]\nK=99999999999999999999999\n", "S", "K", Form::Int64, 7,
       "9223372036854775807"},
      {"hex saturates", "[S]\nK=0x123456789\n", "S", "K", Form::Hex, 7, "4294967295"},
      {"leading zeros do not saturate", "[S]\nK=000000000000000000000012\n", "S", "K", Form::Int, 7,
       "12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(IniText(c.text), c), c.expected);
  }
}

TEST(IniTextLookup, NulEndsTheText) {
  // The explicit length carries the text past the embedded NUL, where construction from a plain
  // literal would stop. It counts 8 characters, the NUL, 8 more characters and the literal's own
  // terminator: 18.
  const std::string text("[S]\nK=1\n\0[T]\nJ=2\n", 18);
  const IniText ini(text);
  EXPECT_EQ(ini.Text(), "[S]\nK=1\n");
  // J=2 stands only behind the NUL, so the default 7 has to come back.
  EXPECT_EQ(ini.GetIniInt("T", "J", 7), 7);
}

// One edit that sets the key to "v" in section S; the expected text is the entire result, so
// unwanted changes elsewhere show up too.
struct SetCase {
  const char* name;
  std::string before;
  const char* key;
  std::string after;
};

TEST(IniTextSet, InsertionCases) {
  // A new key goes after the last non-empty line of the first section with the name. An
  // unterminated last line survives only if it holds an equals sign. That is why a bare "[S]" is
  // dropped and a new header is written, with an empty line before it that the empty text does not
  // get.
  const SetCase cases[] = {
      {"empty text", "", "K", "[S]\nK=v\n"},
      {"section missing: empty line, header, key", "[A]\nX=1\n", "K", "[A]\nX=1\n\n[S]\nK=v\n"},
      {"replaced in place", "[S]\nK=1\nL=2\n", "K", "[S]\nK=v\nL=2\n"},
      {"new key before the empty line ending the section", "[S]\nA=1\n\n[T]\nB=2\n", "K",
       "[S]\nA=1\nK=v\n\n[T]\nB=2\n"},
      {"new key before the next header", "[S]\nA=1\n[T]\nB=2\n", "K", "[S]\nA=1\nK=v\n[T]\nB=2\n"},
      {"new key at the end of the text", "[S]\nA=1\n", "K", "[S]\nA=1\nK=v\n"},
      {"empty section at the end", "[S]\n", "K", "[S]\nK=v\n"},
      {"CR LF written back as LF", "[S]\r\nA=1\r\n[T]\r\nB=2\r\n", "K",
       "[S]\nA=1\nK=v\n[T]\nB=2\n"},
      {"last line without LF gets one", "[S]\nA=1\n[T]\nB=2", "K", "[S]\nA=1\nK=v\n[T]\nB=2\n"},
      {"last line without equals dropped", "[S]\nA=1\nJunk", "K", "[S]\nA=1\nK=v\n"},
      {"prefix rule replaces the longer key", "[S]\nKLong=1\n", "K", "[S]\nK=v\n"},
      {"line without equals kept", "[S]\nKNote\nK=1\n", "K", "[S]\nKNote\nK=v\n"},
      {"only the first section is edited", "[S]\nA=1\n\n[S]\nK=1\n", "K",
       "[S]\nA=1\nK=v\n\n[S]\nK=1\n"},
      {"header seen only with LF", "[S]", "K", "\n[S]\nK=v\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IniText ini(c.before);
    ini.SetIniString("S", c.key, "v");
    EXPECT_EQ(ini.Text(), c.after);
    // Reading back shows that setter and getter agree on which line is the key's, also where a
    // longer key was replaced or a line without equals was passed over.
    EXPECT_EQ(ini.GetIniString("S", c.key, "missing"), "v");
  }
}

TEST(IniTextSet, NumbersAreDecimalText) {
  IniText ini;
  ini.SetIniInt("S", "A", -5);
  // The top unsigned 64-bit value must be written as it is, not as -1. Writing accepts more than
  // reading does: by the lookup cases, the -5 above would read back as 0.
  ini.SetIniInt64("S", "B", 18446744073709551615ull);
  EXPECT_EQ(ini.Text(), "[S]\nA=-5\nB=18446744073709551615\n");
}

class IniTextFile : public ::testing::Test {
 protected:
  testing::TempDir dir_{"ini_text"};
  platform::TestPlatform platform_;
};

TEST_F(IniTextFile, LoadSaveRoundTripAndMissingFile) {
  const std::string path = dir_.Write("a.ini", "[S]\r\nK=1\r\n");
  // Starts with other content, so the load has to replace the old text rather than add to it.
  IniText ini("[Old]\nX=1\n");
  ASSERT_EQ(LoadIniText(path, ini), platform::FileReadStatus::Read);
  EXPECT_EQ(ini.GetIniInt("S", "K", 0), 1);
  ini.SetIniInt("S", "K", 2);
  ASSERT_TRUE(SaveIniText(path, ini));
  IniText back;
  ASSERT_EQ(LoadIniText(path, back), platform::FileReadStatus::Read);
  // The file was written with CR LF; after one load and save it holds LF only.
  EXPECT_EQ(back.Text(), "[S]\nK=2\n");

  // The object still holds K=2 here, so the checks below show that a missing file empties it.
  EXPECT_EQ(LoadIniText(dir_.File("missing.ini"), back), platform::FileReadStatus::Missing);
  EXPECT_TRUE(back.Empty());
  EXPECT_EQ(back.GetIniInt("S", "K", 7), 7);
}

TEST_F(IniTextFile, SaveFailureIsReturnedAndReported) {
  // The parent folder does not exist, so the file cannot be created.
  const std::string path = dir_.File("no_such_dir/a.ini");
  EXPECT_FALSE(SaveIniText(path, IniText("[S]\nK=1\n")));
  EXPECT_TRUE(platform_.debug.Contains("Cannot write " + path));
}

// What a refused load left is an empty text: saving it must not put it in place of the file.
TEST_F(IniTextFile, AFileTheLoaderRefusesIsNeverWrittenOver) {
  // One byte over the limit is the smallest size that must be refused.
  const std::string big(platform::kPickedFileMax + 1, ';');
  const std::string path = dir_.Write("big.ini", big);
  IniText ini;
  EXPECT_EQ(LoadIniText(path, ini), platform::FileReadStatus::Refused);
  // The edit makes the text non-empty, so the failed save below must come from the refused load
  // and not from the text being empty.
  ini.SetIniInt("S", "K", 1);
  EXPECT_FALSE(SaveIniText(path, ini));
  EXPECT_TRUE(platform_.debug.Contains("Refused to write over " + path));
  EXPECT_EQ(std::filesystem::file_size(path), big.size());
}

}  // namespace
}  // namespace kx
