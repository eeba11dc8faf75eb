#include "run/main_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "run/main_thread_mailbox.h"

namespace kx {

namespace {

void AbortOnViolation(std::string_view where) {
  std::fprintf(stderr, "%.*s called off the main thread\n", static_cast<int>(where.size()),
               where.data());
  std::abort();
}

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

void AwaitOffMainThread(const std::function<void()>& work) {
  std::exception_ptr failure;
  auto run = [&work, &failure] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  };
  if (QCoreApplication::instance() == nullptr || !IsMainThread()) {
    std::thread(run).join();
  } else {
    QEventLoop loop;
    // The wake reaches the loop even when the work ends before exec() starts: it waits in the
    // event descriptor until the loop serves it.
    MainThreadWake wake([&loop] { loop.quit(); });
    std::thread thread([&run, &wake] {
      run();
      wake.Wake();
    });
    loop.exec();
    thread.join();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kx
