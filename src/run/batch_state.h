// Batch mode: START runs up to "Repeat Times" rounds one after the other while the batch goes on.
// Workers clear BatchContinue (a failure with "Ignore Error" disabled) and write BatchAllPassed
// at their end without a lock, the last writer winning; the abort clears both after stopping
// the workers, so its values are the last. The main thread owns the rest.
#pragma once

#include <atomic>
#include <cstdint>

namespace kx {

struct BatchState {
  uint32_t BatchRoundsLeft = 0;
  std::atomic<uint8_t> BatchContinue{1};
  std::atomic<uint8_t> BatchAllPassed{1};
};

}  // namespace kx
