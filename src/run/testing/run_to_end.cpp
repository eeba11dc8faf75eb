/*
 * Starts a task as a job, serves events until its completion callback reports the end, then passes
 * on any failure.
 */
#include "run/testing/run_to_end.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "run/job_support.h"

namespace kx::testing {

void RunToEnd(Task<void> task) {
  Job job("test");
  bool ended = false;
  std::exception_ptr failure;
  job.Start(std::move(task), [&](std::exception_ptr f) {
    ended = true;
    failure = f;
  });
  if (!ServeEventsUntil([&] { return ended; })) {
    std::fprintf(stderr, "RunToEnd: called inside a running event loop\n");
    std::abort();
  }
  // Rethrown only after the loop has returned, so the exception reaches the caller directly.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kx::testing
