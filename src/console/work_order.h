// The work-order window's core: the worker id and the key number the result log carries. Start
// takes both only when neither is empty; the texts are taken as typed (blanks kept).
#pragma once

#include <string>
#include <string_view>

#include "run/ui_port.h"

namespace kx::console {

class WorkOrderCore {
 public:
  explicit WorkOrderCore(UiPort& ui) : ui_(ui) {}

  // Start: true when the answers were taken (the window closes); else "Input error" was shown
  // and the window stays open, its focus moved on.
  bool Start(std::string_view workerId, std::string_view keyNumber);

  const std::string& WorkorderWorkerId() const { return workerId_; }
  const std::string& WorkorderKeyNumber() const { return keyNumber_; }
  const std::string& WorkorderWeekCode() const { return weekCode_; }  // never filled
  // Both answers given: the main window may go on (else it closes).
  bool Answered() const { return !workerId_.empty() && !keyNumber_.empty(); }

 private:
  UiPort& ui_;
  std::string workerId_;
  std::string keyNumber_;
  std::string weekCode_;
};

}  // namespace kx::console
