/*
 * Turns the argument list into a ProgramOptions in one left-to-right pass that stops at the first
 * bad argument, with the reason in `error` and no options returned. "--help" does not cut the pass
 * short, so a mistake after it still fails.
 */
#include "app/program_options.h"

namespace kx::app {

namespace {

// A substring match: "InitFunc3" and "ClearInitFunc" both hit "InitFunc", and "AutoExecuteQuit"
// hits "AutoExecute".
bool IsStationSwitch(std::string_view arg) {
  for (std::string_view text :
       {"InitFunc", "AutoExecute", "CaptureAppImage", "SingleExecuteResult"})
    if (arg.find(text) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::optional<ProgramOptions> ParseProgramOptions(std::span<const std::string_view> args,
                                                  std::string& error) {
  ProgramOptions options;
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view arg = args[k];
    std::optional<std::string_view> inlineValue;
    // Splits at the first '=' only, so "--folder=a=b" gives the option "--folder" and the value
    // "a=b".
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // The station's own switches ("InitFunc3", "AutoExecute" ...) are the main window's: it
    // reads them from the whole command line.
    if (!arg.starts_with("--") && IsStationSwitch(arg)) continue;
    const bool takesValue = arg == "--folder" || arg == "--simulate";
    const bool flag =
        arg == "--help" || arg == "--version" || arg == "--headless" || arg == "--set-password";
    if (!takesValue && !flag) {
      error = "unknown option: " + std::string(args[k]);
      return std::nullopt;
    }
    if (flag) {
      if (inlineValue) {
        error = std::string(arg) + " takes no value";
        return std::nullopt;
      }
      if (arg == "--help") options.help = true;
      if (arg == "--version") options.version = true;
      if (arg == "--headless") options.headless = true;
      if (arg == "--set-password") options.setPassword = true;
      continue;
    }
    std::string_view value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (k + 1 < args.size()) {
      // Stepping `k` here keeps the loop from parsing the value as an option of its own.
      value = args[++k];
    }
    // Covers both an option that ends the command line and an empty inline value such as
    // "--folder=".
    if (value.empty()) {
      error = std::string(arg) + " needs a value";
      return std::nullopt;
    }
    if (arg == "--folder")
      options.folder = value;
    else
      options.simulate = std::string(value);
  }
  return options;
}

}  // namespace kx::app
