// The layer order, checked on every #include of the source tree. A file includes only its own
// layer and the layers below it:
//   platform <- sim;  platform <- kxlib <- production <- run <- console <- main/windows <- app
// sim and kxlib never include each other; only the platform layer itself, the simulated
// station, the program's start-up and tests reach the Linux backend (platform/linux); only tests
// and tools reach the test doubles (platform/testing); kxlib and production use nothing outside
// the standard library; Qt stays in run and above; the console layer (the station model and the
// windows' cores) uses QtCore alone, never widgets. The build enforces most of this through
// per-layer include roots; this check also catches relative paths and headers from outside the
// project.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Which headers from outside the project a folder may include.
enum class Outside {
  StandardOnly,   // the C++ standard library
  QtCoreOnly,     // the C++ standard library and QtCore
  StandardAndQt,  // the C++ standard library and Qt: no system headers (the platform has those)
  NoQt,           // anything but Qt (system headers, GoogleTest, ...)
  Any,
};

struct Rule {
  std::vector<std::string> mayInclude;  // project folders, as named under src/
  Outside outside = Outside::NoQt;
};

using Rules = std::map<std::string, Rule, std::less<>>;

const std::vector<std::string> kBelowGui = {"run", "production", "kxlib", "platform"};

// The rule of each folder under src/.
const Rules& SourceRules() {
  static const Rules rules = {
      {"platform", {{"platform", "platform/linux"}}},
      {"platform/linux", {{"platform", "platform/linux"}}},
      {"platform/testing", {{"platform", "platform/testing"}}},
      // The simulated station is a backend too, on the same system: it may share the Linux
      // backend's helpers (positional file I/O for a drive's user area).
      {"sim", {{"sim", "platform", "platform/linux"}}},
      {"kxlib", {{"kxlib", "platform"}, Outside::StandardOnly}},
      {"production", {{"production", "kxlib", "platform"}, Outside::StandardOnly}},
      {"run", {kBelowGui, Outside::StandardAndQt}},
      // The headless round rig: the run layer on the simulated station, for tests, benchmarks
      // and the demo (with the real clock when a benchmark asks for real-time latency).
      {"run/testing",
       {{"run", "production", "kxlib", "platform", "sim", "platform/testing", "platform/linux"},
        Outside::Any}},
      {"console", {{"console", "run", "production", "kxlib", "platform"}, Outside::QtCoreOnly}},
      {"main",
       {{"main", "windows", "console", "run", "production", "kxlib", "platform"}, Outside::Any}},
      {"windows",
       {{"main", "windows", "console", "run", "production", "kxlib", "platform"}, Outside::Any}},
      // The program: the Linux backends, or the simulated station; never a test double.
      {"app",
       {{"app", "main", "windows", "console", "run", "production", "kxlib", "platform",
         "platform/linux", "sim"},
        Outside::Any}},
  };
  return rules;
}

// The longest folder of rules that path starts with ("platform/linux/x.h" -> "platform/linux").
std::string FolderOf(const Rules& rules, std::string_view path) {
  std::string best;
  for (const auto& [folder, rule] : rules) {
    const bool inside =
        path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
    if (inside && folder.size() > best.size()) best = folder;
  }
  return best;
}

// The rule of a file by its path in the tree. known is false when its folder has no place in
// the layer order; fixtures are not checked.
struct FileRule {
  bool checked = true;
  bool known = true;
  Rule rule;
};

