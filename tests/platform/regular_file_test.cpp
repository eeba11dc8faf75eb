/*
 * Checks that the reader accepts regular files up to a byte limit and gives a reason when it
 * refuses a path. A table runs each kind of path through ReadRegularFile and then through
 * CheckRegularFile, and the two must agree on the status. The debug log is emptied before each
 * row, so a message found there belongs to that row.
 */
#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/testing/test_platform.h"
#include "support/temp_dir.h"

namespace kx::platform {
namespace {

namespace fs = std::filesystem;

class RegularFile : public ::testing::Test {
 protected:
  testing::TempDir dir_{"regular_file"};
  TestPlatform platform_;
};

TEST_F(RegularFile, OnlyARegularFileWithinTheLimitIsRead) {
  fs::create_directories(dir_.Path() / "folder");
  ASSERT_EQ(::mkfifo(dir_.File("fifo").c_str(), 0600), 0);  // would block an ordinary open
  dir_.Write("small", "abc");
  dir_.Write("empty", "");
  // The limit is inclusive: 100 bytes are read and 101 are refused.
  dir_.Write("at_limit", std::string(100, 'x'));
  dir_.Write("over_limit", std::string(101, 'x'));
  // The target is relative to the link's own folder. Links are followed, so the row below expects
  // the content of small.
  fs::create_symlink("small", dir_.Path() / "link");
  struct Case {
    std::string path;
    FileReadStatus status;
    const char* why;
  };
  const Case cases[] = {
      {dir_.File("small"), FileReadStatus::Read, ""},
      {dir_.File("empty"), FileReadStatus::Read, ""},
      {dir_.File("at_limit"), FileReadStatus::Read, ""},
      {dir_.File("link"), FileReadStatus::Read, ""},
      {dir_.File("missing"), FileReadStatus::Missing, ""},
      {dir_.File("over_limit"), FileReadStatus::Refused, "it is bigger than 100 bytes"},
      {dir_.File("folder"), FileReadStatus::Refused, "it is a folder"},
      {dir_.File("fifo"), FileReadStatus::Refused, "it is a FIFO"},
      {"/dev/null", FileReadStatus::Refused, "it is a device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    platform_.debug.Clear();
    const FileReadResult result = ReadRegularFile(c.path, 100);
    EXPECT_EQ(result.status, c.status);
    if (c.status == FileReadStatus::Refused) {
      EXPECT_EQ(result.message, "Refused to read " + c.path + ": " + c.why);
      EXPECT_TRUE(result.content.empty());
      EXPECT_TRUE(platform_.debug.Contains(result.message));
    } else {
      EXPECT_TRUE(platform_.debug.Lines().empty());  // a missing file is the caller's to report
    }
    // Called after the log has been looked at, so nothing it logs can disturb those checks.
    EXPECT_EQ(CheckRegularFile(c.path, 100).status, c.status);
  }
  EXPECT_EQ(ReadRegularFile(dir_.File("link"), 100).content, "abc");
  EXPECT_EQ(ReadRegularFile(dir_.File("at_limit"), 100).content, std::string(100, 'x'));
}

TEST_F(RegularFile, TheStationLimitIs16MB) {
  const std::string path = dir_.File("big");
  dir_.Write("big", "");
  fs::resize_file(path, kPickedFileMax);  // sparse: no real 16 MB on the disk
  // Without a second argument the limit is kPickedFileMax: a file of that size is read whole and
  // one byte more is refused.
  EXPECT_EQ(ReadRegularFile(path).content.size(), kPickedFileMax);
  fs::resize_file(path, kPickedFileMax + 1);
  EXPECT_EQ(ReadRegularFile(path).status, FileReadStatus::Refused);
}

}  // namespace
}  // namespace kx::platform
