// Per-port cancellation. A worker binds its port's stop token to its thread with StopScope;
// every Sleeper wait and every device call made on that thread then ends early once the
// token is triggered (watchdog or abort). Nothing kills threads.
#pragma once

#include <stop_token>

namespace kx::platform {

// The stop token bound to the calling thread; a token that can never stop when none is bound.
std::stop_token CurrentStopToken();

inline bool StopRequested() {
  return CurrentStopToken().stop_requested();
}

class StopScope {
 public:
  explicit StopScope(std::stop_token token);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  std::stop_token previous_;
};

}  // namespace kx::platform
