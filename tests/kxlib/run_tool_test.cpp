// The tests' runner of external tools reports the tool's real exit status: a failing fsck.fat
// must never read as a passing one.
#include "support/run_tool.h"

#include <gtest/gtest.h>

namespace kx::testing {
namespace {

// A row passes only when start state, exit code and signal all match, so an end by signal (-1 with
// SIGTERM) cannot be taken for a normal exit with status 0.
TEST(RunTool, ReportsTheRealExitStatus) {
  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    bool started;
    int exitCode;
    int signal;
    std::string output;
  } cases[] = {
      {"true", "true", {}, true, 0, 0, ""},
      {"false", "false", {}, true, 1, 0, ""},
      {"a status of its own",
       "sh",
       {"-c", "echo out; echo err >&2; exit 3"},
       true,
       3,
       0,
       "out\nerr\n"},
      {"ended by a signal", "sh", {"-c", "kill -TERM $$"}, true, -1, SIGTERM, ""},
      {"arguments are not a shell's",
       "echo",
       {"a;", "false", "$HOME"},
       true,
       0,
       0,
       "a; false $HOME\n"},
      {"no such program", "kx-no-such-tool", {}, false, 127, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunToolArgs(c.program, c.args);
    EXPECT_EQ(run.started, c.started);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.signal, c.signal);
    // Output is compared only for a program that started; the row without a start fixes just the
    // flag, the code 127 and the signal.
    if (c.started) {
      EXPECT_EQ(run.output, c.output);
    }
  }
  // The one-string form must carry the status through as well: false gives 1, and a shell told to
  // exit gives 0.
  EXPECT_EQ(RunToolLine("false").exitCode, 1);
  EXPECT_EQ(RunToolLine("sh -c exit").exitCode, 0);
}

}  // namespace
}  // namespace kx::testing
