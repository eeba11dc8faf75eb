/*
 * Keeps one stop token per thread; nested scopes must end in reverse order, on the thread that
 * opened them.
 */
#include "platform/stop.h"

namespace kx::platform {

namespace {
thread_local std::stop_token t_current;
}

std::stop_token CurrentStopToken() {
  return t_current;
}

StopScope::StopScope(std::stop_token token) : previous_(t_current) {
  t_current = std::move(token);
}

StopScope::~StopScope() {
  t_current = std::move(previous_);
}

}  // namespace kx::platform
