// The platform pieces of the station program's process: one station per program folder, SIGINT,
// SIGTERM and SIGHUP as a readable descriptor with SIGPIPE ignored, and the result log's
// whole-row appends.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/append_file.h"
#include "platform/child_process.h"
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

// The signal that ended a forked child running `body` (0: it ended by itself).
template <typename Body>
int SignalThatEnds(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(CloseSignals, ASignalBecomesReadableAndDoesNotEndTheProcess) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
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
  // The dispositions are put back: each signal's default action ends a child again.
  for (int signal : {SIGTERM, SIGHUP, SIGPIPE}) {
    EXPECT_EQ(SignalThatEnds([signal] {
                { CloseSignals scoped; }
                ::raise(signal);
              }),
              signal);
  }
}

// A reader that has gone (standard output into `head`) makes a write fail, not end the process;
// a program the station starts gets SIGPIPE's default action back.
TEST(CloseSignals, AWriteToAClosedPipeFailsAndAStartedProgramGetsTheDefaultBack) {
  const TempDir dir("close_signals_pipe");
  const CloseSignals signals;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
  EXPECT_EQ(SignalThatEnds([] { ::raise(SIGPIPE); }), 0);
  const std::string output = dir.File("client.txt");
  EXPECT_EQ(SignalThatEnds([&output] {
              FreshOutputFile file;
              std::string message;
              if (!file.Create(output, message)) return;
              file.AttachChild();
              ::execl("/bin/sh", "sh", "-c", "kill -PIPE $$; echo survived", nullptr);
            }),
            SIGPIPE);
  EXPECT_EQ(TempDir::Read(output), "");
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
