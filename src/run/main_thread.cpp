/*
 * Tells whether the caller is on the Qt application's thread and passes a violation to one
 * process-wide, replaceable handler.
 */
#include "run/main_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kx {

namespace {

void AbortOnViolation(std::string_view where) {
  // The length is passed because a string_view need not end in a null.
  std::fprintf(stderr, "%.*s called off the main thread\n", static_cast<int>(where.size()),
               where.data());
  std::abort();
}

// Never null, since the setter swaps nullptr for the default.
std::atomic<MainThreadViolation> g_violation{&AbortOnViolation};

}  // namespace

bool IsMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

MainThreadViolation SetMainThreadViolationHandler(MainThreadViolation handler) {
  return g_violation.exchange(handler != nullptr ? handler : &AbortOnViolation);
}

void AssertMainThread(std::string_view where) {
  if constexpr (kMainThreadChecks) {
    if (!IsMainThread()) g_violation.load()(where);
  }
}

}  // namespace kx