FileRule RuleOfFile(std::string_view path) {
  const auto top = path.substr(0, path.find('/'));
  const auto rest = path.substr(std::min(path.size(), top.size() + 1));
  if (top == "src") {
    const std::string folder = FolderOf(SourceRules(), rest);
    if (folder.empty()) return {true, false, {}};
    Rule rule = SourceRules().at(folder);
    rule.mayInclude.push_back(folder);
    return {true, true, rule};
  }
  if (top == "tests") {
    if (rest.starts_with("fixtures/")) return {false, true, {}};
    if (rest.starts_with("architecture/")) return {true, true, {{}, Outside::NoQt}};
    if (rest.starts_with("support/") || rest.starts_with("kernel/")) {
      // Helpers the suites share (each suite's own build sees only what its layer may), and the
      // checks on a real kernel, which run the station's steps on simulated drives too and the
      // same round on the simulated station's rig.
      Rule rule{kBelowGui, Outside::NoQt};
      rule.mayInclude.insert(rule.mayInclude.end(), {"sim", "platform/testing", "platform/linux"});
      if (rest.starts_with("kernel/")) rule.mayInclude.push_back("run/testing");
      // The settings pages' rig, shared by the console's tests and the windows' tests.
      if (rest.starts_with("support/")) rule.mayInclude.push_back("console");
      return {true, true, rule};
    }
    // tests/<folder> tests that layer, on the simulated station, the test doubles and, against
    // fixture trees, the Linux backend.
    const std::string folder = FolderOf(SourceRules(), rest);
    if (folder.empty()) return {true, false, {}};
    Rule rule = SourceRules().at(folder);
    rule.mayInclude.insert(rule.mayInclude.end(),
                           {folder, "sim", "platform/testing", "platform/linux"});
    // The tests of the run machinery, the console and the windows run rounds on the station rig.
    if (folder == "run" || folder == "console" || folder == "main" || folder == "windows")
      rule.mayInclude.push_back("run/testing");
    if (rule.outside == Outside::StandardOnly) rule.outside = Outside::NoQt;
    // Tests of the console layer run its model in a QCoreApplication, with GoogleTest; tests
    // of run and the program use system calls of their own (files, child processes).
    if (rule.outside == Outside::QtCoreOnly || rule.outside == Outside::StandardAndQt)
      rule.outside = Outside::Any;
    return {true, true, rule};
  }
  if (top == "fuzz" || top == "bench" || top == "tools") {
    // A benchmark of whole rounds runs the run layer's event loop.
    Rule rule{kBelowGui, top == "bench" ? Outside::Any : Outside::NoQt};
    rule.mayInclude.insert(rule.mayInclude.end(), {"sim", "platform/testing", "run/testing"});
    // The main window's benchmarks (bench/gui) build the window itself.
    if (rest.starts_with("gui/"))
      rule.mayInclude.insert(rule.mayInclude.end(), {"console", "main"});
    // The console layer's parsers of outside input (the key file, the table mode's files).
    if (top == "fuzz") rule.mayInclude.push_back("console");
    return {true, true, rule};
  }
  return {true, false, {}};
}

bool IsQt(std::string_view header) {
  return header.starts_with("Qt") ||
         (header.size() > 1 && header[0] == 'Q' && header[1] >= 'A' && header[1] <= 'Z');
}

bool IsStandard(std::string_view header) {
  return !IsQt(header) && header.find_first_of("./") == std::string_view::npos;
}

// A Qt header of the QtCore module: <QtCore/QObject>, or <QObject> when QtCore holds it.
bool IsQtCore(std::string_view header) {
  if (header.starts_with("QtCore/") || header == "QtCore") return true;
  if (header.find('/') != std::string_view::npos) return false;
  return fs::exists(fs::path(KX_QT_INCLUDE) / "QtCore" / std::string(header));
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (std::find(items.begin(), items.begin() + i, items[i]) != items.begin() + i) continue;
    out += (out.empty() ? "" : ", ") + items[i];
  }
  return out.empty() ? "nothing of the project" : out;
}

struct Include {
  bool quoted = false;  // "header", else <header>
  std::string header;
};

