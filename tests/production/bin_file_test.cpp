/*
 * Checks the checksum test for firmware images and the reading of a byte range from a file into a
 * caller's buffer. The tests put their files in the fixture's temporary folder and pass the paths
 * to the functions. The fixture's test platform collects debug lines, which tell a refused file
 * from one whose sum is wrong.
 */
#include "production/bin_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/regular_file.h"
#include "platform/testing/test_platform.h"
#include "support/temp_dir.h"

namespace kx {
namespace {

class BinFile : public ::testing::Test {
 protected:
  testing::TempDir dir_{"bin_file"};
  platform::TestPlatform platform_;
  // Building the string from an iterator pair keeps zero bytes, which a C string would cut off.
  std::string Write(const char* name, const std::vector<uint8_t>& bytes) {
    return dir_.Write(name, std::string(bytes.begin(), bytes.end()));
  }
};

TEST_F(BinFile, CheckBinFileSumCases) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool whole;
  };
  // The second-last byte must be A5, and all the other bytes must add up to 0 modulo 256. So 01 +
  // 02 + FD = 0x100 passes, while 5B alone fails, though 5B + A5 would give 0x100.
  const Case cases[] = {
      {"A5 00 passes", {0xA5, 0x00}, true},
      {"A5 01 fails", {0xA5, 0x01}, false},
      {"one byte fails", {0xA5}, false},
      {"empty fails", {}, false},
      {"marker not at size - 2", {0x00, 0x00, 0xA5}, false},
      {"sum of the others, last included", {0x01, 0x02, 0xA5, 0xFD}, true},
      {"marker itself not summed", {0x5B, 0xA5, 0x00}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckBinFileSum(Write("fw.bin", c.bytes)), c.whole);
  }
  EXPECT_FALSE(CheckBinFileSum(dir_.File("missing.bin")));
}

// Only a regular file of at most 16 MB is read: a bigger one (here all zeros with the marker,
// so its sum would pass) or a folder is refused with a debug line, never read into memory.
TEST_F(BinFile, CheckBinFileSumRefusesWhatIsNoFirmwareFile) {
  const std::string big = dir_.File("big.bin");
  {
    std::ofstream out(big, std::ios::binary);
    // Seeking past the end fills the gap with zeros. The two bytes land at offsets max - 1 and
    // max, so the size is max + 1, one byte over the limit, with the marker at size - 2.
    out.seekp(static_cast<std::streamoff>(platform::kPickedFileMax - 1));
    out.put(static_cast<char>(0xA5));
    out.put(0);
  }
  ASSERT_EQ(std::filesystem::file_size(big), platform::kPickedFileMax + 1);
  EXPECT_FALSE(CheckBinFileSum(big));
  EXPECT_TRUE(platform_.debug.Contains("Refused"));
  std::filesystem::create_directory(dir_.File("folder.bin"));
  EXPECT_FALSE(CheckBinFileSum(dir_.File("folder.bin")));
}

TEST_F(BinFile, ReadFileBytesAtPadsPastTheEndWithFF) {
  const auto path = Write("img.bin", {0x10, 0x11, 0x12, 0x13, 0x14});
  std::array<uint8_t, 5> buf{};
  ASSERT_TRUE(ReadFileBytesAt(path, 1, 2, buf));
  EXPECT_EQ(buf, (std::array<uint8_t, 5>{0x11, 0x12, 0x00, 0x00, 0x00}));
  // Offset 3 of a 5-byte file leaves two real bytes. The other two requested become FF, and a NUL
  // follows at index 4.
  ASSERT_TRUE(ReadFileBytesAt(path, 3, 4, buf));
  EXPECT_EQ(buf, (std::array<uint8_t, 5>{0x13, 0x14, 0xFF, 0xFF, 0x00}));
  // A start wholly past the end still succeeds, with nothing but padding.
  ASSERT_TRUE(ReadFileBytesAt(path, 100, 4, buf));
  EXPECT_EQ(buf, (std::array<uint8_t, 5>{0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
}

TEST_F(BinFile, ReadFileBytesAtRefusesAShortBufferAndAMissingFile) {
  const auto path = Write("img.bin", {0x10, 0x11});
  // The nonzero fill shows that a refused call writes nothing.
  std::array<uint8_t, 4> buf{9, 9, 9, 9};
  EXPECT_FALSE(ReadFileBytesAt(path, 0, 4, buf));  // no room for the NUL
  EXPECT_EQ(buf, (std::array<uint8_t, 4>{9, 9, 9, 9}));
  // Two bytes and the NUL fit here, so only the missing file can cause the failure.
  EXPECT_FALSE(ReadFileBytesAt(dir_.File("missing"), 0, 2, buf));
}

}  // namespace
}  // namespace kx
