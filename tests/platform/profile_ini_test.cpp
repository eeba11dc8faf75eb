/*
 * Puts exact text into a temporary INI file, runs one or a few operations on it, and compares both
 * the values read and the whole file text afterwards. The fixture supplies the folder, the path
 * and a test platform whose debug log can be searched. Where it matters, a value is read twice:
 * through the object that wrote it, to check the copy in memory, and through a fresh object, to
 * check what reached the disk. Write failures come from a fault-injecting file layer that lives in
 * an inner scope, so the code after that scope works on ordinary file operations again.
 */
#include "platform/profile_ini.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/faulty_file_ops.h"
#include "platform/testing/test_platform.h"
#include "support/temp_dir.h"

namespace kx::platform {
namespace {

// Members are built in order, so dir_ has to stand before path_, whose initializer asks it for the
// name. The file itself does not exist until a test calls Put.
class ProfileIniFile : public ::testing::Test {
 protected:
  TestPlatform platform_;
  testing::TempDir dir_{"profile_ini"};
  std::string path_ = dir_.File("a.ini");
  void Put(const std::string& text) { dir_.Write("a.ini", text); }
  std::string Get() { return testing::TempDir::Read(path_); }
};

// Each row looks up one key with the default dflt. A row that expects dflt therefore says that
// nothing was found, while the row with the empty value expects an empty string and not the
// default.
TEST_F(ProfileIniFile, ReadRules) {
  struct Case {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    std::string expected;
  };
  // A repeated section is not merged with the first: in [S] A=1 [s] K=2 the search stays in the
  // first section, sees only A and gives dflt. A value is trimmed before its quotes are removed,
  // so the blanks inside the quotes survive, and only a matching pair is removed.
  const Case cases[] = {
      {"plain", "[Vendor]\nName00=Alpha\n", "Vendor", "Name00", "Alpha"},
      {"section case-insensitive", "[VENDOR]\nName00=Alpha\n", "vendor", "Name00", "Alpha"},
      {"key case-insensitive", "[Vendor]\nNAME00=Alpha\n", "Vendor", "name00", "Alpha"},
      {"value trimmed", "[S]\nK =  a b \t\n", "S", "K", "a b"},
      {"key trimmed", "[S]\n  K\t= v\n", "S", "K", "v"},
      {"indented header with blanks", "  [ S ]  \nK=v\n", "S", "K", "v"},
      {"double quotes removed", "[S]\nK= \" a \" \n", "S", "K", " a "},
      {"single quotes removed", "[S]\nK='a'\n", "S", "K", "a"},
      {"only one pair removed", "[S]\nK=\"\"a\"\"\n", "S", "K", "\"a\""},
      {"unmatched quotes kept", "[S]\nK=\"a'\n", "S", "K", "\"a'"},
      {"CR LF", "[S]\r\nK=v\r\n", "S", "K", "v"},
      {"first section wins", "[S]\nA=1\n[s]\nK=2\n", "S", "K", "dflt"},
      {"first key wins", "[S]\nK=1\nk=2\n", "S", "K", "1"},
      {"no prefix match", "[S]\nKey=1\n", "S", "K", "dflt"},
      {"key before any section ignored", "K=1\n[S]\n", "S", "K", "dflt"},
      {"line without equals ignored", "[S]\nK\nK=2\n", "S", "K", "2"},
      {"last line without line end", "[S]\nK=v", "S", "K", "v"},
      {"empty value", "[S]\nK=\n", "S", "K", ""},
      {"missing section", "[T]\nK=v\n", "S", "K", "dflt"},
      {"key of the next section not seen", "[S]\n[T]\nK=v\n", "S", "K", "dflt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.text);
    EXPECT_EQ(ProfileIni(path_).ReadString(c.section, c.key, "dflt"), c.expected);
  }
}

TEST_F(ProfileIniFile, ReadIntRules) {
  struct Case {
    const char* value;
    int32_t expected;
  };
  // The default 99 is for a missing key or an empty value; abc is a value without digits and gives
  // 0. Digits count up to the first other character, so 12abc is 12, and 0x1F is 16 + 15 = 31.
  // Numbers out of range stop at the int32_t limits. The lowest one is written as a subtraction
  // because 2147483648 alone does not fit an int.
  const Case cases[] = {{"12", 12},
                        {" -5 ", -5},
                        {"+7", 7},
                        {"0x1F", 31},
                        {"0X1f", 31},
                        {"12abc", 12},
                        {"abc", 0},
                        {"", 99},
                        {"99999999999", 2147483647},
                        {"-99999999999", -2147483647 - 1},
                        {"\"42\"", 42}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Put(std::string("[S]\nK=") + c.value + "\n");
    EXPECT_EQ(ProfileIni(path_).ReadInt("S", "K", 99), c.expected);
  }
  EXPECT_EQ(ProfileIni(path_).ReadInt("S", "Missing", 99), 99);
}

TEST_F(ProfileIniFile, WriteKeepsEveryOtherLine) {
  struct Case {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    std::string after;
  };
  // In the first row the old value runs to the end of the line, so "; x" goes with it. A new key
  // follows the last line of its section that is not empty, which leaves the blank line in front
  // of [B] where it was.
  const Case cases[] = {
      {"replaced in place, file's key spelling kept", "; note\n[s]\nkey = 1 ; x\nOther\n", "S",
       "KEY", "; note\n[s]\nkey=v\nOther\n"},
      {"added after the section's last line", "[A]\nX=1\n\n[B]\nY=2\n", "A", "Z",
       "[A]\nX=1\nZ=v\n\n[B]\nY=2\n"},
      {"added to an empty section", "[A]\n[B]\n", "A", "Z", "[A]\nZ=v\n[B]\n"},
      {"section appended after an empty line", "[A]\nX=1\n", "S", "K", "[A]\nX=1\n\n[S]\nK=v\n"},
      {"last line without line end", "[A]\nX=1", "A", "Z", "[A]\nX=1\nZ=v\n"},
      {"CR LF file gets CR LF lines", "[A]\r\nX=1\r\n", "B", "K",
       "[A]\r\nX=1\r\n\r\n[B]\r\nK=v\r\n"},
      {"only the first section of the name", "[A]\nX=1\n[a]\nZ=1\n", "A", "Z",
       "[A]\nX=1\nZ=v\n[a]\nZ=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.before);
    ProfileIni ini(path_);
    ASSERT_TRUE(ini.WriteString(c.section, c.key, "v"));
    EXPECT_EQ(Get(), c.after);
    // The writing object must see its own write without being built again; the fresh object below
    // shows that the file holds it too.
    EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), "v");
    EXPECT_EQ(ProfileIni(path_).ReadString(c.section, c.key, "dflt"), "v");
  }
}

// A missing file reads as defaults. The first write makes the file and the section, with no empty
// line in front of it; the second write adds to that same section.
TEST_F(ProfileIniFile, FirstWriteCreatesTheFile) {
  ProfileIni ini(path_);
  EXPECT_FALSE(ini.Exists());
  EXPECT_EQ(ini.ReadInt("Count", "Total", 5), 5);
  ASSERT_TRUE(ini.WriteInt("Count", "Total", 6));
  ASSERT_TRUE(ini.WriteInt("Count", "Pass", -1));
  EXPECT_TRUE(ini.Exists());
  EXPECT_EQ(Get(), "[Count]\nTotal=6\nPass=-1\n");
}

// The section goes with its header, its keys and the blank line after them, so [A] and [C] stay
// one blank line apart. Erasing a name that is not there succeeds and changes nothing.
TEST_F(ProfileIniFile, EraseSection) {
  Put("[A]\nX=1\n\n[B]\nY=2\n\n[C]\n");
  ProfileIni ini(path_);
  ASSERT_TRUE(ini.EraseSection("b"));
  EXPECT_EQ(Get(), "[A]\nX=1\n\n[C]\n");
  EXPECT_EQ(ini.ReadString("B", "Y", "gone"), "gone");
  ASSERT_TRUE(ini.EraseSection("Missing"));
  EXPECT_EQ(Get(), "[A]\nX=1\n\n[C]\n");
}

TEST_F(ProfileIniFile, RefusedWritesChangeNothing) {
  Put("[A]\nX=1\n");
  ProfileIni ini(path_);
  // Each of these texts would read back as something else: the line break would start a section
  // [B], the key X=Y would split at its first equals sign, the bracket could end the section name
  // early, and a blank key is nothing once trimmed.
  EXPECT_FALSE(ini.WriteString("A", "X", "2\n[B]"));
  EXPECT_FALSE(ini.WriteString("A", "X=Y", "2"));
  EXPECT_FALSE(ini.WriteString("A]", "X", "2"));
  EXPECT_FALSE(ini.WriteString("A", " ", "2"));
  EXPECT_EQ(Get(), "[A]\nX=1\n");

  // The parent folder is missing, so the file cannot be created. The read afterwards shows that
  // the value is not kept in memory either.
  ProfileIni unwritable(dir_.File("no_dir/b.ini"));
  EXPECT_FALSE(unwritable.WriteString("A", "X", "2"));
  EXPECT_EQ(unwritable.ReadString("A", "X", "none"), "none");
}

// A counter file on a full disk: the write fails, the file and the object keep the old count.
TEST_F(ProfileIniFile, AFailedWriteKeepsTheOldFileByteForByte) {
  // Installed over the fixture's platform_, so messages from here on go to this object's debug
  // log.
  TestPlatform platform;
  // The padding brings the file to 5030 bytes, above the 4096 at which the fault strikes, so the
  // new text fails part of the way through.
  const std::string old = "[Count]\r\nTotal=41\r\nPass=40\r\n" + std::string(5000, ';') + "\r\n";
  Put(old);
  ProfileIni ini(path_);
  {
    FaultyFileOps faults;
    faults.fail_after_bytes = 4096;
    EXPECT_FALSE(ini.WriteInt("Count", "Total", 42));
  }
  EXPECT_EQ(Get(), old);
  EXPECT_EQ(ini.ReadInt("Count", "Total", 0), 41);
  EXPECT_TRUE(platform.debug.Contains("Cannot write " + path_));
  ASSERT_TRUE(ini.WriteInt("Count", "Total", 42));
  EXPECT_EQ(ProfileIni(path_).ReadInt("Count", "Total", 0), 42);
}

// A file that was not read is never written: a write would put a few lines in place of it.
TEST_F(ProfileIniFile, AFileItDidNotReadIsNeverWritten) {
  TestPlatform platform;
  std::filesystem::create_directories(dir_.Path() / "folder");
  ProfileIni folder(dir_.File("folder"));
  // Refused is not the same as Missing: a missing file may be created by the first write, a
  // refused one blocks writing.
  EXPECT_EQ(folder.ReadStatus(), FileReadStatus::Refused);
  EXPECT_FALSE(folder.WriteString("A", "X", "1"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Path() / "folder"));

  const std::string big(kPickedFileMax + 1, ';');
  Put(big);
  ProfileIni too_big(path_);
  EXPECT_EQ(too_big.ReadStatus(), FileReadStatus::Refused);
  EXPECT_TRUE(platform.debug.Contains("Refused to read " + path_));
  EXPECT_FALSE(too_big.WriteString("A", "X", "1"));
  EXPECT_EQ(std::filesystem::file_size(path_), big.size());
}

// The plug-in counters of 50 ports: one whole-file replace for the lot, and a failed one keeps
// the old file and the object's old values.
TEST_F(ProfileIniFile, ABatchIsWrittenOnce) {
  TestPlatform platform;
  Put("[PlugIn]\nMaxPlugInCount=9\n");
  ProfileIni ini(path_);
  {
    FaultyFileOps ops;
    ini.BeginBatch();
    ASSERT_TRUE(ini.WriteInt("PlugIn", "MaxPlugInCount", 10));
    for (int port = 1; port <= 50; ++port)
      ASSERT_TRUE(ini.WriteInt("PlugIn", "PortCount" + std::to_string(port), port));
    EXPECT_FALSE(ini.WriteString("PlugIn", "Bad", "a\nb"));
    // Until the commit, writes change the object alone: the file still says 9 while the object
    // already reads 50 for the last port. The refused value with a line break does not spoil the
    // batch.
    EXPECT_EQ(Get(), "[PlugIn]\nMaxPlugInCount=9\n");
    EXPECT_EQ(ini.ReadInt("PlugIn", "PortCount50", 0), 50);
    ASSERT_TRUE(ini.CommitBatch());
    // The 51 accepted writes end in a single rename.
    EXPECT_EQ(ops.renames, 1u);
  }
  const ProfileIni read(path_);
  EXPECT_EQ(read.ReadInt("PlugIn", "MaxPlugInCount", 0), 10);
  EXPECT_EQ(read.ReadInt("PlugIn", "PortCount50", 0), 50);
  EXPECT_EQ(read.ReadString("PlugIn", "Bad", "none"), "none");

  const std::string before = Get();
  ini.BeginBatch();
  ASSERT_TRUE(ini.WriteInt("PlugIn", "PortCount1", 77));
  {
    FaultyFileOps faults;
    // The batch fails at its last step, so 77 has to leave the object as well: PortCount1 reads 1
    // again, the value of the first batch.
    faults.fail_rename = true;
    EXPECT_FALSE(ini.CommitBatch());
  }
  EXPECT_EQ(Get(), before);
  EXPECT_EQ(ini.ReadInt("PlugIn", "PortCount1", 0), 1);
  // After a failed commit the object writes key by key again.
  ASSERT_TRUE(ini.WriteInt("PlugIn", "PortCount1", 78));
  EXPECT_EQ(ProfileIni(path_).ReadInt("PlugIn", "PortCount1", 0), 78);
}

}  // namespace
}  // namespace kx::platform
