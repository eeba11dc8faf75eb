// fsck.fat inside the guest on a volume the station formatted FAT32 (the harness puts the host's
// fsck.fat into the guest).
#pragma once

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace kx::kernel_test {

using testing::ToolRun;

// Runs a command line (no shell: words split at blanks) with its standard error joined to its
// output; the tool's real exit status, 127 when it cannot be started.
inline ToolRun RunTool(const std::string& command) {
  ToolRun run = testing::RunToolLine(command);
  if (!run.started) run.exitCode = 127;
  return run;
}

// The lines of `fsck.fat -n` on a volume the station formatted with `label` that tell of a fault:
// every line but the banner, the note that the label differs between the root directory and the
// boot sector (the boot sector carries it zero-padded) with what fsck.fat would do about it, the
// summary and the notes on the guest's missing code page conversion (it has no iconv modules;
// fsck.fat converts names with its own table).
inline std::vector<std::string> FsckFaults(const std::string& output, const std::string& label) {
  const std::string quotedLabel =
      std::regex_replace(label, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  const std::regex allowed(
      "fsck\\.fat .*|Volume label '" + quotedLabel + "' stored in root directory and label '" +
      quotedLabel +
      "' stored in boot sector and different\\.|  Auto-copying volume label from root directory "
      "to boot sector\\.|Leaving filesystem unchanged\\.|.*: [0-9]+ files, [0-9]+/[0-9]+ "
      "clusters|Cannot initialize conversion .*|Using internal CP850 conversion table|");
  std::vector<std::string> faults;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (!std::regex_match(line, allowed)) faults.push_back(line);
  return faults;
}

}  // namespace kx::kernel_test
