// Runs an external tool (fsck.fat, mtools, blkid, sfdisk, the station program itself) without a
// shell: posix_spawn with the arguments as given, standard output and error joined into one
// capture, and the tool's real exit status from waitpid, so a failing tool is never read as a
// passing one.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kx::testing {

struct ToolRun {
  bool started = false;  // false: the tool could not be started (not installed, not runnable)
  int exitCode = -1;     // the exit status; 127 when it could not start, -1 when a signal ended it
  int signal = 0;        // the signal that ended it
  std::string output;    // standard output and error
};

// Runs `program` (looked up in PATH when it has no "/") with `args`.
inline ToolRun RunToolArgs(const std::string& program, const std::vector<std::string>& args) {
  ToolRun run;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned == 0) {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
      if (n > 0) {
        run.output.append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
  }
  ::close(pipeFds[0]);
  if (spawned != 0) {
    run.exitCode = 127;  // as a shell reports a program it cannot start
    return run;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program found but not executable can still end in the child with status 127.
  run.started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

// A command line split at blanks (no quoting: the callers' paths have no blanks).
inline ToolRun RunToolLine(const std::string& commandLine) {
  std::istringstream words(commandLine);
  std::vector<std::string> args;
  for (std::string word; words >> word;) args.push_back(word);
  if (args.empty()) return {};
  const std::string program = args.front();
  args.erase(args.begin());
  return RunToolArgs(program, args);
}

}  // namespace kx::testing
