/*
 * Fills a buffer from the kernel's random source through one shared object, made on first use.
 */
#include "platform/random_source.h"

#include <sys/random.h>

#include <cerrno>

namespace kx::platform {

namespace {

class KernelRandom final : public RandomSource {
 public:
  bool Fill(std::span<uint8_t> out) override {
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      // getrandom may give fewer bytes than asked for; the next round continues behind them.
      done += static_cast<size_t>(n);
    }
    return true;
  }
};

}  // namespace

RandomSource& SystemRandom() {
  static KernelRandom source;
  return source;
}

}  // namespace kx::platform
