/*
 * Checks the key file from its byte scrambling up to the button that writes it. A text is spread
 * over alternate bytes of a 128-byte block, random bytes fill the rest, and the scrambling depends
 * on a byte's index; the reader undoes this and gives the text back. The button tests then look at
 * the file on disk: its content, its permissions, the message shown, and what remains after a
 * failure.
 */
#include "console/key_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/faulty_file_ops.h"
#include "platform/testing/scripted_random.h"
#include "platform/testing/test_platform.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace kx::console {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Goes through all 256 values at each of the 128 indexes. No two values may give the same byte at
// one index, or unscrambling could not tell them apart.
TEST(KeyFile, ScrambleIsOneToOneForEveryIndex) {
  for (size_t index = 0; index < kKeyFileSize; ++index) {
    std::vector<bool> seen(256, false);
    for (unsigned v = 0; v < 256; ++v) {
      const uint8_t b = KeyScramble(static_cast<uint8_t>(v), index);
      EXPECT_FALSE(seen[b]) << "index " << index << " value " << v;
      seen[b] = true;
      EXPECT_EQ(KeyUnscramble(b, index), v);
    }
  }
  // Known answers: an outside program reads these bytes, so the rule may never change.
  EXPECT_EQ(KeyScramble(0x00, 0), 0xB4);
  EXPECT_EQ(KeyScramble(0x41, 5), 0x71);
  EXPECT_EQ(KeyScramble(0xFF, 127), 0x1B);
}

TEST(KeyFile, StringBytesAtTheirPositionsRandomBytesElsewhere) {
  struct Case {
    const char* name;
    std::string text;
    std::string kept;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"short", "secret", "secret"},
      {"24 characters", "ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLMNOPQRSTUVWX"},
      {"longer than 24", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRSTUVWX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two files are built from the same text with different random bytes, so comparing them shows
    // which positions depend on the text alone.
    std::array<uint8_t, kKeyFileSize> randomA{};
    std::array<uint8_t, kKeyFileSize> randomB{};
    platform::ScriptedRandom(1).Fill(randomA);
    platform::ScriptedRandom(2).Fill(randomB);
    const KeyFileBytes a = BuildKeyFile(c.text, randomA);
    const KeyFileBytes b = BuildKeyFile(c.text, randomB);
    for (size_t i = 0; i < kKeyFileSize; ++i) {
      // Text bytes sit at every second position from kKeyStringAt: character 0 there, character 1
      // two bytes further on. The bytes between them are random.
      const bool stringPosition = i >= kKeyStringAt && i < kKeyStringAt + 2 * kKeyStringBytes &&
                                  (i - kKeyStringAt) % 2 == 0;
      if (stringPosition) {
        const size_t j = (i - kKeyStringAt) / 2;
        const uint8_t expected = j < c.kept.size() ? static_cast<uint8_t>(c.kept[j]) : 0;
        // A text byte is scrambled with its index j in the text, a random byte with its position i
        // in the file. For "secret", j = 6 and beyond hold a scrambled zero, which the reader does
        // not return as text.
        EXPECT_EQ(a[i], KeyScramble(expected, j)) << i;
        EXPECT_EQ(a[i], b[i]) << i;
      } else {
        EXPECT_EQ(a[i], KeyScramble(randomA[i], i)) << i;
        EXPECT_NE(a[i], b[i]) << i;
      }
    }
    EXPECT_EQ(ReadKeyFile(a), c.kept);
  }
}

TEST(KeyFile, ReaderTakesOnly128Bytes) {
  std::array<uint8_t, kKeyFileSize> random{};
  const KeyFileBytes file = BuildKeyFile("abc", random);
  // One byte short, one byte long and empty are all refused; the reader neither pads nor cuts.
  EXPECT_EQ(ReadKeyFile(std::span<const uint8_t>(file.data(), 127)), std::nullopt);
  std::vector<uint8_t> longer(file.begin(), file.end());
  longer.push_back(0);
  EXPECT_EQ(ReadKeyFile(longer), std::nullopt);
  EXPECT_EQ(ReadKeyFile(std::span<const uint8_t>()), std::nullopt);
}

// dir_ must be declared first, since folder_ and path_ are built from it. folder_ ends in a slash
// because the file name is simply appended.
class KeyFileButton : public ::testing::Test {
 protected:
  testing::TempDir dir_{"key_file"};
  platform::TestPlatform platform_;
  testing::ScriptedUi ui_;
  std::string folder_ = dir_.Path().string() + "/";
  std::string path_ = folder_ + "KeyFile.dat";

  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Keeps the permission bits and drops the file type. If stat fails, the zeroed struct gives 0,
    // which does not match the expected 0600.
    return st.st_mode & 07777;
  }
};

TEST_F(KeyFileButton, WritesTheFileOwnerOnlyAndSaysWhere) {
  // The file already exists and is readable by others, so the test also shows that the old
  // permissions do not carry over to the new key file.
  dir_.Write("KeyFile.dat", "an older key file that others could read");
  ::chmod(path_.c_str(), 0644);
  platform::ScriptedRandom random(7);
  ASSERT_TRUE(BnKeyFileClick("TopSecretString", folder_, random, ui_));
  const std::string content = testing::TempDir::Read(path_);
  ASSERT_EQ(content.size(), kKeyFileSize);
  EXPECT_EQ(ReadKeyFile(Bytes(content)), "TopSecretString");
  EXPECT_EQ(ModeOf(path_), 0600u);
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].text, "Generate the key file (" + path_ + ") successfully");
  // The text may appear neither in the debug log nor in plain form in the file; its characters are
  // scrambled and lie apart.
  EXPECT_FALSE(platform_.debug.Contains("TopSecretString"));
  EXPECT_EQ(content.find("TopSecretString"), std::string::npos);
}

TEST_F(KeyFileButton, TheButtonTakesTheMaskedEditsText) {
  FormState form;
  form.LeEncryption.text = "FromTheEdit";
  PagesContext pages(form, ui_, folder_);
  platform::ScriptedRandom random(9);
  ASSERT_TRUE(BnKeyFileClick(pages, random));
  EXPECT_EQ(ReadKeyFile(Bytes(testing::TempDir::Read(path_))), "FromTheEdit");
}

TEST_F(KeyFileButton, AFailureWritesNothingAndIsNoSuccess) {
  struct Case {
    const char* name;
    bool randomFails;
    bool diskFull;
  };
  const Case cases[] = {
      {"no random bytes", true, false},
      {"disk full", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("KeyFile.dat", "old");
    ui_.shown.clear();
    platform::ScriptedRandom random(3, c.randomFails);
    platform::FaultyFileOps faults;
    // The write breaks off after 10 of the 128 bytes, so a button writing straight into the target
    // would have damaged the old file.
    if (c.diskFull) faults.fail_after_bytes = 10;
    EXPECT_FALSE(BnKeyFileClick("secret", folder_, random, ui_));
    EXPECT_EQ(testing::TempDir::Read(path_), "old");
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, "Cannot create the key file (" + path_ + ")");
    EXPECT_EQ(ui_.shown[0].icon, UiPort::Icon::Error);
    EXPECT_FALSE(platform_.debug.Contains("secret"));
  }
  // After both failures the folder holds just the old key file, with no partly written file beside
  // it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 1);
}

}  // namespace
}  // namespace kx::console
