// The built program as a child process on a small simulated station, in real time: SIGTERM,
// SIGHUP or SIGINT in the middle of a round stops its drives, every started drive gets its log
// row and the counters stay consistent (the next run hands out no serial number again); a second
// station on the same folder meanwhile is refused; a reader of its output that leaves early
// ends nothing; each user's station has a lock folder of that user's alone.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/program_options.h"
#include "console/engineering_password.h"
#include "console/instance_lock.h"
#include "platform/profile_ini.h"
#include "run/log_rows.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace kx::app {
namespace {

using kx::testing::TempDir;

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KX_SANITIZED_PROGRAM 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(KX_SANITIZED_PROGRAM)
// The program runs instrumented: several times slower, and the toolkit's own threads, which the
// sanitizers do not see into, may be reported.
constexpr bool kSanitizedProgram = true;
#else
constexpr bool kSanitizedProgram = false;
#endif

// The program running with its standard output and error read as they come.
class Child {
 public:
  // `input`: what the program reads on its standard input (none: the test's own). `runner`:
  // a program (an absolute path) and its arguments that run the station with `args`.
  explicit Child(const std::vector<std::string>& args,
                 const std::optional<std::string>& input = std::nullopt,
                 const std::vector<std::string>& runner = {}) {
    int fds[2];
    int errFds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    if (::pipe2(errFds, O_CLOEXEC) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    int in[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errFds[1], 2);
    if (input && ::pipe2(in, O_CLOEXEC) == 0) {
      // A few lines: they fit in the pipe, so the write end closes before the program reads.
      [[maybe_unused]] const ssize_t n = ::write(in[1], input->data(), input->size());
      ::close(in[1]);
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    }
    std::vector<std::string> text = runner;
    text.push_back(KX_PROGRAM);
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, text[0].c_str(), &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (in[0] >= 0) ::close(in[0]);
    ::close(fds[1]);
    ::close(errFds[1]);
    fds_[0] = fds[0];
    fds_[1] = errFds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }

  // Reads until the output holds `text` (true) or the program ends or the time is up.
  bool WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return WaitFor(text, 1, limit);
  }
  // Reads until the output holds `text` `times` times.
  bool WaitFor(const std::string& text, size_t times, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Occurrences(text) < times) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  void Signal(int signal) { ::kill(pid_, signal); }
  // Closes this end of the program's standard output (and error): its reader has gone, as
  // `head` goes once it has its lines.
  void CloseOutput(bool errorsToo) {
    for (size_t k = 0; k < (errorsToo ? 2u : 1u); ++k) {
      if (fds_[k] >= 0) ::close(fds_[k]);
      fds_[k] = -1;
    }
  }
  // Reads to the end and returns the exit status; -1 when a signal ended the program or it did
  // not end within `limit` (it is killed then).
  int Wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(pid_, SIGKILL);
        break;
      }
      if (ReadSome(static_cast<int>(std::min<int64_t>(left.count(), 1'000)))) continue;
      if (Ended()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Standard output and error as they came; standard error alone.
  const std::string& Output() const { return output_; }
  size_t Occurrences(const std::string& text) const {
    size_t n = 0;
    for (size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1))
      ++n;
    return n;
  }
  const std::string& Errors() const { return errors_; }

 private:
  // Whether something was read; a stream at its end is no longer watched.
  bool ReadSome(int timeoutMs) {
    pollfd watched[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    if (fds_[0] < 0 && fds_[1] < 0) return false;
    if (::poll(watched, 2, timeoutMs) <= 0) return false;
    bool read = false;
    for (size_t k = 0; k < 2; ++k) {
      if (fds_[k] < 0 || watched[k].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fds_[k], chunk, sizeof chunk);
      if (n <= 0) {
        ::close(fds_[k]);
        fds_[k] = -1;
        continue;
      }
      output_.append(chunk, static_cast<size_t>(n));
      if (k == 1) errors_.append(chunk, static_cast<size_t>(n));
      read = true;
    }
    return read || fds_[0] >= 0 || fds_[1] >= 0;
  }

  // Whether the program has ended (it is reaped by Wait).
  bool Ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }

  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};  // standard output, standard error
  std::string output_;
  std::string errors_;
};

// The day's rows under their columns' names (the product's test-item list).
std::vector<kx::testing::NamedRow> DayLogRows(const std::string& logDir) {
  std::vector<kx::testing::NamedRow> rows;
  for (const auto& entry : std::filesystem::directory_iterator(logDir))
    if (entry.path().extension() == ".txt" && entry.path().filename().string().size() == 16)
      for (auto& row : kx::testing::NamedRows(TempDir::Read(entry.path().string())))
        rows.push_back(std::move(row));
  return rows;
}

// The serial number the settings hold for the next drive.
std::string NextSerialNumber(const std::string& folder) {
  const std::string settings = TempDir::Read(folder + "/KXMPTOOL.ini");
  const size_t at = settings.find("\nSerialNum=");
  if (at == std::string::npos) return "";
  const size_t from = at + 11;
  return settings.substr(from, settings.find_first_of("\r\n", from) - from);
}

// Each close signal in turn (a closed terminal or a dropped session sends SIGHUP) in the middle
// of a round on the same folder.
TEST(ProgramProcess, ACloseSignalMidRoundWritesEveryRowAndReusesNoSerialNumber) {
  const TempDir dir("program_process");
  const std::string folder = dir.File("station");
  const std::string description =
      dir.Write("station.sim", "hub front 4\ndrive front 1\ndrive front 2\n");
  const std::vector<std::string> args = {"--simulate", description, "--folder", folder,
                                         "--headless"};
  std::set<std::string> serials;
  const int closeSignals[] = {SIGTERM, SIGHUP, SIGINT};
  for (size_t run = 0; run < std::size(closeSignals); ++run) {
    SCOPED_TRACE(::strsignal(closeSignals[run]));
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
    child.Signal(closeSignals[run]);
    EXPECT_EQ(child.Wait(), kExitStopped) << child.Output();
    EXPECT_NE(child.Output().find("Close requested"), std::string::npos) << child.Output();
    const auto rows = DayLogRows(folder + "/log");
    ASSERT_EQ(rows.size(), 2u * (run + 1)) << child.Output();
    for (const auto& row : rows) {
      // Stopped as the watchdog stops a drive: a failure, with its serial number.
      EXPECT_NE(row.at("Result"), "Pass");
      serials.insert(row.at("SerialNumber"));
    }
    EXPECT_EQ(serials.size(), rows.size()) << "a serial number was handed out twice";
    // The counter as START saved it before the drives started: just past this round's drives.
    char next[16];
    std::snprintf(next, sizeof next, "KX%010zu", rows.size() + 1);
    EXPECT_EQ(NextSerialNumber(folder), next);
  }
}

// A headless run whose standard output goes into a reader that leaves early (`kxstation ... |
// head -2`): the round runs to its end, every drive gets its row and the exit status is the
// round's own. Standard error gone too changes nothing.
TEST(ProgramProcess, AHeadlessRoundOutlivesTheReaderOfItsOutput) {
  const TempDir dir("program_closed_output");
  const std::string twoDrives = "hub a 4\ndrive a 1\ndrive a 2\n";
  const struct {
    const char* name;
    std::string description;
    bool errorsToo;  // standard error closed as well
    int status;
    size_t passed;  // of the two drives' rows
  } cases[] = {
      {"every drive passes", twoDrives, false, kExitPassed, 2},
      // The second drive's WRITE(10) is refused: it fails the R/W test.
      {"a drive fails, standard error gone too",
       twoDrives + "fault a 2 failed opcode 0x2a times 0\n", true, kExitDriveFailed, 1},
  };
  // The rounds run side by side: each takes several seconds in real time.
  std::vector<std::unique_ptr<Child>> children;
  for (const auto& c : cases) {
    const std::string k = std::to_string(&c - cases);
    children.push_back(std::make_unique<Child>(
        std::vector<std::string>{"--simulate", dir.Write("station-" + k + ".sim", c.description),
                                 "--folder", dir.File("station-" + k), "--headless"}));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Child& child = *children[static_cast<size_t>(&c - cases)];
    // The first lines come out when START begins; the round's lines would follow.
    ASSERT_TRUE(child.WaitFor("Program folder: ")) << child.Output();
    child.CloseOutput(c.errorsToo);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string k = std::to_string(&c - cases);
    Child& child = *children[static_cast<size_t>(&c - cases)];
    EXPECT_EQ(child.Wait(), c.status) << child.Output();
    const auto rows = DayLogRows(dir.File("station-" + k) + "/log");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(
        std::ranges::count_if(rows, [](const auto& row) { return row.at("Result") == "Pass"; }),
        static_cast<std::ptrdiff_t>(c.passed));
  }
}

// Environment variables set (or, with no value, unset) for the programs a test starts.
class Environment {
 public:
  using Values = std::vector<std::pair<const char*, std::optional<std::string>>>;
  explicit Environment(const Values& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }
  ~Environment() {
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

// A user runtime folder as the system makes it (only its user may enter it).
bool MakeRuntimeFolder(const std::string& runtime) {
  const bool made = std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  return made;
}

// The program with its main window (offscreen) and a user runtime folder of the test's own.
class WindowEnvironment {
 public:
  explicit WindowEnvironment(const std::string& runtime)
      : made_(MakeRuntimeFolder(runtime)),
        environment_({{"XDG_RUNTIME_DIR", runtime}, {"QT_QPA_PLATFORM", "offscreen"}}) {}

 private:
  bool made_;
  Environment environment_;
};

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

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits until the file holds `text` (false when the time is up).
bool FileHolds(const std::string& path, const std::string& text,
               std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (ReadText(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The files below a folder with their bytes.
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    files[entry.path().string()] = entry.is_regular_file() ? ReadText(entry.path().string()) : "";
  return files;
}

// The program's own lines of its standard error (the toolkit's offscreen display adds its own).
std::string ProgramLines(const std::string& errors) {
  std::string said;
  for (size_t at = 0; at < errors.size();) {
    const size_t end = errors.find('\n', at);
    const std::string text = errors.substr(at, end - at + 1);
    if (text.starts_with("kxstation")) said += text;
    at = end == std::string::npos ? end : end + 1;
  }
  return said;
}

// Standard error holds one line: "kxstation: " with `says` in it.
void ExpectOneLineSaying(const Child& child, const std::string& says) {
  EXPECT_TRUE(child.Errors().starts_with("kxstation: ")) << child.Errors();
  EXPECT_EQ(Count(child.Errors(), "\n"), 1u) << child.Errors();
  EXPECT_NE(child.Errors().find(says), std::string::npos) << child.Errors();
}

// The station's own folder without its settings file, with the window: the file is said to be
// missing, with its path, and the defaults to apply, once (in a message box, and on standard
// error while the window is not up); a close request dismisses the box and ends the program.
TEST(ProgramProcess, AMissingSettingsFileIsSaidOnceWhenTheWindowStarts) {
  const TempDir dir("program_missing_settings");
  const WindowEnvironment environment(dir.File("runtime"));
  const std::string description = dir.Write("station.sim", "hub front 4\ndrive front 1\n");
  const std::string folder = dir.File("station");
  std::filesystem::create_directories(folder);
  for (const char* file : {"Flash.ini", "TMC.ini"})
    std::filesystem::copy_file(std::string(KX_TOOLS) + "/station/" + file, folder + "/" + file);
  dir.Write("station/KXPlugInCount.log", "[PlugInRecord]\nMaxPlugInCount=1000\n");
  Child child({"--simulate", description, "--folder", folder});
  const std::string said = "kxstation: The " + folder +
                           "/KXMPTOOL.ini file cann't be found, and the application will create "
                           "the file!\nkxstation: The default settings apply.\n";
  ASSERT_TRUE(child.WaitFor(said, std::chrono::seconds(30))) << child.Output();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(std::chrono::seconds(30)), kExitStopped) << child.Output();
  EXPECT_EQ(Count(child.Errors(), "cann't be found"), 1u) << child.Errors();
  EXPECT_EQ(Count(child.Errors(), "The default settings apply."), 1u) << child.Errors();
}

// Starts refused before anything is written: one line on standard error naming what refused,
// nothing on standard output, and a new program folder is not even made.
TEST(ProgramProcess, AStartRefusedAtOnceSaysWhyAndLeavesANewFolderAsItWas) {
  const TempDir dir("program_refused");
  const std::string runtime = dir.File("runtime");
  MakeRuntimeFolder(runtime);
  console::InstanceLock first(runtime);  // the user's station runs already
  ASSERT_TRUE(first.Acquire());
  const std::string description = dir.Write("station.sim", "hub front 4\ndrive front 1\n");
  const std::string folder = dir.File("new-station");
  const std::optional<std::string> unset;
  const Environment::Values window = {{"XDG_RUNTIME_DIR", runtime},
                                      {"QT_QPA_PLATFORM", "offscreen"}};
  const struct {
    const char* name;
    Environment::Values environment;
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      // On the machine's own drives a round runs only when asked for.
      {"no display on the machine's drives",
       {{"DISPLAY", unset}, {"WAYLAND_DISPLAY", unset}, {"QT_QPA_PLATFORM", unset}},
       {"--folder", folder},
       kExitSetup,
       "no display for the main window of the station in " + folder +
           "; --headless runs a production round on this machine's drives"},
      {"a second station of the user",
       window,
       {"--simulate", description, "--folder", folder},
       kExitDriveFailed,
       "another station of this user is running (its lock " + first.Path() + ")"},
      {"a password for a folder that does not exist",
       {},
       {"--simulate", description, "--folder", folder, "--set-password"},
       kExitSetup,
       "the folder " + folder + " does not exist; the password is unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Environment environment(c.environment);
    Child child(c.args, "");
    EXPECT_EQ(child.Wait(std::chrono::seconds(30)), c.status) << child.Output();
    ExpectOneLineSaying(child, c.says);
    EXPECT_EQ(child.Output().size(), child.Errors().size()) << "said on standard output";
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
  // An existing folder stays as it was too.
  const Environment environment(window);
  std::filesystem::create_directories(folder);
  Child child({"--simulate", description, "--folder", folder});
  EXPECT_EQ(child.Wait(std::chrono::seconds(30)), kExitDriveFailed) << child.Output();
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// The window's station with no runtime folder of the user's (XDG_RUNTIME_DIR unset, as in a
// plain ssh session or a service) in a temporary folder that every user shares.
class SharedTemporaryFolder {
 public:
  explicit SharedTemporaryFolder(const std::string& temp)
      : made_(std::filesystem::create_directories(temp) && ::chmod(temp.c_str(), 01777) == 0),
        environment_({{"XDG_RUNTIME_DIR", std::nullopt},
                      {"TMPDIR", temp},
                      {"QT_QPA_PLATFORM", "offscreen"}}) {}

 private:
  bool made_;
  Environment environment_;
};

constexpr uid_t kOtherUser = 65534;

// A station of the user runs: the same user's second station is refused (also when its
// runtime folder is one that others may use: that one is passed over, and said), another user's
// station beside it runs, each lock in a folder of its user's own, named by the uid.
TEST(ProgramProcess, WithoutARuntimeFolderEachUsersStationHasALockOfItsOwn) {
  const TempDir dir("program_user_lock");
  const std::string temp = dir.File("tmp");
  const SharedTemporaryFolder shared(temp);
  const std::string description = dir.Write("station.sim", "hub a 4\ndrive a 1\n");
  const std::string lock =
      temp + "/kxstation-" + std::to_string(::geteuid()) + "/kxstation.instance.lock";
  // A new folder: its plug-in counter prompt waits for the operator, the lock held meanwhile.
  Child first({"--simulate", description, "--folder", dir.File("first")});
  ASSERT_TRUE(FileHolds(dir.File("first") + "/KXMPTOOL.ini", "[")) << first.Output();
  {
    const std::string open = dir.File("open");
    std::filesystem::create_directories(open);
    ::chmod(open.c_str(), 0755);
    const Environment runtime({{"XDG_RUNTIME_DIR", open}});
    Child second({"--simulate", description, "--folder", dir.File("second")}, "");
    EXPECT_EQ(second.Wait(std::chrono::seconds(30)), kExitDriveFailed) << second.Output();
    EXPECT_EQ(ProgramLines(second.Errors()),
              "kxstation: XDG_RUNTIME_DIR " + open +
                  " is not used: others may use it (mode 0755); the station's lock is " + lock +
                  "\nkxstation: another station of this user is running (its lock " + lock + ")\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("second")));
  }
  if (::geteuid() == 0 && std::filesystem::exists("/usr/bin/setpriv")) {
    const std::string other = dir.File("other");
    std::filesystem::create_directories(other);
    ASSERT_EQ(::chown(other.c_str(), kOtherUser, kOtherUser), 0);
    Child third({"--simulate", description, "--folder", other + "/station"}, "",
                {"/usr/bin/env", "HOME=" + other, "/usr/bin/setpriv",
                 "--reuid=" + std::to_string(kOtherUser), "--regid=" + std::to_string(kOtherUser),
                 "--clear-groups"});
    EXPECT_TRUE(FileHolds(other + "/station/KXMPTOOL.ini", "[")) << third.Output();
    third.Signal(SIGTERM);
    EXPECT_EQ(third.Wait(std::chrono::seconds(30)), kExitStopped) << third.Output();
    struct stat info {};
    ASSERT_EQ(::lstat((temp + "/kxstation-" + std::to_string(kOtherUser)).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOtherUser);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  } else {
    std::cout << "[   NOTE   ] another user's station is run only as root (setpriv)\n";
  }
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(std::chrono::seconds(30)), kExitStopped) << first.Output();
}

// Whatever lies at the user's lock folder in the shared temporary folder was put there before the
// station ran, perhaps by another user: one that is not a folder of this user's alone is refused,
// never used, and the start ends before anything is written.
TEST(ProgramProcess, ALockFolderThatIsNotTheUsersAloneIsRefused) {
  const TempDir dir("program_hostile_lock");
  const std::string temp = dir.File("tmp");
  const SharedTemporaryFolder shared(temp);
  const std::string description = dir.Write("station.sim", "hub a 4\ndrive a 1\n");
  const std::string mine = temp + "/kxstation-" + std::to_string(::geteuid());
  const std::string target = dir.File("target");
  std::filesystem::create_directories(target);
  std::filesystem::permissions(target, std::filesystem::perms::owner_all);
  const auto privateFolder = [&mine](mode_t mode, uid_t owner) {
    std::filesystem::create_directories(mine);
    return ::chmod(mine.c_str(), mode) == 0 && ::chown(mine.c_str(), owner, owner) == 0;
  };
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    std::function<bool()> make;
    std::string says;
  } cases[] = {
      {"a link to a folder of the user's",
       [&] {
         std::filesystem::create_directory_symlink(target, mine);
         return true;
       },
       "it is a symbolic link"},
      {"a file", [&] { return !dir.Write(mine, "").empty(); }, "it is not a folder"},
      {"a folder open to others", [&] { return privateFolder(0777, ::geteuid()); },
       "others may use it (mode 0777)"},
      {"another user's folder", [&] { return root && privateFolder(0700, kOtherUser); },
       "it belongs to another user (uid " + std::to_string(kOtherUser) + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(mine);
    if (!c.make()) {
      std::cout << "[   NOTE   ] " << c.name << ": made only as root\n";
      continue;
    }
    const std::string folder = dir.File("station");
    Child child({"--simulate", description, "--folder", folder}, "");
    EXPECT_EQ(child.Wait(std::chrono::seconds(30)), kExitSetup) << child.Output();
    EXPECT_EQ(ProgramLines(child.Errors()),
              "kxstation: the folder " + mine +
                  " for this user's station lock is refused: " + c.says + "\n");
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::is_empty(target));
  }
}

// A folder of the station's own with the sample part list and timing profile and the default
// settings: refused by its missing part list (named by its path) or by START (the default 8
// channels), the headless run says why in one line on standard error, shows no result log,
// writes no row and leaves the settings, the part list and the timing profile as they were.
TEST(ProgramProcess, AHeadlessRefusalSaysWhyInOneLineAndWritesNoRow) {
  const TempDir dir("program_headless_refused");
  const std::string description = dir.Write("station.sim", "hub front 4\ndrive front 1\n");
  const std::string folder = dir.File("station");
  const struct {
    const char* name;
    const char* removed;  // of the folder's files; null: none
    int status;
    std::string says;
  } cases[] = {
      {"no part list", "Flash.ini", kExitSetup,
       "Please make sure the flash file " + folder + "/Flash.ini exist!"},
      {"START refuses", nullptr, kExitStartRefused,
       "Please check total channel's number, only support 1, 2, 3, and 4 channel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const char* file : {"KXMPTOOL.ini", "Flash.ini", "TMC.ini"})
      if (c.removed == nullptr || std::string_view(c.removed) != file)
        std::filesystem::copy_file(std::string_view(file) == "KXMPTOOL.ini"
                                       ? std::string(KX_FIXTURES) + "/settings/default_KXMPTOOL.ini"
                                       : std::string(KX_TOOLS) + "/station/" + file,
                                   folder + "/" + file);
    const std::map<std::string, std::string> files = Contents(folder);
    Child child({"--simulate", description, "--folder", folder, "--headless"}, "");
    EXPECT_EQ(child.Wait(), c.status) << child.Output();
    ExpectOneLineSaying(child, c.says);
    EXPECT_EQ(child.Output().find("Result log:"), std::string::npos) << child.Output();
    for (const auto& [path, bytes] : files) EXPECT_EQ(ReadText(path), bytes) << path;
    EXPECT_TRUE(!std::filesystem::exists(folder + "/log") ||
                std::filesystem::is_empty(folder + "/log"));
  }
}

// A program folder of the station's own: seeded with the sample files and the plug-in counters
// by a headless run that finds no usable drive (so the window's start asks nothing).
std::string SeededFolder(const TempDir& dir) {
  const std::string folder = dir.File("seeded");
  const std::string none =
      dir.Write("none.sim", "hub a 4\ndrive a 1\nfault a 1 failed opcode 0x12 times 0\n");
  EXPECT_EQ(
      kx::testing::RunToolArgs(KX_PROGRAM, {"--simulate", none, "--folder", folder, "--headless"})
          .exitCode,
      kExitStartRefused);
  return folder;
}

// The headless START is kept from its round exactly where the window's START button is grey:
// a program file missing, no usable drive, fewer drives than the expected count. Each is said in
// one line on standard error with status 7; no results, no row, no serial number handed out.
TEST(ProgramProcess, TheHeadlessStartIsKeptFromItsRoundWhereTheWindowsIs) {
  const TempDir dir("program_headless_start_off");
  const std::string seeded = SeededFolder(dir);
  const struct {
    const char* name;
    std::string description;
    std::string expected;  // ConnectDevNum
    std::string says;
  } cases[] = {
      {"a program file missing", "hub a 4\ndrive a 1\nmissing GDP.bin\n", "0",
       "START is off: the program files GDP.bin and satatest.bin must both be in the program "
       "folder "},
      {"no usable drive", "hub a 4\ndrive a 1\nfault a 1 failed opcode 0x12 times 0\n", "0",
       "START is off: no drive was found on the station's ports"},
      {"fewer drives than expected", "hub a 4\ndrive a 1\n", "2",
       "Please Make sure the Connection devices Number!! (2 expected, 1 found)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.File(std::string("station-") + std::to_string(&c - cases));
    std::filesystem::copy(seeded, folder, std::filesystem::copy_options::recursive);
    std::filesystem::remove(folder + "/GDP.bin");
    {
      platform::ProfileIni ini(folder + "/KXMPTOOL.ini");
      ASSERT_TRUE(ini.WriteString("Setting", "ConnectDevNum", c.expected));
    }
    const std::map<std::string, std::string> before = Contents(folder + "/log");
    const std::string settings = ReadText(folder + "/KXMPTOOL.ini");
    Child child(
        {"--simulate", dir.Write("station.sim", c.description), "--folder", folder, "--headless"},
        "");
    EXPECT_EQ(child.Wait(), kExitStartRefused) << child.Output();
    ExpectOneLineSaying(child, c.says);
    EXPECT_EQ(child.Output().find("Results:"), std::string::npos) << child.Output();
    EXPECT_EQ(child.Output().find("Checking the drives"), std::string::npos) << child.Output();
    EXPECT_EQ(Contents(folder + "/log"), before);
    EXPECT_EQ(NextSerialNumber(folder), "KX0000000001");
    EXPECT_EQ(ReadText(folder + "/KXMPTOOL.ini"), settings);
  }
}

// Settings that would change what the station does to a drive without the operator's word are
// refused by the program itself: one line naming the file, the key and the value; no drive
// worked on; the settings file as it was.
TEST(ProgramProcess, SettingsThatWouldChangeTheProductAreRefusedWithTheirFileKeyAndValue) {
  const TempDir dir("program_refused_settings");
  const std::string seeded = SeededFolder(dir);
  const std::string description = dir.Write("one.sim", "hub a 4\ndrive a 1\n");
  const struct {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
    int status;
    std::string says;
  } cases[] = {
      {"a part the list does not hold", "FlashSetting", "FlashUniName", "NOPE", kExitStartRefused,
       "FlashUniName=NOPE in [FlashSetting] names no part of the flash part list"},
      {"a negative time-out", "Setting", "TimeOut", "-5", kExitSetup,
       "TimeOut=-5 in [Setting] is out of range (0..35791)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.File(std::string("station-") + std::to_string(&c - cases));
    std::filesystem::copy(seeded, folder, std::filesystem::copy_options::recursive);
    {
      platform::ProfileIni ini(folder + "/KXMPTOOL.ini");
      ASSERT_TRUE(ini.WriteString(c.section, c.key, c.value));
    }
    const std::string settings = ReadText(folder + "/KXMPTOOL.ini");
    Child child({"--simulate", description, "--folder", folder, "--headless"}, "");
    EXPECT_EQ(child.Wait(), c.status) << child.Output();
    ExpectOneLineSaying(child, folder + "/KXMPTOOL.ini: " + c.says);
    EXPECT_EQ(child.Output().find("Drives found"), std::string::npos) << child.Output();
    EXPECT_TRUE(DayLogRows(folder + "/log").empty());
    EXPECT_EQ(ReadText(folder + "/KXMPTOOL.ini"), settings);
  }
}

// The window's automatic START that ends the program (AutoExecuteQuit) tells its round's result
// as the headless run does: a failed drive is no status 0.
TEST(ProgramProcess, AutoExecuteQuitEndsWithTheRoundsStatus) {
  if (kSanitizedProgram) {
    // The automatic START fires once, 3 s after start-up; in a sanitizer build on a busy machine
    // the window's first port refresh may still run then, so START is off and no round begins.
    GTEST_SKIP() << "the automatic START may come before the first refresh in a sanitizer build";
  }
  const TempDir dir("program_auto_quit");
  const WindowEnvironment environment(dir.File("runtime"));
  // The round runs the R/W test alone.
  const std::string seeded = SeededFolder(dir);
  {
    platform::ProfileIni ini(seeded + "/KXMPTOOL.ini");
    for (const char* key :
         {"EnSataTest", "EnFlashTest", "EnPreFormat", "EnDownload", "EnCheckTables"})
      ASSERT_TRUE(ini.WriteString("TestItems", key, "0")) << key;
  }
  const struct {
    const char* name;
    std::string description;
    int status;
  } cases[] = {
      {"every drive passes", "hub a 4\ndrive a 1\ndrive a 2\n", kExitPassed},
      {"port 2 fails", "hub a 4\ndrive a 1\ndrive a 2\nfault a 2 failed opcode 0x2a times 0\n",
       kExitDriveFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.File(std::string("station-") + std::to_string(&c - cases));
    std::filesystem::copy(seeded, folder, std::filesystem::copy_options::recursive);
    Child child({"--simulate", dir.Write("station.sim", c.description), "--folder", folder,
                 "AutoExecuteQuit"});
    EXPECT_EQ(child.Wait(std::chrono::seconds(60)), c.status) << child.Output();
    EXPECT_EQ(DayLogRows(folder + "/log").size(), 2u);
  }
}

// More than 50 hub ports: the limit's message box ends the window's start, and standard error
// says so. A close request that dismisses the box keeps the start's status.
TEST(ProgramProcess, MoreThanFiftyHubPortsEndTheWindowsStartWithStatusOne) {
  const TempDir dir("program_port_limit");
  const WindowEnvironment environment(dir.File("runtime"));
  std::string hubs;
  for (int hub = 0; hub < 4; ++hub) hubs += "hub h" + std::to_string(hub) + " 15\n";
  const std::string description = dir.Write("wide.sim", hubs + "drive h0 1\n");
  const std::string folder = dir.File("station");
  std::filesystem::create_directories(folder);
  for (const char* file : {"KXMPTOOL.ini", "Flash.ini", "TMC.ini"})
    std::filesystem::copy_file(std::string(KX_TOOLS) + "/station/" + file, folder + "/" + file);
  dir.Write("station/KXPlugInCount.log", "[PlugInRecord]\nMaxPlugInCount=1000\n");
  Child child({"--simulate", description, "--folder", folder});
  const std::string line =
      "kxstation: Up to the limitation of total port number(50), Please remove the usb hub\n";
  ASSERT_TRUE(child.WaitFor(line)) << child.Output();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(std::chrono::seconds(30)), kExitDriveFailed) << child.Output();
  EXPECT_EQ(ProgramLines(child.Errors()), line) << child.Errors();
  // The headless round refuses the station the same way, before any drive is asked.
  Child headless({"--simulate", description, "--folder", folder, "--headless"});
  EXPECT_EQ(headless.Wait(std::chrono::seconds(30)), kExitDriveFailed) << headless.Output();
  EXPECT_NE(headless.Errors().find(line), std::string::npos) << headless.Errors();
  EXPECT_EQ(headless.Output().find("Drives found"), std::string::npos) << headless.Output();
}

// Two drives whose IDENTIFY takes 3 s each: START's drive checks run for several seconds.
constexpr std::string_view kSlowChecks =
    "hub a 4\ndrive a 1\ndrive a 2\nfault a 1 delay ata 0xEC times 0 delay 3000\n"
    "fault a 2 delay ata 0xEC times 0 delay 3000\n";

// A close request while START checks the drives ends START there: the drive being read finishes
// its command, no other drive is read, no serial number is handed out, no row is written.
TEST(ProgramProcess, SigtermDuringStartsChecksEndsStartBeforeAnyRound) {
  const TempDir dir("program_close_checks");
  const std::string description = dir.Write("station.sim", kSlowChecks);
  const std::string folder = dir.File("station");
  Child child({"--simulate", description, "--folder", folder, "--headless"});
  ASSERT_TRUE(child.WaitFor("START:")) << child.Output();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), kExitStopped) << child.Output();
  EXPECT_NE(child.Output().find("Close requested"), std::string::npos) << child.Output();
  EXPECT_EQ(child.Output().find("port  1    0%"), std::string::npos) << child.Output();
  // At most the first drive's IDENTIFY ended (the request may come before it); the second
  // drive and the first drive's program load were never asked.
  const std::string debug = ReadText(folder + "/debug.log");
  EXPECT_LE(Count(debug, "SSD SATA speed"), 1u) << debug;
  EXPECT_EQ(Count(debug, "SPI return value"), 0u) << debug;
  EXPECT_TRUE(DayLogRows(folder + "/log").empty());
  EXPECT_NE(ReadText(folder + "/KXMPTOOL.ini").find("SerialNum=KX0000000001"), std::string::npos);
}

// A drive that never answers its INQUIRY holds the port refresh: SIGTERM still ends the program
// within three seconds with status 6, headless and with the window; nothing is handed out.
constexpr std::string_view kStalledInquiry =
    "hub a 4\ndrive a 1\ndrive a 2\nfault a 1 stall opcode 0x12 times 0\n";

// Signals SIGTERM once the refresh has stalled (the debug output has its first step) and returns
// the exit status and how long the program took to end after it.
std::pair<int, std::chrono::milliseconds> SigtermWhileTheRefreshStalls(Child& child,
                                                                       const std::string& folder) {
  EXPECT_TRUE(FileHolds(folder + "/debug.log", "EnumUSBDevice 1")) << child.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto signalled = std::chrono::steady_clock::now();
  child.Signal(SIGTERM);
  const int status = child.Wait(std::chrono::seconds(30));
  return {status, std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - signalled)};
}

TEST(ProgramProcess, SigtermWhileADriveStallsTheRefreshEndsWithinThreeSeconds) {
  // An instrumented program ends its threads and frees its memory several times slower.
  const int64_t boundMs = kSanitizedProgram ? 10'000 : 3'000;
  const TempDir dir("program_close_stalled_refresh");
  const std::string stalled = dir.Write("stalled.sim", kStalledInquiry);
  {
    SCOPED_TRACE("headless");
    const std::string folder = dir.File("headless");
    Child child({"--simulate", stalled, "--folder", folder, "--headless"});
    const auto [status, took] = SigtermWhileTheRefreshStalls(child, folder);
    EXPECT_EQ(status, kExitStopped) << child.Output();
    EXPECT_LT(took.count(), boundMs) << child.Output();
    EXPECT_NE(child.Output().find("Stopped before the round"), std::string::npos) << child.Output();
    EXPECT_NE(ReadText(folder + "/KXMPTOOL.ini").find("SerialNum=KX0000000001"), std::string::npos);
  }
  if (kSanitizedProgram) return;  // the window's toolkit threads are reported there
  {
    SCOPED_TRACE("the window");
    const WindowEnvironment environment(dir.File("runtime"));
    // The folder seeded by a headless round first, so the window asks nothing at its start.
    const std::string plain = dir.Write("plain.sim", "hub a 4\ndrive a 2\n");
    const std::string folder = dir.File("window");
    EXPECT_EQ(kx::testing::RunToolArgs(KX_PROGRAM,
                                       {"--simulate", plain, "--folder", folder, "--headless"})
                  .exitCode,
              kExitPassed);
    std::filesystem::remove(folder + "/debug.log");  // the window's refresh is told afresh
    Child child({"--simulate", stalled, "--folder", folder});
    const auto [status, took] = SigtermWhileTheRefreshStalls(child, folder);
    EXPECT_EQ(status, kExitStopped) << child.Output();
    EXPECT_LT(took.count(), boundMs) << child.Output();
  }
}

// The lines the headless run prints with their time stamp ("  12.3 s  <text>"), of those whose
// text starts with `what`: the stamp in seconds and the rest of the text.
std::vector<std::pair<double, std::string>> StampedLines(const std::string& output,
                                                         const std::string& what) {
  std::vector<std::pair<double, std::string>> lines;
  std::istringstream text(output);
  for (std::string line; std::getline(text, line);) {
    const size_t at = line.find(" s  " + what);
    if (at == std::string::npos) continue;
    lines.emplace_back(std::stod(line.substr(0, at)), line.substr(at + 4 + what.size()));
  }
  return lines;
}

// The whole seconds of an elapsed text ("1 Hour 2 Min 3 Sec").
int ElapsedSeconds(const std::string& text) {
  std::istringstream words(text);
  int seconds = 0;
  int value = 0;
  for (std::string unit; words >> value >> unit;)
    seconds += value * (unit == "Hour" ? 3600 : unit == "Min" ? 60 : 1);
  return seconds;
}

// The longest a line that comes each second may take after the one before: a second, and the
// scheduling of a busy machine (an instrumented program's more).
constexpr double kLineEverySecondBound = kSanitizedProgram ? 2.5 : 1.5;

// START's checks of two slow drives: the first drive's IDENTIFY takes 1.5 s (both of its reads
// in the checks), and the second drive's enable of the vendor commands 4 s in the vendor-mode
// pass before the round.
constexpr std::string_view kSlowVendorPass =
    "hub a 4\ndrive a 1\ndrive a 2\nfault a 1 delay ata 0xEC times 2 delay 1500\n"
    "fault a 2 delay sub 0x83 times 1 delay 4000\n";

// The headless checks print a line each second, counted from START through the drives' checks
// and the vendor-mode pass (1, 2, 3 ... Sec, none left out), and the round's lines count on
// from there.
TEST(ProgramProcess, StartsChecksPrintALineEachSecondCountedFromStart) {
  const TempDir dir("program_checks_lines");
  const std::string description = dir.Write("station.sim", kSlowVendorPass);
  Child child({"--simulate", description, "--folder", dir.File("station"), "--headless"});
  ASSERT_EQ(child.Wait(), kExitPassed) << child.Output();
  const auto checking = StampedLines(child.Output(), "still checking: ");
  ASSERT_GE(checking.size(), 6u) << child.Output();  // 3 s of IDENTIFY, 4 s of vendor-mode pass
  for (size_t k = 0; k < checking.size(); ++k) {
    SCOPED_TRACE(checking[k].second);
    EXPECT_EQ(ElapsedSeconds(checking[k].second), static_cast<int>(k + 1)) << child.Output();
    if (k > 0) {
      EXPECT_LE(checking[k].first - checking[k - 1].first, kLineEverySecondBound);
    }
  }
  const auto all = StampedLines(child.Output(), "still ");
  ASSERT_GT(all.size(), checking.size()) << "no line while the drives ran";
  for (size_t k = 1; k < all.size(); ++k)
    EXPECT_GT(ElapsedSeconds(all[k].second.substr(all[k].second.find(": ") + 2)),
              ElapsedSeconds(all[k - 1].second.substr(all[k - 1].second.find(": ") + 2)))
        << child.Output();
}

// A refresh held by a drive that does not answer names the port it waits on, once a second;
// a close then stops the refresh and no round runs.
TEST(ProgramProcess, AHeadlessRefreshWaitingOnADriveNamesItsPortEachSecond) {
  const TempDir dir("program_refresh_waits");
  const std::string description = dir.Write("stalled.sim", kStalledInquiry);
  Child child({"--simulate", description, "--folder", dir.File("station"), "--headless"});
  ASSERT_TRUE(child.WaitFor("refreshing: waiting for ", 4, std::chrono::seconds(60)))
      << child.Output();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), kExitStopped) << child.Output();
  const auto waiting = StampedLines(child.Output(), "refreshing: waiting for ");
  ASSERT_GE(waiting.size(), 4u);
  for (size_t k = 0; k < waiting.size(); ++k) {
    EXPECT_EQ(waiting[k].second, "port  1") << child.Output();
    if (k == 0) continue;
    const double gap = waiting[k].first - waiting[k - 1].first;
    EXPECT_GE(gap, 0.5) << child.Output();
    EXPECT_LE(gap, kLineEverySecondBound) << child.Output();
  }
  EXPECT_NE(child.Output().find("Stopped before the round\n"), std::string::npos) << child.Output();
}

// A close request in each phase of the headless run says what it does there and ends as it
// says: the refresh and START's checks (the vendor-mode pass included) end before any round,
// the round's drives are stopped and get their rows, the results being written are finished.
TEST(ProgramProcess, EachHeadlessCloseSaysWhatItDoesInItsPhase) {
  const TempDir dir("program_close_phases");
  const std::string refresh = "Close requested: the refresh stops; no round runs";
  const std::string checks = "Close requested: START's checks stop; no round runs";
  const std::string round = "Close requested: the round stops its drives and writes their results";
  const std::string results =
      "Close requested: the round's results are being written, then the station stops";
  // The rows' free-block values read each drive once more while the results are written: the
  // first drive takes 6 s for it.
  const std::string slowResults =
      "hub a 4\ndrive a 1\ndrive a 2\nfault a 1 delay ata 0xB0 times 1 delay 6000\n";
  const std::string longVendorPass =
      "hub a 4\ndrive a 1\ndrive a 2\nfault a 2 delay sub 0x83 times 1 delay 8000\n";
  const struct {
    const char* phase;
    std::string description;
    bool freeBlockValues;  // the settings write the free-block values into the rows
    std::string waitFor;   // the output that shows the phase
    size_t times;          // that many times
    int pauseMs;           // then the phase has begun
    std::string says;
    std::string ends;  // what the run ends with (or says at its end)
    bool results;      // whether the run shows the round's results
  } cases[] = {
      {"the refresh", std::string(kStalledInquiry), false, "refreshing: waiting for port  1", 1, 0,
       refresh, "Stopped before the round\n", false},
      {"START's checks of the drives", std::string(kSlowChecks), false, "still checking: 1 Sec\n",
       1, 0, checks, "Stopped before the round\n", false},
      {"START's vendor-mode pass", longVendorPass, false, "still checking: 6 Sec\n", 1, 0, checks,
       "Stopped before the round\n", false},
      {"the round's drives", "hub a 4\ndrive a 1\ndrive a 2\n", false, "port  1    0%", 1, 0, round,
       "Passed 0, failed 2, time ", true},
      // The drives' last lines are out: the results are written a moment later.
      {"the round's results", slowResults, true, "  100%  ", 2, 1'000, results,
       "Passed 2, failed 0, time ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    const std::string folder = dir.File(std::string("station-") + std::to_string(&c - cases));
    if (c.freeBlockValues) {
      // A folder seeded by a run that finds no usable drive, then the engineer's setting.
      const std::string none =
          dir.Write("none.sim", "hub a 4\ndrive a 1\nfault a 1 failed opcode 0x12 times 0\n");
      ASSERT_EQ(kx::testing::RunToolArgs(KX_PROGRAM,
                                         {"--simulate", none, "--folder", folder, "--headless"})
                    .exitCode,
                kExitStartRefused);
      std::string settings = ReadText(folder + "/KXMPTOOL.ini");
      const size_t section = settings.find("[Setting]\n");
      ASSERT_NE(section, std::string::npos);
      settings.insert(section + 10, "EnDumpFreeBlockInfo=1\n");
      std::ofstream(folder + "/KXMPTOOL.ini", std::ios::trunc) << settings;
    }
    Child child(
        {"--simulate", dir.Write("station.sim", c.description), "--folder", folder, "--headless"});
    ASSERT_TRUE(child.WaitFor(c.waitFor, c.times, std::chrono::seconds(60))) << child.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), kExitStopped) << child.Output();
    const std::string& out = child.Output();
    EXPECT_EQ(Count(out, "Close requested"), 1u) << out;
    EXPECT_NE(out.find(c.says + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(c.ends), std::string::npos) << out;
    EXPECT_EQ(out.find("Results:") != std::string::npos, c.results) << out;
  }
}

// The window: a close signal with the start-up's plug-in counter prompt open closes the prompt
// as its Cancel and ends the program with status 6; a closed terminal (SIGHUP) as SIGTERM.
TEST(ProgramProcess, ACloseSignalClosesTheWindowsStartUpPromptWithStatusSix) {
  const TempDir dir("program_close_window");
  const WindowEnvironment environment(dir.File("runtime"));
  const std::string description = dir.Write("station.sim", "hub a 4\ndrive a 1\n");
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    const std::string folder = dir.File("new-station-" + std::to_string(signal));
    Child child({"--simulate", description, "--folder", folder});
    // A new folder: seeded, then the prompt waits for the operator.
    ASSERT_TRUE(FileHolds(folder + "/KXMPTOOL.ini", "[")) << child.Output();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    child.Signal(signal);
    EXPECT_EQ(child.Wait(std::chrono::seconds(30)), kExitStopped) << child.Output();
    // Cancel: the default limit.
    EXPECT_NE(ReadText(folder + "/KXPlugInCount.log").find("MaxPlugInCount=1000"),
              std::string::npos);
  }
}

// The window mid-round: SIGTERM stops the drives as their watchdogs would, the started drive
// gets its row, and the program ends with status 6 (the Close button gives 0).
TEST(ProgramProcess, SigtermMidRoundClosesTheWindowWithStatusSix) {
  if (kSanitizedProgram) {
    // The automatic START fires once, 3 s after start-up; in a sanitizer build on a busy machine
    // the window's first port refresh may still run then, so START is off and no round begins.
    GTEST_SKIP() << "the automatic START may come before the first refresh in a sanitizer build";
  }
  const TempDir dir("program_close_window_round");
  const WindowEnvironment environment(dir.File("runtime"));
  const std::string description = dir.Write("station.sim", "hub a 4\ndrive a 1\n");
  const std::string folder = dir.File("station");
  {
    // The folder seeded; its plug-in prompt cancelled by a first close request.
    Child child({"--simulate", description, "--folder", folder});
    ASSERT_TRUE(FileHolds(folder + "/KXMPTOOL.ini", "[")) << child.Output();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    child.Signal(SIGTERM);
    ASSERT_EQ(child.Wait(std::chrono::seconds(30)), kExitStopped) << child.Output();
  }
  Child child({"--simulate", description, "--folder", folder, "AutoExecute"});
  // START saved the next serial number before its worker started: the round is under way.
  ASSERT_TRUE(FileHolds(folder + "/KXMPTOOL.ini", "SerialNum=KX0000000002")) << child.Output();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), kExitStopped) << child.Output();
  const auto rows = DayLogRows(folder + "/log");
  ASSERT_EQ(rows.size(), 1u) << child.Output();
  // Stopped as its watchdog stops a drive: the time-out's code.
  EXPECT_EQ(rows[0].at("Result"), "T00");
  EXPECT_EQ(rows[0].at("SerialNumber").substr(0, 12), "KX0000000001");
}

// A description the program cannot read or refuses: one line on standard error, status 3, and
// nothing written (the program folder is not even made).
TEST(ProgramProcess, AnUnusableDescriptionEndsWithOneLineAndWritesNothing) {
  const TempDir dir("program_bad_description");
  std::string ports;
  for (int hub = 0; hub < 4; ++hub) ports += "hub h" + std::to_string(hub) + " 15\n";
  const struct {
    std::string name;
    std::string path;
    std::string says;
  } cases[] = {
      {"a folder", dir.File(""), "it is a folder"},
      {"a device", "/dev/null", "it is a device"},
      {"a file that cannot be read", "/proc/self/mem", "Cannot read"},
      {"a file over its limit", dir.Write("big.sim", std::string(70'000, '#')), "bigger than"},
      {"a drive past port 50", dir.Write("wide.sim", ports + "drive h3 15\n"), "line 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.File("station");
    const kx::testing::ToolRun run = kx::testing::RunToolArgs(
        KX_PROGRAM, {"--simulate", c.path, "--folder", folder, "--headless"});
    EXPECT_EQ(run.exitCode, kExitSetup) << run.output;
    EXPECT_TRUE(run.output.starts_with("kxstation: ")) << run.output;
    EXPECT_EQ(Count(run.output, "\n"), 1u) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
}

// A DISPLAY that names no running server: the program says there is no display and runs the
// headless round instead of ending inside the toolkit.
TEST(ProgramProcess, AStaleDisplayRunsTheHeadlessRound) {
  const TempDir dir("program_stale_display");
  const Environment environment(
      {{"DISPLAY", ":99"}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}});
  const std::string description = dir.Write("station.sim", "hub a 4\ndrive a 1\n");
  Child child({"--simulate", description, "--folder", dir.File("station")});
  EXPECT_TRUE(child.WaitFor("No display: the station runs one production round")) << child.Output();
  EXPECT_EQ(child.Wait(), kExitPassed) << child.Output();
}

// --set-password: the new password typed twice; the engineering check then takes it and no
// longer the default. Entries that differ change nothing.
TEST(ProgramProcess, SetPasswordKeepsTheNewPasswordsHash) {
  const TempDir dir("program_set_password");
  const std::string folder = dir.File("station");
  std::filesystem::create_directories(folder);
  const std::string description = dir.Write("station.sim", "hub a 4\ndrive a 1\n");
  const std::vector<std::string> args = {"--simulate", description, "--folder", folder,
                                         "--set-password"};
  const console::EngineeringPassword password(folder + "/station.ini");
  {
    Child child(args, "first one\nsecond one\n");
    EXPECT_EQ(child.Wait(), kExitUsage) << child.Output();
    EXPECT_NE(child.Output().find("the password is unchanged"), std::string::npos);
    EXPECT_TRUE(password.Check("pelmorx"));
  }
  {
    Child child(args, "Lathe 7 wing\nLathe 7 wing\n");
    EXPECT_EQ(child.Wait(), kExitPassed) << child.Output();
    EXPECT_TRUE(password.Check("Lathe 7 wing"));
    EXPECT_FALSE(password.Check("pelmorx"));
    EXPECT_EQ(ReadText(folder + "/station.ini").find("Lathe"), std::string::npos);
  }
}

}  // namespace
}  // namespace kx::app
