// Batch mode: START runs up to "Repeat Times" rounds one after the other while the batch goes on.
// BatchAllPassed is the whole batch's result: cleared by any drive of any round that does not
// pass, never set again until the next START. A failing worker clears it (and BatchContinue with
// "Ignore Error" disabled) at its end without a lock; the abort clears both after stopping the
// workers; at each round's end the main thread clears them for the drives no worker reported
// (stopped by a watchdog or a close, or left without their row in the result log). The main
// thread owns the rest.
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
