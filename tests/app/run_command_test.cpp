// The run command (scripts/run.sh) and the command line it gives the program: what the operator
// leaves out comes from the sample simulated station in ./kx-station, and the machine's own
// drives only when asked for by name. KX_RUN_PRINT=1 prints the command instead of building and
// running it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "test_paths.h"

namespace kx::app {
namespace {

struct Command {
  int status = -1;
  std::vector<std::string> args;  // after the program's path
  std::string output;
};

// The checkout's root.
std::filesystem::path Root() {
  return std::filesystem::path(KX_TOOLS).parent_path();
}

std::string Program() {
  return (Root() / "build/kxstation").string();
}

Command RunCommandFor(const std::vector<std::string>& args) {
  std::vector<std::string> line = {"KX_RUN_PRINT=1", (Root() / "scripts/run.sh").string()};
  line.insert(line.end(), args.begin(), args.end());
  const kx::testing::ToolRun run = kx::testing::RunToolArgs("env", line);
  Command command;
  command.status = run.exitCode;
  command.output = run.output;
  std::istringstream text(run.output);
  std::string program;
  std::getline(text, program);
  if (program != Program()) return command;
  for (std::string arg; std::getline(text, arg);) command.args.push_back(arg);
  return command;
}

TEST(RunCommand, DefaultsComeOnlyForWhatTheCommandLineLeavesOut) {
  const std::string sample = std::string(KX_TOOLS) + "/station/station.sim";
  using Args = std::vector<std::string>;
  const struct {
    const char* name;
    Args given;
    Args passed;
  } cases[] = {
      {"nothing", {}, {"--folder", "kx-station", "--simulate", sample}},
      {"--headless alone",
       {"--headless"},
       {"--folder", "kx-station", "--simulate", sample, "--headless"}},
      {"a folder", {"--folder", "/srv/x"}, {"--simulate", sample, "--folder", "/srv/x"}},
      {"a folder as one word",
       {"--folder=/srv/x", "AutoExecute"},
       {"--simulate", sample, "--folder=/srv/x", "AutoExecute"}},
      {"a station file",
       {"--simulate", "f.sim", "--headless"},
       {"--folder", "kx-station", "--simulate", "f.sim", "--headless"}},
      {"both", {"--simulate=f.sim", "--folder", "d"}, {"--simulate=f.sim", "--folder", "d"}},
      // A value is the option's, whatever it looks like.
      {"a folder named like an option",
       {"--folder", "--simulate"},
       {"--simulate", sample, "--folder", "--simulate"}},
      // The machine's drives: no simulated station, and not the sample station's folder.
      {"the machine's drives", {"--machine-drives", "--headless"}, {"--headless"}},
      {"the machine's drives in a folder",
       {"--folder", "/srv/kx", "--machine-drives"},
       {"--folder", "/srv/kx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Command command = RunCommandFor(c.given);
    EXPECT_EQ(command.status, 0) << command.output;
    EXPECT_EQ(command.args, c.passed) << command.output;
  }
}

TEST(RunCommand, HelpSaysHowAndShowsTheProgramsHelp) {
  const Command help = RunCommandFor({"--headless", "--help"});
  EXPECT_EQ(help.status, 0) << help.output;
  EXPECT_NE(help.output.find("usage: scripts/run.sh [--machine-drives]"), std::string::npos)
      << help.output;
  EXPECT_TRUE(help.output.ends_with("\n" + Program() + "\n--help\n")) << help.output;
  // Two stations named: neither is guessed.
  const Command both = RunCommandFor({"--machine-drives", "--simulate", "f.sim"});
  EXPECT_EQ(both.status, 2) << both.output;
  EXPECT_NE(both.output.find("--machine-drives and --simulate"), std::string::npos) << both.output;
}

}  // namespace
}  // namespace kx::app
