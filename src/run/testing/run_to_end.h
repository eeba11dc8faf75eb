// Runs one job's task to its end from outside the event loop (a test's body, a benchmark), the
// application's event loop serving it meanwhile.
#pragma once

#include "run/job.h"

namespace kx::testing {

// Runs task as a job of its own to its end, serving the application's event loop meanwhile (from
// outside any event loop; inside one it aborts: it cannot wait there); the task's exception is
// thrown here.
void RunToEnd(Task<void> task);

}  // namespace kx::testing
