// The checks write to every disk they find, so they run only inside the virtual machine, with
// the Linux backends installed as the program installs them. A check listed in known_faults (a
// fault of a backend not fixed yet) shows its failure without failing the run; once it passes,
// the run says its line can go.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "guest.h"
#include "platform/linux/linux_backends.h"

namespace {

constexpr const char* kKnownFaults = "/kx/known_faults";

// GoogleTest's filter patterns: '*' any run of characters, '?' one.
bool Matches(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*')
    return Matches(pattern.substr(1), name) || (!name.empty() && Matches(pattern, name.substr(1)));
  return !name.empty() && (pattern[0] == '?' || pattern[0] == name[0]) &&
         Matches(pattern.substr(1), name.substr(1));
}

std::vector<std::string> KnownFaults() {
  std::vector<std::string> patterns;
  std::ifstream in(kKnownFaults);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string pattern;
    if (words >> pattern && pattern[0] != '#') patterns.push_back(pattern);
  }
  return patterns;
}

bool IsKnownFault(const std::vector<std::string>& patterns, const std::string& name) {
  for (const auto& pattern : patterns)
    if (Matches(pattern, name)) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests) && !kx::kernel_test::InsideTheVm()) {
    std::fprintf(stderr,
                 "kernel_tests writes to the disks it finds: it runs only inside the virtual "
                 "machine of scripts/kernel-test.sh\n");
    return 2;
  }
  // As the program does: the backends' debug lines go to stderr.
  kx::platform::InstallLinuxBackends();
  const int rc = RUN_ALL_TESTS();
  const auto known = KnownFaults();
  const auto& unit = *::testing::UnitTest::GetInstance();
  int faults = unit.ad_hoc_test_result().Failed() ? 1 : 0;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const auto& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const auto& test = *suite.GetTestInfo(t);
      if (!test.should_run()) continue;
      const std::string name = std::string(suite.name()) + "." + test.name();
      const bool failed = test.result()->Failed();
      if (!IsKnownFault(known, name)) {
        faults += failed ? 1 : 0;
      } else if (failed) {
        std::printf("KNOWN FAULT (expected to fail until fixed, see known_faults): %s\n",
                    name.c_str());
      } else {
        std::printf("NOTE: %s passes now: take it off tests/kernel/known_faults\n", name.c_str());
      }
    }
  }
  return faults == 0 ? 0 : (rc != 0 ? rc : 1);
}
