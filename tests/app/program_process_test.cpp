// The built program as a child process on a small simulated station, in real time: SIGTERM in
// the middle of a round stops its drives, every started drive gets its log row and the counters
// stay consistent (the next run hands out no serial number again); a second station on the same
// folder meanwhile is refused.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/program_options.h"
#include "console/instance_lock.h"
#include "run/log_rows.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace kx::app {
namespace {

using kx::testing::TempDir;

// The program running with its standard output (and error) read as it comes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<std::string> text{KX_PROGRAM};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, KX_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // Reads until the output holds `text` (true) or the program ends or the time is up.
  bool WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  void Signal(int signal) { ::kill(pid_, signal); }
  // Reads to the end and returns the exit status (-1: no exit).
  int Wait() {
    while (ReadSome(60'000)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Output() const { return output_; }

 private:
  bool ReadSome(int timeoutMs) {
    pollfd watched{fd_, POLLIN, 0};
    if (::poll(&watched, 1, timeoutMs) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    output_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
};

std::vector<std::vector<std::string>> DayLogRows(const std::string& logDir) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& entry : std::filesystem::directory_iterator(logDir))
    if (entry.path().extension() == ".txt" && entry.path().filename().string().size() == 16)
      for (auto& row : kx::testing::Rows(TempDir::Read(entry.path().string())))
        rows.push_back(std::move(row));
  return rows;
}

TEST(ProgramProcess, SigtermMidRoundWritesEveryRowAndReusesNoSerialNumber) {
  const TempDir dir("program_process");
  const std::string folder = dir.File("station");
  const std::string description =
      dir.Write("station.sim", "hub front 4\ndrive front 1\ndrive front 2\n");
  const std::vector<std::string> args = {"--simulate", description, "--folder", folder,
                                         "--headless"};
  std::set<std::string> serials;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Child child(args);
    // The workers' first notices: the round is under way (a slow build may print no line for
    // a short item such as the flash module test).
    ASSERT_TRUE(child.WaitFor("port  1    0%")) << child.Output();
    if (run == 0) {
      // A second station on the same folder is refused while the first one runs.
      const kx::testing::ToolRun second = kx::testing::RunToolArgs(KX_PROGRAM, args);
      EXPECT_EQ(second.exitCode, kExitFolderLocked);
      EXPECT_EQ(second.output,
                "kxstation: another station is running on the program folder " + folder + "\n");
    }
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), kExitStopped) << child.Output();
    EXPECT_NE(child.Output().find("Close requested"), std::string::npos) << child.Output();
    const auto rows = DayLogRows(folder + "/log");
    ASSERT_EQ(rows.size(), 2u * (run + 1)) << child.Output();
    for (const auto& row : rows) {
      // Stopped as the watchdog stops a drive: a failure, with its serial number.
      EXPECT_NE(row.at(kx::testing::kResultField), "Pass");
      serials.insert(row.at(kx::testing::kSerialField));
    }
    EXPECT_EQ(serials.size(), rows.size()) << "a serial number was handed out twice";
  }
}

// The program with its main window (offscreen) and a user runtime folder of the test's own.
class WindowEnvironment {
 public:
  explicit WindowEnvironment(const std::string& runtime) {
    std::filesystem::create_directories(runtime);
    for (auto [name, value] : {std::pair{"XDG_RUNTIME_DIR", runtime.c_str()},
                               std::pair{"QT_QPA_PLATFORM", "offscreen"}}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name, value, 1);
    }
  }
  ~WindowEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The user's station runs already: a second start ends with status 1 before it writes anything,
// so a new program folder is not even made.
TEST(ProgramProcess, ASecondStartOfTheUsersStationLeavesANewFolderAsItWas) {
  const TempDir dir("program_second_start");
  const std::string runtime = dir.File("runtime");
  const WindowEnvironment environment(runtime);
  console::InstanceLock first(runtime);
  ASSERT_TRUE(first.Acquire());
  const std::string description = dir.Write("station.sim", "hub front 4\ndrive front 1\n");
  const std::string folder = dir.File("new-station");
  const kx::testing::ToolRun second =
      kx::testing::RunToolArgs(KX_PROGRAM, {"--simulate", description, "--folder", folder});
  EXPECT_EQ(second.exitCode, 1) << second.output;
  EXPECT_FALSE(std::filesystem::exists(folder));
  // An existing folder stays as it was too.
  std::filesystem::create_directories(folder);
  EXPECT_EQ(kx::testing::RunToolArgs(KX_PROGRAM, {"--simulate", description, "--folder", folder})
                .exitCode,
            1);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A start that ends with the window: the reason on standard error (and in a message box, which
// waits for the operator: the test ends the program there).
TEST(ProgramProcess, AWindowStartThatEndsSaysWhyOnStandardError) {
  const TempDir dir("program_start_fails");
  const WindowEnvironment environment(dir.File("runtime"));
  const std::string description = dir.Write("station.sim", "hub front 4\ndrive front 1\n");
  const std::string folder = dir.File("station");
  std::filesystem::create_directories(folder);
  dir.Write("station/KXMPTOOL.ini", "");
  dir.Write("station/KXPlugInCount.log", "[PlugInRecord]\nMaxPlugInCount=1000\n");
  Child child({"--simulate", description, "--folder", folder});
  EXPECT_TRUE(child.WaitFor("kxstation: " + folder + "/KXMPTOOL.ini: the file is empty\n",
                            std::chrono::seconds(30)))
      << child.Output();
}

}  // namespace
}  // namespace kx::app
