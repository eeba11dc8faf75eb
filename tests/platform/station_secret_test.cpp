/*
 * Checks that a secret setting is stored as text bound to a station key and to the setting's name,
 * and that the key is kept in a file made once. The first tests use keys held in memory: a fixed
 * vector pins the stored form, then altered inputs must give no value rather than a wrong one. The
 * fixture tests take the key file through its states: missing, made, damaged and failed to write.
 * A FaultyFileOps object observes or breaks the file writes while it is in scope.
 */
#include "platform/station_secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/testing/faulty_file_ops.h"
#include "platform/testing/test_platform.h"
#include "support/temp_dir.h"

namespace kx::platform {
namespace {

// Consecutive byte values, cut to a byte so that they wrap past 0xff. Keys with different first
// bytes differ at every position, which gives the tests another station's key.
StationKey CountingKey(uint8_t first) {
  StationKey key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first + i);
  return key;
}

// The AEAD_XChaCha20_Poly1305 example of the XChaCha draft: our form is the prefix, the nonce,
// the ciphertext and the tag, so a value written today reads with any later build.
TEST(StationSecret, KnownAnswer) {
  const StationKey key = CountingKey(0x80);
  std::array<uint8_t, kSecretNonceSize> nonce;
  for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(0x40 + i);
  const std::string name("\x50\x51\x52\x53\xc0\xc1\xc2\xc3\xc4\xc5\xc6\xc7", 12);
  const std::string clear =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  // After the prefix come 48 digits for the 24 nonce bytes 0x40 to 0x57, then the ciphertext, as
  // long as the clear text, and 32 digits for the 16-byte tag.
  const std::string expected =
      "ENC2:404142434445464748494a4b4c4d4e4f5051525354555657"
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4e"
      "da7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2"
      "383565d3fff921f9664c97637da9768812f615c68b13b52e"
      "c0875924c1c7987947deafd8780acf49";
  EXPECT_EQ(ProtectSecretWithNonce(clear, name, key, nonce), expected);
  EXPECT_EQ(RevealSecret(expected, name, key), clear);
}

TEST(StationSecret, OnlyTheRightKeyNameAndValueRead) {
  const StationKey key = CountingKey(1);
  const auto stored = ProtectSecret("S3cret", "EncryptionString", key);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with("ENC2:"));
  EXPECT_EQ(stored->find("S3cret"), std::string::npos);
  EXPECT_NE(ProtectSecret("S3cret", "EncryptionString", key), stored);  // a fresh nonce each time
  EXPECT_EQ(RevealSecret(*stored, "EncryptionString", key), "S3cret");
  // An empty secret reads back as an empty string, which is distinct from the nullopt of a refused
  // value.
  EXPECT_EQ(RevealSecret(*ProtectSecret("", "EncryptionString", key), "EncryptionString", key), "");

  std::string flipped = *stored;
  // The last digit belongs to the tag and becomes another valid digit, so the text still decodes
  // and only the authentication can refuse it.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string stored;
    std::string setting;
    StationKey key;
  };
  // Cutting two digits removes a whole byte and keeps the count even, while cutting one leaves
  // half a byte, so the two cases fail for different reasons.
  const Case cases[] = {
      {"another station's key", *stored, "EncryptionString", CountingKey(2)},
      {"another setting's name", *stored, "OtherSecret", key},
      {"one digit changed", flipped, "EncryptionString", key},
      {"cut short", stored->substr(0, stored->size() - 2), "EncryptionString", key},
      {"odd digit count", stored->substr(0, stored->size() - 1), "EncryptionString", key},
      {"not hexadecimal", "ENC2:zz", "EncryptionString", key},
      {"shorter than nonce and tag", "ENC2:00", "EncryptionString", key},
      {"an older build's form", "ENC1:" + stored->substr(5), "EncryptionString", key},
      {"clear text", "S3cret", "EncryptionString", key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RevealSecret(c.stored, c.setting, c.key), std::nullopt);
  }
}

TEST(StationSecret, ProtectedForms) {
  // The form is ENC in capitals, at least one digit and a colon. What follows is not checked, so a
  // value can have the form and still not be readable.
  for (const char* value : {"ENC1:", "ENC2:00", "ENC17:x"}) EXPECT_TRUE(IsProtectedForm(value));
  for (const char* value : {"", "ENC", "ENC:", "ENCx:", "ENC2", "enc2:00", " ENC2:00", "Tormelq"})
    EXPECT_FALSE(IsProtectedForm(value)) << value;
}

class StationKeyFile : public ::testing::Test {
 protected:
  testing::TempDir dir_{"station_key"};
  TestPlatform platform_;
  std::string path_ = dir_.File("station/station.key");
};

TEST_F(StationKeyFile, MadeOnceOwnerOnlyFromItsFirstByte) {
  EXPECT_EQ(ReadStationKey(path_).status, StationKeyStatus::Missing);
  StationKeyResult made;
  {
    FaultyFileOps watch;
    made = StationKeyForSave(path_);
    ASSERT_TRUE(made.Ok()) << made.message;
    // One entry means one file received a first byte, with mode 0600 already set. The stat below
    // sees only the final mode and would miss a file narrowed later.
    EXPECT_EQ(watch.first_byte_modes, std::vector<mode_t>{0600});
  }
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string text = testing::TempDir::Read(path_);
  EXPECT_EQ(text.size(), 65u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), 64u);

  EXPECT_EQ(ReadStationKey(path_).key, made.key);
  // A second save must return the existing key and leave the file as it was; a new key would make
  // secrets stored under the old one unreadable.
  EXPECT_EQ(StationKeyForSave(path_).key, made.key);
  EXPECT_EQ(testing::TempDir::Read(path_), text);
}

TEST_F(StationKeyFile, AKeyFileWithoutAKeyIsNeverReplaced) {
  std::filesystem::create_directories(dir_.Path() / "station");
  // Too short, the right length with a digit that is not hexadecimal, and empty: an empty file
  // counts as damaged, not as missing.
  for (const std::string& content : {std::string("12ab"), std::string(64, 'g'), std::string()}) {
    SCOPED_TRACE(content);
    dir_.Write("station/station.key", content);
    EXPECT_EQ(ReadStationKey(path_).status, StationKeyStatus::Damaged);
    const StationKeyResult result = StationKeyForSave(path_);
    EXPECT_EQ(result.status, StationKeyStatus::Damaged);
    EXPECT_NE(result.message.find(path_), std::string::npos);
    EXPECT_EQ(testing::TempDir::Read(path_), content);
  }
  std::filesystem::remove(path_);
  std::filesystem::create_directories(path_);  // a folder where the key should be
  EXPECT_EQ(StationKeyForSave(path_).status, StationKeyStatus::Damaged);
}

TEST_F(StationKeyFile, AKeyThatCannotBeWrittenIsNoKey) {
  FaultyFileOps faults;
  // The write breaks off after 10 of the 65 bytes. A partial file left behind would read as
  // damaged, and since such a file is never replaced, later saves would fail too.
  faults.fail_after_bytes = 10;
  const StationKeyResult result = StationKeyForSave(path_);
  EXPECT_EQ(result.status, StationKeyStatus::Failed);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace kx::platform
