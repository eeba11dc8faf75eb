// A random source for tests: bytes from a seed-driven counter (two sources with different seeds
// give different bytes), or a source that fails.
#pragma once

#include <cstdint>
#include <span>

#include "platform/random_source.h"

namespace kx::platform {

class ScriptedRandom final : public RandomSource {
 public:
  explicit ScriptedRandom(uint8_t seed = 1, bool fails = false) : next_(seed), fails_(fails) {}
  bool Fill(std::span<uint8_t> out) override {
    if (fails_) return false;
    for (uint8_t& b : out) {
      b = next_;
      next_ = static_cast<uint8_t>(next_ * 5 + 3);
    }
    return true;
  }

 private:
  uint8_t next_;
  bool fails_;
};

}  // namespace kx::platform
