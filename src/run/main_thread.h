// The main thread's own work: a check that a function runs there (the hand-off of drive work to
// a thread of its own is a job's step, run/job.h).
#pragma once

#include <string_view>

namespace kx {

// True on the thread of the Qt core application (or on any thread when there is none yet).
bool IsMainThread();

// Whether AssertMainThread checks: in debug and sanitizer builds.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KX_SANITIZER_BUILD 1
#endif
#endif
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    defined(KX_SANITIZER_BUILD)
inline constexpr bool kMainThreadChecks = true;
#else
inline constexpr bool kMainThreadChecks = false;
#endif

// What a failed check does: by default prints the function's name and aborts. A test installs
// its own to see the failure; nullptr restores the default. Returns the previous handler.
using MainThreadViolation = void (*)(std::string_view where);
MainThreadViolation SetMainThreadViolationHandler(MainThreadViolation handler);

// Reports `where` when called off the main thread (only where kMainThreadChecks holds).
void AssertMainThread(std::string_view where);

}  // namespace kx
