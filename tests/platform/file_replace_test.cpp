/*
 * Runs ReplaceFileWhole and CreateFileWhole on real files in a temporary folder and checks the
 * content, the permission bits and what else is left in the folder. A FaultyFileOps object is
 * never passed to the call: it is declared in the scope around it, and either makes one step fail
 * or records the file's mode at the first byte written. Each failing case must end with the folder
 * as it was before the call.
 */
#include "platform/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/testing/faulty_file_ops.h"
#include "platform/testing/test_platform.h"
#include "support/temp_dir.h"

namespace kx::platform {
namespace {

namespace fs = std::filesystem;

// Keeps the permission, set-id and sticky bits and drops the file type. It follows links, and a
// failed stat gives 0 because the struct starts zeroed.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Sorted because directory iteration has no fixed order. A leftover temporary file would show up
// as an extra name, so comparing with the expected list also checks the cleanup.
std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FileReplace : public ::testing::Test {
 protected:
  // Must stay above path_, whose initializer calls dir_.File().
  testing::TempDir dir_{"file_replace"};
  TestPlatform platform_;
  std::string path_ = dir_.File("settings.ini");
  // Bigger than 4 KB, so a write cut there leaves a part behind.
  std::string new_content_ = std::string(10000, 'n') + "\n";
};

TEST_F(FileReplace, EveryFailedStepLeavesTheOldFileWhole) {
  struct Case {
    const char* name;
    std::function<void(FaultyFileOps&)> fault;
    const char* step;
    const char* reason;
  };
  // Cases that leave the error unset expect the disk-full text; the other two set their own code.
  // A cut at 4096 falls inside the 10001 bytes of new content.
  const Case cases[] = {
      {"disk full at once", [](FaultyFileOps& f) { f.fail_after_bytes = 0; },
       "writing the temporary file", "No space left on device"},
      {"write cut at 4 KB", [](FaultyFileOps& f) { f.fail_after_bytes = 4096; },
       "writing the temporary file", "No space left on device"},
      {"write cut at 4 KB by an I/O error",
       [](FaultyFileOps& f) {
         f.fail_after_bytes = 4096;
         f.error = EIO;
       },
       "writing the temporary file", "Input/output error"},
      {"flush fails", [](FaultyFileOps& f) { f.fail_sync = true; }, "flushing the temporary file",
       "No space left on device"},
      {"rename fails",
       [](FaultyFileOps& f) {
         f.fail_rename = true;
         f.error = EACCES;
       },
       "renaming the temporary file", "Permission denied"},
  };
  // Mixed line endings and no final newline, so any rewriting of the old bytes would break the
  // comparison.
  const std::string old_content = "[Setting]\r\nTimeOut=30\r\nlast line without end";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("settings.ini", old_content);
    // Emptied each round so that the message found below comes from this case.
    platform_.debug.Clear();
    FaultyFileOps faults;
    c.fault(faults);
    const FileWriteResult result = ReplaceFileWhole(path_, new_content_);
    EXPECT_FALSE(result);
    EXPECT_EQ(testing::TempDir::Read(path_), old_content);
    EXPECT_EQ(FolderNames(dir_.Path()), std::vector<std::string>{"settings.ini"});
    EXPECT_NE(result.message.find(path_), std::string::npos);
    EXPECT_NE(result.message.find(c.step), std::string::npos) << result.message;
    EXPECT_NE(result.message.find(c.reason), std::string::npos) << result.message;
    EXPECT_TRUE(platform_.debug.Contains(result.message));
  }
}

TEST_F(FileReplace, ReplacesWholeAndKeepsThePermissions) {
  dir_.Write("settings.ini", "old");
  // Group-writable while the umask takes that bit from new files: the old bits still hold.
  ::chmod(path_.c_str(), 0664);
  const mode_t umask_before = ::umask(022);
  FaultyFileOps watch;  // no fault: notes the mode at the first byte
  // The result is kept in a variable so the process-wide umask is restored before ASSERT_TRUE can
  // leave the test.
  const bool replaced = ReplaceFileWhole(path_, new_content_).ok;
  ::umask(umask_before);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(testing::TempDir::Read(path_), new_content_);
  EXPECT_EQ(ModeOf(path_), 0664u);
  ASSERT_FALSE(watch.first_byte_modes.empty());
  // The mode must already be right when content starts to arrive, not only after the rename.
  EXPECT_EQ(watch.first_byte_modes.front(), 0664u);
  EXPECT_EQ(FolderNames(dir_.Path()), std::vector<std::string>{"settings.ini"});

  // Created when missing; an empty content gives an empty file.
  ASSERT_TRUE(ReplaceFileWhole(dir_.File("new.ini"), ""));
  EXPECT_TRUE(fs::is_regular_file(dir_.File("new.ini")));
  EXPECT_EQ(fs::file_size(dir_.File("new.ini")), 0u);
}

TEST_F(FileReplace, AGivenModeHoldsFromTheFirstByteOverAnOldFileOrANewOne) {
  struct Case {
    const char* name;
    bool exists;
    mode_t old_mode;
  };
  // A mode passed as third argument wins over the old file's bits: 0644 and 0777 both end as 0600.
  const Case cases[] = {
      {"over a file others may read", true, 0644},
      {"over a file with more bits", true, 0777},
      {"new file", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous round's file, so the last case really starts without one.
    fs::remove(path_);
    if (c.exists) {
      dir_.Write("settings.ini", "old");
      ::chmod(path_.c_str(), c.old_mode);
    }
    FaultyFileOps watch;
    ASSERT_TRUE(ReplaceFileWhole(path_, "key", 0600));
    EXPECT_EQ(ModeOf(path_), 0600u);
    ASSERT_FALSE(watch.first_byte_modes.empty());
    EXPECT_EQ(watch.first_byte_modes.front(), 0600u);
    EXPECT_EQ(testing::TempDir::Read(path_), "key");
  }
}

TEST_F(FileReplace, ALinkStaysALinkAndItsFileIsReplaced) {
  fs::create_directories(dir_.Path() / "real");
  dir_.Write("real/settings.ini", "old");
  // The relative target resolves from the link's own folder.
  fs::create_symlink("real/settings.ini", path_);
  ASSERT_TRUE(ReplaceFileWhole(path_, "new"));
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(testing::TempDir::Read(dir_.File("real/settings.ini")), "new");
  EXPECT_EQ(FolderNames(dir_.Path() / "real"), std::vector<std::string>{"settings.ini"});
}

TEST_F(FileReplace, AnythingButARegularFileIsLeftAlone) {
  fs::create_directories(dir_.Path() / "folder");
  // Opening a FIFO for writing can block while nobody reads it, so the refusal has to come before
  // such an open.
  ASSERT_EQ(::mkfifo(dir_.File("fifo").c_str(), 0600), 0);
  for (const char* name : {"folder", "fifo"}) {
    SCOPED_TRACE(name);
    const FileWriteResult result = ReplaceFileWhole(dir_.File(name), "x");
    EXPECT_FALSE(result);
    EXPECT_NE(result.message.find("not a regular file"), std::string::npos);
  }
  EXPECT_TRUE(fs::is_directory(dir_.Path() / "folder"));
  EXPECT_TRUE(fs::is_fifo(dir_.Path() / "fifo"));
  EXPECT_FALSE(ReplaceFileWhole(dir_.File("no_folder/x.ini"), "x"));
}

TEST_F(FileReplace, CreateHasItsModeFromTheFirstByteAndNeverReplaces) {
  const std::string key = dir_.File("station.key");
  {
    FaultyFileOps watch;
    ASSERT_TRUE(CreateFileWhole(key, "secret\n", 0600));
    EXPECT_EQ(watch.first_byte_modes, std::vector<mode_t>{0600});
  }
  EXPECT_EQ(ModeOf(key), 0600u);
  EXPECT_EQ(testing::TempDir::Read(key), "secret\n");

  const FileWriteResult again = CreateFileWhole(key, "other\n", 0600);
  EXPECT_FALSE(again);
  // The code lets a caller tell an existing file from other failures.
  EXPECT_EQ(again.error, EEXIST);
  EXPECT_EQ(testing::TempDir::Read(key), "secret\n");

  // A failed write or link leaves neither the file nor a part of it.
  for (bool cut : {true, false}) {
    // The cut stops after 3 of 7 bytes; the link fault instead strikes once the content is
    // written. Only the earlier station.key may remain either way.
    FaultyFileOps faults;
    if (cut)
      faults.fail_after_bytes = 3;
    else
      faults.fail_link = true;
    EXPECT_FALSE(CreateFileWhole(dir_.File("other.key"), "secret\n", 0600));
    EXPECT_EQ(FolderNames(dir_.Path()), std::vector<std::string>{"station.key"});
  }
}

}  // namespace
}  // namespace kx::platform
