// What the owners of jobs share: telling the operator of a job that ended with an exception, and
// serving the application's event loop until a job has ended (tools and tests that run one
// action to its end from outside the event loop).
#pragma once

#include <exception>
#include <functional>
#include <string_view>

#include "run/ui_port.h"

namespace kx {

// Our own text, followed by the failure's own text: a job that ended with an exception.
inline constexpr std::string_view kJobFailedText = " stopped: ";

// A job that ended with `failure`: one message to the operator with the exception's text, and a
// line in the debug output. Main thread.
void ReportJobFailure(UiPort& ui, std::string_view job, const std::exception_ptr& failure);

// The exception's text ("unknown error" for one that is not a std::exception).
std::string ExceptionText(const std::exception_ptr& failure);

// Runs the application's event loop (its exec) until done() holds, checking it after every
// `pollMs` and returning at once when it holds already. Main thread, outside any event loop;
// without a core application the jobs run to their end inside their Start, and this returns.
// False when the loop could not be run (called inside a running event loop).
bool ServeEventsUntil(const std::function<bool()>& done, int pollMs = 2);

}  // namespace kx
