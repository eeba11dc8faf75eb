// Caps Lock through the X keyboard extension on a virtual X server of the test's own (skipped
// where Xvfb is not installed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/x11/caps_lock.h"

// POSIX leaves this declaration to the program. posix_spawnp passes it on, so Xvfb gets the test's
// own environment.
extern char** environ;

namespace kx::platform {
namespace {

// Xvfb on a display it picks itself, which it reports on a pipe (-displayfd).
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    // Close-on-exec keeps both original ends out of the child. On failure name_ stays empty, which
    // makes the test skip.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The duplicate at 3 lacks the close-on-exec flag, so it survives the exec and matches the
    // "-displayfd 3" argument.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::string args[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                    args[4].data(), args[5].data(), nullptr};
    // posix_spawnp returns an error number and may leave pid_ unspecified, so it is set back to -1
    // for the checks on it.
    if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    // The parent's write end is closed by now, so a server that dies ends the loop with a read of
    // 0 instead of a hang. Each byte may take up to 10 seconds. An answer of "99" and a newline
    // gives the name ":99".
    while (pid_ > 0 && ::poll(&wait, 1, 10'000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    // Without this guard, kill with -1 would signal every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child, so no zombie is left behind.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // A copy would signal and reap the same process a second time.
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& Name() const { return name_; }  // empty: no server

 private:
  pid_t pid_ = -1;
  std::string name_;
};

TEST(CapsLock, TurnedOffOnAnXDisplayAndNeverTurnedOn) {
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
  const std::string& d = display.Name();
  // An empty optional also differs from false, so a failed query stops the test here.
  ASSERT_EQ(CapsLockOn(d), false);
  EXPECT_EQ(TurnCapsLockOff(d), CapsLockResult::WasOff);
  EXPECT_EQ(CapsLockOn(d), false);  // an off lock is not toggled on

  // The lock must really be on first, or the TurnedOff result below would prove nothing.
  ASSERT_TRUE(SetCapsLock(d, true));
  ASSERT_EQ(CapsLockOn(d), true);
  EXPECT_EQ(TurnCapsLockOff(d), CapsLockResult::TurnedOff);
  EXPECT_EQ(CapsLockOn(d), false);
  EXPECT_EQ(TurnCapsLockOff(d), CapsLockResult::WasOff);
}

TEST(CapsLock, ADisplayThatCannotBeOpenedIsSaidSo) {
  EXPECT_EQ(TurnCapsLockOff(":4095"), CapsLockResult::NoDisplay);
  EXPECT_EQ(CapsLockOn(":4095"), std::nullopt);
  EXPECT_FALSE(SetCapsLock(":4095", true));
}

}  // namespace
}  // namespace kx::platform
