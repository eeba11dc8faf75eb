// The size of the heavy tests (whole-drive passes, multi-GiB dumps, rounds over many drives).
// Instrumented builds run the same code many times slower, so they shrink what the heavy tests
// move: the build sets KX_TEST_SCALE_DEFAULT below 1, and the environment variable
// KX_TEST_SCALE (a fraction in (0, 1]) overrides it for one run. The normal build keeps the full
// sizes, so the sizes that matter in themselves (past 4 GiB, 50 drives) are always covered there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifndef KX_TEST_SCALE_DEFAULT
#define KX_TEST_SCALE_DEFAULT 1.0
#endif

namespace kx::testing {

inline double TestScale() {
  static const double scale = [] {
    const char* text = std::getenv("KX_TEST_SCALE");
    if (text == nullptr || *text == '\0') return double{KX_TEST_SCALE_DEFAULT};
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (*end != '\0' || !(value > 0 && value <= 1)) {
      std::fprintf(stderr, "KX_TEST_SCALE=%s is not a fraction in (0, 1]\n", text);
      std::abort();
    }
    return value;
  }();
  return scale;
}

// `full` scaled down, never below `least` (nor above `full`).
inline uint64_t Scaled(uint64_t full, uint64_t least) {
  const auto scaled = static_cast<uint64_t>(static_cast<double>(full) * TestScale());
  return std::clamp(scaled, std::min(least, full), full);
}

}  // namespace kx::testing