// The header a line includes: `  #  include "a/b.h"` or `#include <vector>`.
std::optional<Include> IncludeOf(std::string_view line) {
  const auto skipBlanks = [&] {
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  if (!line.starts_with('#')) return std::nullopt;
  line.remove_prefix(1);
  skipBlanks();
  if (!line.starts_with("include")) return std::nullopt;
  line.remove_prefix(7);
  skipBlanks();
  if (line.empty() || (line[0] != '"' && line[0] != '<')) return std::nullopt;
  const char close = line[0] == '"' ? '"' : '>';
  const auto end = line.find(close, 1);
  if (end == std::string_view::npos || end == 1) return std::nullopt;
  return Include{close == '"', std::string(line.substr(1, end - 1))};
}

struct Violation {
  std::string file;
  int line = 0;
  std::string include;
  std::string why;
};

std::string ToString(const Violation& v) {
  return v.file + ":" + std::to_string(v.line) + ": #include " + v.include + ": " + v.why;
}

// Whether a path relative to tests/ names a file there (a test helper such as
// "production/temp_dir.h").
using TestHelperLookup = std::function<bool(std::string_view)>;

// Every include of one file that breaks its rule; path is relative to the project root. A test
// may include any test helper: the helper's own includes are checked against its folder.
std::vector<Violation> CheckFile(std::string_view path, std::string_view text,
                                 const TestHelperLookup& isTestHelper) {
  const FileRule fileRule = RuleOfFile(path);
  if (!fileRule.checked) return {};
  if (!fileRule.known)
    return {{std::string(path), 0, "", "the folder has no place in the layer order"}};
  const Rule& rule = fileRule.rule;
  const fs::path dir = fs::path(path).parent_path();

  std::vector<Violation> found;
  std::istringstream lines{std::string(text)};
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const auto include = IncludeOf(line);
    if (!include) continue;
    const bool quoted = include->quoted;
    const std::string& header = include->header;
    const std::string shown = quoted ? "\"" + header + "\"" : "<" + header + ">";
    auto report = [&](std::string why) {
      found.push_back({std::string(path), number, shown, why});
    };

    // A quoted include is looked up beside the file first: a plain name stays in the folder, a
    // relative path lands wherever it points.
    std::string target = header;
    bool project = false;
    if (quoted && header.find('/') == std::string::npos) continue;
    if (quoted && header.starts_with(".")) {
      const std::string resolved = (dir / header).lexically_normal().generic_string();
      const auto slash = resolved.find('/');
      const std::string top = resolved.substr(0, slash);
      if (top != "src" && top != "tests") {
        report("a relative path out of the source folders");
        continue;
      }
      target = resolved.substr(slash + 1);
      project = true;
    }
    const std::string folder = FolderOf(SourceRules(), target);
    if (path.starts_with("tests/") && quoted && !project && isTestHelper(header)) continue;
    if (!folder.empty()) {
      const auto& allowed = rule.mayInclude;
      if (std::find(allowed.begin(), allowed.end(), folder) == allowed.end())
        report("a file here may include " + Join(allowed) + ", not " + folder);
      continue;
    }
    if (project) continue;  // a relative path to a test helper of an unlisted folder
    if (rule.outside == Outside::QtCoreOnly) {
      if (IsQt(header) ? !IsQtCore(header) : !IsStandard(header))
        report("this layer uses the standard library and QtCore only, never widgets");
    } else if (rule.outside == Outside::StandardAndQt) {
      if (!IsQt(header) && !IsStandard(header))
        report(
            "this layer uses the standard library and Qt only (the platform layer for system "
            "calls)");
    } else if (IsQt(header) && rule.outside != Outside::Any) {
      report("Qt is for run and the layers above it");
    } else if (rule.outside == Outside::StandardOnly && !IsStandard(header)) {
      report("this layer uses the standard library only (platform interfaces for the rest)");
    }
  }
  return found;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Case {
  const char* name;
  const char* path;
  const char* line;
  bool allowed;
};

class LayeringCase : public ::testing::TestWithParam<Case> {};

TEST_P(LayeringCase, Include) {
  const Case& c = GetParam();
  const auto violations = CheckFile(
      c.path, c.line, [](std::string_view helper) { return helper == "production/temp_dir.h"; });
  if (c.allowed) {
    for (const auto& v : violations) ADD_FAILURE() << ToString(v);
  } else {
    EXPECT_EQ(violations.size(), 1u) << c.path << ": " << c.line;
  }
}

const Case kCases[] = {
    {"LayerIncludesItself", "src/kxlib/transport.cpp", "#include \"kxlib/transport.h\"", true},
    {"LayerIncludesPlatform", "src/kxlib/transport.cpp", "#include \"platform/stop.h\"", true},
    {"PlainNameStaysInFolder", "src/kxlib/transport.cpp", "#include \"crc32.h\"", true},
    {"ProductionIncludesKxlib", "src/production/a.cpp", "  #  include \"kxlib/a.h\"", true},
    {"KxlibIncludesProduction", "src/kxlib/a.h", "#include \"production/a.h\"", false},
    {"KxlibIncludesSim", "src/kxlib/a.cpp", "#include \"sim/sim_drive.h\"", false},
    {"SimIncludesKxlib", "src/sim/a.cpp", "#include \"kxlib/transport.h\"", false},
    {"PlatformIncludesKxlib", "src/platform/a.cpp", "#include \"kxlib/a.h\"", false},
    {"RelativePathUp", "src/kxlib/a.cpp", "#include \"../production/a.h\"", false},
    {"RelativePathSideways", "src/production/a.cpp", "#include \"../kxlib/a.h\"", true},
    {"AngleBracketsToo", "src/kxlib/a.cpp", "#include <production/a.h>", false},
    {"RunIncludesWindows", "src/run/a.cpp", "#include \"windows/a.h\"", false},
    {"WindowsIncludesMain", "src/windows/a.cpp", "#include \"main/a.h\"", true},
    {"MainIncludesSim", "src/main/a.cpp", "#include \"sim/sim_station.h\"", false},
    {"AppInstallsBackends", "src/app/startup.cpp", "#include \"platform/linux/sg_device_io.h\"",
     true},
    {"AppBuildsTheSimulatedStation", "src/app/startup.cpp", "#include \"sim/sim_station.h\"", true},
    {"AppLinksNoTestDoubles", "src/app/startup.cpp", "#include \"platform/testing/fake_clock.h\"",
     false},
    {"AppRunsNoRig", "src/app/program/main.cpp", "#include \"run/testing/station_rig.h\"", false},
    {"TestsOfAppUseDoubles", "tests/app/a_test.cpp", "#include \"platform/testing/fake_clock.h\"",
     true},
    {"RunOsHeader", "src/run/a.cpp", "#include <unistd.h>", false},
    {"RunSysHeader", "src/run/a.cpp", "#include <sys/eventfd.h>", false},
    {"RunStandardHeader", "src/run/a.cpp", "#include <cerrno>", true},
    {"TestsOfRunUseOsHeaders", "tests/run/a_test.cpp", "#include <sys/stat.h>", true},
    {"KxlibIncludesLinuxBackend", "src/kxlib/a.cpp", "#include \"platform/linux/a.h\"", false},
    {"PlatformIncludesLinuxBackend", "src/platform/platform.cpp", "#include \"platform/linux/a.h\"",
     true},
    {"ProductionIncludesTestDoubles", "src/production/a.cpp",
     "#include \"platform/testing/fake_clock.h\"", false},
    {"PlatformIncludesTestDoubles", "src/platform/a.cpp", "#include \"platform/testing/a.h\"",
     false},
    {"KxlibStandardHeader", "src/kxlib/a.cpp", "#include <string_view>", true},
    {"KxlibOsHeader", "src/kxlib/a.cpp", "#include <unistd.h>", false},
    {"ProductionOsHeader", "src/production/a.cpp", "#include <sys/stat.h>", false},
    {"KxlibQt", "src/kxlib/a.cpp", "#include <QString>", false},
    {"SimOsHeader", "src/sim/a.cpp", "#include <unistd.h>", true},
    {"SimUsesLinuxHelpers", "src/sim/a.cpp", "#include \"platform/linux/positional_io.h\"", true},
    {"SimQt", "src/sim/a.cpp", "#include <QtCore/QObject>", false},
    {"RunQtCore", "src/run/a.cpp", "#include <QTimer>", true},
    {"TestsOfKxlibUseSim", "tests/kxlib/a_test.cpp", "#include \"sim/sim_station.h\"", true},
    {"TestsOfKxlibUseDoubles", "tests/kxlib/a_test.cpp",
     "#include \"platform/testing/test_platform.h\"", true},
    {"TestsOfKxlibUseGtest", "tests/kxlib/a_test.cpp", "#include <gtest/gtest.h>", true},
    {"TestsOfKxlibUseLinuxBackend", "tests/kxlib/a_test.cpp",
     "#include \"platform/linux/sysfs_usb_topology.h\"", true},
    {"SharedTestHelperUsesSim", "tests/support/a.h", "#include \"sim/sim_station.h\"", true},
    {"SharedTestHelperIncludesWindows", "tests/support/a.h", "#include \"windows/a.h\"", false},
    {"TestsOfKxlibIncludeProduction", "tests/kxlib/a_test.cpp", "#include \"production/a.h\"",
     false},
    {"TestsOfSimIncludeKxlib", "tests/sim/a_test.cpp", "#include \"kxlib/a.h\"", false},
    {"TestHelperBeside", "tests/sim/a_test.cpp", "#include \"sim_test_support.h\"", true},
    {"TestHelperOfAnotherFolder", "tests/platform/a_test.cpp", "#include \"production/temp_dir.h\"",
     true},
    {"TestHelperIsNotSource", "src/platform/a.cpp", "#include \"production/temp_dir.h\"", false},
    {"FuzzUsesProduction", "fuzz/a_fuzz.cpp", "#include \"production/a.h\"", true},
    {"FuzzIncludesWindows", "fuzz/a_fuzz.cpp", "#include \"main/a.h\"", false},
    {"FuzzUsesConsole", "fuzz/a_fuzz.cpp", "#include \"console/a.h\"", true},
    {"BenchIncludesConsole", "bench/a_bench.cpp", "#include \"console/a.h\"", false},
    {"KernelTestsUseLinuxBackend", "tests/kernel/a_test.cpp",
     "#include \"platform/linux/sg_device_io.h\"", true},
    {"KernelChecksRunSteps", "tests/kernel/gadget/a.cpp", "#include \"production/a.h\"", true},
    {"KernelRoundUsesTheRig", "tests/kernel/round/a.cpp", "#include \"run/testing/station_rig.h\"",
     true},
    {"SharedTestHelperUsesTheRig", "tests/support/a.h", "#include \"run/testing/station_rig.h\"",
     false},
    {"KernelTestsIncludeWindows", "tests/kernel/a_test.cpp", "#include \"main/a.h\"", false},
    {"ConsoleUsesRun", "src/console/a.cpp", "#include \"run/port_record.h\"", true},
    {"ConsoleQtCore", "src/console/a.h", "#include <QObject>", true},
    {"ConsoleQtCoreModule", "src/console/a.h", "#include <QtCore/QTimer>", true},
    {"ConsoleWidget", "src/console/a.h", "#include <QWidget>", false},
    {"ConsoleWidgetsModule", "src/console/a.cpp", "#include <QtWidgets/QDialog>", false},
    {"ConsoleGui", "src/console/a.cpp", "#include <QImage>", false},
    {"ConsoleOsHeader", "src/console/a.cpp", "#include <unistd.h>", false},
    {"ConsoleIncludesWindows", "src/console/a.cpp", "#include \"windows/a.h\"", false},
    {"RunIncludesConsole", "src/run/a.cpp", "#include \"console/a.h\"", false},
    {"WindowsBindConsole", "src/windows/a.cpp", "#include \"console/a.h\"", true},
    {"TestsOfConsoleUseTheRig", "tests/console/a_test.cpp",
     "#include \"run/testing/station_rig.h\"", true},
    {"TestsOfTheWindowsUseTheRig", "tests/main/a_test.cpp",
     "#include \"run/testing/station_rig.h\"", true},
    {"GuiBenchBuildsTheWindow", "bench/gui/a_bench.cpp", "#include \"main/main_window.h\"", true},
    {"RoundBenchDoesNotBuildTheWindow", "bench/a_bench.cpp", "#include \"main/main_window.h\"",
     false},
    {"TheWindowsDoNotUseTheRig", "src/main/a.cpp", "#include \"run/testing/station_rig.h\"", false},
    {"UnknownSourceFolder", "src/extra/a.cpp", "#include <vector>", false},
    {"FixturesAreNotChecked", "tests/fixtures/a.h", "#include \"main/a.h\"", true},
};

INSTANTIATE_TEST_SUITE_P(Layering, LayeringCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Layering, EveryIncludeOfTheTreeFollowsTheOrder) {
  const fs::path root = KX_SOURCE_ROOT;
  int files = 0;
  for (const char* top : {"src", "tests", "fuzz", "bench", "tools"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".cc")) continue;
      ++files;
      const std::string path = entry.path().lexically_relative(root).generic_string();
      const auto isTestHelper = [&](std::string_view helper) {
        return fs::is_regular_file(root / "tests" / helper);
      };
      for (const auto& v : CheckFile(path, ReadFile(entry.path()), isTestHelper))
        ADD_FAILURE() << ToString(v);
    }
  }
  EXPECT_GT(files, 0) << "no source found under " << root;
}

