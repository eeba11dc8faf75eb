/*
 * Turns a job's exception into text for the operator and the debug output, and runs the
 * application's event loop from outside until a condition holds.
 */
#include "run/job_support.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <string>

#include "kxlib/debug_print.h"
#include "run/main_thread.h"

namespace kx {

std::string ExceptionText(const std::exception_ptr& failure) {
  try {
    // The failure must not be null, as rethrowing null is undefined; ReportJobFailure returns
    // before it gets here with one.
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

void ReportJobFailure(UiPort& ui, std::string_view job, const std::exception_ptr& failure) {
  AssertMainThread("ReportJobFailure");
  if (!failure) return;
  const std::string text = std::string(job) + std::string(kJobFailedText) + ExceptionText(failure);
  DebugPrint("%s\r\n", text.c_str());
  ui.Ask(text, "Error", UiPort::Icon::Error, UiPort::Buttons::Ok);
}

bool ServeEventsUntil(const std::function<bool()>& done, int pollMs) {
  AssertMainThread("ServeEventsUntil");
  if (done()) return true;
  if (QCoreApplication::instance() == nullptr) return false;
  if (QThread::currentThread()->loopLevel() > 0) return false;  // exec would refuse
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &poll, [&done] {
    if (done()) QCoreApplication::exit(0);
  });
  // If something else ends exec early, the loop enters it again until done holds.
  poll.start(pollMs);
  while (!done()) QCoreApplication::exec();
  return true;
}

}  // namespace kx
