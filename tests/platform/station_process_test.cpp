// The platform pieces of the station program's process: one station per program folder, SIGINT
// and SIGTERM as a readable descriptor, and the result log's whole-row appends.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/append_file.h"
#include "platform/close_signals.h"
#include "platform/folder_lock.h"
#include "platform/testing/faulty_file_ops.h"
#include "support/temp_dir.h"

namespace kx::platform {
namespace {

using kx::testing::TempDir;

TEST(FolderLock, OneHolderPerFolder) {
  const TempDir dir("folder_lock");
  {
    const FolderLock first(dir.Path().string());
    ASSERT_TRUE(first.Held()) << first.Error();
    const FolderLock second(dir.Path().string());
    EXPECT_FALSE(second.Held());
    EXPECT_TRUE(second.HeldElsewhere());
    EXPECT_EQ(second.Error(),
              "another station is running on the program folder " + dir.Path().string());
    // Another process is refused too.
    const pid_t child = ::fork();
    if (child == 0) _exit(FolderLock(dir.Path().string()).HeldElsewhere() ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The lock ends with its holder.
  EXPECT_TRUE(FolderLock(dir.Path().string()).Held());
  const FolderLock missing(dir.File("none"));
  EXPECT_FALSE(missing.Held());
  EXPECT_FALSE(missing.HeldElsewhere());
  EXPECT_TRUE(missing.Error().starts_with("cannot open the folder ")) << missing.Error();
}

TEST(CloseSignals, ASignalBecomesReadableAndDoesNotEndTheProcess) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    CloseSignals signals;
    ASSERT_GE(signals.Fd(), 0);
    pollfd watched{signals.Fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&watched, 1, 0), 0);
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_EQ(::poll(&watched, 1, 1000), 1);
    EXPECT_EQ(signals.Take(), signal);
    EXPECT_EQ(::poll(&watched, 1, 0), 0);
    EXPECT_EQ(signals.Take(), 0);
  }
  // The handlers are put back: the default action of SIGTERM ends a child.
  const pid_t child = ::fork();
  if (child == 0) {
    { CloseSignals scoped; }
    ::raise(SIGTERM);
    _exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(AppendFile, ARowIsAppendedWholeOrNotAtAll) {
  const TempDir dir("append_file");
  const std::string path = dir.Write("log.txt", "header\r\n");
  AppendFile missing(dir.File("none.txt"));
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_TRUE(missing.NoSuchFile());
  AppendFile log(path);
  ASSERT_TRUE(log.IsOpen());
  std::string message;
  EXPECT_TRUE(log.AppendWhole("row 1\r\n", message)) << message;
  {
    FaultyFileOps ops;
    ops.fail_after_bytes = 3;  // the disk fills up part way through the row
    EXPECT_FALSE(log.AppendWhole("row 2\r\n", message));
    EXPECT_EQ(message, "Cannot append a row to " + path + " (No space left on device)");
  }
  {
    FaultyFileOps ops;
    ops.fail_sync = true;
    EXPECT_FALSE(log.AppendWhole("row 3\r\n", message));
    EXPECT_TRUE(message.starts_with("Cannot flush " + path)) << message;
  }
  EXPECT_EQ(TempDir::Read(path), "header\r\nrow 1\r\nrow 3\r\n");
  EXPECT_EQ(log.Size(), 22u);
}

}  // namespace
}  // namespace kx::platform