// The libraries each layer links, as CMakeLists.txt's kx_layer() calls name them after LINK.
std::map<std::string, std::vector<std::string>> LayerLinks(const std::string& cmake) {
  std::map<std::string, std::vector<std::string>> links;
  for (size_t at = 0; (at = cmake.find("\nkx_layer(", at)) != std::string::npos;) {
    at += 10;
    const size_t end = cmake.find(')', at);
    std::istringstream words(cmake.substr(at, end - at));
    std::string name, word;
    words >> name;
    bool inLink = false;
    std::vector<std::string>& linked = links[name];
    while (words >> word) {
      if (word == "LINK" || word == "DIRS" || word == "EXCLUDE" || word == "QT" ||
          word == "EXECUTABLE") {
        inLink = word == "LINK";
        continue;
      }
      if (inLink) linked.push_back(word);
    }
    at = end;
  }
  return links;
}

// The libraries a target links, directly or through the libraries it links.
std::set<std::string> LinkClosure(const std::map<std::string, std::vector<std::string>>& links,
                                  const std::string& target) {
  std::set<std::string> seen;
  std::vector<std::string> todo{target};
  while (!todo.empty()) {
    const std::string next = todo.back();
    todo.pop_back();
    const auto found = links.find(next);
    if (found == links.end()) continue;
    for (const std::string& lib : found->second)
      if (seen.insert(lib).second) todo.push_back(lib);
  }
  return seen;
}

