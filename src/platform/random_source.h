// Random bytes for what the station makes that nobody may guess (the key file's fillers). The
// system's random source serves the program; a test hands its own source to the code it drives,
// so a file's random bytes are known to the test.
#pragma once

#include <cstdint>
#include <span>

namespace kx::platform {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` whole; false when the source cannot give the bytes (nothing usable is in `out`).
  virtual bool Fill(std::span<uint8_t> out) = 0;
};

// The kernel's random source (getrandom(2)), never a seeded generator.
RandomSource& SystemRandom();

}  // namespace kx::platform