TEST(Layering, TheProgramLinksNoTestDouble) {
  const auto links = LayerLinks(ReadFile(fs::path(KX_SOURCE_ROOT) / "CMakeLists.txt"));
  ASSERT_TRUE(links.contains("kxstation"));
  const std::set<std::string> closure = LinkClosure(links, "kxstation");
  // It does link the start-up and the layers the station runs on.
  for (const char* needed : {"kx_app", "kx_run", "kx_sim", "kx_platform"})
    EXPECT_TRUE(closure.contains(needed)) << needed;
  for (const std::string& lib : closure)
    EXPECT_EQ(lib.find("testing"), std::string::npos) << "kxstation links " << lib;
}

TEST(Layering, TheLinkClosureFindsATestDoubleLinkedOnTheWay) {
  const std::string cmake =
      "\nkx_layer(kx_a DIRS a LINK kx_b QT Core)\nkx_layer(kx_b DIRS b LINK kx_c_testing)"
      "\nkx_layer(prog DIRS p LINK kx_a EXECUTABLE)\n";
  const std::set<std::string> closure = LinkClosure(LayerLinks(cmake), "prog");
  EXPECT_EQ(closure, (std::set<std::string>{"kx_a", "kx_b", "kx_c_testing"}));
}

}  // namespace
